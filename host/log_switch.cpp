/*
 * Keeps the stored switch, the debug mode and the console's visibility in step: start-up and the
 * tap toggle both read the stored state and finish in Show.
 */
#include "host/log_switch.h"

#include "engine/engine.h"
#include "engine/scene_object.h"
#include "host/context.h"
#include "host/main.h"
#include "host/test_log.h"
#include "scriptutil/util.h"

namespace host {

namespace {

constexpr const char* kKey = "IsShowLog";

void Show(Main& main, bool on) {
    scriptutil::Util::IsTest = on;
    if (main.UILog) main.UILog->sceneObject()->SetActive(on);
}

bool StoredOn(Main& main) {
    auto& prefs = main.context().engine().preferences();
    return prefs.HasKey(kKey) && prefs.GetInt(kKey) == 1;
}

}  // namespace

void ApplyStoredLogSwitch(Main& main) { Show(main, StoredOn(main)); }

void TapLogSwitch(int32_t& taps, Main& main) {
    // Counts before comparing: from 0, nine calls leave taps at 1 to 9 and return, and the tenth
    // makes it 10 and goes on.
    if (++taps <= 9) return;
    taps = 0;
    bool on = !StoredOn(main);
    auto& prefs = main.context().engine().preferences();
    prefs.SetInt(kKey, on ? 1 : 0);
    prefs.Save();
    Show(main, on);
}

}  // namespace host

namespace host {

void Main::ShowLog() { TapLogSwitch(IsShowLog, *this); }

}  // namespace host
