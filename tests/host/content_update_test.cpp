// The content update: catalog check, the pre-load download with its retry, the end of the update phase.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <regex>

#include "engine/content/template.h"
#include "engine/log.h"
#include "engine/ui/slider.h"
#include "engine/ui/text.h"
#include "host/update_game.h"
#include "scriptutil/util.h"
#include "tests/support/temp_dir.h"
#include "tools/pack/packer.h"
#include "tests/host/host_fixture.h"

namespace hosttest {
namespace {

constexpr const char* kSizeLog = "StartDownLoad----------------------------";

// Bytes that do not compress, so a bundle holding them is as large as they are.
std::string Noise(size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    for (auto& b : bytes) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<char>(seed >> 24);
    }
    return bytes;
}

std::vector<std::string> Only(const std::vector<std::string>& all, std::initializer_list<const char*> wanted) {
    std::vector<std::string> out;
    for (auto& a : all)
        for (const char* w : wanted)
            if (a == w) out.push_back(a);
    return out;
}

class ContentUpdateTest : public HostFixture {
protected:
    // Steps until start-up ends, keeping each status text that differs from the one before.
    std::vector<std::string> StatusesUntilStarted() {
        std::vector<std::string> seen;
        StepUntil([&] {
            if (main->ResourcesUpdate && main->ResourcesUpdate->ProgressText) {
                const std::string& text = main->ResourcesUpdate->ProgressText->text();
                if (seen.empty() || seen.back() != text) seen.push_back(text);
            }
            return Started();
        }, 1200);
        return seen;
    }
    // Lets the reports in flight arrive.
    void SettleReports() {
        StepUntil([&] { return http->ActiveCount() == 0; });
    }
    int64_t LoggedSize() const {  // of the first try
        for (auto& t : log->Texts())
            if (t.starts_with(kSizeLog) && t.size() > std::string_view(kSizeLog).size()) return std::stoll(t.substr(41));
        return -1;
    }
};

TEST_F(ContentUpdateTest, NothingToDownloadGoesFromTheCatalogCheckToInit) {
    ServeReports();
    Launch();
    std::vector<std::string> statuses = StatusesUntilStarted();
    ASSERT_TRUE(Started());
    EXPECT_EQ(statuses, (std::vector<std::string>{"CHECK UPDATE VERSION", "CHECK UPDATE", "CHECK UPDATE SIZE",
                                                  "LOADING", ""}));
    EXPECT_EQ(main->ResourcesUpdate->LoadingProgressBase, 0.2f);
    EXPECT_EQ(LoggedSize(), 0);

    auto texts = log->Texts();
    // A missing line fails here: an order with a missing second item would otherwise hold.
    auto at = [&](const std::string& t) {
        auto found = std::find(texts.begin(), texts.end(), t);
        if (found == texts.end()) ADD_FAILURE() << "not logged: " << t;
        return found - texts.begin();
    };
    EXPECT_LT(at("CHECK UPDATE RES----------------------"), at(kSizeLog));
    EXPECT_LT(at(kSizeLog), at(std::string(kSizeLog) + "0"));
    EXPECT_LT(at(std::string(kSizeLog) + "0"), at("UpdateEnd----------------------------"));
    EXPECT_LT(at("UpdateEnd----------------------------"), at("加载 SuperRes Lua.."));
    EXPECT_EQ(calls->Count("attribution.SendEvent(af_loading_success, {af_loading_success=1})"), 1u);

    StepUntil([&] { return !Only(ReportTypes(), {"12"}).empty(); });
    SettleReports();
    EXPECT_EQ(Only(ReportTypes(), {"12", "13", "14"}), std::vector<std::string>{"12"});
}

TEST_F(ContentUpdateTest, DroppedPreloadDownloadIsRetriedAfterASecondAndShowsItsProgress) {
    ServeContent();
    ServeReports();
    const std::string blob = "Assets/Games/PreDownLoad/CommonRes/Blob.bytes";
    for (size_t blobSize : {300u * 1024u, 1536u * 1024u}) {
        SCOPED_TRACE(blobSize);
        const bool big = blobSize > 1048576;
        WriteContent(blob, Noise(blobSize, static_cast<uint32_t>(blobSize)));
        contentHost->Reset();
        // The first download of the bundle breaks off half-way; the next ones come in slow pieces.
        contentHost->SetMode("slow", "/commonres.zip", -1, 0.01, big ? 65536 : 16384);
        if (!big) contentHost->SetMode("close", "/commonres.zip", 1);
        Relaunch();

        float failedAt = -1, retriedAt = -1;
        std::vector<int64_t> sizes;  // of each try
        int token = engine::Log::Subscribe([&](const engine::LogMessage& m) {
            if (m.text.starts_with("StartDownLoad: the download of PreDownLoad failed")) failedAt = engine->time().time();
            if (m.text == kSizeLog && failedAt >= 0 && retriedAt < 0) retriedAt = engine->time().time();
            if (m.text.starts_with(kSizeLog) && m.text != kSizeLog) sizes.push_back(std::stoll(m.text.substr(41)));
        });
        struct Sample {
            std::string text;
            float bar;
            int64_t total;
        };
        std::vector<Sample> samples;
        StepUntil([&] {
            if (!main->ResourcesUpdate) return false;
            auto& screen = *main->ResourcesUpdate;
            if (screen.ProgressText->text().starts_with("LOADING DYNAMIC RESOURCES ["))
                samples.push_back({screen.ProgressText->text(), screen.Progress->value(), sizes.back()});
            return Started();
        }, 3000);
        engine::Log::Unsubscribe(token);
        ASSERT_TRUE(Started());

        // The retry asks the size again: the bundle that came whole the first time is not counted again.
        ASSERT_EQ(sizes.size(), big ? 1u : 2u);
        ASSERT_GT(sizes.back(), static_cast<int64_t>(blobSize));
        if (!big) {
            EXPECT_LT(sizes[1], sizes[0]);
        }
        const int64_t total = sizes.back();
        if (!big) {
            EXPECT_GE(failedAt, 0);
            ASSERT_GE(retriedAt, 0);
            EXPECT_GE(retriedAt - failedAt, 1.0f - 1e-4f);
            EXPECT_LT(retriedAt - failedAt, 1.1f);
        } else {
            EXPECT_LT(failedAt, 0);
        }

        // Every text shows the total as the format asks; the bar runs from 0.2 to 0.8.
        auto totalText = [&](int64_t bytes) {
            return big ? fmt::format("{:.2f}M]", bytes / 1048576.0f) : fmt::format("{:.2f}k]", bytes / 1024.0f);
        };
        const std::regex form(R"(LOADING DYNAMIC RESOURCES \[(\d+\.\d\d)(K|M)/(.*))");
        bool kib = false, mib = false, partial = false;
        ASSERT_FALSE(samples.empty());
        for (const auto& s : samples) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(s.text, m, form)) << s.text;
            EXPECT_EQ(m[3].str(), totalText(s.total)) << s.text;
            float d = std::stof(m[1].str());
            (m[2] == "K" ? kib : mib) = true;
            if (m[2] == "K" && big) {
                EXPECT_LT(d, 1024.0f) << s.text;
            }
            partial = partial || (m[2] == "K" && big) || d < std::stof(m[3].str());
            double bytes = d * (m[2] == "K" ? 1024.0 : 1048576.0);
            EXPECT_NEAR(s.bar, bytes / static_cast<double>(s.total) * 0.6 + 0.2, 0.005) << s.text;
            EXPECT_GE(s.bar, 0.2f);
            EXPECT_LE(s.bar, 0.8f);
        }
        EXPECT_TRUE(partial) << "the download was seen on its way";
        EXPECT_TRUE(kib);
        EXPECT_EQ(mib, big) << "mebibytes of downloaded bytes only show for a total of one or more";

        EXPECT_EQ(main->ResourcesUpdate->LoadingProgressBase, 0.8f);
        EXPECT_EQ(LuaText("GameUpdate.Downloadhandle.Status == Native.AsyncOperationStatus.Succeeded"), "true");
        EXPECT_EQ(LuaText("GameUpdate.Downloadhandle:GetDownloadStatus().TotalBytes"), std::to_string(total));
        EXPECT_EQ(LuaText("GameUpdate.Downloadhandle:IsValid()"), "false");  // released after its end step
    }
    SettleReports();
    StepUntil([&] { return Only(ReportTypes(), {"12", "13", "14"}).size() >= 7; });
    EXPECT_EQ(Only(ReportTypes(), {"12", "13", "14"}),
              (std::vector<std::string>{"12", "13", "13", "14", "12", "13", "14"}));
}

TEST_F(ContentUpdateTest, LuaCallsOfSizeAndDownloadCallBackOnce) {
    ServeContent();
    Launch();
    ASSERT_TRUE(StepUntil([&] { return Started(); }, 1200));
    Lua(R"(
        __events = {}
        local function add(e) __events[#__events + 1] = e end
        Main:DownloadPackage({'PreDownLoad'},
            function(h) add('start ' .. tostring(h:IsValid()) .. ' ' .. tostring(h.IsDone)) end,
            function(h) add('end ' .. tostring(h.Status == Native.AsyncOperationStatus.Succeeded) .. ' ' .. tostring(h:IsValid())) end,
            nil, nil, 0)
        add('returned')
        Main:DownloadPackage({'NoSuchLabel'}, nil,
            function(h) add('failed ' .. tostring(h.Status == Native.AsyncOperationStatus.Failed) .. ' ' .. h.OperationException) end,
            nil, nil, 0)
        Main:GetDownloadSize({'NoSuchLabel'}, function(size) add('size ' .. math.type(size) .. ' ' .. size) end, nil)
        Main:GetDownloadSize({'PreDownLoad'}, function(size) add('cached ' .. size) end, nil)
        -- A Lua function where a native callback goes is called too.
        Main:GetDownloadSize({'PreDownLoad'}, nil, function(size) add('native ' .. size) end)
    )");
    EXPECT_EQ(LuaText("#__events"), "2");
    EXPECT_EQ(LuaText("__events[1]"), "start true false");
    EXPECT_EQ(LuaText("__events[2]"), "returned");
    ASSERT_TRUE(StepUntil([&] { return LuaText("#__events") == "7"; }));
    Step(10);
    EXPECT_EQ(LuaText("#__events"), "7");
    std::vector<std::string> later;
    for (int i = 3; i <= 7; ++i) later.push_back(LuaText("__events[" + std::to_string(i) + "]"));
    std::sort(later.begin(), later.end());
    EXPECT_EQ(later, (std::vector<std::string>{"cached 0", "end true true", "failed true no asset or label NoSuchLabel",
                                               "native 0", "size integer 0"}));
}

// A catalog check that fails (here every later request for the hash) leaves the catalog in use and
// start-up goes on to the size step and the entry script.
TEST_F(ContentUpdateTest, StartupGoesOnAfterAFailedCatalogCheck) {
    ServeContent();
    ServeReports();
    Launch();
    ASSERT_TRUE(StepUntil([&] { return static_cast<bool>(main->ResourcesUpdate); }));
    ASSERT_TRUE(content->initialized());
    contentHost->SetMode("500", "/catalog.hash");
    EXPECT_TRUE(StepUntil([&] { return Started(); }, 1200));
    EXPECT_TRUE(log->Contains("content: CheckForCatalogUpdates failed"));
    EXPECT_GE(LoggedSize(), 0) << "the size step ran";
    contentHost->Reset();
}

// The package loader's update check also updates a changed catalog, so the root changes here only once
// that check is done (the version file is held back meanwhile): the catalog in use can then be the new
// one only through the host's own update after its catalog check.
TEST_F(ContentUpdateTest, TheHostsCatalogCheckUpdatesACatalogChangedAfterTheUpdateScreensCheck) {
    ServeContent();
    contentHost->SetMode("hang", "/MinimumVersion.txt");
    Launch();
    ASSERT_TRUE(StepUntil([&] { return log->Contains("需要下载更新界面"); }));
    ASSERT_EQ(contentHost->CountRequests("/MinimumVersion.txt"), 1);
    EXPECT_FALSE(log->Contains("CHECK UPDATE RES----------------------")) << "the host's check came first";
    const std::string before = content->catalogHash();
    ASSERT_FALSE(before.empty());

    // A bundle of its own, so the bundles of the catalog in use stay as they are.
    WriteContent("Assets/Added/Added.bytes", Noise(512, 3));
    AddPackRule("bundles", R"({"name": "added", "include": ["Assets/Added/**"]})");
    tools::pack::Pack(contentSource, contentRoot);
    const std::string changed = testsupport::ReadFile(contentRoot / "catalog.hash").substr(0, 64);
    ASSERT_NE(changed, before);
    contentHost->Reset();

    ASSERT_TRUE(StepUntil([&] { return Started(); }, 1200));
    EXPECT_EQ(content->catalogHash(), changed);
    EXPECT_NE(content->catalog()->FindEntry("Assets/Added/Added.bytes"), nullptr);
}

// Start-up requests that fail once are made again a second later, with a log line, and start-up then ends
// as it would have: the update screen's templates, the update screen's update check and the pre-load
// download's size.
TEST_F(ContentUpdateTest, FailedStartupRequestsAreMadeAgainAfterASecond) {
    using engine::content::FailureRule;
    const std::string appVest = std::to_string(scriptutil::Util::AppVest);
    const std::string templates = "Assets/Games/PreDownLoad/UpdateRes/UpdatePrefab/";
    struct Case {
        FailureRule rule;
        std::string logged;           // in the retry's log line
        std::function<bool()> again;  // the retried request has succeeded
        bool afterScreen;             // injected once the update screen is up
    } cases[] = {
        // First: only the first start has anything to download.
        {{FailureRule::Target::Label, host::Main::kPreloadLabel, FailureRule::Action::Fail, 0, 1},
         "StartDownLoad: the download size of PreDownLoad is unknown",
         [&] { return LoggedSize() > 0; }, false},
        {{FailureRule::Target::Key, templates + "BackGround" + appVest + ".prefab", FailureRule::Action::Fail, 0, 1},
         "InitializePackage: LoadTemplate " + templates + "BackGround",
         [&] { return main->BackGroundHandle.IsValid() && main->BackGroundHandle.Result() != nullptr; }, false},
        {{FailureRule::Target::Key, templates + "ResourcesUpdate" + appVest + ".prefab", FailureRule::Action::Fail, 0, 1},
         "InitializePackage: LoadTemplate " + templates + "ResourcesUpdate",
         [&] { return static_cast<bool>(main->ResourcesUpdate); }, false},
        {{FailureRule::Target::Label, host::Main::kUpdatePackage, FailureRule::Action::Fail, 0, 1},
         "InitializePackage: update check of UpdateRes failed",
         [&] { return main->updateBundleDataInfo != nullptr; }, true},
    };
    ServeContent();
    ServeReports();
    bool first = true;
    for (auto& c : cases) {
        SCOPED_TRACE(c.logged);
        if (first)
            Launch();
        else
            Relaunch();
        first = false;
        if (c.afterScreen) {
            ASSERT_TRUE(StepUntil([&] { return static_cast<bool>(main->ResourcesUpdate); }));
        }
        content->InjectFailure(c.rule);
        float failedAt = -1, doneAt = -1;
        int retries = 0;
        int token = engine::Log::Subscribe([&](const engine::LogMessage& m) {
            if (m.text.find("trying again in 1 s") == std::string::npos) return;
            ++retries;
            if (m.text.starts_with(c.logged)) failedAt = engine->time().time();
        });
        bool started = StepUntil([&] {
            if (doneAt < 0 && failedAt >= 0 && c.again()) doneAt = engine->time().time();
            return Started() && doneAt >= 0;
        }, 1200);
        engine::Log::Unsubscribe(token);
        EXPECT_TRUE(started);
        EXPECT_EQ(retries, 1);
        EXPECT_GE(failedAt, 0);
        EXPECT_GE(doneAt, 0);
        EXPECT_GE(doneAt - failedAt, 1.0f - 1e-4f);
        EXPECT_LT(doneAt - failedAt, 1.5f);
    }
}

// A bundle of the update screen's label that its templates do not load is still missing after them:
// the update screen's check finds it and downloads it; a host destroyed meanwhile cancels that download.
TEST_F(ContentUpdateTest, TheUpdateScreensMissingBundleIsDownloadedAndCancelledWithTheHost) {
    WriteContent("pack.json", R"({
      "bundles": [
        { "name": "updateres", "include": ["Assets/Games/PreDownLoad/UpdateRes/**"] },
        { "name": "superres", "include": ["Assets/Games/PreDownLoad/SuperRes/**"] },
        { "name": "commonres", "include": ["Assets/Games/PreDownLoad/CommonRes/**"] },
        { "name": "updateextra", "include": ["Assets/UpdateExtra/**"] }
      ],
      "labels": [
        { "label": "UpdateRes", "include": ["Assets/Games/PreDownLoad/UpdateRes/**", "Assets/UpdateExtra/**"] },
        { "label": "SuperRes", "include": ["Assets/Games/PreDownLoad/SuperRes/**"] },
        { "label": "PreDownLoad", "include": ["Assets/Games/PreDownLoad/**"] }
      ],
      "files": ["MinimumVersion.txt"]
    })");
    WriteContent("Assets/UpdateExtra/Extra.bytes", Noise(4096, 7));
    ServeContent();

    contentHost->SetMode("hang", "/updateextra.zip");
    Launch();
    ASSERT_TRUE(StepUntil([&] { return contentHost->CountRequests("/updateextra.zip") > 0; }));
    EXPECT_TRUE(log->Contains("需要下载更新界面"));
    EXPECT_FALSE(log->Contains("不需要下载更新界面"));
    EXPECT_FALSE(log->Contains("cancelled"));
    engine->DestroyImmediate(mainObject);
    mainObject = nullptr;
    main = nullptr;
    Step(3);
    // The update went with the host, so its own callbacks are not called: the content system says so.
    EXPECT_EQ(log->Count("DownloadDependencies UpdateRes failed: cancelled"), 1u);
    EXPECT_FALSE(log->Contains("更新界面下载完成"));
    contentHost->ReleaseHanging();
    contentHost->Reset();

    // Nothing of it was kept: the next start downloads it whole.
    Relaunch();
    ASSERT_TRUE(StepUntil([&] { return log->Contains("更新界面下载完成"); }));
    EXPECT_TRUE(log->Contains("需要下载更新界面"));
    EXPECT_EQ(contentHost->CountRequests("/updateextra.zip"), 1);
    ASSERT_TRUE(StepUntil([&] { return Started(); }, 1200));

    // Once it is cached the check finds nothing to download.
    Relaunch();
    ASSERT_TRUE(StepUntil([&] { return Started(); }, 1200));
    EXPECT_TRUE(log->Contains("不需要下载更新界面"));
    EXPECT_EQ(contentHost->CountRequests("/updateextra.zip"), 1);
}

}  // namespace
}  // namespace hosttest
