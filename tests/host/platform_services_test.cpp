// Social login and sharing, the local-notification schedule, the support SDK's news and the Android
// plug-in, against the recording SDK stand-ins and a loopback content host.
#include <gtest/gtest.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <regex>

#include "engine/scene_object.h"
#include "host/update_game.h"
#include "platform/local_sdk.h"
#include "services/android_notifications.h"
#include "services/sdk_util.h"
#include "tests/host/host_fixture.h"
#include "tests/support/temp_dir.h"

namespace hosttest {
namespace {

constexpr const char* kEntry = "Assets/Games/PreDownLoad/SuperRes/Lua/EntryPoint.lua";

// Every event as "name#<payload count>=<payload text>" (a list payload, indexed from 0: "[n]a|b|c"); every answer to a
// Lua function as one line of its arguments in ANSWERS.
constexpr const char* kEntryScript = R"(
EVENTS = {}
ANSWERS = {}
local function Join(list)
    local parts = {}
    for i = 0, #list - 1 do parts[#parts + 1] = list[i] end
    return "[" .. #list .. "]" .. table.concat(parts, "|")
end
local function Text(p)
    if type(p) ~= "userdata" then return tostring(p) end
    local ok, token = pcall(function() return p.TokenString end)
    if ok and token then return "token:" .. token .. "/" .. Join(p.Permissions) end
    return Join(p)
end
function Answer(...)
    local n = select('#', ...)
    local parts = {}
    for i = 1, n do parts[i] = Text((select(i, ...))) end
    ANSWERS[#ANSWERS + 1] = n .. ":" .. table.concat(parts, ",")
end
EvtMgr = {Send = function(name, ...)
    local n = select('#', ...)
    EVENTS[#EVENTS + 1] = name .. "#" .. n .. (n > 0 and ("=" .. Text((...))) or "")
end}
)";

// Shared base for the host tests below. The constructor prepares content and settings, Start
// launches with a scenario and empties the Lua lists, and Answers and Events then return what has
// arrived since the last read. Because Relaunch happens inside Start, one test can run several
// scenarios in turn.
class PlatformServicesTest : public HostFixture {
protected:
    // The unread count is a static that outlives a test, so it is reset here and again in the
    // destructor; otherwise a count of 5 left by the support test could show up in another one.
    // The script and settings are written now because the launch comes later.
    PlatformServicesTest() {
        services::SDKUtil::AIHelpCount.store(0);
        WriteContent(kEntry, kEntryScript);
        AddSdkSettings();
    }
    ~PlatformServicesTest() override { services::SDKUtil::AIHelpCount.store(0); }
    // Copies the "sdk" block of the app's own reelhost.json into the fixture's settings text. It
    // is a separate void function because a fatal gtest assertion expands to a return statement,
    // which a constructor does not accept. A failed assertion leaves settingsJson as it was.
    void AddSdkSettings() {
        rapidjson::Document app, mine;
        std::string appText = testsupport::ReadFile(std::filesystem::path(REELHOST_APP_SOURCE) / "reelhost.json");
        app.Parse(appText.data(), appText.size());
        mine.Parse(settingsJson.data(), settingsJson.size());
        ASSERT_TRUE(app.IsObject() && mine.IsObject());
        // The value is deep-copied with mine's allocator, since a rapidjson value has to live in
        // the memory of the document that holds it. AddMember does not look for an existing member
        // of that name, so this relies on the settings having no "sdk" yet.
        mine.AddMember("sdk", rapidjson::Value(app["sdk"], mine.GetAllocator()), mine.GetAllocator());
        rapidjson::StringBuffer out;
        rapidjson::Writer<rapidjson::StringBuffer> writer(out);
        mine.Accept(writer);
        settingsJson = out.GetString();
    }
    // Launches with the given scenario and waits for the start to finish. The lists are emptied
    // last, so events sent during start-up do not count against the test. A fatal failure in here
    // returns from Start, not from the calling test.
    void Start(const std::string& scenario = "{}") {
        Relaunch(platform::Scenario::Parse(scenario));
        ASSERT_TRUE(StepUntil([&] { return Started(); }));
        Step(2);  // the SDK start-up has run
        Lua("EVENTS = {}; ANSWERS = {}");
    }
    // Returns the lines of a Lua list and empties it, so a second call shows what came in between.
    // The lines travel as one newline-joined string; an entry that itself held a newline would
    // come back as two.
    std::vector<std::string> Take(const char* list) {
        std::string all = LuaText(std::string("table.concat(") + list + ", '\\n')");
        Lua(std::string(list) + " = {}");
        std::vector<std::string> out;
        // An empty list also joins to "". The two cannot be confused, because recorded entries
        // contain at least a count and a ":" or "#", such as "#0".
        if (all.empty()) return out;
        for (size_t at = 0;;) {
            size_t nl = all.find('\n', at);
            // For the last line nl is npos, which makes the length huge; substr cuts it at the end
            // of the string.
            out.push_back(all.substr(at, nl - at));
            if (nl == std::string::npos) break;
            at = nl + 1;
        }
        return out;
    }
    std::vector<std::string> Answers() { return Take("ANSWERS"); }
    std::vector<std::string> Events() { return Take("EVENTS"); }
    // The error a Lua chunk raises ("" when none).
    std::string LuaError(const std::string& code) {
        return LuaText("select(2, pcall(function() " + code + " end)) or ''");
    }
    platform::LocalSupport& Support() { return dynamic_cast<platform::LocalSupport&>(*platform::Get().support); }
};

// Social login ---------------------------------------------------------------------------------------------

TEST_F(PlatformServicesTest, GoogleSignInAnswersOnceWithTheServerAuthCodeOrTheReason) {
    // One sign-in outcome. The answer is in the entry script's form, argument count first: success
    // passes one argument ("1:local-auth-code"), failure passes nil and the reason
    // ("2:nil,Canceled"), so Lua can tell the two apart by the first argument.
    struct Case {
        const char* name;
        const char* scenario;
        std::string answer;
        std::vector<std::string> calls;  // the games services' calls, in order
        const char* info;                // logged, or ""
        const char* error;               // logged, or ""
    } cases[] = {
        {"signed in now", "{}", "1:local-auth-code", {"games.Authenticate", "games.RequestServerSideAccess(true)"},
         "谷歌授权成功", ""},
        {"already signed in", R"({"games": {"authenticated": true}})", "1:local-auth-code",
         {"games.RequestServerSideAccess(true)"}, "谷歌登录已授权", ""},
        {"sign-in cancelled", R"({"games": {"signIn": "Canceled"}})", "2:nil,Canceled", {"games.Authenticate"}, "",
         "授权失败 Google Play SDK authenticate failure.Error:Canceled"},
        {"sign-in failed", R"({"games": {"signIn": "InternalError"}})", "2:nil,InternalError", {"games.Authenticate"}, "",
         "授权失败 Google Play SDK authenticate failure.Error:InternalError"},
        {"empty server auth code", R"({"games": {"serverAuthCode": ""}})", "2:nil,RequestServerSideAccess fail",
         {"games.Authenticate", "games.RequestServerSideAccess(true)"}, "", "登录失败 RequestServerSideAccess fail"},
        {"sign-in start throws", R"({"games": {"throwOn": ["Authenticate"]}})", "2:nil,Authenticate failed (scenario)",
         {"games.Authenticate"}, "", "Authenticate failed (scenario)"},
        {"server access throws when signed in", R"({"games": {"authenticated": true, "throwOn": ["RequestServerSideAccess"]}})",
         "2:nil,RequestServerSideAccess failed (scenario)", {"games.RequestServerSideAccess(true)"}, "",
         "RequestServerSideAccess failed (scenario)"},
        {"completions that come twice", R"({"games": {"answerTwice": true}})", "1:local-auth-code",
         {"games.Authenticate", "games.RequestServerSideAccess(true)", "games.RequestServerSideAccess(true)"},
         "登录成功", ""},
        {"a cancel that comes twice", R"({"games": {"answerTwice": true, "signIn": "Canceled"}})", "2:nil,Canceled",
         {"games.Authenticate"}, "", "授权失败 Google Play SDK authenticate failure.Error:Canceled"},
        {"server access throws after the sign-in", R"({"games": {"throwOn": ["RequestServerSideAccess"]}})",
         "2:nil,RequestServerSideAccess failed (scenario)", {"games.Authenticate", "games.RequestServerSideAccess(true)"},
         "", "RequestServerSideAccess failed (scenario)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh launch per case applies the scenario, and clearing the calls afterwards drops
        // what start-up recorded, so the comparison below covers this login alone.
        Start(c.scenario);
        calls->Clear();
        Lua("Native.SDKUtil.LoginGoogle(Answer)");
        Step(5);
        // Compares the whole list, so a second answer fails too. With answerTwice, sign-in
        // completes twice and asks for server access twice, which could yield several completions,
        // yet Lua has to hear one.
        EXPECT_EQ(Answers(), std::vector<std::string>{c.answer});
        EXPECT_EQ(calls->Matching("games."), c.calls);
        if (*c.info) {
            EXPECT_TRUE(log->Contains(c.info));
        }
        if (*c.error) {
            // Compares the latest error exactly, so an unrelated error logged after it would fail
            // the case as well.
            EXPECT_EQ(log->Texts(engine::LogType::Error).back(), c.error);
        }
        // Once only; a nil function drops the outcome and asks all the same.
        Lua("Native.SDKUtil.LoginGoogle(nil)");
        // These frames also give a late duplicate of the first login time to appear; the list was
        // emptied by the read above, so it would show here.
        Step(5);
        EXPECT_TRUE(Answers().empty());
    }
}

// The manual sign-in takes no Lua function, which leaves the log as the place to see its outcome.
// Success, a cancel and a throwing SDK call are tried in turn.
TEST_F(PlatformServicesTest, ManualSignInOnlyLogs) {
    Start();
    Lua("Native.SDKUtil.ManuallyLoginGoogle()");
    Step(3);
    EXPECT_TRUE(calls->Contains("games.ManuallyAuthenticate"));
    EXPECT_TRUE(log->Contains("谷歌手动授权成功"));

    Start(R"({"games": {"signIn": "Canceled"}})");
    Lua("Native.SDKUtil.ManuallyLoginGoogle()");
    Step(3);
    EXPECT_EQ(log->Texts(engine::LogType::Error).back(), "谷歌手动授权失败 Google Play SDK authenticate failure.Error:Canceled");

    Start(R"({"games": {"throwOn": ["ManuallyAuthenticate"]}})");
    Lua("Native.SDKUtil.ManuallyLoginGoogle()");
    // No frame is stepped here: the exception is caught and logged during the Lua call itself,
    // whereas the sign-in results above arrive in later frames.
    EXPECT_EQ(log->Texts(engine::LogType::Error).back(), "ManuallyAuthenticate failed (scenario)");
}

// The comma-separated text is split without trimming and without dropping empty pieces: "a,b,"
// gives three names, the last one empty, and "" gives one empty name. A maintainer who tidies the
// split changes what is asked of the SDK.
TEST_F(PlatformServicesTest, SocialLoginsAskForThePermissionsAsSplitAndGiveTheToken) {
    struct Case {
        const char* p1;
        const char* permissions;  // as the token has them: count, then the names joined by "|"
    } cases[] = {
        {"email,public_profile", "[2]email|public_profile"}, {"a,b,", "[3]a|b|"}, {"", "[1]"}, {",", "[2]|"}, {" a , b", "[2] a | b"},
    };
    Start();
    EXPECT_EQ(LuaText("Main:FBIsLoggedIn()"), "false");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.p1);
        Lua(std::string("Native.SDKUtil.LogInWithReadPermissions('") + c.p1 + "', Answer)");
        Step(3);
        EXPECT_EQ(Answers(), std::vector<std::string>{std::string("1:token:local-token/") + c.permissions});
    }
    // The new token lists publish_actions alone, so permissions from the earlier read logins are
    // not added to it.
    Lua("Native.SDKUtil.LogInWithPublishPermissions('publish_actions', Answer)");
    Step(3);
    EXPECT_EQ(Answers(), std::vector<std::string>{"1:token:local-token/[1]publish_actions"});
    EXPECT_EQ(calls->Matching("social.LogInWithPublishPermissions"),
              std::vector<std::string>{"social.LogInWithPublishPermissions([publish_actions])"});
    EXPECT_EQ(LuaText("Main:FBIsLoggedIn()"), "true");
    EXPECT_EQ(LuaText("Main:GetFacebookCurrentAccessToken()"), "local-token");

    // Logging out clears the token at once. Asking for the token afterwards raises a Lua error
    // instead of returning nil, so scripts have to check FBIsLoggedIn first.
    Lua("Native.SDKUtil.FBLogOut()");
    EXPECT_TRUE(calls->Contains("social.LogOut"));
    EXPECT_EQ(LuaText("Main:FBIsLoggedIn()"), "false");
    EXPECT_NE(LuaError("Main:GetFacebookCurrentAccessToken()").find("there is no current access token"), std::string::npos);

    // A refused or cancelled login gives no token.
    Start(R"({"social": {"login": "fail"}})");
    Lua("Native.SDKUtil.LogInWithReadPermissions('email', Answer)");
    Step(3);
    // One argument that is nil, not a call without arguments. The script counts with select('#',
    // ...), which includes trailing nils, so "1:nil" and "0:" stay distinct.
    EXPECT_EQ(Answers(), std::vector<std::string>{"1:nil"});
    EXPECT_EQ(LuaText("Main:FBIsLoggedIn()"), "false");
}

// Both functions exist for scripts but do nothing: the login callback is not called within the
// frames stepped, and GetIDFA returns no value at all, which select('#') tells apart from
// returning nil.
TEST_F(PlatformServicesTest, AppleLoginAndIdfaAreEmpty) {
    Start();
    Lua("CALLED = false; Main:LoginApple(function() CALLED = true end)");
    Step(3);
    EXPECT_EQ(LuaText("CALLED"), "false");
    EXPECT_EQ(LuaInteger("select('#', Main:GetIDFA())"), 0);
}

// Sharing -----------------------------------------------------------------------------------------------------

TEST(ShareAddress, AbsoluteAddressesOnly) {
    for (const char* good : {"https://example.com", "https://example.com/a?b=c#d", "http://127.0.0.1:8080/x",
                             "http://[::1]:80/", "mailto:someone@example.com", "file:///sdcard/pic.png",
                             "fb://profile/1", "https://user@example.com/"})
        EXPECT_TRUE(services::IsAbsoluteUri(good)) << good;
    for (const char* bad : {"", "example.com", "/relative/path", "https://", "https:///path", "http://host:80x/",
                            "https://exa mple.com", "https://example.com/\n", "1http://x", ":nothing", "https:",
                            "http://[::1/", "https://example.com/<script>"})
        EXPECT_FALSE(services::IsAbsoluteUri(bad)) << bad;
}

// A valid share reaches the dialog and its result comes back as four arguments: post id,
// cancelled, error text, and the same result as JSON. An invalid link or picture raises a Lua
// error before the SDK is called.
TEST_F(PlatformServicesTest, FeedShareChecksBothAddressesBeforeTheDialog) {
    // Post id, cancelled and error are set together to show that the three are passed on as they
    // are, with none of them suppressing another.
    Start(R"({"social": {"share": {"postId": "p-9", "cancelled": true, "error": "user left"}}})");
    Lua("Native.SDKUtil.FeedShare('friend-1', 'https://example.com/spin', 'Spin', 'cap', 'desc', "
        "'https://example.com/p.png', 'https://example.com/v.mp4', Answer)");
    EXPECT_EQ(calls->Matching("social.FeedShare"),
              std::vector<std::string>{"social.FeedShare(friend-1, https://example.com/spin, Spin, cap, desc, "
                                       "https://example.com/p.png, https://example.com/v.mp4)"});
    Step(3);
    EXPECT_EQ(Answers(), std::vector<std::string>{
                             "4:p-9,true,user left,{\"postId\":\"p-9\",\"cancelled\":true,\"error\":\"user left\"}"});

    struct Case {
        const char* link;
        const char* picture;
        const char* error;
    } cases[] = {
        {"example.com/spin", "https://example.com/p.png", "FeedShare: link is not a valid address: \"example.com/spin\""},
        {"", "https://example.com/p.png", "FeedShare: link is not a valid address: \"\""},
        {"https://example.com/spin", "not an address", "FeedShare: picUrl is not a valid address: \"not an address\""},
        {"https://example.com/spin", "", "FeedShare: picUrl is not a valid address: \"\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        calls->Clear();
        std::string error = LuaError(std::string("Native.SDKUtil.FeedShare('f', '") + c.link + "', 'n', 'c', 'd', '" +
                                     c.picture + "', 'm', Answer)");
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        // The refusal has to come before the SDK call; a dialog already opened could not be taken
        // back by the error.
        EXPECT_TRUE(calls->Matching("social.").empty());
    }
    // Steps frames to show that a refused share does not answer later either. The Lua error is its
    // sole report.
    Step(3);
    EXPECT_TRUE(Answers().empty());
}

// Empty text and nil both count as no address and are recorded as "none", while a non-empty
// address without a scheme raises an error. The call with a nil function still shares but gives no
// answer, so two shares lead to a single line in Answers.
TEST_F(PlatformServicesTest, ShareLinkLeavesEmptyAddressesOutAndRefusesInvalidOnes) {
    Start();
    Lua("Native.SDKUtil.ShareLink('', 'Title', 'Desc', nil, Answer)");
    Lua("Native.SDKUtil.ShareLink('https://example.com/game', 'T', 'D', 'https://example.com/p.png', nil)");
    EXPECT_EQ(calls->Matching("social.ShareLink"),
              (std::vector<std::string>{"social.ShareLink(none, Title, Desc, none)",
                                        "social.ShareLink(https://example.com/game, T, D, https://example.com/p.png)"}));
    Step(3);
    EXPECT_EQ(Answers(), std::vector<std::string>{
                             "4:local-post,false,,{\"postId\":\"local-post\",\"cancelled\":false,\"error\":\"\"}"});

    calls->Clear();
    EXPECT_NE(LuaError("Native.SDKUtil.ShareLink('game page', 'T', 'D', nil, Answer)")
                  .find("ShareLink: url is not a valid address"),
              std::string::npos);
    // The nil url is skipped, so the check gets as far as the photo, and "p.png" is refused for
    // lacking a scheme.
    EXPECT_NE(LuaError("Native.SDKUtil.ShareLink(nil, 'T', 'D', 'p.png', Answer)").find("ShareLink: photoUrl is not a valid address"),
              std::string::npos);
    EXPECT_TRUE(calls->Matching("social.").empty());
}

// Empty url and file texts become "none" instead of being passed on as empty attachments. The
// answer has two arguments, the numeric result and the chosen target, so "2:2,mail" reads as two
// arguments: 2 and mail.
TEST_F(PlatformServicesTest, ShareSheetAttachesOnlyWhatIsGiven) {
    Start(R"({"shareSheet": {"result": 2, "target": "mail"}})");
    Lua("Native.SDKUtil.Share('Subject', 'Text', '', '', Answer)");
    Lua("Native.SDKUtil.Share('S', 'T', 'https://example.com/x', '/data/shot.png', Answer)");
    EXPECT_EQ(calls->Matching("share."),
              (std::vector<std::string>{"share.Share(Subject, Text, file=none, url=none)",
                                        "share.Share(S, T, file=/data/shot.png, url=https://example.com/x)"}));
    Step(3);
    EXPECT_EQ(Answers(), (std::vector<std::string>{"2:2,mail", "2:2,mail"}));
}

// The notification schedule -----------------------------------------------------------------------------------

TEST(NotificationList, TimeSpans) {
    // A time span text and its length in milliseconds, with nullopt for text that has to be
    // refused. For example, "1.02:03:04" is 26 h 3 min 4 s, or 93784000 ms.
    struct Case {
        const char* text;
        std::optional<int64_t> ms;
    } cases[] = {
        {"01:00:00", 3600000},
        {"1.02:03:04", ((24 + 2) * 3600 + 3 * 60 + 4) * 1000LL},
        {"00:00:01.5", 1500},
        {"00:00:00.0019", 1},
        {"00:30", 1800000},
        {"2", 2 * 86400000LL},
        {"-00:00:10", -10000},
        {" 00:01:00 ", 60000},
        {"10675199.23:59:59.9999999", 10675199LL * 86400000 + 86399999},
        {"10675200.00:00:00", std::nullopt},
        {"24:00:00", std::nullopt},
        {"00:60:00", std::nullopt},
        {"00:00:60", std::nullopt},
        {"1:2:3:4", std::nullopt},
        {"01:00:00.", std::nullopt},
        {"00:00:00.12345678", std::nullopt},
        {"", std::nullopt},
        {"one hour", std::nullopt},
        {"1.", std::nullopt},
    };
    // A lone number means days ("2") and two parts mean hours and minutes ("00:30" is 1800000 ms).
    // Fractions of a second take up to seven digits and are cut, not rounded, to milliseconds:
    // .0019 s gives 1. Parts out of range are refused instead of carried over, so "24:00:00" does
    // not become a day.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(services::ParseTimeSpan(c.text), c.ms);
    }
}

// One bad entry must not cost the rest of the list, so it is skipped with a reason while the
// others are kept. Text that is not a JSON list at all throws instead.
TEST(NotificationList, EntriesAreReadOneByOneAndBadOnesSkipped) {
    auto list = services::ParseNotificationList(R"([
        {"Id": "daily", "Name": "Daily", "Description": "d", "Importance": "High", "CanBypassDnd": true,
         "CanShowBadge": true, "EnableLights": true, "EnableVibration": true, "LockScreenVisibility": "Secret",
         "LargeIcon": "big", "RepeatInterval": "1.00:00:00", "FireTimeType": 1, "AddFireTime": "01:00:00",
         "FireTime": 0, "SmallIcon": "small", "Text": "Spin!", "Title": "Come back", "Number": 3, "Group": "g",
         "Style": "BigTextStyle", "Unknown": [1, 2]},
        {"Id": "numbers", "Importance": 2, "LockScreenVisibility": 1, "Style": 0, "RepeatInterval": null,
         "FireTime": 1782907200000},
        {"Id": "loud", "Importance": "Loud"},
        "not an object",
        {"Id": "text number", "Number": "3"},
        {"Id": "big number", "Number": 4294967296},
        {"Id": "bad span", "AddFireTime": "soon"},
        {"Id": "bool", "CanShowBadge": 1},
        {}
    ])");
    ASSERT_FALSE(list.isNull);
    // Three of the nine entries survive: the first two and the empty object at the end. Positions
    // in entries therefore differ from positions in the source, which is what the skip messages
    // count, from 0.
    ASSERT_EQ(list.entries.size(), 3u);
    const auto& a = list.entries[0];
    EXPECT_EQ(a.Id, "daily");
    // Enum members are accepted by name or by number: "High" becomes 4, "Secret" becomes -1 and
    // "BigTextStyle" becomes 2, while the second entry gives its numbers directly. An unknown name
    // such as "Loud" skips the whole entry.
    EXPECT_EQ(a.Importance, 4);
    EXPECT_EQ(a.LockScreenVisibility, -1);
    EXPECT_EQ(a.Style, 2);
    EXPECT_TRUE(a.CanBypassDnd && a.CanShowBadge && a.EnableLights && a.EnableVibration);
    EXPECT_EQ(a.RepeatInterval, std::optional<int64_t>(86400000));
    EXPECT_EQ(a.AddFireTime, 3600000);
    EXPECT_EQ(a.FireTimeType, 1);
    EXPECT_EQ(a.Number, 3);
    EXPECT_EQ(a.Title + "/" + a.Text + "/" + a.SmallIcon + "/" + a.LargeIcon + "/" + a.Group, "Come back/Spin!/small/big/g");
    const auto& b = list.entries[1];
    EXPECT_EQ(b.Importance, 2);
    EXPECT_EQ(b.LockScreenVisibility, 1);
    // A null interval reads as absent, meaning no repeat, and does not make the entry bad.
    EXPECT_FALSE(b.RepeatInterval);
    EXPECT_EQ(b.FireTime, 1782907200000);
    // A missing member leaves its field empty.
    const auto& empty = list.entries[2];
    EXPECT_EQ(empty.Id, "");
    EXPECT_EQ(empty.FireTimeType, 0);
    EXPECT_FALSE(empty.RepeatInterval);
    // Types are checked strictly, without conversion: the text "3" is no integer, 1 is no boolean,
    // and 4294967296, which is 2 to the power 32, is refused instead of wrapping to 0.
    EXPECT_EQ(list.skipped, (std::vector<std::string>{
                                "entry 2 skipped: Importance names no value: Loud",
                                "entry 3 skipped: is not an object",
                                "entry 4 skipped: Number is not a 32-bit integer",
                                "entry 5 skipped: Number is not a 32-bit integer",
                                "entry 6 skipped: AddFireTime is not a time span: soon",
                                "entry 7 skipped: CanShowBadge is not true or false",
                            }));

    // A null document is told apart from an empty list through isNull; neither is an error.
    EXPECT_TRUE(services::ParseNotificationList("null").isNull);
    EXPECT_TRUE(services::ParseNotificationList(" [ ] ").entries.empty());
    for (const char* bad : {"{\"Id\": \"x\"}", "3", "\"list\"", "[{", "", "[1] trailing"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(services::ParseNotificationList(bad), std::runtime_error);
    }
    // Deep nesting has to end in the ordinary exception. A parser that recursed once per bracket
    // without a limit could exhaust the stack here.
    EXPECT_THROW(services::ParseNotificationList(std::string(100000, '[')), std::runtime_error);
}

// The second argument is the current time in milliseconds. FireTimeType 0 takes FireTime as it is
// and ignores the clock; type 1 adds AddFireTime to the clock, so 1000 + 3600000 gives 3601000.
TEST(NotificationList, FireInstantIsAbsoluteAndMustFitADate) {
    services::AndroidNotifications n;
    n.FireTime = 1782907200000;
    EXPECT_EQ(services::FireInstantMs(n, 5), std::optional<int64_t>(1782907200000));
    n.FireTimeType = 1;
    n.AddFireTime = 3600000;
    EXPECT_EQ(services::FireInstantMs(n, 1000), std::optional<int64_t>(3601000));
    // Adding 1000 to the largest int64 would overflow, which is undefined for signed integers, so
    // the sum has to be checked and refused.
    n.AddFireTime = INT64_MAX;
    EXPECT_EQ(services::FireInstantMs(n, 1000), std::nullopt);
    n.FireTimeType = 0;
    n.FireTime = 253402300800000;  // 10000-01-01
    EXPECT_EQ(services::FireInstantMs(n, 0), std::nullopt);
    n.FireTime = 0;  // the epoch: in the past, handed to the service as it is
    EXPECT_EQ(services::FireInstantMs(n, 1782907200000), std::optional<int64_t>(0));
}

// Adds a second loopback host that serves the notification lists, so its request counts cover list
// fetches alone. The version file carries the list's address to the game, so a test writes it
// before Relaunch; the list body can be replaced between launches.
class NotificationScheduleTest : public PlatformServicesTest {
protected:
    NotificationScheduleTest() {
        ServeContent();
        std::filesystem::create_directories(folders.path() / "lists");
        listHost = std::make_unique<testsupport::ContentHost>(folders.path() / "lists");
    }
    void WriteVersionFile(const std::string& listPath) {
        WriteContent("MinimumVersion.txt", R"({"Package0": {"ANDROIDMinimumVersion": "1.0",
            "ANDROIDAppNotificationsAddress": ")" + listHost->Url(listPath) + R"("}})");
    }
    // The list, served as it stands from now on.
    void ServeList(const std::string& path, const std::string& body) {
        testsupport::WriteFile(folders.path() / "lists" / path, body);
    }
    std::unique_ptr<testsupport::ContentHost> listHost;
    // True once a list body has arrived, even one that turns out not to be a list, so a test still
    // has to check the outcome. The closing newline keeps the match to this one message.
    bool Fetched() { return log->Contains("GetAllNotifications-------------------------------------------\n"); }
    std::vector<std::string> Schedules() const { return calls->Matching("notifications.Schedule"); }
    std::vector<std::string> Cancels() const { return calls->Matching("notifications.CancelAll"); }
    // Reads the fire time out of a recorded call, or gives -1 when there is none. The times
    // expected below are 0 or later, so -1 cannot pass for a match.
    static int64_t FireTimeOf(const std::string& entry) {
        std::smatch m;
        if (!std::regex_search(entry, m, std::regex("fireTimeMs=(-?[0-9]+)"))) return -1;
        return std::stoll(m[1]);
    }
};

// 2026-07-01 12:00:00 UTC, summer in the north.
constexpr int64_t kSummerNoonMs = 1782907200000;

// Four entries, of which three are valid: one relative, one absolute with a daily repeat, one at
// the epoch. The malformed one sits in between to show that entries after it are still scheduled.
const char* kThreeEntries = R"([
  {"Id": "relative", "Name": "Hourly", "Importance": "Default", "FireTimeType": 1, "AddFireTime": "01:00:00",
   "Title": "t1", "Text": "x1"},
  {"Id": "absolute", "Name": "Noon", "Importance": 4, "FireTimeType": 0, "FireTime": 1782907200000,
   "RepeatInterval": "1.00:00:00", "Title": "t2", "Text": "x2", "Style": "BigTextStyle", "Number": 2, "Group": "g"},
  {"Id": "malformed", "Importance": "Loud"},
  {"Id": "epoch", "FireTimeType": 0, "FireTime": 0, "Title": "t3"}
])";

TEST_F(NotificationScheduleTest, ListReplacesEveryEarlierNotificationOneEntryPerFrameWhateverTheTimeZone) {
    // One zone with daylight saving (summer: UTC-4); what the phone shows follows the zone, the instant not.
    struct Zone {
        const char* tz;
        // POSIX zone texts give the offset west of UTC, so "JST-9" is nine hours ahead: 12:00 UTC
        // is 21:00 there. "EST5EDT" is on daylight time in July, four hours behind, which makes it
        // 8:00.
        int localHourAtSummerNoon;
    } zones[] = {{"UTC0", 12}, {"EST5EDT,M3.2.0,M11.1.0", 8}, {"JST-9", 21}};
    const char* saved = std::getenv("TZ");
    // Copied into a string because setenv may invalidate the pointer from getenv. An unset
    // variable is kept as nullopt, so it can be unset again at the end instead of being left
    // empty.
    std::optional<std::string> savedTz = saved ? std::optional<std::string>(saved) : std::nullopt;
    ServeList("notes.json", kThreeEntries);
    WriteVersionFile("notes.json");
    for (const auto& zone : zones) {
        SCOPED_TRACE(zone.tz);
        setenv("TZ", zone.tz, 1);
        // Makes the C library take up the new TZ value now; localtime_r is not required to look at
        // it by itself.
        tzset();
        // Taken before the launch, with a matching reading after the last frame. The host reads
        // its own clock somewhere between, so the relative fire time must lie between both
        // readings plus one hour.
        auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
        Relaunch();
        ASSERT_TRUE(StepUntil([&] { return Fetched(); }));
        // Cancelled in this order as soon as the list is read; the first entry comes a frame later.
        EXPECT_EQ(Cancels(), (std::vector<std::string>{"notifications.CancelAllNotifications",
                                                       "notifications.CancelAllDisplayedNotifications",
                                                       "notifications.CancelAllScheduledNotifications"}));
        EXPECT_TRUE(Schedules().empty());
        EXPECT_TRUE(log->Contains("GetAllNotifications entry 2 skipped: Importance names no value: Loud"));
        // Channel and notification are registered in the same frame, one entry per frame. The
        // malformed entry was dropped while parsing and uses up no frame, so the third step
        // already schedules "epoch".
        for (size_t n = 1; n <= 3; ++n) {
            Step(1);
            EXPECT_EQ(Schedules().size(), n);
            EXPECT_EQ(calls->Matching("notifications.RegisterChannel").size(), n);
        }
        // Extra frames, to show that nothing is scheduled beyond the three.
        Step(3);
        auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
        auto schedules = Schedules();
        ASSERT_EQ(schedules.size(), 3u);
        EXPECT_EQ(calls->Matching("notifications.RegisterChannel"),
                  (std::vector<std::string>{
                      "notifications.RegisterChannel(relative, Hourly, , importance=3, dnd=false, badge=false, "
                      "lights=false, vibration=false, lockScreen=0)",
                      "notifications.RegisterChannel(absolute, Noon, , importance=4, dnd=false, badge=false, "
                      "lights=false, vibration=false, lockScreen=0)",
                      "notifications.RegisterChannel(epoch, , , importance=0, dnd=false, badge=false, lights=false, "
                      "vibration=false, lockScreen=0)"}));
        int64_t relative = FireTimeOf(schedules[0]);
        EXPECT_GE(relative, before + 3600000);
        EXPECT_LE(relative, after + 3600000);
        // The instant is the same in all three zones, although the local hour differs. Converting
        // it through local time on the way would shift it by the zone's offset.
        EXPECT_EQ(schedules[1], "notifications.Schedule(absolute, t2, x2, fireTimeMs=" + std::to_string(kSummerNoonMs) +
                                    ", repeatMs=86400000, style=2, number=2, group=g, icons=/)");
        EXPECT_EQ(FireTimeOf(schedules[2]), 0);
        std::time_t seconds = kSummerNoonMs / 1000;
        std::tm local{};
        localtime_r(&seconds, &local);
        EXPECT_EQ(local.tm_hour, zone.localHourAtSummerNoon);
    }
    if (savedTz) setenv("TZ", savedTz->c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

// A failed fetch leaves the existing notifications in place and is repeated after 60 s of game
// time. The address is read again for the retry, so a change made while waiting takes effect.
TEST_F(NotificationScheduleTest, FailedFetchTriesAgainAfterAMinuteWithTheAddressReadAgain) {
    ServeList("notes.json", "[]");
    ServeList("other.json", R"([{"Id": "later", "FireTimeType": 1, "AddFireTime": "00:10:00"}])");
    WriteVersionFile("notes.json");
    Relaunch();
    // The error mode is limited to one path, so the other list can still be served when the retry
    // comes.
    listHost->SetMode("500", "/notes.json");
    ASSERT_TRUE(StepUntil([&] { return listHost->CountRequests("/notes.json") == 1 && log->Contains("Error: "); }));
    EXPECT_TRUE(Cancels().empty());
    main->AppNotificationsAddress = listHost->Url("other.json");
    // Game time: 59 s on, nothing asked yet; past 60 s, the other address.
    Step(59, 1.0f);
    EXPECT_EQ(listHost->CountRequests(".json"), 1);
    Step(2, 1.0f);
    ASSERT_TRUE(StepUntil([&] { return Fetched(); }));
    EXPECT_EQ(listHost->CountRequests("/other.json"), 1);
    EXPECT_EQ(listHost->CountRequests("/notes.json"), 1);
    Step(2);
    EXPECT_EQ(Schedules().size(), 1u);
}

// An empty list or null is a valid answer and clears the earlier notifications, hence three cancel
// calls. A body that is no list cancels nothing, so a wrong page from the server does not wipe the
// schedule.
TEST_F(NotificationScheduleTest, ListsThatAreNoListAndRefusedEntries) {
    struct Case {
        const char* name;
        const char* body;
        const char* scenario;
        size_t cancels;
        size_t schedules;
        const char* error;  // logged, or ""
    } cases[] = {
        {"empty list", "[]", "{}", 3, 0, ""},
        {"null", "null", "{}", 3, 0, ""},
        {"an object", R"({"Id": "x"})", "{}", 0, 0, "GetAllNotifications the notification list is not a JSON array"},
        {"no JSON", "<html>", "{}", 0, 0, "GetAllNotifications the notification list is no JSON"},
        {"a refused entry", R"([{"Id": "a"}, {"Id": "b"}, {"Id": "c"}])", R"({"notifications": {"refuse": ["b"]}})", 3, 3,
         "GetAllNotifications b failed (scenario)"},
        {"a fire time past the last date", R"([{"Id": "far", "FireTime": 253402300800000}, {"Id": "near"}])", "{}", 3, 1,
         "GetAllNotifications far: the fire time does not fit a date"},
    };
    WriteVersionFile("notes.json");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServeList("notes.json", c.body);
        Relaunch(platform::Scenario::Parse(c.scenario));
        ASSERT_TRUE(StepUntil([&] { return Fetched(); }));
        Step(5);
        EXPECT_EQ(Cancels().size(), c.cancels);
        EXPECT_EQ(Schedules().size(), c.schedules);
        if (*c.error) {
            EXPECT_TRUE(log->Contains(c.error)) << c.error;
        }
        // Nothing is asked again.
        EXPECT_EQ(listHost->CountRequests("/notes.json"), 1);
        // Brings the request count back to zero, so the check for a single request holds per case.
        listHost->Reset();
    }
}

// The support SDK ------------------------------------------------------------------------------------------------

TEST_F(PlatformServicesTest, SupportPollsTheUnreadCountAndSessionsReachLuaOnTheNextFrame) {
    Start(R"({"support": {"unreadCounts": [3, 5]}})");
    Support().Join();
    EXPECT_TRUE(calls->Contains("support.StartUnreadMessageCountPolling"));
    EXPECT_EQ(services::SDKUtil::AIHelpCount.load(), 5);
    // The count reaches Lua with the next periodic event, not at once.
    Step(1);
    EXPECT_TRUE(Events().empty());
    EXPECT_TRUE(log->Contains("AIHelp_StartUnreadMessageCountPolling---------------------------------------------------------------3"));
    EXPECT_TRUE(log->Contains("AIHelp_StartUnreadMessageCountPolling---------------------------------------------------------------5"));
    // Puts the timer half a second short of its period, so the next one-second frame passes it
    // without stepping through the whole wait. Lua then gets the latest count, 5, in a single
    // event; the earlier 3 is logged but not sent.
    Lua("Main.AIHelpCountTime = Main.AIHelpCountAllTime - 0.5");
    Step(1, 1.0f);
    EXPECT_EQ(Events(), std::vector<std::string>{"UpdateAIhelpRedPoint#1=5"});

    // An open and a close from the SDK's thread within one frame: the close first; repeats collapse.
    Support().FireSessionOpen();
    Support().FireSessionOpen();
    Support().FireSessionClose();
    Support().Join();
    Step(1);
    EXPECT_EQ(Events(), (std::vector<std::string>{"AIHelp_OnAIHelpSessionClose#0", "AIHelp_OnAIHelpSessionOpen#0"}));
    // Logged from the SDK's thread, once per callback.
    EXPECT_EQ(log->Count("AIHelp_OnAIHelpSessionOpen---------------------------------------------------------------"), 2u);
    EXPECT_EQ(log->Count("AIHelp_OnAIHelpSessionClose---------------------------------------------------------------"), 1u);
    // One more frame shows that the pending open and close were used up and are not sent twice.
    Step(1);
    EXPECT_TRUE(Events().empty());
}

// The SDK may be ready while there is no update screen. The ready signal then has to stay pending
// over several frames and show the button once the screen is back, instead of being lost.
TEST_F(PlatformServicesTest, ContactUsWaitsForTheUpdateScreen) {
    Start(R"({"support": {"readyAfterInit": false}})");
    // This copy lets the test put the same screen back and look at its button while main has none.
    auto screen = main->ResourcesUpdate;
    ASSERT_TRUE(screen && screen->ContactUsButton);
    // Hidden first, so that a visible button at the end can be put down to the ready signal.
    screen->ContactUsButton->SetActive(false);
    main->ResourcesUpdate = {};
    Support().FireInit();
    Support().Join();
    Step(5, 1.0f);
    EXPECT_FALSE(screen->ContactUsButton->activeSelf());
    main->ResourcesUpdate = screen;
    Step(1);
    EXPECT_TRUE(screen->ContactUsButton->activeSelf());
}

// The Android plug-in ----------------------------------------------------------------------------------------------

TEST_F(PlatformServicesTest, PluginCallsPassThroughAndAnswersBecomeEvents) {
    Start(R"({"android": {"pluginAnswers": {"TestCall": ["Paid@1@ok", "plain", "", "a@@c", "@"]}}})");
    Lua("Main:TestCall('order-1'); Main:GetBangsInfo('bangs')");
    // The word after the argument tells whether the plug-in is missing: False here, True in the
    // test without a plug-in.
    EXPECT_TRUE(log->Contains("TestCall---order-1False"));
    EXPECT_TRUE(log->Contains("GetBangsInfo---bangsFalse"));
    EXPECT_EQ(calls->Matching("android.plugin."),
              (std::vector<std::string>{"android.plugin.TestCall(order-1)", "android.plugin.GetBangsInfo(bangs)"}));
    EXPECT_TRUE(Events().empty());  // answers come later
    Step(2);
    EXPECT_EQ(Events(), (std::vector<std::string>{"Paid#1=[3]Paid|1|ok", "plain#1=[1]plain", "#1=[1]", "a#1=[3]a||c",
                                                  "#1=[2]|"}));
    EXPECT_TRUE(log->Contains("PluginCallBack---Paid@1@ok"));

    // Lua may answer itself; with no EvtMgr nothing is sent and nothing raised.
    Lua("Main:PluginCallBack('x@y')");
    EXPECT_EQ(Events(), std::vector<std::string>{"x#1=[2]x|y"});
    // Events can still be read while EvtMgr is nil, since the EVENTS list is a global of its own.
    // EvtMgr is put back in the same chunk for the calls that follow.
    Lua("SAVED = EvtMgr; EvtMgr = nil; Main:PluginCallBack('x@y'); EvtMgr = SAVED");
    EXPECT_TRUE(Events().empty());

    // Without a world the answer is logged and dropped.
    Lua("Main:TestCall('order-2')");
    // The world ends after the call but before its answers arrive, so they come in with no Lua to
    // receive them.
    EndLuaWorld();
    Step(2);
    EXPECT_TRUE(log->Contains("PluginCallBack---plain"));
    // Two in total: one from the first TestCall and one from the call whose world has ended, which
    // proves that the late answer was still logged.
    EXPECT_EQ(log->Count("PluginCallBack---Paid@1@ok"), 2u);
}

// A missing plug-in gives a Lua error that names the method, instead of a silent no-op. The call
// is logged before the error is raised, so the log shows the attempt with its argument, and no
// plug-in call is recorded.
TEST_F(PlatformServicesTest, PluginCallsWithoutThePluginRaiseAndReachNothing) {
    Start(R"({"android": {"available": false}})");
    ASSERT_FALSE(main->pluginObject);
    for (const char* method : {"TestCall", "GetBangsInfo"}) {
        SCOPED_TRACE(method);
        std::string error = LuaError(std::string("Main:") + method + "('order')");
        EXPECT_NE(error.find(std::string(method) + ": there is no Android plug-in"), std::string::npos) << error;
        EXPECT_TRUE(log->Contains(std::string(method) + "---orderTrue"));
    }
    EXPECT_TRUE(calls->Matching("android.plugin").empty());
}

}  // namespace
}  // namespace hosttest
