#pragma once
// What Lua sees of the host, under Native: Main's fields and methods (main_bind.cpp), the version file,
// the support contact data and the update screen (update_bind.cpp).

namespace script {
class Env;
}

namespace host {

// Everything a new Lua world is given, including the other subsystems' bindings.
void Bind(script::Env& env);
// Main's Lua waiters, web requests and screen capture, the response body and the web form
// (main_waiters_bind.cpp).
void BindWaiters(script::Env& env);
// The log console's world (test_log_bind.cpp).
void BindTestLog(script::Env& env);

// Main's ad relay and in-app purchase relay (main_relays_bind.cpp).
void BindRelays(script::Env& env);

void BindUpdate(script::Env& env);

// Main's social queries and the Android plug-in bridge (main_services_bind.cpp).
void BindPlatformServices(script::Env& env);

}  // namespace host
