/*
 * Runs the package loader against a local content host that serves a copy of the fixture content.
 * A test starts a loader operation and pumps frames with Wait or Frames until it settles, then
 * checks the status, result or error text of the handle. Loader callbacks are gathered in local
 * vectors, so that their number and order can be compared. Handles taken from the loader are
 * released again at the end of the test.
 */
#include "engine/content/package_loader.h"

#include <gtest/gtest.h>

#include "engine/content/template.h"
#include "tests/content/content_test_util.h"

using namespace engine;
using namespace engine::content;
namespace fs = std::filesystem;

namespace {

class PackageLoaderTest : public contenttest::ContentFixture {
protected:
    // The order matters: the host serves the folder that was just filled, Start needs the host's
    // address, and the loader is built on the content system after Start.
    PackageLoaderTest() {
        fs::create_directories(folders / "served");
        fs::copy(FIXTURE_ROOT, folders / "served", fs::copy_options::recursive);
        host = std::make_unique<testsupport::ContentHost>(folders / "served");
        Start(host->Url());
        loader = std::make_unique<PackageLoader>(*content);
    }
    // The loader goes first, while the host and the content system it refers to still exist.
    ~PackageLoaderTest() override { loader.reset(); }
    // Steps frames with the loader's per-frame update, as the host's frame does.
    void Frames(int n) {
        for (int i = 0; i < n; ++i) {
            // Transfers get a chance to move before the loader looks at them, and the engine's own
            // frame comes last.
            http->WaitForActivity(10);
            loader->Update();
            Step();
        }
    }
    std::unique_ptr<testsupport::ContentHost> host;
    std::unique_ptr<PackageLoader> loader;
};

TEST_F(PackageLoaderTest, InitialisesLoadsTemplatesOfItsPackageAndChecksForUpdates) {
    loader->SetDefaultPackage("UI");
    auto init = loader->InitializePackage("UI");
    // An unknown package fails through its handle and leaves the valid request beside it
    // untouched.
    auto missing = loader->InitializePackage("Nope");
    Wait(missing);
    Wait(init);
    EXPECT_EQ(init.Status(), AsyncOperationStatus::Succeeded) << init.OperationException();
    EXPECT_EQ(missing.Status(), AsyncOperationStatus::Failed);

    auto tpl = loader->LoadTemplate("Assets/UI/Panel.prefab");
    // The same asset that just loaded, asked for in a package that does not hold it: the load
    // fails and its message names the package.
    auto outside = loader->LoadTemplate("Assets/UI/Panel.prefab", "Scripts");
    Wait(tpl);
    Wait(outside);
    ASSERT_NE(tpl.Result(), nullptr);
    EXPECT_EQ(tpl.Result()->name(), "Panel");
    EXPECT_NE(outside.OperationException().find("not in the package Scripts"), std::string::npos);

    auto check = loader->CheckForUpdates({{"UI", false}});
    Wait(check);
    ASSERT_EQ(check.Status(), AsyncOperationStatus::Succeeded) << check.OperationException();
    std::shared_ptr<PackageUpdate> update = check.Result();
    ASSERT_TRUE(update);
    EXPECT_FALSE(update->UpdateNeeded()) << "the template load brought the package's bundle already";

    // The handles have different result types, so the loop turns them into plain OperationHandles.
    // Failed operations are released like successful ones, and after all five the live count must
    // be back at zero.
    for (OperationHandle h : {OperationHandle(init), OperationHandle(missing), OperationHandle(outside), OperationHandle(check)})
        h.Release();
    tpl.Release();
    EXPECT_EQ(content->LiveHandleCount(), 0u);
}

TEST_F(PackageLoaderTest, DownloadReportsProgressFinishedAndCancellation) {
    // Nothing was loaded in this test, so both bundles are still needed and the total is the sum
    // of their two catalog sizes.
    auto check = loader->CheckForUpdates({{"Scripts", false}, {"UI", false}});
    Wait(check);
    auto update = check.Result();
    ASSERT_TRUE(update);
    EXPECT_TRUE(update->UpdateNeeded());
    EXPECT_EQ(update->TotalBytes(),
              content->catalog()->FindBundle("scripts")->size + content->catalog()->FindBundle("ui")->size);

    // Cancelled first: the cancel notification comes from the per-frame update.
    host->SetMode("hang");
    std::vector<std::string> events;
    // Both outcomes write to one list, so a wrong, missing or repeated notification shows up in
    // the same comparison.
    update->OnFinished = [&] { events.push_back("finished"); };
    update->OnCancelledOrFailed = [&](const std::string& e) { events.push_back("failed: " + e); };
    update->Download();
    // Three frames let the download get under way; the host's mode keeps it from finishing, so
    // Cancel meets it in flight.
    Frames(3);
    update->Cancel();
    EXPECT_TRUE(events.empty());
    Frames(1);
    EXPECT_EQ(events, std::vector<std::string>{"failed: cancelled"});
    // With the host serving normally again, the same update object can be downloaded a second time
    // after its cancellation.
    host->Reset();

    // Then downloaded, with progress figures that end at the total.
    events.clear();
    // Starting at -1 tells "progress was never reported" from a report of 0 bytes.
    int64_t lastDone = -1, lastTotal = -1;
    update->OnProgress = [&](int64_t done, int64_t total) {
        lastDone = done;
        lastTotal = total;
    };
    update->Download();
    // The frame limit turns a stuck download into a failed check. Any event ends the loop, a
    // failure too, so the next line checks which one came.
    for (int i = 0; i < 3000 && events.empty(); ++i) Frames(1);
    EXPECT_EQ(events, std::vector<std::string>{"finished"});
    EXPECT_EQ(lastDone, update->TotalBytes());
    EXPECT_EQ(lastTotal, update->TotalBytes());
    Frames(2);
    EXPECT_EQ(events.size(), 1u) << "each download reports once";
    check.Release();
}

TEST_F(PackageLoaderTest, TaskExceptionsReachEveryHandler) {
    std::vector<std::string> seen;
    loader->AddTaskExceptionHandler([&](const std::string& t) { seen.push_back("first: " + t); });
    int second = loader->AddTaskExceptionHandler([&](const std::string& t) { seen.push_back("second: " + t); });
    // The lambda captures nothing, so the suspended coroutine depends on nothing outside itself.
    // Each call makes a new routine, which throws in the frame after its first suspension.
    auto task = []() -> Routine {
        co_await NextFrame{};
        throw std::runtime_error("template missing");
    };
    loader->RunTask(task());
    Frames(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[0].find("first: "), std::string::npos);
    EXPECT_NE(seen[0].find("template missing"), std::string::npos);
    // The number returned on adding identifies the handler to remove; the second task then reaches
    // only the first handler.
    loader->RemoveTaskExceptionHandler(second);
    seen.clear();
    loader->RunTask(task());
    Frames(2);
    EXPECT_EQ(seen.size(), 1u);

    loader->LogError("update screen failed");
    Step();
    // The list holds this one line although two tasks threw before, so their exceptions were not
    // logged with the type Error.
    EXPECT_EQ(log->Texts(LogType::Error), std::vector<std::string>{"update screen failed"});
}

}  // namespace
