// The local-notification schedule of Main.
#include "engine/log.h"
#include "host/main.h"

namespace host {

// The fetch of the list at AppNotificationsAddress and its scheduling come with the notification
// schedule; until then the version check starts this routine and it only says so.
engine::Routine Main::GetAllNotifications() {
    engine::LogInfo("GetAllNotifications {}", AppNotificationsAddress);
    co_return;
}

}  // namespace host
