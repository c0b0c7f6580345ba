/*
 * Pairs each engine with a log capture: the capture is created after its engine and dropped before
 * it, both at teardown and on a relaunch.
 */
#include "tests/support/engine_fixture.h"

namespace testsupport {

engine::EngineOptions TestEngineOptions(const TempDir& folders) {
    engine::EngineOptions options;
    options.app.appFolder = folders / "app";
    options.app.persistentDataFolder = folders / "data";
    std::filesystem::create_directories(options.app.appFolder);
    return options;
}

EngineFixture::EngineFixture() {
    engine = std::make_unique<engine::Engine>(TestEngineOptions(folders));
    log = std::make_unique<engine::LogCapture>();
}

EngineFixture::~EngineFixture() {
    log.reset();
    engine.reset();
}

void EngineFixture::Relaunch() {
    // The old engine is gone before the new one opens the same folders.
    log.reset();
    engine.reset();
    engine = std::make_unique<engine::Engine>(TestEngineOptions(folders));
    log = std::make_unique<engine::LogCapture>();
}

}  // namespace testsupport
