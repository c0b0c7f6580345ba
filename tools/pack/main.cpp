// pack SRC OUT: builds a content root in OUT from the folder SRC and its pack.json (see packer.h).
#include <cstdio>

#include "tools/pack/packer.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: pack SRC OUT\n");
        return 2;
    }
    try {
        auto catalog = tools::pack::Pack(argv[1], argv[2]);
        std::printf("packed %zu assets into %zu bundles in %s\n", catalog.entries().size(), catalog.bundles().size(),
                    argv[2]);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pack: %s\n", e.what());
        return 1;
    }
}
