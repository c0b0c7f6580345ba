/*
 * Implements the phone SDK interfaces in process, with answers taken from a Scenario. Methods
 * write entries to one shared CallLog, throw where the scenario says so, and give their results
 * later: through the engine's main-thread queue by way of Later, or on the Workers thread for push
 * and support callbacks. Scenario::Parse turns JSON into the settings, MakeLocalServices builds
 * one set of services around a new log, and Get and Install reach the set the process uses.
 * Delayed work holds a weak guard, so it lapses when the service that asked for it is destroyed.
 */
#include "platform/local_sdk.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <algorithm>
#include <set>
#include <stdexcept>

#include "engine/engine.h"
#include "engine/log.h"

namespace platform {

namespace {

std::string Join(const std::vector<std::string>& parts) {
    std::string out;
    // The separator goes before every part but the first: an empty list gives an empty string, and
    // the parts a and b give "a, b".
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
    return out;
}

const char* Bool(bool b) { return b ? "true" : "false"; }

// f runs on the main thread `frames` frames from now (at least one: never inside the call), unless the
// stand-in behind guard has gone meanwhile.
void Later(std::weak_ptr<int> guard, int frames, std::function<void()> f) {
    // Without a current engine there is no queue to post to, so f is dropped and the callback
    // behind it never comes.
    auto* e = engine::Engine::TryCurrent();
    if (!e) return;
    auto& queue = e->mainThread();
    struct Hop {
        static void Post(engine::MainThreadQueue& q, std::weak_ptr<int> g, int left, std::function<void()> f) {
            // Each hop posts the next with one less to go: frames = 3 makes hops with left 3, 2
            // and 1, and the last one runs f. This counts frames as long as the queue keeps work
            // posted during a run for its next one. The lambda is mutable so that it can move its
            // guard and f onward.
            q.Post([&q, g = std::move(g), left, f = std::move(f)]() mutable {
                // Tested on every hop, which is why f may capture a raw this. expired() does not
                // keep the owner alive while f runs, so the owner has to be destroyed on the
                // thread that runs the queue.
                if (g.expired()) return;
                if (left > 1) return Post(q, std::move(g), left - 1, std::move(f));
                f();
            });
        }
    };
    // A scenario delay of 0 or less counts as 1, so a caller can finish its own bookkeeping before
    // the answer arrives.
    Hop::Post(queue, std::move(guard), std::max(frames, 1), std::move(f));
}

// Throws when the scenario lists exactly this name. Callers that log do so before they check, so a
// call that throws still appears in the log.
void Check(const std::vector<std::string>& throwOn, const std::string& what) {
    if (std::find(throwOn.begin(), throwOn.end(), what) != throwOn.end())
        throw std::runtime_error(what + " failed (scenario)");
}

// Takes the next outcome of a list; the last one repeats, and an empty list always succeeds.
bool Next(const std::vector<bool>& outcomes, size_t& at) {
    if (outcomes.empty()) return true;
    // The index is clamped while at goes on counting: for the list fail, ok the calls give false,
    // true, true and so on. Without the clamp the third call would read past the end.
    bool ok = outcomes[std::min(at, outcomes.size() - 1)];
    ++at;
    return ok;
}

// Turns a script value into log text. Kinds without a case of their own, containers among them,
// give only the name of their kind, so their contents do not reach the log.
std::string Describe(const engine::Value& v) {
    switch (v.kind()) {
        case engine::ValueKind::Null: return "nil";
        case engine::ValueKind::Bool: return Bool(v.AsBool());
        case engine::ValueKind::Int:
        case engine::ValueKind::Int64: return std::to_string(v.AsInt64());
        case engine::ValueKind::Float:
        case engine::ValueKind::Double: return fmt::format("{}", v.AsDouble());
        case engine::ValueKind::String: return v.AsString();
        default: return engine::ValueKindName(v.kind());
    }
}

// Models Java objects as handles that map to a kind such as "plugin" or "advertisingIdInfo".
// Methods choose their answer by that kind, so a call through a released handle matches none of
// them.
class LocalAndroid : public AndroidBridge {
public:
    LocalAndroid(std::shared_ptr<CallLog> log, const Scenario& s) : log_(std::move(log)), s_(s) {}

    JavaHandle CurrentActivity() override {
        log_->Record("android.currentActivity");
        Check("currentActivity");
        return Make("activity");
    }
    std::optional<JavaHandle> CallStaticObject(const std::string& cls, const std::string& method,
                                               const std::vector<JavaHandle>&) override {
        log_->Record("android." + cls + "." + method);
        Check(method);
        if (cls == "com.google.android.gms.ads.identifier.AdvertisingIdClient" && method == "getAdvertisingIdInfo") {
            // Missing advertising info is an empty optional, not an exception. Callers have to
            // handle both, since the throwOn list can make the same method throw.
            if (!s_.androidAdvertisingInfo) return std::nullopt;
            return Make("advertisingIdInfo");
        }
        if (cls == "com.brevont.myplugin.MyPluginClass" && method == "GetInstance") return Make("plugin");
        // Also reached for an unlisted method of a known class, so the text names the class in
        // either case.
        throw std::runtime_error("java.lang.ClassNotFoundException: " + cls);
    }
    std::string CallString(JavaHandle object, const std::string& method) override {
        log_->Record("android." + Kind(object) + "." + method);
        Check(method);
        // A released handle has the kind "released", so asking it for getId ends in the throw
        // below.
        if (Kind(object) == "advertisingIdInfo" && method == "getId") return s_.advertisingId;
        throw std::runtime_error("java.lang.NoSuchMethodError: " + method);
    }
    void CallVoid(JavaHandle object, const std::string& method, const std::string& arg) override {
        log_->Record("android." + Kind(object) + "." + method + "(" + arg + ")");
        Check(method);
        auto answers = s_.pluginAnswers.find(method);
        // A method without scripted answers, or one called on another kind of object, is only
        // logged: no answer will ever follow, so a caller must not wait for one.
        if (Kind(object) != "plugin" || answers == s_.pluginAnswers.end()) return;
        // The answers arrive together one frame later, in the scenario's order. receiver_ is read
        // at delivery, so a receiver set after this call but before that frame still gets them;
        // with no receiver they are only logged.
        Later(alive_, 1, [this, list = answers->second] {
            for (auto& answer : list) {
                log_->Record("android.plugin answers " + answer);
                if (receiver_) receiver_(answer);
            }
        });
    }
    // There is one receiver: setting another replaces it. This neither logs nor checks
    // availability, so it works even when the bridge is unavailable.
    void SetPluginReceiver(std::function<void(const std::string&)> receiver) override { receiver_ = std::move(receiver); }
    void Release(JavaHandle handle) override {
        // The kind is read before the erase, since afterwards it would log as "released".
        // Releasing a handle twice is harmless: the second call logs "released" and erases
        // nothing.
        log_->Record("android.release(" + Kind(handle) + ")");
        objects_.erase(handle);
    }

private:
    // Applied to the calls that reach into Java. An unavailable bridge makes all of those throw;
    // otherwise throwOn is matched against the bare method name, whatever the class or object, so
    // "getId" fails wherever it is called.
    void Check(const std::string& method) {
        if (!s_.androidAvailable) throw std::runtime_error("the Android bridge is not available on this platform");
        if (std::find(s_.androidThrowOn.begin(), s_.androidThrowOn.end(), method) != s_.androidThrowOn.end())
            throw std::runtime_error("java.lang.Exception: " + method + " failed");
    }
    JavaHandle Make(std::string kind) {
        // Handles count up from 1 and are not reused, so a stale handle cannot come to name a
        // newer object.
        JavaHandle h = next_++;
        objects_[h] = std::move(kind);
        return h;
    }
    std::string Kind(JavaHandle h) const {
        auto it = objects_.find(h);
        return it == objects_.end() ? "released" : it->second;
    }
    std::shared_ptr<CallLog> log_;
    Scenario s_;
    std::map<JavaHandle, std::string> objects_;
    JavaHandle next_ = 1;
    std::function<void(const std::string&)> receiver_;
    // Later receives a weak_ptr to this and nothing else owns it, so destroying the object expires
    // the guard and cancels its waiting answers. The int's value is not read.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// Keys and ids are settings: the log shows that they were passed and their length, never their text.
std::string Secret(const std::string& name, const std::string& value) {
    // size() counts bytes, so text outside ASCII shows more than its number of characters. A
    // devKey of "abcd" logs as "devKey: 4 chars".
    return name + ": " + std::to_string(value.size()) + " chars";
}

// Only records. It takes no scenario and gives no answers, so it needs no guard for delayed work.
class LocalAttribution : public AttributionSdk {
public:
    explicit LocalAttribution(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
    void SetDebug(bool on) override { log_->Record(std::string("attribution.SetDebug(") + Bool(on) + ")"); }
    void Init(const std::string& devKey, const std::string& appId) override {
        log_->Record("attribution.Init(" + Secret("devKey", devKey) + ", " + Secret("appId", appId) + ")");
    }
    void Start() override { log_->Record("attribution.Start"); }
    void SendEvent(const std::string& name, const std::map<std::string, std::string>& values) override {
        std::vector<std::string> parts;
        // std::map iterates by key, so equal values give the same log text whatever order they
        // were added in.
        for (auto& [k, v] : values) parts.push_back(k + "=" + v);
        log_->Record("attribution.SendEvent(" + name + ", {" + Join(parts) + "})");
    }
    void SetCustomerUserId(const std::string& id) override { log_->Record("attribution.SetCustomerUserId(" + id + ")"); }

private:
    std::shared_ptr<CallLog> log_;
};

// Keeps the login state for the social calls. loggedIn_ and token_ change together, in the
// constructor, LogIn and LogOut, so a caller sees a token exactly when it sees a login.
class LocalSocial : public SocialSdk {
public:
    LocalSocial(std::shared_ptr<CallLog> log, const Scenario& s)
        : log_(std::move(log)), s_(s), initialized_(s.socialInitialized), loggedIn_(s.socialLoggedIn) {
        // Starting out logged in still needs a token, or the two would disagree. It carries no
        // permissions because no request asked for any.
        if (loggedIn_) token_ = MakeToken({});
    }
    bool IsInitialized() override { return initialized_; }
    void Init(std::function<void()> onDone) override {
        log_->Record("social.Init");
        Later(alive_, s_.socialInitAfterFrames, [this, onDone = std::move(onDone)] {
            // Set before onDone runs, so a callback that asks IsInitialized gets true. Until the
            // delay has passed the answer stays what it was, even though Init has returned.
            initialized_ = true;
            log_->Record("social.Initialized");
            if (onDone) onDone();
        });
    }
    void ActivateApp() override { log_->Record("social.ActivateApp"); }
    void SetAdvertiserTracking(bool on) override {
        log_->Record(std::string("social.SetAdvertiserTracking(") + Bool(on) + ")");
    }
    void LogAppEvent(const std::string& name, std::optional<float> valueToSum,
                     const engine::Value::Map& parameters) override {
        std::vector<std::string> parts;
        for (auto& [k, v] : parameters) parts.push_back(k + "=" + Describe(v));
        // A table from Lua has no order of its own.
        std::sort(parts.begin(), parts.end());
        // A missing sum logs as "none", which keeps it apart from a sum of 0.
        log_->Record("social.LogAppEvent(" + name + ", " + (valueToSum ? fmt::format("{}", *valueToSum) : "none") +
                     ", {" + Join(parts) + "})");
        Check(s_.socialThrowOn, "LogAppEvent");
    }
    bool IsLoggedIn() override { return loggedIn_; }
    std::shared_ptr<AccessToken> CurrentAccessToken() override { return token_; }
    void LogInWithReadPermissions(const std::vector<std::string>& permissions, LoginDone done) override {
        LogIn("LogInWithReadPermissions", permissions, std::move(done));
    }
    void LogInWithPublishPermissions(const std::vector<std::string>& permissions, LoginDone done) override {
        LogIn("LogInWithPublishPermissions", permissions, std::move(done));
    }
    // Takes effect at once and has no callback. Code that already holds the token keeps its own
    // reference. A login still waiting in the queue is not cancelled and sets both fields again
    // when it lands.
    void LogOut() override {
        log_->Record("social.LogOut");
        loggedIn_ = false;
        token_.reset();
    }
    void FeedShare(const std::string& toId, const std::string& link, const std::string& linkName,
                   const std::string& linkCaption, const std::string& linkDescription, const std::string& picture,
                   const std::string& mediaSource, ShareDone done) override {
        log_->Record("social.FeedShare(" + Join({toId, link, linkName, linkCaption, linkDescription, picture, mediaSource}) + ")");
        Check(s_.socialThrowOn, "FeedShare");
        Answer(std::move(done));
    }
    void ShareLink(const std::optional<std::string>& contentUrl, const std::string& contentTitle,
                   const std::string& contentDescription, const std::optional<std::string>& photoUrl,
                   ShareDone done) override {
        // An absent URL logs as "none", so it can be told from one that is present but empty.
        log_->Record("social.ShareLink(" + Join({contentUrl.value_or("none"), contentTitle, contentDescription,
                                                 photoUrl.value_or("none")}) + ")");
        Check(s_.socialThrowOn, "ShareLink");
        Answer(std::move(done));
    }

private:
    // Makes a new object for each login, so a token handed out earlier keeps the permissions it
    // was given with.
    std::shared_ptr<AccessToken> MakeToken(std::vector<std::string> permissions) {
        auto t = std::make_shared<AccessToken>();
        t->TokenString = s_.socialToken;
        t->UserId = s_.socialUserId;
        t->Permissions = std::move(permissions);
        return t;
    }
    void LogIn(const char* kind, const std::vector<std::string>& permissions, LoginDone done) {
        log_->Record(std::string("social.") + kind + "([" + Join(permissions) + "])");
        Check(s_.socialThrowOn, kind);
        // permissions is captured by value because the caller's vector may be gone by the next
        // frame. A throw from the check above leaves nothing scheduled, so done is not called for
        // a call that threw.
        Later(alive_, 1, [this, permissions, done = std::move(done)] {
            // Stays null when the scenario fails the login, and null is how done learns of it. A
            // failed attempt leaves token_ and loggedIn_ of an earlier login untouched.
            std::shared_ptr<AccessToken> token;
            if (s_.socialLoginSucceeds) {
                token = token_ = MakeToken(permissions);
                loggedIn_ = true;
            }
            log_->Record(std::string("social.LoginDone(") + (token ? "token" : "none") + ")");
            if (done) done(token);
        });
    }
    void Answer(ShareDone done) {
        Later(alive_, 1, [this, done = std::move(done)] {
            ShareResult r = s_.socialShare;
            // The raw text is built from the same fields, so both views of the result agree;
            // doubled braces are fmt's escape for a literal one. A PostId of p1 without an error
            // gives {"postId":"p1","cancelled":false,"error":""}. r is a copy, so the scenario
            // stays as parsed.
            r.RawResult = fmt::format("{{\"postId\":\"{}\",\"cancelled\":{},\"error\":\"{}\"}}", r.PostId, Bool(r.Cancelled), r.Error);
            if (done) done(r);
        });
    }
    std::shared_ptr<CallLog> log_;
    Scenario s_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    bool initialized_;
    bool loggedIn_;
    std::shared_ptr<AccessToken> token_;
};

// Sign-in and server access both turn on authenticated_, which starts from the scenario and is
// raised by a successful sign-in. Nothing here lowers it.
class LocalGames : public GamesServices {
public:
    LocalGames(std::shared_ptr<CallLog> log, const Scenario& s)
        : log_(std::move(log)), s_(s), authenticated_(s.gamesAuthenticated) {}
    bool IsAuthenticated() override { return authenticated_; }
    void Authenticate(std::function<void(SignInStatus)> done) override { SignIn("Authenticate", std::move(done)); }
    void ManuallyAuthenticate(std::function<void(SignInStatus)> done) override {
        SignIn("ManuallyAuthenticate", std::move(done));
    }
    void RequestServerSideAccess(bool forceRefreshToken, std::function<void(const std::string&)> done) override {
        log_->Record(std::string("games.RequestServerSideAccess(") + Bool(forceRefreshToken) + ")");
        Check(s_.gamesThrowOn, "RequestServerSideAccess");
        Later(alive_, 1, [this, done = std::move(done)] {
            // authenticated_ is read at delivery, so a sign-in that lands before this hop counts.
            // Without a sign-in the code is an empty string, not an error. With answerTwice, done
            // runs twice within the same hop, and callers must cope with the second answer.
            for (int i = 0; i < (s_.gamesAnswerTwice ? 2 : 1); ++i)
                if (done) done(authenticated_ ? s_.gamesServerAuthCode : std::string());
        });
    }

private:
    void SignIn(const char* kind, std::function<void(SignInStatus)> done) {
        log_->Record(std::string("games.") + kind);
        Check(s_.gamesThrowOn, kind);
        Later(alive_, 1, [this, done = std::move(done)] {
            // Raised before done runs, so the callback already sees IsAuthenticated as true.
            // Another status leaves an earlier success in place.
            if (s_.gamesSignIn == SignInStatus::Success) authenticated_ = true;
            for (int i = 0; i < (s_.gamesAnswerTwice ? 2 : 1); ++i)
                if (done) done(s_.gamesSignIn);
        });
    }
    std::shared_ptr<CallLog> log_;
    Scenario s_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    bool authenticated_;
};

class LocalShareSheet : public ShareSheet {
public:
    LocalShareSheet(std::shared_ptr<CallLog> log, const Scenario& s) : log_(std::move(log)), s_(s) {}
    void Share(const ShareRequest& r, std::function<void(ShareSheetResult, const std::string&)> done) override {
        log_->Record("share.Share(" + Join({r.subject, r.text, "file=" + r.filePath.value_or("none"),
                                            "url=" + r.url.value_or("none")}) + ")");
        // The result and target come from the scenario, whatever was shared; the request itself
        // shows up only in the log.
        Later(alive_, 1, [this, done = std::move(done)] {
            if (done) done(s_.shareSheetResult, s_.shareSheetTarget);
        });
    }

private:
    std::shared_ptr<CallLog> log_;
    Scenario s_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// Answers each call directly, with nothing delayed, so it has no guard. The order matters to
// callers: a channel has to be registered before anything can be scheduled on it.
class LocalNotificationService : public LocalNotifications {
public:
    LocalNotificationService(std::shared_ptr<CallLog> log, const Scenario& s) : log_(std::move(log)), s_(s) {}
    std::optional<NotificationIntent> LastNotificationIntent() override {
        log_->Record("notifications.GetLastNotificationIntent");
        // The intent is not used up by reading it: each call returns the same one, or an empty
        // optional when the scenario has none.
        return s_.launchNotification;
    }
    void CancelAllNotifications() override { log_->Record("notifications.CancelAllNotifications"); }
    void CancelAllDisplayedNotifications() override { log_->Record("notifications.CancelAllDisplayedNotifications"); }
    void CancelAllScheduledNotifications() override { log_->Record("notifications.CancelAllScheduledNotifications"); }
    void RegisterChannel(const NotificationChannel& c) override {
        log_->Record(fmt::format("notifications.RegisterChannel({}, {}, {}, importance={}, dnd={}, badge={}, lights={}, "
                                 "vibration={}, lockScreen={})",
                                 c.id, c.name, c.description, c.importance, Bool(c.canBypassDnd), Bool(c.canShowBadge),
                                 Bool(c.enableLights), Bool(c.enableVibration), c.lockScreenVisibility));
        // A set, so registering the same channel id again adds a log entry but changes nothing
        // else.
        channels_.insert(c.id);
    }
    int32_t Schedule(const ScheduledNotification& n, const std::string& channelId) override {
        log_->Record(fmt::format("notifications.Schedule({}, {}, {}, fireTimeMs={}, repeatMs={}, style={}, number={}, "
                                 "group={}, icons={}/{})",
                                 channelId, n.title, n.text, n.fireTimeMs,
                                 n.repeatIntervalMs ? std::to_string(*n.repeatIntervalMs) : "none", n.style, n.number,
                                 n.group, n.smallIcon, n.largeIcon));
        // An unregistered channel throws before the refusal list is looked at, so the message
        // tells the two failures apart.
        if (!channels_.contains(channelId)) throw std::runtime_error("no notification channel " + channelId);
        // The list holds channel ids here, not method names. A refused call throws before next_
        // moves, so the ids handed out stay consecutive from 1.
        Check(s_.notificationsRefuse, channelId);
        return next_++;
    }

private:
    std::shared_ptr<CallLog> log_;
    Scenario s_;
    std::set<std::string> channels_;
    int32_t next_ = 1;
};

// Simulates ad loading and showing. A load that succeeds makes its kind of ad ready, a show uses
// that readiness up, and the registered handlers hear of each step on later frames. Interstitial
// and rewarded ads run through the same Load, Ready and Show with separate Kind records.
class LocalAds : public AdMediationSdk {
public:
    LocalAds(std::shared_ptr<CallLog> log, const Scenario& s) : log_(std::move(log)), s_(s) {}
    void SetSocialDataProcessingOptions(const std::vector<std::string>& options) override {
        log_->Record("ads.SetDataProcessingOptions([" + Join(options) + "])");
    }
    void SetSdkKey(const std::string& key) override { log_->Record("ads.SetSdkKey(" + Secret("key", key) + ")"); }
    void InitializeSdk() override {
        log_->Record("ads.InitializeSdk");
        Later(alive_, s_.adsInitializeAfterFrames, [this] {
            // Raised before the handlers run, so a handler that asks IsInitialized gets true. One
            // configuration object is shared by all of them.
            initialized_ = true;
            auto config = std::make_shared<SdkConfiguration>();
            for (auto h : initialized_handlers_) h(config);
        });
    }
    bool IsInitialized() override { return initialized_; }

    void LoadInterstitial(const std::string& unit) override { Load(interstitial_, unit); }
    // The unit is not looked at: readiness belongs to the kind of ad, so loading one unit makes
    // any unit of that kind count as ready.
    bool IsInterstitialReady(const std::string&) override { return Ready(interstitial_); }
    void ShowInterstitial(const std::string& unit, const std::string& placement, const std::string& customData) override {
        Show(interstitial_, unit, placement, customData);
    }
    void LoadRewardedAd(const std::string& unit) override { Load(rewarded_, unit); }
    bool IsRewardedAdReady(const std::string&) override { return Ready(rewarded_); }
    void ShowRewardedAd(const std::string& unit, const std::string& placement, const std::string& customData) override {
        Show(rewarded_, unit, placement, customData);
    }

    void OnSdkInitialized(InitializedHandler h) override { Add("SdkInitialized", initialized_handlers_, std::move(h)); }
    void OnInterstitialLoaded(AdInfoHandler h) override { Add("InterstitialLoaded", interstitial_.loaded, std::move(h)); }
    void OnInterstitialLoadFailed(ErrorHandler h) override { Add("InterstitialLoadFailed", interstitial_.loadFailed, std::move(h)); }
    void OnInterstitialDisplayed(AdInfoHandler h) override { Add("InterstitialDisplayed", interstitial_.displayed, std::move(h)); }
    void OnInterstitialClicked(AdInfoHandler h) override { Add("InterstitialClicked", interstitial_.clicked, std::move(h)); }
    void OnInterstitialHidden(AdInfoHandler h) override { Add("InterstitialHidden", interstitial_.hidden, std::move(h)); }
    void OnInterstitialDisplayFailed(DisplayFailedHandler h) override {
        Add("InterstitialDisplayFailed", interstitial_.displayFailed, std::move(h));
    }
    void OnRewardedAdLoaded(AdInfoHandler h) override { Add("RewardedAdLoaded", rewarded_.loaded, std::move(h)); }
    void OnRewardedAdLoadFailed(ErrorHandler h) override { Add("RewardedAdLoadFailed", rewarded_.loadFailed, std::move(h)); }
    void OnRewardedAdDisplayed(AdInfoHandler h) override { Add("RewardedAdDisplayed", rewarded_.displayed, std::move(h)); }
    void OnRewardedAdClicked(AdInfoHandler h) override { Add("RewardedAdClicked", rewarded_.clicked, std::move(h)); }
    void OnRewardedAdRevenuePaid(AdInfoHandler h) override { Add("RewardedAdRevenuePaid", rewarded_.revenuePaid, std::move(h)); }
    void OnRewardedAdHidden(AdInfoHandler h) override { Add("RewardedAdHidden", rewarded_.hidden, std::move(h)); }
    void OnRewardedAdDisplayFailed(DisplayFailedHandler h) override {
        Add("RewardedAdDisplayFailed", rewarded_.displayFailed, std::move(h));
    }
    void OnRewardedAdReceivedReward(RewardHandler h) override { Add("RewardedAdReceivedReward", rewarded_.reward, std::move(h)); }

private:
    // The state and handler lists of one kind of ad. outcomes points into the owner's scenario and
    // must live as long as this record.
    struct Kind {
        Kind(const char* n, const std::vector<bool>* o) : name(n), outcomes(o) {}
        const char* name;
        const std::vector<bool>* outcomes;
        // Position in outcomes; moves on by one with each load that gets as far as taking an
        // outcome, if the list is not empty.
        size_t next = 0;
        // Set by a load that succeeded and cleared by the next show, whether or not that show then
        // works.
        bool ready = false;
        std::vector<AdInfoHandler> loaded, displayed, clicked, hidden, revenuePaid;
        std::vector<ErrorHandler> loadFailed;
        std::vector<DisplayFailedHandler> displayFailed;
        std::vector<RewardHandler> reward;
    };
    // Handlers are added and never removed; they run in the order they were added, and one added
    // twice runs twice. The log gets an entry such as "ads.OnInterstitialLoaded+=".
    template <typename H>
    void Add(const char* event, std::vector<H>& list, H h) {
        log_->Record(std::string("ads.On") + event + "+=");
        list.push_back(std::move(h));
    }
    // Network name and revenue are fixed so that tests can compare them. A load has no placement
    // yet and leaves it empty.
    std::shared_ptr<AdInfo> Info(const std::string& unit, const std::string& placement = "") {
        auto info = std::make_shared<AdInfo>();
        info->AdUnitIdentifier = unit;
        info->NetworkName = "local";
        info->Placement = placement;
        info->Revenue = 0.01;
        return info;
    }
    void Load(Kind& k, const std::string& unit) {
        log_->Record(std::string("ads.Load") + k.name);
        // Names are built from the kind, so the scenario says "LoadInterstitial" or
        // "LoadRewardedAd". A throw here comes before Next and does not use up an outcome.
        Check(s_.adsThrowOn, std::string("Load") + k.name);
        // The outcome is taken when the load is asked for, not when it lands, so the scenario's
        // order follows the order of the calls. With rewardedLoads fail, ok the first rewarded
        // load fails and the second and later ones succeed.
        bool ok = Next(*k.outcomes, k.next);
        Later(alive_, s_.adsLoadAfterFrames, [this, &k, unit, ok] {
            if (ok) {
                // Set before the handlers run, so a loaded handler may show the ad straight away.
                k.ready = true;
                auto info = Info(unit);
                for (auto h : k.loaded) h(unit, info);
            } else {
                // A failed load does not touch ready, so an ad loaded earlier can still be shown.
                auto error = std::make_shared<AdErrorInfo>();
                error->Code = 204;
                error->Message = "No Fill";
                for (auto h : k.loadFailed) h(unit, error);
            }
        });
    }
    bool Ready(Kind& k) {
        // Scenario names here are "IsInterstitialReady" and "IsRewardedAdReady". This query writes
        // no log entry, so repeated polling does not push other calls out of the bounded log.
        Check(s_.adsThrowOn, std::string("Is") + k.name + "Ready");
        return k.ready;
    }
    void Show(Kind& k, const std::string& unit, const std::string& placement, const std::string& customData) {
        log_->Record(std::string("ads.Show") + k.name + "(" + placement + ", " + customData + ")");
        Check(s_.adsThrowOn, std::string("Show") + k.name);
        // Readiness is read and used up during the call, not on the next frame. Of two shows after
        // one load the first succeeds and the second reports "Ad not ready", even within the same
        // frame.
        bool wasReady = k.ready;
        k.ready = false;
        Later(alive_, 1, [this, &k, unit, placement, wasReady] {
            auto info = Info(unit, placement);
            // Either cause ends in displayFailed alone: no displayed, reward or hidden call
            // follows. The message tells which cause it was, and the code is the same for both.
            if (!wasReady || s_.adsShowFails) {
                auto error = std::make_shared<AdErrorInfo>();
                error->Code = -1;
                error->Message = wasReady ? "Display failed (scenario)" : "Ad not ready";
                for (auto h : k.displayFailed) h(unit, error, info);
                return;
            }
            // The order handlers rely on is displayed, then for rewarded ads the reward and the
            // revenue, and hidden one frame later.
            for (auto h : k.displayed) h(unit, info);
            // Kind is compared by address, so only the rewarded record pays out. An interstitial
            // goes from displayed directly to hidden.
            if (&k == &rewarded_) {
                for (auto h : k.reward) h(unit, AdReward{"coins", 1}, info);
                for (auto h : k.revenuePaid) h(unit, info);
            }
            // A second hop, so that a host sees at least one frame with the ad on screen. The same
            // info object goes to the displayed and hidden handlers.
            Later(alive_, 1, [&k, unit, info] {
                for (auto h : k.hidden) h(unit, info);
            });
        });
    }
    std::shared_ptr<CallLog> log_;
    Scenario s_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    bool initialized_ = false;
    std::vector<InitializedHandler> initialized_handlers_;
    // Both records point into s_, and delayed work holds references to them, so a LocalAds must
    // stay at the address where it was built. MakeLocalServices creates it with make_unique, which
    // keeps it in place.
    Kind interstitial_{"Interstitial", &s_.adsInterstitialLoads};
    Kind rewarded_{"RewardedAd", &s_.adsRewardedLoads};
};

// The store: a controller over the products the host asked for plus the scenario's.
class LocalStore : public Purchasing {
public:
    LocalStore(std::shared_ptr<CallLog> log, const Scenario& s) : log_(std::move(log)), s_(s) {}
    bool HasModule(StoreKind kind) override {
        log_->Record(std::string("store.HasModule(") + StoreKindName(kind) + ")");
        return std::find(s_.storeModules.begin(), s_.storeModules.end(), kind) != s_.storeModules.end();
    }
    // Defined further down, because it creates Controller and Extensions and needs both to be
    // complete types.
    void Initialize(std::shared_ptr<StoreListener> listener, StoreKind module,
                    const std::vector<ProductDefinition>& products) override;

private:
    class Controller;
    class Extensions;
    std::shared_ptr<CallLog> log_;
    Scenario s_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// Holds the product list and the purchases still waiting for confirmation. Delayed work keeps it
// alive through shared_from_this, so it must be owned by a shared_ptr. Its guard is the one of
// LocalStore: once the store is gone nothing more is delivered, even if the host still holds the
// controller.
class LocalStore::Controller : public StoreController, public std::enable_shared_from_this<LocalStore::Controller> {
public:
    Controller(std::shared_ptr<CallLog> log, const Scenario& s, std::shared_ptr<StoreListener> listener,
               std::shared_ptr<Extensions> extensions, std::weak_ptr<int> alive)
        : log_(std::move(log)), s_(s), listener_(std::move(listener)), extensions_(std::move(extensions)),
          alive_(std::move(alive)) {}
    void Add(const ProductDefinition& d, bool available) {
        // The first definition of an id stays, and a later one is ignored, its availability
        // included.
        if (WithIdQuiet(d.id)) return;
        auto p = std::make_shared<Product>();
        p->definition = d;
        p->availableToPurchase = available;
        products_.push_back(p);
    }
    std::shared_ptr<Product> WithId(const std::string& id) override { return WithIdQuiet(id); }
    std::vector<std::shared_ptr<Product>> All() override { return products_; }
    void InitiatePurchase(std::shared_ptr<Product> product) override {
        log_->Record("store.InitiatePurchase(" + (product ? product->definition.id : "null") + ")");
        Later(alive_, 1, [self = shared_from_this(), product] {
            // Parse sets at most one of deferral and failure. A deferred purchase does not reach
            // the purchase listener and gets no receipt; it goes to the extensions' deferred
            // listener instead.
            if (self->s_.storePurchaseDeferred) return self->Defer(product);
            if (self->s_.storePurchaseFails) return self->listener_->OnPurchaseFailed(product, *self->s_.storePurchaseFails);
            self->Deliver(product);
        });
    }
    void ConfirmPendingPurchase(std::shared_ptr<Product> product) override {
        log_->Record("store.ConfirmPendingPurchase(" + (product ? product->definition.id : "null") + ")");
        // This is what stops redelivery: a hop already waiting finds the id gone and does nothing.
        // Confirming a purchase that is not pending has no effect beyond the log entry.
        pending_.erase(product ? product->definition.id : "");
    }
    void FetchAdditionalProducts(const std::vector<ProductDefinition>& products, std::function<void()> ok,
                                 std::function<void(InitializationFailureReason)> failed) override {
        std::vector<std::string> ids;
        // The type is logged as its enum number after the id, so reordering that enum changes the
        // log text.
        for (auto& d : products) ids.push_back(d.id + ":" + std::to_string(static_cast<int>(d.type)));
        log_->Record("store.FetchAdditionalProducts([" + Join(ids) + "])");
        // products is captured by value because the caller's vector need not last until the next
        // frame. Just one of failed and ok is called, when it is set.
        Later(alive_, 1, [self = shared_from_this(), products, ok = std::move(ok), failed = std::move(failed)] {
            if (self->s_.storeFetchFails) {
                if (failed) failed(*self->s_.storeFetchFails);
                return;
            }
            // Added before ok runs, so that callback can already find the new products. Ids that
            // are known keep their existing Product object. A failed fetch adds nothing.
            for (auto& d : products) self->Add(d, true);
            if (ok) ok();
        });
    }
    // A purchase reaches the listener. One answered Pending stays with the store, which delivers it again
    // later, until it is answered Complete or confirmed.
    void Deliver(const std::shared_ptr<Product>& product) {
        const std::string id = product->definition.id;
        // Only a new purchase gets a transaction id and receipt; a redelivery keeps the old ones,
        // so the host can recognise it. The first purchase gets local-transaction-1 and keeps it
        // while Pending; once it is Complete, buying the same product again makes
        // local-transaction-2 if nothing else was bought between.
        if (!pending_.contains(id)) {
            product->hasReceipt = true;
            product->transactionID = "local-transaction-" + std::to_string(++transactions_);
            product->receipt = "{\"Store\":\"local\",\"TransactionID\":\"" + product->transactionID +
                               "\",\"Payload\":\"" + id + "\"}";
        }
        auto e = std::make_shared<PurchaseEvent>();
        e->purchasedProduct = product;
        auto result = listener_->ProcessPurchase(e);
        // Logged after the listener returned because the answer is part of the entry. Anything the
        // listener records while processing therefore stands before it.
        log_->Record("store.ProcessPurchase(" + id + ") -> " +
                     (result == PurchaseProcessingResult::Complete ? "Complete" : "Pending"));
        if (result == PurchaseProcessingResult::Complete) {
            // Complete also ends an earlier Pending state, so a redelivered purchase that is now
            // accepted is not delivered again.
            pending_.erase(id);
            return;
        }
        pending_.insert(id);
        // A delay of 0 or less turns redelivery off. Otherwise each Pending answer schedules one
        // more delivery, so the purchase keeps returning at that interval.
        if (s_.storeRedeliverAfterFrames > 0)
            Later(alive_, s_.storeRedeliverAfterFrames, [self = shared_from_this(), product] {
                // Checked again when the delay is over, since the host may have confirmed the
                // purchase in the meantime.
                if (self->pending_.contains(product->definition.id)) self->Deliver(product);
            });
    }
    bool IsPending(const std::string& id) const { return pending_.contains(id); }

private:
    void Defer(const std::shared_ptr<Product>& product);
    std::shared_ptr<Product> WithIdQuiet(const std::string& id) {
        // A linear search that keeps the products in the order they were added, which is the order
        // All returns.
        for (auto& p : products_)
            if (p->definition.id == id) return p;
        return nullptr;
    }
    std::shared_ptr<CallLog> log_;
    Scenario s_;
    std::shared_ptr<StoreListener> listener_;
    std::shared_ptr<Extensions> extensions_;
    std::weak_ptr<int> alive_;
    std::vector<std::shared_ptr<Product>> products_;
    std::set<std::string> pending_;
    int transactions_ = 0;
};

// One object serves as the provider and as each store's extension interface, whichever module was
// chosen, so a restore or a deferred listener acts on the same state through any of them.
class LocalStore::Extensions : public ExtensionProvider,
                               public AppleExtensions,
                               public GooglePlayExtensions,
                               public AmazonExtensions,
                               public std::enable_shared_from_this<LocalStore::Extensions> {
public:
    Extensions(std::shared_ptr<CallLog> log, const Scenario& s, StoreKind kind, std::weak_ptr<int> alive)
        : log_(std::move(log)), s_(s), kind_(kind), alive_(std::move(alive)) {}
    std::shared_ptr<AppleExtensions> Apple() override {
        // The aliasing constructor: the pointer is to the Apple base, while ownership is shared
        // with the whole object. Holding this interface alone therefore keeps everything behind it
        // alive. The other two accessors work the same way.
        return std::shared_ptr<AppleExtensions>(shared_from_this(), static_cast<AppleExtensions*>(this));
    }
    std::shared_ptr<GooglePlayExtensions> GooglePlay() override {
        return std::shared_ptr<GooglePlayExtensions>(shared_from_this(), static_cast<GooglePlayExtensions*>(this));
    }
    std::shared_ptr<AmazonExtensions> Amazon() override {
        return std::shared_ptr<AmazonExtensions>(shared_from_this(), static_cast<AmazonExtensions*>(this));
    }
    // Reports only whether the restore succeeded; it delivers no purchases. Purchases that arrive
    // by themselves come from the scenario's list, scheduled in LocalStore::Initialize.
    void RestoreTransactions(std::function<void(bool)> done) override {
        log_->Record(std::string("store.RestoreTransactions(") + StoreKindName(kind_) + ")");
        Later(alive_, 1, [this, done = std::move(done)] {
            if (done) done(s_.storeRestoreSucceeds);
        });
    }
    void RegisterDeferredListener(std::function<void(std::shared_ptr<Product>)> listener) override {
        log_->Record("store.RegisterDeferredListener");
        // One listener at a time; registering another replaces it. A purchase deferred while none
        // is set is only logged.
        deferred_ = std::move(listener);
    }
    std::string AmazonUserId() override { return s_.storeAmazonUserId; }
    // Ask-to-buy: the purchase waits for someone else's approval; only the deferred listener hears of it.
    void Defer(const std::shared_ptr<Product>& product) {
        log_->Record("store.Deferred(" + product->definition.id + ")");
        if (deferred_) deferred_(product);
    }

private:
    std::shared_ptr<CallLog> log_;
    Scenario s_;
    StoreKind kind_;
    std::weak_ptr<int> alive_;
    std::function<void(std::shared_ptr<Product>)> deferred_;
};

// Stands below Extensions because the call needs the full class, which Controller only knows by
// its forward declaration.
void LocalStore::Controller::Defer(const std::shared_ptr<Product>& product) { extensions_->Defer(product); }

void LocalStore::Initialize(std::shared_ptr<StoreListener> listener, StoreKind module,
                            const std::vector<ProductDefinition>& products) {
    std::vector<std::string> ids;
    for (auto& d : products) ids.push_back(d.id + ":" + std::to_string(static_cast<int>(d.type)));
    log_->Record(std::string("store.Initialize(") + StoreKindName(module) + ", [" + Join(ids) + "])");
    // The listener and the products are captured by value, since the caller's arguments may be
    // gone when the delay is over. The listener hears exactly one of OnInitializeFailed and
    // OnInitialized for each hop that runs.
    Later(alive_, s_.storeInitializeAfterFrames, [this, listener, module, products] {
        if (s_.storeInitializeFails) {
            listener->OnInitializeFailed(*s_.storeInitializeFails,
                                         std::string(FailureReasonName(*s_.storeInitializeFails)) + " (scenario)");
            return;
        }
        // Extensions come first because the controller needs them to pass on deferred purchases.
        // Both share this store's guard.
        auto extensions = std::make_shared<Extensions>(log_, s_, module, alive_);
        auto controller = std::make_shared<Controller>(log_, s_, listener, extensions, alive_);
        // The host's own products go in before the scenario's, so for an id in both lists the
        // host's definition with its type is kept. Products that only the scenario names become
        // consumables.
        for (auto& d : products) controller->Add(d, true);
        for (auto& p : s_.storeProducts) controller->Add({p.id, ProductType::Consumable}, p.available);
        // Called before any purchase is scheduled, so the listener has its controller by the time
        // one arrives.
        listener->OnInitialized(controller, extensions);
        // Delays count from this moment, not from the call to Initialize. These purchases go
        // straight to Deliver, so the settings that defer or fail a purchase do not apply to them,
        // and ids the controller does not know are skipped.
        for (auto& arrival : s_.storePurchases)
            Later(alive_, arrival.afterFrames, [controller, arrival] {
                if (auto p = controller->WithId(arrival.product)) controller->Deliver(p);
            });
    });
}

}  // namespace

// Workers --------------------------------------------------------------------------------------------

Workers::~Workers() {
    {
        // Set under the mutex so that the loop cannot miss it between testing its condition and
        // going to sleep.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Waits for the work still queued, since the loop leaves only when the queue is empty. The
    // thread is joinable only if something was ever run. A work item must not destroy its own
    // Workers, as the thread would be joining itself.
    if (thread_.joinable()) thread_.join();
}

void Workers::Run(std::function<void()> work) {
    {
        // One thread takes the work in the order it was queued, so items do not overlap, and one
        // queued from inside another runs after it.
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
        // Started by the first item, so an unused Workers costs no thread. Creating it under the
        // lock means that two callers cannot both start one; the new thread waits for the mutex in
        // Loop until this block ends.
        if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
    }
    wake_.notify_one();
}

void Workers::JoinAll() {
    std::unique_lock lock(mutex_);
    // The thread lives on afterwards and can take more work. Work queued by a running item is
    // waited for as well, because busy_ is still set when it is added. Calling this from a work
    // item would wait for that item itself and not return.
    idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void Workers::Loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        // The wait ended with an empty queue only if stopping_ is set. Testing the queue and not
        // stopping_ is what lets remaining work finish before the thread ends.
        if (queue_.empty()) return;
        std::function<void()> work = std::move(queue_.front());
        queue_.pop_front();
        // Marks the time in which the item has left the queue but still runs. Without it JoinAll
        // would see an empty queue and return too early.
        busy_ = true;
        // Work runs unlocked because it may call Run, as the push dependency check does, and a
        // std::mutex cannot be locked twice by one thread.
        lock.unlock();
        // Nothing catches here: an exception that left the work would end the process through
        // std::terminate, so work has to handle its own.
        work();
        // Destroys what the work captured while the mutex is free and before busy_ drops. A
        // captured destructor may therefore use this queue, and when JoinAll returns the captures
        // are gone too.
        work = nullptr;
        lock.lock();
        busy_ = false;
        if (queue_.empty()) idle_.notify_all();
    }
}

// Push messaging ---------------------------------------------------------------------------------------

LocalPush::LocalPush(std::shared_ptr<CallLog> log, const Scenario& scenario) : log_(std::move(log)), s_(scenario) {}

void LocalPush::AddTokenReceived(std::function<void(const std::string&)> handler) {
    log_->Record("push.TokenReceived+=");
    // The list is filled on the caller's thread and read on the worker thread, so both sides take
    // the mutex.
    std::lock_guard lock(mutex_);
    tokenHandlers_.push_back(std::move(handler));
}

void LocalPush::AddMessageReceived(std::function<void(const std::string&)> handler) {
    log_->Record("push.MessageReceived+=");
    std::lock_guard lock(mutex_);
    messageHandlers_.push_back(std::move(handler));
}

void LocalPush::CheckAndFixDependencies(std::function<void(const PushStatus&)> continuation) {
    log_->Record("push.CheckAndFixDependencies");
    // The continuation runs on the worker thread, not on the caller's. Since it runs before any
    // delivery is queued, handlers it adds still receive the token and messages below.
    workers_.Run([this, continuation = std::move(continuation)] {
        continuation(s_.pushStatus);
        // Any code but 0 means that push is unavailable: the continuation has heard of it and
        // nothing is delivered.
        if (s_.pushStatus.code != 0) return;
        // Both Deliver calls only queue more work, which starts after this item has ended. The
        // token thus comes first, followed by the messages in the scenario's order.
        if (!s_.pushToken.empty()) DeliverToken(s_.pushToken);
        for (auto& from : s_.pushMessagesFrom) DeliverMessage(from);
    });
}

std::shared_ptr<PushApp> LocalPush::DefaultApp() {
    log_->Record("push.DefaultApp");
    return std::make_shared<PushApp>(PushApp{"[DEFAULT]"});
}

void LocalPush::DeliverToken(const std::string& token) {
    workers_.Run([this, token] {
        std::vector<std::function<void(const std::string&)>> handlers;
        {
            // The handlers are copied under the lock and called without it, so a handler may add
            // another one without deadlock. The copy is made when the delivery runs: handlers
            // added before then are included, later ones miss this token.
            std::lock_guard lock(mutex_);
            handlers = tokenHandlers_;
        }
        for (auto& h : handlers) h(token);
    });
}

void LocalPush::DeliverMessage(const std::string& from) {
    workers_.Run([this, from] {
        std::vector<std::function<void(const std::string&)>> handlers;
        {
            // The same copy-then-call as in DeliverToken, for the same reason.
            std::lock_guard lock(mutex_);
            handlers = messageHandlers_;
        }
        for (auto& h : handlers) h(from);
    });
}

// Customer support -----------------------------------------------------------------------------------------

LocalSupport::LocalSupport(std::shared_ptr<CallLog> log, const Scenario& scenario) : log_(std::move(log)), s_(scenario) {}

void LocalSupport::Init(const std::string& appKey, const std::string& domain, const std::string& appId) {
    log_->Record("support.Init(" + Secret("appKey", appKey) + ", " + Secret("domain", domain) + ", " +
                 Secret("appId", appId) + ")");
    // The delay is counted on the main thread, and FireInit then moves the callback to the worker
    // thread. The callback is looked up only at that point, so SetOnInit may come after Init as
    // long as the delay has not passed. With readyAfterInit off, Init leads to no callback by
    // itself.
    if (s_.supportReadyAfterInit) Later(alive_, s_.supportInitAfterFrames, [this] { FireInit(); });
}

void LocalSupport::SetOnInit(std::function<void()> cb) {
    log_->Record("support.SetOnInit");
    std::lock_guard lock(mutex_);
    // Replaces the earlier callback. The mutex is needed because setters and Fire calls may be on
    // different threads.
    onInit_ = std::move(cb);
}

void LocalSupport::SetOnSessionClose(std::function<void()> cb) {
    log_->Record("support.SetOnSessionClose");
    std::lock_guard lock(mutex_);
    onClose_ = std::move(cb);
}

void LocalSupport::SetOnSessionOpen(std::function<void()> cb) {
    log_->Record("support.SetOnSessionOpen");
    std::lock_guard lock(mutex_);
    onOpen_ = std::move(cb);
}

void LocalSupport::StartUnreadMessageCountPolling(std::function<void(int32_t)> cb) {
    log_->Record("support.StartUnreadMessageCountPolling");
    std::lock_guard lock(mutex_);
    // Kept for FireUnreadCount too. The scripted counts run back to back in a single work item
    // with its own copy of the callback, so replacing it later does not redirect counts already
    // queued.
    onCount_ = std::move(cb);
    // Polling is the SDK's own business: its counts come from its thread, whichever thread started it.
    if (!s_.supportUnreadCounts.empty())
        workers_.Run([cb = onCount_, counts = s_.supportUnreadCounts] {
            for (int32_t count : counts) cb(count);
        });
}

void LocalSupport::UpdateUserInfo(const std::string& userId, const std::string& userName, const std::string& json) {
    log_->Record("support.UpdateUserInfo(" + userId + ", " + userName + ", " + json + ")");
}

void LocalSupport::ShowConversation(bool alwaysShowHuman) {
    log_->Record(std::string("support.ShowConversation(") + Bool(alwaysShowHuman) + ")");
}

void LocalSupport::Fire(const std::function<void()>& cb) {
    // Queues a copy while the caller holds mutex_; the callback itself runs later on the worker
    // thread without that lock, so it may set callbacks again. An empty callback is skipped.
    if (cb) workers_.Run(cb);
}

void LocalSupport::FireInit() {
    std::lock_guard lock(mutex_);
    Fire(onInit_);
}

void LocalSupport::FireUnreadCount(int32_t count) {
    std::lock_guard lock(mutex_);
    // Queues one item per call, so counts arrive in the order they were fired.
    if (onCount_) workers_.Run([cb = onCount_, count] { cb(count); });
}

void LocalSupport::FireSessionOpen() {
    std::lock_guard lock(mutex_);
    Fire(onOpen_);
}

void LocalSupport::FireSessionClose() {
    std::lock_guard lock(mutex_);
    Fire(onClose_);
}

// Names --------------------------------------------------------------------------------------------------------

const char* SignInStatusName(SignInStatus status) {
    // Scenario::Parse matches JSON text against these names, as it does with the store and failure
    // names below, so changing a string changes which scenarios are accepted.
    switch (status) {
        case SignInStatus::Success: return "Success";
        case SignInStatus::InternalError: return "InternalError";
        case SignInStatus::Canceled: return "Canceled";
    }
    // Reached only by a value that no case lists; without it such a value would run off the end of
    // a function that must return.
    return "Unknown";
}

const char* StoreKindName(StoreKind kind) {
    switch (kind) {
        case StoreKind::GooglePlay: return "GooglePlay";
        case StoreKind::AppleAppStore: return "AppleAppStore";
        case StoreKind::AmazonAppstore: return "AmazonAppstore";
    }
    return "Unknown";
}

const char* FailureReasonName(InitializationFailureReason reason) {
    switch (reason) {
        case InitializationFailureReason::PurchasingUnavailable: return "PurchasingUnavailable";
        case InitializationFailureReason::NoProductsAvailable: return "NoProductsAvailable";
        case InitializationFailureReason::AppNotKnown: return "AppNotKnown";
    }
    return "Unknown";
}

const char* FailureReasonName(PurchaseFailureReason reason) {
    switch (reason) {
        case PurchaseFailureReason::PurchasingUnavailable: return "PurchasingUnavailable";
        case PurchaseFailureReason::ExistingPurchasePending: return "ExistingPurchasePending";
        case PurchaseFailureReason::ProductUnavailable: return "ProductUnavailable";
        case PurchaseFailureReason::SignatureInvalid: return "SignatureInvalid";
        case PurchaseFailureReason::UserCancelled: return "UserCancelled";
        case PurchaseFailureReason::PaymentDeclined: return "PaymentDeclined";
        case PurchaseFailureReason::DuplicateTransaction: return "DuplicateTransaction";
        case PurchaseFailureReason::Unknown: return "Unknown";
    }
    // The same text as the Unknown member, so the output does not tell the two apart.
    return "Unknown";
}

std::string AdInfo::ToString() const {
    // The unit id is a setting: it stays out of the text form.
    return fmt::format("[AdInfo network: {}, placement: {}, revenue: {}]", NetworkName, Placement, Revenue);
}

std::string AdErrorInfo::ToString() const { return fmt::format("[ErrorInfo code: {}, message: {}]", Code, Message); }

std::string SdkConfiguration::ToString() const {
    return fmt::format("[SdkConfiguration consentDialogState: {}, countryCode: {}]", ConsentDialogState, CountryCode);
}

// Scenario ------------------------------------------------------------------------------------------------------

namespace {

using JsonValue = rapidjson::Value;

// Gives null both for a missing key and for a parent that is not an object, because FindMember may
// only be used on an object. A section of the wrong type therefore reads as if all its keys were
// absent.
const JsonValue* Member(const JsonValue& o, const char* k) {
    if (!o.IsObject()) return nullptr;
    auto it = o.FindMember(k);
    return it == o.MemberEnd() ? nullptr : &it->value;
}
// A value of another type gives the default without an error. The stored length is used, so text
// with an embedded zero character is kept whole.
std::string Str(const JsonValue& o, const char* k, std::string def = {}) {
    auto* v = Member(o, k);
    return v && v->IsString() ? std::string(v->GetString(), v->GetStringLength()) : def;
}
// Only a JSON true or false counts; 1 or "true" gives the default.
bool Flag(const JsonValue& o, const char* k, bool def) {
    auto* v = Member(o, k);
    return v && v->IsBool() ? v->GetBool() : def;
}
// Takes integers that fit an int. A fraction, a quoted number or something larger, such as
// 3000000000, gives the default.
int Int(const JsonValue& o, const char* k, int def) {
    auto* v = Member(o, k);
    return v && v->IsInt() ? v->GetInt() : def;
}
// A missing key or a value that is no array gives an empty list, and elements that are not strings
// are left out while the rest keep their order.
std::vector<std::string> Strings(const JsonValue& o, const char* k) {
    std::vector<std::string> out;
    if (auto* v = Member(o, k); v && v->IsArray())
        for (auto& m : v->GetArray())
            if (m.IsString()) out.emplace_back(m.GetString(), m.GetStringLength());
    return out;
}
// Unlike the readers above it throws on an unknown word, since a misspelt outcome would otherwise
// change a test unnoticed. Elements that are not strings were dropped before: "ok", 3, "fail"
// gives true, false.
std::vector<bool> Outcomes(const JsonValue& o, const char* k) {
    std::vector<bool> out;
    for (auto& s : Strings(o, k)) {
        if (s != "ok" && s != "fail") throw std::runtime_error(std::string("platform scenario: ") + k + " takes \"ok\" or \"fail\", not " + s);
        out.push_back(s == "ok");
    }
    return out;
}
// Reads a failure reason by name. A missing key or "ok" means no failure; any other word must be
// the name of one of the listed values or it throws. The element type of the array selects which
// FailureReasonName is used.
template <typename E, size_t N>
std::optional<E> Reason(const JsonValue& o, const char* k, const E (&all)[N]) {
    std::string s = Str(o, k, "ok");
    if (s == "ok") return std::nullopt;
    for (E e : all)
        if (s == FailureReasonName(e)) return e;
    throw std::runtime_error(std::string("platform scenario: unknown reason ") + s + " in " + k);
}

}  // namespace

Scenario Scenario::Parse(const std::string& json) {
    rapidjson::Document d;
    d.Parse(json.c_str(), json.size());
    // The error text is only asked for after a parse error, since a document that parsed but is no
    // object has none.
    if (d.HasParseError() || !d.IsObject())
        throw std::runtime_error(std::string("platform scenario: ") +
                                 (d.HasParseError() ? rapidjson::GetParseError_En(d.GetParseError()) : "not an object"));
    // Sections that are absent leave the defaults of Scenario. In a section that is present,
    // missing keys take the defaults given at each line, and unknown keys are ignored.
    Scenario s;
    if (auto* a = Member(d, "android")) {
        s.androidAvailable = Flag(*a, "available", true);
        s.advertisingId = Str(*a, "advertisingId");
        s.androidAdvertisingInfo = Flag(*a, "advertisingIdInfo", true);
        s.androidThrowOn = Strings(*a, "throwOn");
        if (auto* answers = Member(*a, "pluginAnswers")) {
            // Stricter than the list readers: a wrong type here throws instead of reading as
            // empty. Each key is a method name that LocalAndroid::CallVoid looks up.
            if (!answers->IsObject()) throw std::runtime_error("platform scenario: android.pluginAnswers is an object of text lists");
            for (auto m = answers->MemberBegin(); m != answers->MemberEnd(); ++m)
                s.pluginAnswers[m->name.GetString()] = Strings(*answers, m->name.GetString());
        }
    }
    if (auto* o = Member(d, "social")) {
        s.socialInitialized = Flag(*o, "initialized", false);
        s.socialInitAfterFrames = Int(*o, "initAfterFrames", 1);
        s.socialLoggedIn = Flag(*o, "loggedIn", false);
        std::string login = Str(*o, "login", "ok");
        // Throws on a misspelt word, which would otherwise silently count as a failed login.
        if (login != "ok" && login != "fail") throw std::runtime_error("platform scenario: social.login takes \"ok\" or \"fail\"");
        s.socialLoginSucceeds = login == "ok";
        // Passing the current value as the default keeps what Scenario already holds when the key
        // is missing.
        s.socialToken = Str(*o, "token", s.socialToken);
        s.socialUserId = Str(*o, "userId", s.socialUserId);
        s.socialThrowOn = Strings(*o, "throwOn");
        if (auto* share = Member(*o, "share")) {
            s.socialShare.PostId = Str(*share, "postId", s.socialShare.PostId);
            s.socialShare.Cancelled = Flag(*share, "cancelled", false);
            s.socialShare.Error = Str(*share, "error");
        }
    }
    if (auto* g = Member(d, "games")) {
        s.gamesAuthenticated = Flag(*g, "authenticated", false);
        std::string status = Str(*g, "signIn", "Success");
        // Tracks whether one of the names matched, as the status alone could not show it: an
        // unmatched name would leave the default in place. A missing key reads as "Success" and
        // matches.
        bool known = false;
        for (auto st : {SignInStatus::Success, SignInStatus::InternalError, SignInStatus::Canceled})
            if (status == SignInStatusName(st)) s.gamesSignIn = st, known = true;
        if (!known) throw std::runtime_error("platform scenario: unknown sign-in status " + status);
        s.gamesServerAuthCode = Str(*g, "serverAuthCode", s.gamesServerAuthCode);
        s.gamesThrowOn = Strings(*g, "throwOn");
        s.gamesAnswerTwice = Flag(*g, "answerTwice", false);
    }
    if (auto* sh = Member(d, "shareSheet")) {
        int result = Int(*sh, "result", 1);
        // Checked before the cast, because casting an arbitrary number would give an enum value
        // without a name.
        if (result < 0 || result > 2) throw std::runtime_error("platform scenario: shareSheet.result is 0, 1 or 2");
        s.shareSheetResult = static_cast<ShareSheetResult>(result);
        s.shareSheetTarget = Str(*sh, "target", s.shareSheetTarget);
    }
    // Anything but an object, null included, means that the app was not started from a
    // notification.
    if (auto* n = Member(d, "launchNotification"); n && n->IsObject()) {
        NotificationIntent intent;
        intent.id = Int(*n, "id", 0);
        intent.channel = Str(*n, "channel");
        intent.title = Str(*n, "title");
        intent.text = Str(*n, "text");
        intent.group = Str(*n, "group");
        s.launchNotification = intent;
    }
    // These are channel ids; LocalNotificationService::Schedule compares them with the channel it
    // is given.
    if (auto* n = Member(d, "notifications")) s.notificationsRefuse = Strings(*n, "refuse");
    if (auto* p = Member(d, "push")) {
        s.pushStatus.code = Int(*p, "status", 0);
        // The default name follows the code just read: 0 gives "Available" and, for example, 3
        // gives "UnavailableOther". The code therefore has to be read first.
        s.pushStatus.name = Str(*p, "statusName", s.pushStatus.code == 0 ? "Available" : "UnavailableOther");
        s.pushToken = Str(*p, "token");
        s.pushMessagesFrom = Strings(*p, "messagesFrom");
    }
    if (auto* a = Member(d, "ads")) {
        s.adsInitializeAfterFrames = Int(*a, "initializeAfterFrames", 1);
        s.adsLoadAfterFrames = Int(*a, "loadAfterFrames", 1);
        s.adsInterstitialLoads = Outcomes(*a, "interstitialLoads");
        s.adsRewardedLoads = Outcomes(*a, "rewardedLoads");
        s.adsShowFails = Flag(*a, "showFails", false);
        s.adsThrowOn = Strings(*a, "throwOn");
    }
    if (auto* st = Member(d, "store")) {
        // Tests for the key itself so that an empty list can mean no store module at all, while a
        // missing key keeps the default modules.
        if (Member(*st, "modules")) {
            s.storeModules.clear();
            for (auto& m : Strings(*st, "modules")) {
                bool known = false;
                for (auto k : {StoreKind::GooglePlay, StoreKind::AppleAppStore, StoreKind::AmazonAppstore})
                    if (m == StoreKindName(k)) s.storeModules.push_back(k), known = true;
                if (!known) throw std::runtime_error("platform scenario: unknown store module " + m);
            }
        }
        // The names each setting accepts. A reason missing from its array is rejected by Reason
        // even if the enum has it, so a new enum value must be added here as well.
        constexpr InitializationFailureReason initReasons[] = {InitializationFailureReason::PurchasingUnavailable,
                                                               InitializationFailureReason::NoProductsAvailable,
                                                               InitializationFailureReason::AppNotKnown};
        constexpr PurchaseFailureReason purchaseReasons[] = {
            PurchaseFailureReason::PurchasingUnavailable, PurchaseFailureReason::ExistingPurchasePending,
            PurchaseFailureReason::ProductUnavailable,    PurchaseFailureReason::SignatureInvalid,
            PurchaseFailureReason::UserCancelled,         PurchaseFailureReason::PaymentDeclined,
            PurchaseFailureReason::DuplicateTransaction,  PurchaseFailureReason::Unknown};
        s.storeInitializeFails = Reason(*st, "initialize", initReasons);
        s.storeInitializeAfterFrames = Int(*st, "initializeAfterFrames", 1);
        if (auto* ps = Member(*st, "products"); ps && ps->IsArray())
            for (auto& p : ps->GetArray()) s.storeProducts.push_back({Str(p, "id"), Flag(p, "available", true)});
        // "deferred" is no failure reason, so it has to be tested first: Reason would throw on it.
        // This also keeps deferral and failure from both being set.
        if (Str(*st, "purchase") == "deferred") s.storePurchaseDeferred = true;
        else s.storePurchaseFails = Reason(*st, "purchase", purchaseReasons);
        s.storeRedeliverAfterFrames = Int(*st, "redeliverAfterFrames", s.storeRedeliverAfterFrames);
        if (auto* ps = Member(*st, "purchases"); ps && ps->IsArray())
            for (auto& p : ps->GetArray()) s.storePurchases.push_back({Str(p, "product"), Int(p, "afterFrames", 1)});
        s.storeAmazonUserId = Str(*st, "amazonUserId", s.storeAmazonUserId);
        s.storeRestoreSucceeds = Flag(*st, "restoreSucceeds", true);
        s.storeFetchFails = Reason(*st, "fetch", initReasons);
    }
    if (auto* sp = Member(d, "support")) {
        s.supportReadyAfterInit = Flag(*sp, "readyAfterInit", true);
        s.supportInitAfterFrames = Int(*sp, "initAfterFrames", 1);
        if (auto* c = Member(*sp, "unreadCounts"); c && c->IsArray())
            for (auto& n : c->GetArray())
                if (n.IsInt()) s.supportUnreadCounts.push_back(n.GetInt());
    }
    return s;
}

Services MakeLocalServices(const Scenario& scenario) {
    Services s;
    // Created first and shared by all the services, so entries of different SDKs stand in one
    // common order. Each call makes a new, empty log.
    s.calls = std::make_shared<CallLog>();
    s.android = std::make_unique<LocalAndroid>(s.calls, scenario);
    s.attribution = std::make_unique<LocalAttribution>(s.calls);
    s.social = std::make_unique<LocalSocial>(s.calls, scenario);
    s.games = std::make_unique<LocalGames>(s.calls, scenario);
    s.share = std::make_unique<LocalShareSheet>(s.calls, scenario);
    s.notifications = std::make_unique<LocalNotificationService>(s.calls, scenario);
    s.push = std::make_unique<LocalPush>(s.calls, scenario);
    s.ads = std::make_unique<LocalAds>(s.calls, scenario);
    s.store = std::make_unique<LocalStore>(s.calls, scenario);
    s.support = std::make_unique<LocalSupport>(s.calls, scenario);
    return s;
}

namespace {
Services& Slot() {
    // Built on first use, and C++ makes sure that only one thread builds it. An Install that comes
    // first still builds this default set and then replaces it.
    static Services services = MakeLocalServices();
    return services;
}
}  // namespace

Services& Get() { return Slot(); }

// Assigns into the one slot, so a reference from Get stays valid and shows the new services.
// Pointers to single services of the earlier set should not be kept across this call. The slot has
// no lock, so no other thread may be using Get meanwhile.
void Install(Services services) { Slot() = std::move(services); }

}  // namespace platform
