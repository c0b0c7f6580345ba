// The in-app purchase relay: Main initialises the purchasing service for the store that PayType names,
// starts, confirms and restores purchases and fetches products when Lua asks, and passes every store
// outcome on to Lua as an event. Receipts and entitlements are the scripts' and the server's business.
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>

#include "engine/engine.h"
#include "engine/log.h"
#include "host/context.h"
#include "host/main.h"
#include "script/event.h"
#include "scriptutil/util.h"

namespace host {

using platform::PurchaseProcessingResult;

namespace {

// Links the purchasing service to Lua. InitUnityInAPPPurchasing picks a store by PayType and
// starts a routine that hands the service a StoreListenerProxy. The service answers through that
// proxy, and OnInitialized then stores m_controller, which buying, confirming, restoring and
// fetching all need first. Store answers reach Main through sdkTarget_ under its mutex, because
// the service can outlive Main. Outcomes go to Lua as named events, several of them with their
// fields joined by "@".
constexpr const char* kNotFound =
    "BuyProductID: FAIL. Not purchasing product, either is not found or is not available for purchase";
constexpr const char* kNotInitialized = "BuyProductID FAIL. Not initialized.";

// Null where the platform has no store. Callers ask again each time instead of keeping the pointer
// across a wait.
platform::Purchasing* Store() { return platform::Get().store.get(); }

// The listener the purchasing service keeps: it reaches Main while Main lives (the service outlives it).
// A purchase it cannot hand to Lua stays Pending, so the store delivers it again.
class StoreListenerProxy : public platform::StoreListener {
public:
    explicit StoreListenerProxy(std::shared_ptr<SdkCallbackTarget> target) : target_(std::move(target)) {}

    void OnInitializeFailed(platform::InitializationFailureReason error, const std::string& message) override {
        std::lock_guard lock(target_->mutex);
        if (target_->main) target_->main->OnInitializeFailed(error, message);
    }
    PurchaseProcessingResult ProcessPurchase(std::shared_ptr<platform::PurchaseEvent> e) override {
        std::lock_guard lock(target_->mutex);
        // With Main gone no script can hear of the purchase, so it must not be reported as
        // complete.
        if (!target_->main) return PurchaseProcessingResult::Pending;
        try {
            // The return value decides the purchase's fate: it passes through unchanged, so Main's
            // Pending or Complete is what the store sees.
            return target_->main->ProcessPurchase(std::move(e));
        } catch (...) {
            // The handler raised: the purchase stays with the store, the error goes where every error
            // of an SDK callback goes.
            engine::ReportUnhandledException(std::current_exception());
            return PurchaseProcessingResult::Pending;
        }
    }
    void OnPurchaseFailed(std::shared_ptr<platform::Product> item, platform::PurchaseFailureReason r) override {
        std::lock_guard lock(target_->mutex);
        if (target_->main) target_->main->OnPurchaseFailed(std::move(item), r);
    }
    void OnInitialized(std::shared_ptr<platform::StoreController> controller,
                       std::shared_ptr<platform::ExtensionProvider> extensions) override {
        std::lock_guard lock(target_->mutex);
        if (target_->main) target_->main->OnInitialized(std::move(controller), std::move(extensions));
    }

private:
    // Shared with Main's other SDK callbacks and kept alive by this pointer. Its main field is
    // read only with its mutex held.
    std::shared_ptr<SdkCallbackTarget> target_;
};

// A null product gives an empty id, so an event built from it starts with "@" and keeps its field
// order.
std::string ProductId(const std::shared_ptr<platform::Product>& item) { return item ? item->definition.id : ""; }

const char* RestoreFlag(bool success) { return success ? "True" : "False"; }

}  // namespace

// The map pairs a product id with the number of its ProductType. Nothing is returned: success or
// failure arrives later as an event, and an unusable store is only logged.
void Main::InitUnityInAPPPurchasing(const std::map<std::string, int32_t>& ProductList) {
    // Only a held controller guards: a call while an initialisation runs starts another.
    if (m_controller) return;
    // Stays empty for any PayType other than 3, 4 or 5, and then ends in the error below together
    // with a missing store or module.
    std::optional<platform::StoreKind> module;
    switch (scriptutil::Util::PayType) {
        case 3: module = platform::StoreKind::GooglePlay; break;
        case 4: module = platform::StoreKind::AppleAppStore; break;
        case 5: module = platform::StoreKind::AmazonAppstore; break;
        default: break;
    }
    auto* store = Store();
    if (!module || !store || !store->HasModule(*module)) {
        engine::LogError("无效支付渠道 无法初始化支付 Util.PayType {}", scriptutil::Util::PayType);
        return;
    }
    std::vector<platform::ProductDefinition> products;
    // The ids are map keys, so a product is defined only once. The type number is cast without a
    // range check.
    for (const auto& [id, type] : ProductList) products.push_back({id, static_cast<platform::ProductType>(type)});
    // The list is moved into the routine, which runs on after the caller's map may be gone.
    StartRoutine(InitializePurchasing(*module, std::move(products)));
}

engine::Routine Main::InitializePurchasing(platform::StoreKind module, std::vector<platform::ProductDefinition> products) {
    co_await engine::NextFrame();
    engine::LogInfo("_InitUnityInAPPPurchasing---------------------------------");
    // Made once and used again, so a repeated initialisation reports to the same listener.
    if (!storeListener_) storeListener_ = std::make_shared<StoreListenerProxy>(sdkTarget_);
    // The store is looked up again because a frame has passed since the first test.
    if (auto* store = Store()) store->Initialize(storeListener_, module, products);
}

void Main::BuyProductByID(const std::string& productId, const std::string&) {
    if (!m_controller) {
        // Three fields: for product "gems" Lua gets "gems@9@" followed by the text.
        // Main::OnPurchaseFailed sends just two, the id and the store's reason number, so a script
        // cannot count on the third.
        script::SendEvent(LuaState(), "OnPurchaseFailed", productId + "@9@" + kNotInitialized);
        engine::LogError("{}", kNotInitialized);
        return;
    }
    auto product = m_controller->WithId(productId);
    // An unknown product and one that is not for sale take the same exit, with code 8.
    if (product && product->availableToPurchase) {
        engine::LogInfo("Purchasing product asychronously: '{}'", product->definition.id);
        // This only starts the purchase. Its outcome comes later through ProcessPurchase or
        // OnPurchaseFailed.
        m_controller->InitiatePurchase(product);
        return;
    }
    engine::LogError("{}", kNotFound);
    script::SendEvent(LuaState(), "OnPurchaseFailed", productId + "@8@" + kNotFound);
}

// Finishes a purchase that the store still holds as pending. Without a controller it sends the
// same event and text as a failed buy.
void Main::ConfirmPendingPurchase(const std::string& productId) {
    if (!m_controller) {
        script::SendEvent(LuaState(), "OnPurchaseFailed", productId + "@9@" + kNotInitialized);
        engine::LogError("{}", kNotInitialized);
        return;
    }
    auto product = m_controller->WithId(productId);
    // An unknown id throws to the caller here, where BuyProductByID would send an event.
    if (!product) throw std::runtime_error("ConfirmPendingPurchase: the store knows no product \"" + productId + "\"");
    m_controller->ConfirmPendingPurchase(product);
}

void Main::RestorePurchases() {
    if (!m_controller) {
        engine::LogError("RestorePurchases FAIL. Not initialized.");
        return;
    }
    // Captures nothing, so it can run after Main has gone. It reports only how the request ended;
    // restored products do not come through it.
    auto done = [](bool success) {
        engine::LogInfo("RestorePurchases continuing: {}. If no further messages, no purchases available to restore.",
                        RestoreFlag(success));
    };
    // One call of OnInitialized fills at most one of the extensions, so the order seldom matters.
    // With only the Amazon one set, the last branch is taken.
    if (Apple_extensions) {
        engine::LogInfo("RestorePurchases started ...");
        Apple_extensions->RestoreTransactions(done);
    } else if (GooglePlay_extensions) {
        engine::LogInfo("RestorePurchases started ...");
        GooglePlay_extensions->RestoreTransactions(done);
    } else {
        engine::LogInfo("RestorePurchases FAIL. Not supported on this platform. Current = {}",
                        engine::RuntimePlatformName(context_->engine().application().platform()));
    }
}

// Needs a controller and throws without one, where buying sends an event. Id and type become a
// list of one product.
void Main::FetchAdditionalProducts(const std::string& Id, int32_t type) {
    if (!m_controller) throw std::runtime_error("FetchAdditionalProducts: the store is not initialised");
    std::vector<platform::ProductDefinition> products{{Id, static_cast<platform::ProductType>(type)}};
    engine::LogInfo("Fetching additional products in progress");
    // Main may be gone when the store answers.
    auto target = sdkTarget_;
    // Both callbacks copy the target and the id, since this call has returned by the time the
    // store answers. Success sends the bare id.
    m_controller->FetchAdditionalProducts(
        products,
        [target, Id] {
            std::lock_guard lock(target->mutex);
            if (!target->main) return;
            engine::LogInfo("Successfully fetched additional products");
            script::SendEvent(target->main->LuaState(), "FetchAdditionalProductsSuccessfully", Id);
        },
        [target, Id](platform::InitializationFailureReason reason) {
            std::lock_guard lock(target->mutex);
            if (!target->main) return;
            engine::LogInfo("Fetching additional products failed: {}", platform::FailureReasonName(reason));
            // The reason goes out as its name after the id, while the initialisation events below
            // send it as a number.
            script::SendEvent(target->main->LuaState(), "FetchAdditionalProductsFailed",
                              Id + "@" + platform::FailureReasonName(reason));
        });
}

// The store listener -------------------------------------------------------------------------------------

void Main::OnInitialized(std::shared_ptr<platform::StoreController> controller,
                         std::shared_ptr<platform::ExtensionProvider> extensions) {
    engine::LogInfo("OnInitialized---------------------------------");
    // Stored before the event at the end, so a script that buys as soon as it hears the event
    // already finds a controller. From now on InitUnityInAPPPurchasing returns at once.
    m_controller = std::move(controller);
    const auto platform = context_->engine().application().platform();
    // Without extensions the store still counts as initialised and Lua is told so; restoring then
    // finds nothing to use.
    if (extensions) {
        if (platform == engine::RuntimePlatform::IPhonePlayer || platform == engine::RuntimePlatform::OSXEditor) {
            Apple_extensions = extensions->Apple();
            if (Apple_extensions) {
                auto target = sdkTarget_;
                // The listener may be called after Main's end, so it goes through the target and
                // not through this.
                Apple_extensions->RegisterDeferredListener([target](std::shared_ptr<platform::Product> item) {
                    std::lock_guard lock(target->mutex);
                    if (target->main) target->main->OnDeferred(std::move(item));
                });
            }
        } else if (platform == engine::RuntimePlatform::Android) {
            // The same numbers as in InitUnityInAPPPurchasing: 3 takes the Google Play extension,
            // 5 the Amazon one. Other values on Android leave both fields as they were.
            if (scriptutil::Util::PayType == 3) GooglePlay_extensions = extensions->GooglePlay();
            else if (scriptutil::Util::PayType == 5) Amazon_extensions = extensions->Amazon();
        }
    }
    script::SendEvent(LuaState(), "UnityInAPPPurchasingOnInitialized");
}

namespace {

// Writes to the log only. A reason outside the three cases logs nothing, but its number still goes
// to Lua.
void LogInitializeFailure(platform::InitializationFailureReason error) {
    switch (error) {
        case platform::InitializationFailureReason::PurchasingUnavailable:
            engine::LogError("Billing disabled! Ask the user if billing is disabled in device settings.");
            break;
        case platform::InitializationFailureReason::NoProductsAvailable:
            engine::LogError("No products available for purchase! Developer configuration error; check product metadata!");
            break;
        case platform::InitializationFailureReason::AppNotKnown:
            engine::LogError("Is your App correctly uploaded on the relevant publisher console?");
            break;
    }
}

}  // namespace

// The message stays in the log. Lua gets the reason number alone, so both overloads look the same
// to a script.
void Main::OnInitializeFailed(platform::InitializationFailureReason error, const std::string& message) {
    engine::LogError("OnInitializeFailed---------------------------------{}", message);
    LogInitializeFailure(error);
    script::SendEvent(LuaState(), "UnityInAPPPurchasingOnInitializeFailed", static_cast<int32_t>(error));
}

void Main::OnInitializeFailed(platform::InitializationFailureReason error) {
    engine::LogError("OnInitializeFailed---------------------------------");
    LogInitializeFailure(error);
    script::SendEvent(LuaState(), "UnityInAPPPurchasingOnInitializeFailed", static_cast<int32_t>(error));
}

PurchaseProcessingResult Main::ProcessPurchase(std::shared_ptr<platform::PurchaseEvent> e) {
    engine::LogInfo("ProcessPurchase---------------------------------");
    // One lookup for both events.
    script::LuaFunctionRef send = script::LookUpEventSend(LuaState());
    // Nobody heard it: the store keeps it and delivers it again, once a world listens.
    if (!send.IsCallable()) return PurchaseProcessingResult::Pending;
    // The user id goes first, so a script already has it when the purchase itself arrives.
    if (scriptutil::Util::PayType == 5 && Amazon_extensions)
        send.Call("ProcessPurchaseamazonUserId", Amazon_extensions->AmazonUserId());
    // If the script raises here, Complete is never returned; the proxy catches the error and
    // answers Pending instead.
    send.Call("ProcessPurchase", e);
    return PurchaseProcessingResult::Complete;
}

// The store's reason is logged by name but sent as a number after the id, with no text.
void Main::OnPurchaseFailed(std::shared_ptr<platform::Product> item, platform::PurchaseFailureReason r) {
    engine::LogError("iap_test purchase failed id {} ,error type is {}", ProductId(item), platform::FailureReasonName(r));
    script::SendEvent(LuaState(), "OnPurchaseFailed", ProductId(item) + "@" + std::to_string(static_cast<int32_t>(r)));
}

// A deferred purchase is only logged; no event goes to Lua for it.
void Main::OnDeferred(std::shared_ptr<platform::Product>) { engine::LogInfo("延迟"); }

}  // namespace host
