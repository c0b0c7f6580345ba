// What Lua sees of Main's ad relay and in-app purchase relay.
#include <map>
#include <memory>
#include <string>

#include "host/main.h"
#include "host/main_bind.h"
#include "script/bind.h"

namespace host {

// Registers Main's ad calls and purchase calls with the script environment, so that Lua can reach
// them by name. Calls from Lua land directly on the Main methods, except where a lambda has to
// pick an overload or turn a result into a number.
void BindRelays(script::Env& env) {
    using namespace platform;
    script::Class<Main>(env, "Main")
        .Method("RequestInterstitialAd", &Main::RequestInterstitialAd)
        .Method("ShowInterstitialAd", &Main::ShowInterstitialAd)
        .Method("IsInterstitialReady", &Main::IsInterstitialReady)
        .Method("RequestRewardedVideo", &Main::RequestRewardedVideo)
        .Method("ShowRewardedVideo", &Main::ShowRewardedVideo)
        .Method("HasRewardedVideo", &Main::HasRewardedVideo);

    // The controller and the extension objects are properties on the very fields that
    // Main::OnInitialized fills, so what Lua finds in them depends on that call having come.
    script::Class<Main>(env, "Main")
        .Property("m_controller", &Main::m_controller)
        .Property("Apple_extensions", &Main::Apple_extensions)
        .Property("GooglePlay_extensions", &Main::GooglePlay_extensions)
        .Property("Amazon_extensions", &Main::Amazon_extensions)
        .Method("InitUnityInAPPPurchasing", &Main::InitUnityInAPPPurchasing)
        .Method("IsInitialized", &Main::IsInitialized)
        .Method("BuyProductByID", &Main::BuyProductByID)
        .Method("ConfirmPendingPurchase", &Main::ConfirmPendingPurchase)
        .Method("RestorePurchases", &Main::RestorePurchases)
        .Method("FetchAdditionalProducts", &Main::FetchAdditionalProducts)
        // The store listener's operations, which Lua may call too; reasons are numbers.
        .Method("OnInitialized", &Main::OnInitialized)
        .Method("OnInitializeFailed", [](Main& m, InitializationFailureReason error, const std::string& message) {
            // OnInitializeFailed has two overloads, so a plain member pointer would be ambiguous.
            // The lambda's parameters decide: a reason with a message comes here, a reason alone
            // goes to the next one.
            m.OnInitializeFailed(error, message);
        })
        .Method("OnInitializeFailed", [](Main& m, InitializationFailureReason error) { m.OnInitializeFailed(error); })
        .Method("ProcessPurchase",
                [](Main& m, std::shared_ptr<PurchaseEvent> e) { return static_cast<int32_t>(m.ProcessPurchase(std::move(e))); })
        .Method("OnPurchaseFailed", &Main::OnPurchaseFailed);
}

}  // namespace host
