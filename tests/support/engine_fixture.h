#pragma once
// A test engine on temporary app and data folders, stepped with a fixed dt and no sleeping.

#include <memory>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "tests/support/temp_dir.h"

namespace testsupport {

class EngineFixture : public ::testing::Test {
protected:
    EngineFixture();
    ~EngineFixture() override;

    // Starts a fresh engine on the same folders, as a second launch of the app would.
    void Relaunch();
    void Step(int frames = 1, float dt = 1.0f / 60.0f) { engine->StepFrames(frames, dt); }

    TempDir folders;
    std::unique_ptr<engine::Engine> engine;
    std::unique_ptr<engine::LogCapture> log;
};

engine::EngineOptions TestEngineOptions(const TempDir& folders);

}  // namespace testsupport
