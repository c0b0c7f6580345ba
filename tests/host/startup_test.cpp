// Start-up: from the start scene to the entry script.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/content/data_asset.h"
#include "host/update_game.h"
#include "engine/ui/canvas.h"
#include "engine/ui/text.h"
#include "script/chunk_cache.h"
#include "script/env.h"
#include "scriptutil/util.h"
#include "tests/host/host_fixture.h"
#include "tests/support/restore.h"

namespace hosttest {
namespace {

using engine::content::ResourceLocation;

// The content key under which the entry script is stored and run; tests also write their own
// script to it.
constexpr const char* kEntry = "Assets/Games/PreDownLoad/SuperRes/Lua/EntryPoint.lua";

using testsupport::Restore;

// Finds the first text that contains the needle, so part of a message is enough. A text that is
// not there gives npos, the largest size_t.
size_t IndexOf(const std::vector<std::string>& texts, const std::string& needle) {
    auto it = std::find_if(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(needle) != std::string::npos; });
    return it == texts.end() ? std::string::npos : static_cast<size_t>(it - texts.begin());
}

class StartupTest : public HostFixture {};

TEST_F(StartupTest, DemoReachesTheEntryScriptInOrder) {
    // The messages mark the stages in turn: scripts being loaded, Main being initialised, the
    // entry script running, and the end of start-up.
    Launch();
    ASSERT_TRUE(StepUntil([&] { return Started(); }));
    auto texts = log->Texts();
    size_t loading = IndexOf(texts, "加载 SuperRes Lua..");
    size_t init = IndexOf(texts, "初始化Main");
    size_t entry = IndexOf(texts, "demo: entry script running");
    size_t end = IndexOf(texts, "InitEnd---------------------------------------");
    ASSERT_NE(loading, std::string::npos);
    EXPECT_LT(loading, init);
    EXPECT_LT(init, entry);
    EXPECT_LT(entry, end);

    EXPECT_FALSE(main->IsLoading);
    ASSERT_TRUE(main->UIRoot);
    EXPECT_EQ(main->UIRoot->name(), "UIRoot");
    EXPECT_EQ(main->UIRoot->transform()->parent(), main->Canvas->transform());
    // Taken from the Lua global SetDeltaTime once the entry script has run, so a filled value
    // shows that the script ended without an error.
    EXPECT_FALSE(main->_setDeltaTime.IsEmpty());
    EXPECT_EQ(main->_loadHandle.size(), 1u);  // the UI root's instantiation
    EXPECT_TRUE(main->ExistLua(kEntry));

    // The globals the world was given.
    EXPECT_EQ(LuaText("Main == nil"), "false");
    // Compared inside Lua, so this tests that both names give the same object and not merely equal
    // text.
    EXPECT_EQ(LuaText("Net == Native.NetWork.Instance"), "true");
    EXPECT_EQ(LuaText("Timer == nil"), "false");
    EXPECT_EQ(LuaText("UIRoot.name"), "UIRoot");
    EXPECT_EQ(LuaText("GameUpdate.EndClose"), "false");
    EXPECT_EQ(LuaText("Updateobj.name"), "ResourcesUpdate");
    // These libraries are built into the world and answer to require without a stored script.
    EXPECT_EQ(LuaText("type(require('lpeg').match)"), "function");
    EXPECT_EQ(LuaText("type(require('rapidjson').decode)"), "function");
    EXPECT_EQ(LuaText("type(require('pb'))"), "table");

    // The update screen came first, with its texts.
    ASSERT_TRUE(main->ResourcesUpdate);
    EXPECT_TRUE(main->ResourcesUpdate->sceneObject()->activeSelf());
    EXPECT_EQ(main->ResourcesUpdate->VersionText->text(), "v" + engine->application().version());
    EXPECT_EQ(main->ResourcesUpdate->ProgressText->text(), "");  // the loading phase blanks the status
    EXPECT_TRUE(log->Contains("不需要下载更新界面"));
}

TEST_F(StartupTest, StartupSequenceCallsThePhoneInOrder) {
    platform::Scenario scenario;
    scenario.launchNotification = platform::NotificationIntent{7, "offers", "Spin", "Free spins", "daily"};
    Launch(scenario);
    // The first frame sends the host's own events and the second one starts the SDKs, whose
    // attribution start is checked below.
    Step(2);
    auto entries = calls->Entries();
    // A missing call fails here: an order with a missing second item would otherwise hold.
    auto pos = [&](const std::string& e) {
        size_t at = IndexOf(entries, e);
        if (at == std::string::npos) ADD_FAILURE() << "not called: " << e;
        return at;
    };
    // The second needle is cut off before its values, since IndexOf looks for a part of the entry.
    EXPECT_LT(pos("attribution.SendEvent(af_Frist_open, {af_Frist_open=1})"), pos("attribution.SendEvent(af_Open"));
    EXPECT_LT(pos("attribution.SendEvent(af_Open, {af_Open=1})"),
              pos("android.com.brevont.myplugin.MyPluginClass.GetInstance"));
    EXPECT_LT(pos("android.com.brevont.myplugin.MyPluginClass.GetInstance"),
              pos("attribution.SendEvent(af_new Open, {af_new Open=1})"));
    EXPECT_NE(pos("attribution.Start"), std::string::npos);  // SDK start-up, one frame later

    EXPECT_TRUE(log->Contains("openappNotificationNotification received : 7\n\n Notification received: \n .Channel: offers"
                              "\n .Title: Spin\n .Text: Free spins\n .Group: daily"));
    ASSERT_TRUE(main->AndroidreceivedNotification);
    // The same notification is kept on Main after it was logged, so that scripts can ask for it
    // later.
    EXPECT_EQ(main->AndroidreceivedNotification->id, 7);
    EXPECT_TRUE(engine->application().screenNeverSleeps());
    EXPECT_EQ(engine->application().targetFrameRate(), 60);
    EXPECT_TRUE(engine->preferences().HasKey("DeviceID"));
}

TEST_F(StartupTest, TheLaunchingNotificationIsReadableFromLua) {
    platform::Scenario scenario;
    scenario.launchNotification = platform::NotificationIntent{7, "offers", "Spin", "Free spins", "daily"};
    Launch(scenario);
    ASSERT_TRUE(StepUntil([&] { return Started(); }));
    // The function takes the notification as its argument, so it is fetched once and its fields
    // are joined into one text. Lua sees the fields with capitals, as Id and not id.
    EXPECT_EQ(LuaText("(function(n) return table.concat({n.Id, n.Channel, n.Title, n.Text, n.Group}, '|') end)"
                      "(Main.AndroidreceivedNotification)"),
              "7|offers|Spin|Free spins|daily");
    // A launch without a notification has to give nil; the one from the launch before must not be
    // left over.
    Relaunch();
    ASSERT_TRUE(StepUntil([&] { return Started(); }));
    EXPECT_EQ(LuaText("Main.AndroidreceivedNotification"), "nil");
}

TEST_F(StartupTest, StartupReportsTheOpenAndTheLaunchingNotification) {
    ServeReports();
    platform::Scenario scenario;
    scenario.launchNotification = platform::NotificationIntent{7, "offers", "Spin", "Free spins", "daily"};
    Launch(scenario);
    // Both go out with the first frame; the report host is read once they have arrived.
    auto settle = [&] {
        // The first steps let the requests start. Without them the count of active requests could
        // be zero simply because nothing had been sent yet.
        Step(2);
        EXPECT_TRUE(StepUntil([&] { return http->ActiveCount() == 0; }));
        return reportHost->Posts();
    };
    // "type" is the first field of the body. The "&" after the number makes the whole value match,
    // so 62000 does not also find a longer number.
    auto bodyOf = [](const auto& posts, const std::string& type) -> std::optional<std::string> {
        for (const auto& post : posts)
            if (post.path == "/record/user/action" && post.body.starts_with("type=" + type + "&")) return post.body;
        return std::nullopt;
    };
    auto posts = settle();
    auto open = bodyOf(posts, "62000"), notification = bodyOf(posts, "44000");
    ASSERT_TRUE(open);
    ASSERT_TRUE(notification);
    // The notification's report carries its text; the open report has none.
    EXPECT_NE(notification->find("childDescInfo=Notification"), std::string::npos) << *notification;
    // Looks for a single word, since the space in "Free spins" is escaped in the body.
    EXPECT_NE(notification->find("Free"), std::string::npos) << *notification;
    EXPECT_EQ(open->find("childDescInfo"), std::string::npos) << *open;

    // Without a launching notification only the open is reported.
    Relaunch();
    posts = settle();
    auto count = [&](const std::string& type) {
        return std::count_if(posts.begin(), posts.end(), [&](const auto& p) {
            return p.path == "/record/user/action" && p.body.starts_with("type=" + type + "&");
        });
    };
    // The host was not reset, so the posts of both launches are counted together: two opens, but
    // one notification from the first launch.
    EXPECT_EQ(count("62000"), 2);
    EXPECT_EQ(count("44000"), 1);
}

// Failures that reach no handler of their own, and failures of the package loader's tasks, are logged
// as errors by the host: a task's failure once, not also as an unhandled exception.
TEST_F(StartupTest, FailuresAreLoggedAsErrorsByTheHostsLoggers) {
    Launch();
    Step();
    // Counts whole messages of one type, so the same text logged as an exception and as an error
    // can be told apart.
    auto count = [&](engine::LogType type, const std::string& text) {
        auto texts = log->Texts(type);
        return std::count(texts.begin(), texts.end(), text);
    };

    // An unhandled exception is logged twice on purpose: once by the engine as an exception and
    // once by the host's logger as an error.
    engine::ReportUnhandledException("nobody caught this");
    Step();
    EXPECT_EQ(count(engine::LogType::Exception, "nobody caught this"), 1);
    EXPECT_EQ(count(engine::LogType::Error, "nobody caught this"), 1);

    // The task fails after a frame's wait and so inside a running routine, not in the RunTask
    // call. The lambda captures nothing, so the routine does not depend on the temporary lambda
    // object, which is gone by then.
    packages->RunTask([]() -> engine::Routine {
        co_await engine::NextFrame();
        throw std::runtime_error("a task failed");
    }(), main);
    Step(3);
    EXPECT_EQ(count(engine::LogType::Error, "a task failed"), 1);
    EXPECT_EQ(count(engine::LogType::Exception, "a task failed"), 0);

    // Gone with the host: a later failure reaches neither.
    engine->DestroyImmediate(mainObject);
    mainObject = nullptr;
    // Both pointers would dangle after the destruction, so they are cleared with it.
    main = nullptr;
    engine::ReportUnhandledException("after the host");
    Step();
    EXPECT_EQ(count(engine::LogType::Error, "after the host"), 0);
}

TEST_F(StartupTest, FirstOpenIsSentOnlyOnTheFirstLaunch) {
    Launch();
    Step();
    EXPECT_EQ(calls->Count("attribution.SendEvent(af_Frist_open, {af_Frist_open=1})"), 1u);
    // The stored preferences outlive the relaunch, which is how the host knows that this is no
    // longer the first start. The call log does not, so the counts below are those of the second
    // launch alone.
    Relaunch();
    Step();
    EXPECT_EQ(calls->Count("attribution.SendEvent(af_Frist_open, {af_Frist_open=1})"), 0u);
    EXPECT_EQ(calls->Count("attribution.SendEvent(af_Open, {af_Open=1})"), 1u);
    EXPECT_EQ(calls->Count("attribution.SendEvent(af_new Open, {af_new Open=1})"), 1u);
    EXPECT_TRUE(log->Contains("No notifications received."));
}

TEST_F(StartupTest, UpdateScreenTemplatesCarryThePackageVariant) {
    Restore<int32_t> restore(scriptutil::Util::AppVest);
    const std::string dir = "Assets/Games/PreDownLoad/UpdateRes/UpdatePrefab/";
    // Variant 2 has templates of its own, told apart by their names.
    auto screen = testsupport::ReadFile(contentSource / (dir + "ResourcesUpdate0.prefab"));
    // 17 is the length of the name with its quotes: 15 letters and 2. Searching with the quotes
    // keeps longer names that contain this one from matching.
    screen.replace(screen.find("\"ResourcesUpdate\""), 17, "\"ResourcesUpdate2\"");
    WriteContent(dir + "ResourcesUpdate2.prefab", screen);
    WriteContent(dir + "BackGround2.prefab", testsupport::ReadFile(contentSource / (dir + "BackGround0.prefab")));
    // Each package variant has its own entry, so variant 2 needs one as well for its version
    // check.
    WriteContent("MinimumVersion.txt", R"({"Package0": {"ANDROIDMinimumVersion": "1.0"},
                                           "Package2": {"ANDROIDMinimumVersion": "1.0"}})");

    for (int32_t vest : {0, 2}) {
        SCOPED_TRACE(vest);
        // Set before the relaunch, because the template names are built from it during start-up.
        scriptutil::Util::AppVest = vest;
        Relaunch();
        ASSERT_TRUE(StepUntil([&] { return Started(); }));
        ASSERT_TRUE(main->ResourcesUpdate);
        // The object's own name shows which template was used, as both variants end up in the same
        // field of Main.
        EXPECT_EQ(main->ResourcesUpdate->sceneObject()->name(), vest == 0 ? "ResourcesUpdate" : "ResourcesUpdate2");
    }
}

TEST_F(StartupTest, UpdateScreenTemplatesGoUnderTheirOwnParents) {
    Launch();
    ASSERT_TRUE(StepUntil([&] { return Started(); }));
    // Lists direct children only, so a template placed deeper in the tree would not count.
    auto childNames = [](const engine::Transform* parent) {
        std::vector<std::string> names;
        for (const auto* child : parent->children()) names.push_back(child->sceneObject()->name());
        return names;
    };
    ASSERT_TRUE(main->BackGroundParent);
    ASSERT_TRUE(main->ResourcesUpdateParent);
    // If both parents were the same object, looking for a template under the wrong one would mean
    // nothing.
    ASSERT_NE(main->BackGroundParent.get(), main->ResourcesUpdateParent.get());
    struct Case {
        const char* name;
        engine::Transform* parent;
        engine::Transform* other;
    } cases[] = {{"BackGround", main->BackGroundParent.get(), main->ResourcesUpdateParent.get()},
                 {"ResourcesUpdate", main->ResourcesUpdateParent.get(), main->BackGroundParent.get()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto mine = childNames(c.parent), others = childNames(c.other);
        // Exactly one under its own parent rules out a second copy; none under the other rules out
        // swapped parents.
        EXPECT_EQ(std::count(mine.begin(), mine.end(), c.name), 1);
        EXPECT_EQ(std::count(others.begin(), others.end(), c.name), 0);
    }
}

TEST_F(StartupTest, MissingUpdateScreenEndsThePackageTaskWithTheErrorLogged) {
    RemoveContent("Assets/Games/PreDownLoad/UpdateRes/UpdatePrefab/ResourcesUpdate0.prefab");
    Launch();
    // Long enough for start-up to go further if it could. The checks below are mostly about things
    // that must not have happened.
    Step(30);
    EXPECT_FALSE(main->ResourcesUpdate);
    EXPECT_FALSE(log->Contains("加载 SuperRes Lua.."));  // the version check never started
    EXPECT_TRUE(log->Contains("ResourcesUpdate0.prefab"));
}

TEST_F(StartupTest, AddressRewrite) {
    Restore<bool> restore(scriptutil::Util::IsSelectSever);
    // Only the names in the table count. The values are of different types here to show that they
    // are not looked at.
    WriteAppFile("resources/AllAssetsBundle.json", R"({"builtin_ui.zip": 1, "other.zip": "any value"})");
    Launch();
    Step();
    auto runtime = content->runtimePath();

    // A bundle is looked up by its primary key, while the internal id is the address it would
    // otherwise be loaded from.
    auto bundle = [](std::string key, std::string id) {
        ResourceLocation l;
        l.IsBundle = true;
        l.PrimaryKey = std::move(key);
        l.InternalId = std::move(id);
        return l;
    };
    auto asset = [](std::string id) {
        ResourceLocation l;
        l.PrimaryKey = "Assets/x.lua";
        l.InternalId = std::move(id);
        return l;
    };
    const std::string remote = "https://content.reelhost.example/game/builtin_ui.zip";
    const std::string remoteOther = "https://content.reelhost.example/game/level.zip";
    const std::string test = "https://content-test.reelhost.example/game/level.zip";
    struct Case {
        bool select;
        ResourceLocation location;
        std::string expected;
    };
    // A bundle named in the table is read from the app folder whichever host is chosen. The
    // other.zip row shows that the primary key decides, as its address ends in a different name. A
    // bundle not in the table keeps its address, or gets the test host with the same path when
    // that host is selected.
    const Case cases[] = {
        {false, bundle("builtin_ui.zip", remote), (runtime / "builtin_ui.zip").string()},
        {true, bundle("builtin_ui.zip", remote), (runtime / "builtin_ui.zip").string()},
        {true, bundle("other.zip", remote), (runtime / "other.zip").string()},
        {false, bundle("level.zip", remoteOther), remoteOther},
        {true, bundle("level.zip", remoteOther), test},
        {false, asset(remoteOther), remoteOther},
        {true, asset("Assets/x.lua"), "Assets/x.lua"},
        // Only bundle locations are read from the app folder.
        {false, asset("builtin_ui.zip"), "builtin_ui.zip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location.InternalId);
        scriptutil::Util::IsSelectSever = c.select;
        EXPECT_EQ(main->InternalIdTransformFunc(c.location), c.expected);
    }
    EXPECT_EQ(main->AllAssetsBundle.size(), 2u);
}

TEST_F(StartupTest, MalformedBundleTableIsLoggedAndStartupGoesOn) {
    // The array is cut short, so the text cannot be parsed at all. Start-up treats this like a
    // table without entries, and bundles then keep their usual addresses.
    WriteAppFile("resources/AllAssetsBundle.json", "[1, 2");
    Launch();
    ASSERT_TRUE(StepUntil([&] { return Started(); }));
    EXPECT_TRUE(main->AllAssetsBundle.empty());
    EXPECT_TRUE(log->Contains("AllAssetsBundle is not a JSON object"));
}

TEST_F(StartupTest, TestContentHostReplacesTheAssetsAddress) {
    Restore<bool> restore(scriptutil::Util::IsSelectSever);
    // The fixture's own address would hide the one from the settings, which is what this test is
    // about.
    assetsUrl.clear();  // the settings' address
    for (bool select : {false, true}) {
        // Read while the host starts, so it is set before each relaunch.
        scriptutil::Util::IsSelectSever = select;
        Relaunch();
        Step();
        EXPECT_EQ(main->AssetsUrl, select ? "https://content-test.reelhost.example/game/"
                                          : "https://content.reelhost.example/game/");
    }
}

TEST_F(StartupTest, RequireFindsExactKeysOnly) {
    // Written before the launch, so that it is among the scripts loaded and stored at start-up.
    WriteContent("Assets/Games/PreDownLoad/SuperRes/Lua/Game/Rules.lua", "return { lines = 20 }");
    Launch();
    ASSERT_TRUE(StepUntil([&] { return Started(); }));
    EXPECT_EQ(LuaText("require('Assets/Games/PreDownLoad/SuperRes/Lua/Game/Rules.lua').lines"), "20");
    // Keys are compared byte for byte: other letter case, backslashes and a missing extension all
    // fail. The four backslashes become two in C++ and one in the Lua string.
    for (const char* other : {"assets/games/predownload/superres/lua/game/rules.lua",
                              "Assets\\\\Games\\\\PreDownLoad\\\\SuperRes\\\\Lua\\\\Game\\\\Rules.lua",
                              "Assets/Games/PreDownLoad/SuperRes/Lua/Game/Rules"}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(LuaText(std::string("pcall(require, '") + other + "')"), "false");
    }
    // Scripts stored later are found as they are stored.
    Lua("Main:LoadLua('return 5', 'late/Module')");
    EXPECT_EQ(LuaText("require('late/Module')"), "5");
    EXPECT_EQ(LuaText("Main:ExistLua('late/Module')"), "true");
    // The script's results come back as a list, with the first one at index 1. A key that is not
    // stored gives nil and not an error.
    EXPECT_EQ(LuaText("Main:DoLua('late/Module')[1]"), "5");
    EXPECT_EQ(LuaText("Main:DoLua('not/stored')"), "nil");
}

TEST_F(StartupTest, ScriptLocationsAreChosenOncePerId) {
    // The choice is a static function over a list of locations, so it is tested without launching
    // the app.
    auto at = [](std::string id, std::string key, std::string type) {
        auto l = std::make_shared<ResourceLocation>();
        l->InternalId = std::move(id);
        l->PrimaryKey = std::move(key);
        l->ResourceType = std::move(type);
        return engine::content::LocationPtr(l);
    };
    auto chosen = host::Main::ChooseScriptLocations({
        at("a.lua", "A", "DataAsset"),
        at("a.lua", "A-again", "DataAsset"),   // same id: skipped
        at("pic.png", "P", "Texture"),         // not a script
        at("pic.png", "P-script", "DataAsset"),  // the id was never added, so this one counts
        at("b.lua", "B", "DataAsset"),
    });
    std::vector<std::string> keys;
    for (auto& l : chosen) keys.push_back(l->PrimaryKey);
    // The order of the input is kept. P-script stands second because its place is that of the
    // accepted location, and the texture before it did not use up the id.
    EXPECT_EQ(keys, (std::vector<std::string>{"A", "P-script", "B"}));
}

TEST_F(StartupTest, LabelWithoutScriptsGoesOnInTheSameFrame) {
    // The label's only asset is a template.
    std::filesystem::remove_all(contentSource / "Assets/Games/PreDownLoad/SuperRes");
    WriteContent("Assets/Games/PreDownLoad/SuperRes/Panel.prefab", R"({"name": "Panel"})");
    Launch();
    int64_t loadingFrame = -1, initFrame = -1;
    // Takes the frame number at the moment each message is logged, which the collected log texts
    // do not tell.
    int token = engine::Log::Subscribe([&](const engine::LogMessage& m) {
        if (m.text == "加载 SuperRes Lua..") loadingFrame = engine->time().frameCount();
        if (m.text == "初始化Main") initFrame = engine->time().frameCount();
    });
    bool reached = StepUntil([&] { return initFrame >= 0; });
    // Unsubscribed before the assertion, because the handler refers to local variables and a
    // failed ASSERT would return with it still registered.
    engine::Log::Unsubscribe(token);
    ASSERT_TRUE(reached);
    EXPECT_EQ(main->_loadTotalCount, 0);
    // Init starts inside a content completion, so the lookup is answered by the next frame's poll and the
    // routine resumes the frame after; with nothing to load, step 10 follows at once (loads would take
    // at least one frame more).
    EXPECT_EQ(initFrame, loadingFrame + 2);
    EXPECT_FALSE(main->ExistLua(kEntry));
    ASSERT_TRUE(StepUntil([&] { return Started(); }));  // no entry script: nothing runs, start-up ends
    EXPECT_TRUE(main->_setDeltaTime.IsEmpty());
}

TEST_F(StartupTest, ASecondStartRunsTheScriptsTheFirstCompiled) {
    Launch();
    ASSERT_TRUE(StepUntil([&] { return Started(); }));
    ASSERT_NE(main->chunkCache(), nullptr);
    // A miss is a script that had to be compiled, so this is the number of scripts the first start
    // ran through the cache.
    const int64_t compiled = main->chunkCache()->misses();
    EXPECT_GT(compiled, 1) << "the entry script and the modules it requires";
    EXPECT_EQ(main->chunkCache()->hits(), 0);
    const std::string loaded = LuaText("EvtMgr ~= nil");

    Relaunch();
    ASSERT_TRUE(StepUntil([&] { return Started(); }));
    // The counters start at zero with the new launch while the compiled scripts are kept. Each
    // compilation of the first start must therefore turn up as a hit, with no miss beside it.
    EXPECT_EQ(main->chunkCache()->hits(), compiled);
    EXPECT_EQ(main->chunkCache()->misses(), 0);
    // A script taken from the cache must still run and set its globals, so the same question has
    // to get the same answer.
    EXPECT_EQ(LuaText("EvtMgr ~= nil"), loaded);
}

TEST_F(StartupTest, FailingEntryScriptLeavesSetDeltaTimeUnread) {
    // The function is defined before the error is raised, so it does exist in Lua; the host must
    // still not take it over from a script that failed.
    WriteContent(kEntry, "function SetDeltaTime(dt) end\nerror('entry failed')\n");
    Launch();
    ASSERT_TRUE(StepUntil([&] { return log->Contains("entry failed"); }));
    Step(5);
    EXPECT_TRUE(main->_setDeltaTime.IsEmpty());
    EXPECT_FALSE(Started());
    // Loading counts as over although start-up did not reach its end, and the UI root made before
    // the script ran stays.
    EXPECT_FALSE(main->IsLoading);
    ASSERT_TRUE(main->UIRoot);
}

TEST_F(StartupTest, FailedScriptLoadCountsDownAndNamesItsKey) {
    const std::string key = "Assets/Games/PreDownLoad/SuperRes/Lua/EvtMgr.lua";
    Launch();
    // Set after the launch but before a frame is stepped, so the rule is in place when the scripts
    // are asked for.
    content->InjectFailure({engine::content::FailureRule::Target::Key, key});
    ASSERT_TRUE(StepUntil([&] { return log->Contains("初始化Main"); }));
    // A failed load has to be counted down like a finished one, otherwise the total would stay
    // above zero and start-up would wait for ever.
    EXPECT_EQ(main->_loadTotalCount, 0);
    EXPECT_TRUE(log->Contains("start-up script " + key + " did not load"));
    EXPECT_FALSE(main->ExistLua(key));
    EXPECT_TRUE(main->ExistLua(kEntry));
}

TEST_F(StartupTest, UiRootThatFailsNamesItsKeyAndRunsNoEntryScript) {
    Launch();
    // The UI root comes before the entry script, so this failure stops start-up one stage earlier
    // than a failing script does.
    content->InjectFailure({engine::content::FailureRule::Target::Key, host::Main::kUiRootKey});
    ASSERT_TRUE(StepUntil([&] { return log->Contains("UI root"); }));
    Step(5);
    EXPECT_TRUE(log->Contains(std::string("UI root ") + host::Main::kUiRootKey + " did not instantiate"));
    EXPECT_FALSE(log->Contains("demo: entry script running"));
    EXPECT_FALSE(Started());
    // A successful start keeps one handle here, that of the UI root; a failed one must not stay in
    // the list.
    EXPECT_TRUE(main->_loadHandle.empty());
}

TEST_F(StartupTest, DataAssetFromLua) {
    Launch();
    ASSERT_TRUE(StepUntil([&] { return Started(); }));
    Lua("local a = Native.DataAsset(); a.text = 'héllo'; __len = a.Data.Length; __text = a.text");
    // Length counts bytes: "héllo" has five characters, but "é" takes two bytes in UTF-8.
    EXPECT_EQ(LuaText("__len"), "6");
    EXPECT_EQ(LuaText("__text"), "héllo");
    // Data is the asset's own array, shared, not a copy made at each read.
    Lua(R"(
        local a = Native.DataAsset(); a.text = 'abc'
        local d = a.Data
        d[0] = 65
        __same = tostring(d == a.Data)
        __after = a.text
        local b = Native.Bytes('xyz'); a.Data = b; b[1] = 66
        __shared = a.text
    )");
    EXPECT_EQ(LuaText("__same"), "true");
    // The array is indexed from 0, unlike a Lua table: writing 65, the code of "A", to index 0
    // turns "abc" into "Abc".
    EXPECT_EQ(LuaText("__after"), "Abc");
    // The other direction: the array is changed after it was assigned to Data, and the text
    // follows. 66 is "B" and index 1 the second byte, so "xyz" becomes "xBz".
    EXPECT_EQ(LuaText("__shared"), "xBz");
}

}  // namespace
}  // namespace hosttest
