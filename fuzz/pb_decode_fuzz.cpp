// pb.decode of the test descriptor set's types: the input's first byte picks the type, the rest is the
// message; the round trip must give the same table.

#include "engine/file_io.h"
#include "fuzz/pb_fuzz.h"

namespace {
const char* const kTypes[] = {REELHOST_FUZZ_PB_TYPES};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::PbWorld* world = [] {
        auto* w = new fuzz::PbWorld();
        auto set = engine::ReadFile(REELHOST_FUZZ_PB_SET);
        FUZZ_CHECK(set && w->Load(*set));
        return w;
    }();
    if (size == 0) return 0;
    const size_t n = sizeof kTypes / sizeof kTypes[0];
    world->RoundTrip(kTypes[data[0] % n], std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    return 0;
}
