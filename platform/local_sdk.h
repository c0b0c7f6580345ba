#pragma once
// Local stand-ins for the phone's SDKs: they record every call in the CallLog and answer as a scenario
// says. A scenario is a JSON object (all members optional):
//   {"android": {"available": true, "advertisingId": "", "throwOn": ["getAdvertisingIdInfo"]},
//    "social": {"initialized": false},
//    "launchNotification": {"id": 7, "channel": "c", "title": "t", "text": "x", "group": "g"},
//    "push": {"status": 0, "statusName": "Available"},
//    "support": {"readyAfterInit": true}}
// Callbacks the real SDKs deliver later are posted to the engine's main-thread queue.

#include <memory>
#include <string>

#include "platform/sdk.h"

namespace platform {

struct Scenario {
    bool androidAvailable = true;
    std::string advertisingId;
    std::vector<std::string> androidThrowOn;  // method names that throw
    bool socialInitialized = false;
    std::optional<NotificationIntent> launchNotification;
    PushStatus pushStatus;
    bool supportReadyAfterInit = true;

    // Throws std::runtime_error on malformed JSON.
    static Scenario Parse(const std::string& json);
};

// Fresh local services sharing one call log.
Services MakeLocalServices(const Scenario& scenario = {});

}  // namespace platform
