/*
 * Registers the engine's content types with a script environment, so that Lua can create and edit
 * data assets and follow the progress of asynchronous operations. BindContent makes one chain of
 * calls per type, and the strings in it are the names scripts use.
 */
#include "script/content/content_bind.h"

#include <cstdint>
#include <string>
#include <vector>

#include "engine/content/data_asset.h"
#include "engine/content/handle.h"
#include "script/bind.h"
#include "script/env.h"

namespace script {

void BindContent(Env& env) {
    using engine::content::AsyncOperationStatus;
    using engine::content::DownloadStatus;
    using engine::content::OperationHandle;

    // Data passes a Bytes, which is a shared pointer, in both directions, so these lambdas do not
    // copy the array themselves. The text property works on strings instead.
    Class<engine::DataAsset>(env, "DataAsset")
        .Constructor<>()
        .Property(
            "Data", [](engine::DataAsset& a) -> Bytes { return a.SharedData(); },
            [](engine::DataAsset& a, Bytes b) { a.SetSharedData(std::move(b)); })
        .Property(
            "text", [](engine::DataAsset& a) { return a.text(); },
            [](engine::DataAsset& a, std::string t) { a.SetText(t); });

    Enum<AsyncOperationStatus>(env, "AsyncOperationStatus")
        .Value("None", AsyncOperationStatus::None)
        .Value("Succeeded", AsyncOperationStatus::Succeeded)
        .Value("Failed", AsyncOperationStatus::Failed);
    Class<DownloadStatus>(env, "DownloadStatus")
        .Property("TotalBytes", &DownloadStatus::TotalBytes)
        .Property("DownloadedBytes", &DownloadStatus::DownloadedBytes)
        .Property("IsDone", &DownloadStatus::IsDone)
        .Property("Percent", &DownloadStatus::Percent);
    // Lua sees OperationHandle under the name AsyncOperationHandle. IsValid and GetDownloadStatus
    // are methods and need a call, while the rest read like fields and are given no setter here.
    Class<OperationHandle>(env, "AsyncOperationHandle")
        .Method("IsValid", &OperationHandle::IsValid)
        .Property("IsDone", &OperationHandle::IsDone)
        .Property("Status", &OperationHandle::Status)
        .Property("OperationException", [](OperationHandle& h) { return h.OperationException(); })
        .Property("PercentComplete", &OperationHandle::PercentComplete)
        .Method("GetDownloadStatus", &OperationHandle::GetDownloadStatus);
}

}  // namespace script
