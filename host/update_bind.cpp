// What Lua sees of the version check, the content update and the update screen.
#include <memory>
#include <string>
#include <vector>

#include "engine/content/handle.h"
#include "host/contact_data.h"
#include "host/main.h"
#include "host/main_bind.h"
#include "host/update_game.h"
#include "host/version_file.h"
#include "script/bind.h"
#include "script/env.h"

namespace host {

namespace {

using engine::content::AsyncOperationStatus;
using engine::content::DownloadStatus;
using engine::content::OperationHandle;

// A Lua function given where a native callback goes; not called once its world is gone.
template <typename... A>
std::function<void(A...)> FromLua(script::LuaFunctionRef f, auto convert) {
    if (f.IsEmpty()) return {};
    return [f, convert](A... args) {
        if (f.IsCallable()) f.Call(convert(args)...);
    };
}

}  // namespace

void BindUpdate(script::Env& env) {
    script::Enum<AsyncOperationStatus>(env, "AsyncOperationStatus")
        .Value("None", AsyncOperationStatus::None)
        .Value("Succeeded", AsyncOperationStatus::Succeeded)
        .Value("Failed", AsyncOperationStatus::Failed);
    script::Class<DownloadStatus>(env, "DownloadStatus")
        .Property("TotalBytes", &DownloadStatus::TotalBytes)
        .Property("DownloadedBytes", &DownloadStatus::DownloadedBytes)
        .Property("IsDone", &DownloadStatus::IsDone)
        .Property("Percent", &DownloadStatus::Percent);
    script::Class<OperationHandle>(env, "AsyncOperationHandle")
        .Method("IsValid", &OperationHandle::IsValid)
        .Property("IsDone", &OperationHandle::IsDone)
        .Property("Status", &OperationHandle::Status)
        .Property("OperationException", [](OperationHandle& h) { return h.OperationException(); })
        .Property("PercentComplete", &OperationHandle::PercentComplete)
        .Method("GetDownloadStatus", &OperationHandle::GetDownloadStatus);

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

    script::Class<ContactData>(env, "ContactData")
        .Constructor<>()
        .Property("userId", &ContactData::userId)
        .Property("userName", &ContactData::userName)
        .Property("customDataJsonstring", &ContactData::customDataJsonstring);

    script::Class<UpdateGame>(env, "UpdateGame")
        .Property(
            "Downloadhandle",
            [](UpdateGame& g) -> std::shared_ptr<OperationHandle> {
                if (!g.Downloadhandle.operation()) return nullptr;
                return std::make_shared<OperationHandle>(g.Downloadhandle);
            },
            [](UpdateGame& g, std::shared_ptr<OperationHandle> h) { g.Downloadhandle = h ? *h : OperationHandle(); })
        .Method("ShowLog", &UpdateGame::ShowLog)
        .Method("ContactUs", &UpdateGame::ContactUs);

    auto handle = [](const OperationHandle& h) { return std::make_shared<OperationHandle>(h); };
    auto same = [](int64_t size) { return size; };
    script::Class<Main>(env, "Main")
        .Method("DownGameConfirmButton", &Main::DownGameConfirmButton)
        .Method("DownGameCancelButton", &Main::DownGameCancelButton)
        .Method("CheckDownLoad", &Main::CheckDownLoad)
        .Method("StartDownLoad", &Main::StartDownLoad)
        .Method("UpdateEnd", &Main::UpdateEnd)
        .Method("GetDownloadSize",
                [same](Main& m, std::vector<std::string> label, script::LuaFunctionRef callback,
                       script::LuaFunctionRef cs) {
                    m.GetDownloadSize(std::move(label), std::move(callback), FromLua<int64_t>(std::move(cs), same));
                })
        .Method("DownloadPackage",
                [handle](Main& m, std::vector<std::string> label, script::LuaFunctionRef started,
                         script::LuaFunctionRef ended, script::LuaFunctionRef cs, script::LuaFunctionRef csEnd,
                         int32_t priority) {
                    m.DownloadPackage(std::move(label), std::move(started), std::move(ended),
                                      FromLua<const OperationHandle&>(std::move(cs), handle),
                                      FromLua<const OperationHandle&>(std::move(csEnd), handle), priority);
                });
}

}  // namespace host
