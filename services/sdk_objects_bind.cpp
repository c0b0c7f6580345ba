/*
 * Registers the ad, store, login and notification types with one Lua world, so that scripts can
 * work with the objects the host hands them. The registrations describe access to fields and hold
 * no objects themselves. A member pointer serves where a field can pass as it is, a lambda where
 * it needs converting, and a bare class name where no member is exposed. AndroidNotifications is
 * the one type given a constructor, so scripts can build entries as well as read them.
 */
#include "services/sdk_objects_bind.h"

#include "engine/value.h"
#include "platform/sdk.h"
#include "script/bind.h"
#include "services/android_notifications.h"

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
    // The Lua name is ErrorInfo while the C++ type is AdErrorInfo, so a search for the C++ name
    // misses the script side.
    script::Class<AdErrorInfo>(env, "ErrorInfo")
        .Property("Code", &AdErrorInfo::Code)
        .Property("Message", &AdErrorInfo::Message)
        .Method("ToString", &AdErrorInfo::ToString);
    script::Class<SdkConfiguration>(env, "SdkConfiguration")
        .Property("ConsentDialogState", &SdkConfiguration::ConsentDialogState)
        .Property("CountryCode", &SdkConfiguration::CountryCode)
        .Method("ToString", &SdkConfiguration::ToString);

    // type is an enum in C++ and crosses as its int32_t number in both directions, with no table
    // of names between. Scripts therefore depend on the numeric values of ProductType, and
    // changing those values changes what they read and write.
    script::Class<ProductDefinition>(env, "ProductDefinition")
        .Property("id", &ProductDefinition::id)
        .Property(
            "type", [](ProductDefinition& d) { return static_cast<int32_t>(d.type); },
            [](ProductDefinition& d, int32_t type) { d.type = static_cast<ProductType>(type); });
    // definition goes through a lambda that returns the member by value, and no setter is passed
    // with it.
    script::Class<Product>(env, "Product")
        .Property("definition", [](Product& p) { return p.definition; })
        .Property("availableToPurchase", &Product::availableToPurchase)
        .Property("hasReceipt", &Product::hasReceipt)
        .Property("receipt", &Product::receipt)
        .Property("transactionID", &Product::transactionID);
    // Leads on to the Product registered above, so a script reaches the id of the bought item
    // through purchasedProduct.definition.id.
    script::Class<PurchaseEvent>(env, "PurchaseEvent").Property("purchasedProduct", &PurchaseEvent::purchasedProduct);

    // What a social login gives Lua.
    script::Class<AccessToken>(env, "AccessToken")
        .Property("TokenString", &AccessToken::TokenString)
        .Property("UserId", &AccessToken::UserId)
        .Property("Permissions", [](AccessToken& t) { return t.Permissions; });

    // One entry of the notification list; time spans are milliseconds (RepeatInterval nil: no repeat).
    using services::AndroidNotifications;
    // RepeatInterval needs a pair of lambdas because the field is optional. The getter tests
    // whether a value is present, not whether it is zero, so an interval of 0 reads as 0 and a
    // missing one as nil. Writing 60000 sets one minute; an empty optional clears the interval.
    // The other number fields pass as they stand, with the meanings given beside the struct's
    // fields.
    script::Class<AndroidNotifications>(env, "AndroidNotifications")
        .Constructor()
        .Property("Id", &AndroidNotifications::Id)
        .Property("Name", &AndroidNotifications::Name)
        .Property("Description", &AndroidNotifications::Description)
        .Property("Importance", &AndroidNotifications::Importance)
        .Property("CanBypassDnd", &AndroidNotifications::CanBypassDnd)
        .Property("CanShowBadge", &AndroidNotifications::CanShowBadge)
        .Property("EnableLights", &AndroidNotifications::EnableLights)
        .Property("EnableVibration", &AndroidNotifications::EnableVibration)
        .Property("LockScreenVisibility", &AndroidNotifications::LockScreenVisibility)
        .Property("LargeIcon", &AndroidNotifications::LargeIcon)
        .Property(
            "RepeatInterval",
            [](AndroidNotifications& n) { return n.RepeatInterval ? engine::Value(*n.RepeatInterval) : engine::Value(); },
            [](AndroidNotifications& n, std::optional<int64_t> ms) { n.RepeatInterval = ms; })
        .Property("FireTimeType", &AndroidNotifications::FireTimeType)
        .Property("AddFireTime", &AndroidNotifications::AddFireTime)
        .Property("FireTime", &AndroidNotifications::FireTime)
        .Property("SmallIcon", &AndroidNotifications::SmallIcon)
        .Property("Text", &AndroidNotifications::Text)
        .Property("Title", &AndroidNotifications::Title)
        .Property("Number", &AndroidNotifications::Number)
        .Property("Group", &AndroidNotifications::Group)
        .Property("Style", &AndroidNotifications::Style);

    // The host keeps them in Main's fields; Lua may read and replace them.
    script::Class<StoreController>(env, "StoreController");
    // Like StoreController above, this type and the three below are registered by name alone,
    // without property, method or constructor: Lua can hold such an object and hand it back, but
    // not look inside.
    script::Class<ExtensionProvider>(env, "ExtensionProvider");
    script::Class<AppleExtensions>(env, "AppleExtensions");
    script::Class<GooglePlayExtensions>(env, "GooglePlayExtensions");
    script::Class<AmazonExtensions>(env, "AmazonExtensions");
}

}  // namespace services
