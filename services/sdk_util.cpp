/*
 * Starts the social SDK and push messaging, and activates the social SDK again on resume. If the
 * social SDK is already initialised, activation happens at once; otherwise it waits in the
 * callback given to the SDK. The push side adds its two handlers first and then starts the
 * dependency check, whose continuation stores the default app in Firebaseapp. An SDK the platform
 * lacks is skipped without an error.
 */
#include "services/sdk_util.h"

#include <functional>

#include "engine/log.h"

namespace services {

namespace {

void ActivateWithTracking() {
    if (auto* social = platform::Get().social.get()) {
        social->ActivateApp();
        social->SetAdvertiserTracking(true);
    }
}

void Activate() {
    if (auto* social = platform::Get().social.get()) social->ActivateApp();
}

// Runs on a worker thread of the push SDK: it only stores the app (atomically) or logs.
void OnDependencies(const platform::PushStatus& status) {
    // Any code but 0 leaves Firebaseapp as it was.
    if (status.code == 0) {
        if (auto* push = platform::Get().push.get()) SDKUtil::Firebaseapp.store(push->DefaultApp());
    } else {
        engine::LogError("Could not resolve all Firebase dependencies: {}", status.name);
    }
}

// Made once and handed to the SDKs on every Init.
const std::function<void()>& SocialInitialised() {
    // A function-local static is built on the first call and shared afterwards, so the reference
    // stays valid after Init has returned.
    static const std::function<void()> done = ActivateWithTracking;
    return done;
}
const std::function<void(const platform::PushStatus&)>& DependencyContinuation() {
    static const std::function<void(const platform::PushStatus&)> continuation = OnDependencies;
    return continuation;
}

}  // namespace

void SDKUtil::Init() {
    auto& sdk = platform::Get();
    if (auto* social = sdk.social.get()) {
        if (social->IsInitialized()) ActivateWithTracking();
        else social->Init(SocialInitialised());
    }
    if (auto* push = sdk.push.get()) {
        // The SDK's callback brings no sender, so the handler gets an empty Value for it.
        push->AddTokenReceived([](const std::string& token) { OnTokenReceived(engine::Value(), token); });
        push->AddMessageReceived([](const std::string& from) {
            OnMessageReceived(engine::Value(), engine::Value(engine::Value::Map{{"From", engine::Value(from)}}));
        });
        push->CheckAndFixDependencies(DependencyContinuation());
    }
}

void SDKUtil::OnTokenReceived(const engine::Value&, const std::string& token) {
    engine::LogInfo("Received Registration Token: {}", token);
}

// A message without From, or with one that is not a string, is logged with an empty sender; the
// kind is tested before AsString for that reason.
void SDKUtil::OnMessageReceived(const engine::Value&, const engine::Value& e) {
    const engine::Value* from = e.Find("From");
    engine::LogInfo("Received a new message from: {}",
                    from && from->kind() == engine::ValueKind::String ? from->AsString() : std::string());
}

void SDKUtil::ActivateOnResume() {
    auto* social = platform::Get().social.get();
    if (!social) return;
    // Both branches use Activate, not ActivateWithTracking, which is what leaves the tracking
    // setting alone.
    if (social->IsInitialized()) Activate();
    else social->Init(Activate);
}

}  // namespace services
