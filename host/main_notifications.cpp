// The local-notification schedule of Main: the list at AppNotificationsAddress replaces every notification
// scheduled before, one entry per frame.
#include <chrono>
#include <exception>
#include <stdexcept>
#include <string>

#include "engine/log.h"
#include "engine/web/http_client.h"
#include "host/context.h"
#include "host/main.h"
#include "services/android_notifications.h"

namespace host {

namespace {

// Fetches a list of notifications over HTTP and turns it into the phone's local schedule.
// GetAllNotifications downloads the text and parses it, and only a list that parsed leads to
// cancelling what was there before. It then hands the entries to Schedule, which registers an
// entry's channel before it schedules the notification and works out the fire time from the clock
// in NowMs. A failed download ends the run and starts a new one after a pause, while a bad entry
// is logged and the next one still gets its turn.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The channel and the notification share n.Id, which is what ties them together. An entry that
// throws further down has already registered its channel.
void Schedule(platform::LocalNotifications& service, const services::AndroidNotifications& n) {
    platform::NotificationChannel channel;
    channel.id = n.Id;
    channel.name = n.Name;
    channel.description = n.Description;
    channel.importance = n.Importance;
    channel.canBypassDnd = n.CanBypassDnd;
    channel.canShowBadge = n.CanShowBadge;
    channel.enableLights = n.EnableLights;
    channel.enableVibration = n.EnableVibration;
    channel.lockScreenVisibility = n.LockScreenVisibility;
    service.RegisterChannel(channel);

    platform::ScheduledNotification notification;
    notification.title = n.Title;
    notification.text = n.Text;
    notification.smallIcon = n.SmallIcon;
    notification.largeIcon = n.LargeIcon;
    notification.style = n.Style;
    notification.number = n.Number;
    notification.group = n.Group;
    notification.repeatIntervalMs = n.RepeatInterval;
    // An absolute instant: the phone's time zone and its daylight-saving changes do not move it.
    auto fire = services::FireInstantMs(n, NowMs());
    // An empty result means no usable instant. The throw carries the three inputs of the
    // calculation, and GetAllNotifications catches it for this entry alone.
    if (!fire)
        throw std::runtime_error(n.Id + ": the fire time does not fit a date (FireTimeType " +
                                 std::to_string(n.FireTimeType) + ", FireTime " + std::to_string(n.FireTime) +
                                 ", AddFireTime " + std::to_string(n.AddFireTime) + " ms)");
    notification.fireTimeMs = *fire;
    service.Schedule(notification, n.Id);
}

}  // namespace

engine::Routine Main::GetAllNotifications() {
    engine::LogInfo("GetAllNotifications {}", AppNotificationsAddress);
    engine::web::HttpRequestOptions options;
    options.url = AppNotificationsAddress;
    options.timeoutSeconds = kNotificationsTimeoutSeconds;
    engine::web::RequestScope scope{context_->http().Send(std::move(options))};
    co_await engine::WaitFor(scope.request);
    if (!scope.request.succeeded()) {
        engine::LogError("Error: {}", scope.request.error());
        // The finished request is let go here by hand, so it is not held through the retry pause.
        scope.request.Dispose();
        scope.request = {};
        co_await engine::WaitSeconds(kNotificationsRetrySeconds);
        // The next fetch reads the address again.
        StartRoutine(GetAllNotifications());
        co_return;
    }
    const std::string text = scope.request.text();
    engine::LogInfo("GetAllNotifications-------------------------------------------\n{}", text);

    services::NotificationList list;
    auto* service = platform::Get().notifications.get();
    try {
        // Parsing comes before the cancels: if it throws, they are jumped over and the empty list
        // gives the loop below nothing to do.
        list = services::ParseNotificationList(text);
        for (const auto& skipped : list.skipped) engine::LogError("GetAllNotifications {}", skipped);
        if (service) {
            service->CancelAllNotifications();
            service->CancelAllDisplayedNotifications();
            service->CancelAllScheduledNotifications();
        }
    } catch (const std::exception& e) {
        // A list that cannot be read keeps the notifications scheduled before.
        engine::LogError("GetAllNotifications {}", e.what());
    }

    for (const auto& entry : list.entries) {
        co_await engine::NextFrame();
        // Looked up again after every frame, since the service may have changed during the wait.
        // Without one the entry is passed over.
        service = platform::Get().notifications.get();
        if (!service) continue;
        try {
            Schedule(*service, entry);
        } catch (const std::exception& e) {
            engine::LogError("GetAllNotifications {}", e.what());
        }
    }
}

}  // namespace host
