// What start-up asks of the phone: the device identifier, funnel reports, attribution events and the
// SDK start-up.
#include <exception>
#include <string>

#include "engine/engine.h"
#include "engine/log.h"
#include "engine/web/http_client.h"
#include "engine/web/web_form.h"
#include "host/context.h"
#include "host/main.h"
#include "scriptutil/util.h"

namespace host {

std::string Main::GetDeviceID() {
    auto& prefs = context_->engine().preferences();
    if (prefs.HasKey("DeviceID")) return prefs.GetString("DeviceID");

    std::string id;
    if (auto* android = platform::Get().android.get()) {
        // Every handle taken on the way is released, the innermost first.
        std::vector<platform::JavaHandle> held;
        try {
            platform::JavaHandle activity = android->CurrentActivity();
            held.push_back(activity);
            auto info = android->CallStaticObject("com.google.android.gms.ads.identifier.AdvertisingIdClient",
                                                  "getAdvertisingIdInfo", {activity});
            if (info) {
                held.push_back(*info);
                id = android->CallString(*info, "getId");
                engine::LogInfo("getAdvertisingIdInfo------------{}", id);
            }
        } catch (const std::exception& e) {
            engine::LogError("{}", e.what());
            id.clear();
        }
        for (auto it = held.rbegin(); it != held.rend(); ++it) android->Release(*it);
    }
    if (id.empty()) id = context_->engine().application().deviceUniqueIdentifier();
    prefs.SetString("DeviceID", id);
    prefs.Save();
    return id;
}

std::string Main::ReportDescription() {
    return GetDeviceID() + "#" + context_->engine().application().version();
}

engine::Routine Main::TrackBreakPoint(std::string type, std::string rid, std::string desc, std::string eventId,
                                      std::string moduleId, std::string childDescInfo) {
    engine::web::WebForm form;
    form.AddField("type", type);
    form.AddField("rid", rid);
    form.AddField("desc", desc);
    form.AddField("channel", std::to_string(scriptutil::Util::ChannelID));
    form.AddField("machineCode", GetDeviceID());
    form.AddField("appVersion", context_->engine().application().version());
    if (!childDescInfo.empty()) form.AddField("childDescInfo", childDescInfo);
    if (!eventId.empty()) form.AddField("eventId", eventId);
    if (!moduleId.empty()) form.AddField("moduleId", moduleId);

    engine::web::RequestScope scope{context_->http().Post("https://" + context_->addresses().reportHost + "/user/action", std::move(form))};
    co_await engine::WaitFor(scope.request);
    if (!scope.request.succeeded()) engine::LogError("Error: {}", scope.request.error());
}

engine::Routine Main::LoadingTime() {
    co_await engine::WaitSeconds(20);
    if (IsLoading) StartRoutine(TrackBreakPoint("24000", "", ReportDescription(), "", "", "20"));
    co_await engine::WaitSeconds(20);
    if (IsLoading) StartRoutine(TrackBreakPoint("24001", "", ReportDescription(), "", "", "40"));
    co_await engine::WaitSeconds(50);
    if (IsLoading) StartRoutine(TrackBreakPoint("24002", "", ReportDescription(), "", "", "90"));
}

void Main::SendAttributionEvent(const std::string& name) {
    if (auto* attribution = platform::Get().attribution.get()) attribution->SendEvent(name, {{name, "1"}});
}

engine::Routine Main::SDKInit() {
    // The SDKs start one frame after the host; their settings and handlers come with the SDK start-up.
    co_await engine::NextFrame();
    if (auto* attribution = platform::Get().attribution.get()) {
        attribution->Init(devKey, appID);
        attribution->Start();
    }
}

}  // namespace host
