// What Lua sees of the version file, the support contact data and the update screen.
#include <memory>
#include <string>

#include "engine/content/handle.h"
#include "host/contact_data.h"
#include "host/main_bind.h"
#include "host/update_game.h"
#include "host/version_file.h"
#include "script/bind.h"
#include "script/env.h"

namespace host {

// The update screen's other fields reach Lua through its type registration in update_game.cpp;
// only the download handle needs accessors of its own here.
void BindUpdate(script::Env& env) {
    using engine::content::OperationHandle;
    // The property names equal the JSON keys that ReadVersionFile looks up, odd spellings
    // included, so renaming one here parts the Lua name from the file's. A new member needs a line
    // here as well as a row in the reader's tables. With the constructor, Lua can also build a
    // record itself, which starts with the struct's defaults.
    script::Class<AppVersionInfo>(env, "AppVersionInfo")
        .Constructor<>()
        .Property("MinimumVersion", &AppVersionInfo::MinimumVersion)
        .Property("IOSMinimumVersion", &AppVersionInfo::IOSMinimumVersion)
        .Property("ANDROIDMinimumVersion", &AppVersionInfo::ANDROIDMinimumVersion)
        .Property("LuaMinimumVersion", &AppVersionInfo::LuaMinimumVersion)
        .Property("LuaIOSMinimumVersion", &AppVersionInfo::LuaIOSMinimumVersion)
        .Property("LuaANDROIDMinimumVersion", &AppVersionInfo::LuaANDROIDMinimumVersion)
        .Property("AppDownLoadAddress", &AppVersionInfo::AppDownLoadAddress)
        .Property("IOSAppDownLoadAddress", &AppVersionInfo::IOSAppDownLoadAddress)
        .Property("ANDROIDAppDownLoadAddress", &AppVersionInfo::ANDROIDAppDownLoadAddress)
        .Property("IOSAppNotificationsAddress", &AppVersionInfo::IOSAppNotificationsAddress)
        .Property("ANDROIDAppNotificationsAddress", &AppVersionInfo::ANDROIDAppNotificationsAddress)
        .Property("AppNotificationsAddress", &AppVersionInfo::AppNotificationsAddress)
        .Property("UseCShadrpANDROIDNotifications", &AppVersionInfo::UseCShadrpANDROIDNotifications)
        .Property("UseCShadrpIOSNotifications", &AppVersionInfo::UseCShadrpIOSNotifications)
        .Property("AuditVersion", &AppVersionInfo::AuditVersion)
        .Property("IOSLatestVersion", &AppVersionInfo::IOSLatestVersion)
        .Property("ANDROIDLatestVersion", &AppVersionInfo::ANDROIDLatestVersion)
        .Property("LatestVersion", &AppVersionInfo::LatestVersion)
        .Property("DownGameText", &AppVersionInfo::DownGameText)
        .Property("AmazonAppDownLoadAddress", &AppVersionInfo::AmazonAppDownLoadAddress);

    // The same three values that UpdateGame::ContactUs reads from the stored preference and hands
    // to the support service.
    script::Class<ContactData>(env, "ContactData")
        .Constructor<>()
        .Property("userId", &ContactData::userId)
        .Property("userName", &ContactData::userName)
        .Property("customDataJsonstring", &ContactData::customDataJsonstring);

    script::Class<UpdateGame>(env, "UpdateGame")
        .Property(
            "Downloadhandle",
            [](UpdateGame& g) -> std::shared_ptr<OperationHandle> {
                // A handle without an operation reads as nil, so Lua can test for a download
                // before using it.
                if (!g.Downloadhandle.operation()) return nullptr;
                // Lua gets its own copy of the handle, not a pointer into the component, so it
                // does not dangle when the component goes. Writing nil puts an empty handle back.
                return std::make_shared<OperationHandle>(g.Downloadhandle);
            },
            [](UpdateGame& g, std::shared_ptr<OperationHandle> h) { g.Downloadhandle = h ? *h : OperationHandle(); });
}

}  // namespace host
