#include <gtest/gtest.h>

#include <string>

#include "engine/content/hash.h"
#include "tests/support/temp_dir.h"

using engine::content::Sha256File;
using engine::content::Sha256Hex;

// Published test vectors: every other content test compares one digest with another, so a digest that
// is wrong in the same way everywhere would pass them.
TEST(ContentHash, KnownDigests) {
    struct Case {
        std::string input;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        // A million bytes: the file is read in many chunks, the last one partial.
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    testsupport::TempDir dir("reelhost-hash-test");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.size());
        EXPECT_EQ(Sha256Hex(c.input), c.digest);
        auto file = dir / "input";
        testsupport::WriteFile(file, c.input);
        EXPECT_EQ(Sha256File(file), std::optional<std::string>(c.digest));
    }
    EXPECT_EQ(Sha256File(dir / "missing"), std::nullopt);
}
