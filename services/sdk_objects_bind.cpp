#include "services/sdk_objects_bind.h"

#include "platform/sdk.h"
#include "script/bind.h"

namespace services {

void BindSdkObjects(script::Env& env) {
    using namespace platform;
    // Events carry them as the SDK made them; Lua reads them.
    script::Class<AdInfo>(env, "AdInfo")
        .Property("AdUnitIdentifier", &AdInfo::AdUnitIdentifier)
        .Property("NetworkName", &AdInfo::NetworkName)
        .Property("Placement", &AdInfo::Placement)
        .Property("Revenue", &AdInfo::Revenue)
        .Method("ToString", &AdInfo::ToString);
    script::Class<AdErrorInfo>(env, "ErrorInfo")
        .Property("Code", &AdErrorInfo::Code)
        .Property("Message", &AdErrorInfo::Message)
        .Method("ToString", &AdErrorInfo::ToString);
    script::Class<SdkConfiguration>(env, "SdkConfiguration")
        .Property("ConsentDialogState", &SdkConfiguration::ConsentDialogState)
        .Property("CountryCode", &SdkConfiguration::CountryCode)
        .Method("ToString", &SdkConfiguration::ToString);

    script::Class<ProductDefinition>(env, "ProductDefinition")
        .Property("id", &ProductDefinition::id)
        .Property(
            "type", [](ProductDefinition& d) { return static_cast<int32_t>(d.type); },
            [](ProductDefinition& d, int32_t type) { d.type = static_cast<ProductType>(type); });
    script::Class<Product>(env, "Product")
        .Property("definition", [](Product& p) { return p.definition; })
        .Property("availableToPurchase", &Product::availableToPurchase)
        .Property("hasReceipt", &Product::hasReceipt)
        .Property("receipt", &Product::receipt)
        .Property("transactionID", &Product::transactionID);
    script::Class<PurchaseEvent>(env, "PurchaseEvent").Property("purchasedProduct", &PurchaseEvent::purchasedProduct);

    // The host keeps them in Main's fields; Lua may read and replace them.
    script::Class<StoreController>(env, "StoreController");
    script::Class<ExtensionProvider>(env, "ExtensionProvider");
    script::Class<AppleExtensions>(env, "AppleExtensions");
    script::Class<GooglePlayExtensions>(env, "GooglePlayExtensions");
    script::Class<AmazonExtensions>(env, "AmazonExtensions");
}

}  // namespace services
