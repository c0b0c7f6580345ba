// Test programs' main: errors and warnings go to stderr, so failures come with the log around them.
#include <gtest/gtest.h>

#include "engine/log.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    engine::Log::SetEchoToStderr(true, engine::LogType::Warning);
    return RUN_ALL_TESTS();
}
