#pragma once
// The log console's on/off switch, kept under the preference "IsShowLog" (1 on, 0 off). It also sets the
// debug mode IsTest of Util. Main thread only.

#include <cstdint>

namespace host {

class Main;

// The stored state: "IsShowLog" holding 1 switches the console and the debug mode on, anything else off.
void ApplyStoredLogSwitch(Main& main);

// The ten-tap toggle: taps one to nine only count; the tenth resets the counter and flips the stored state.
void TapLogSwitch(int32_t& taps, Main& main);

}  // namespace host
