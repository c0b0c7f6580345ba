#pragma once
// What Lua sees of the host: Main's fields and methods and the DataAsset type, under Native.

namespace script {
class Env;
}

namespace host {

void Bind(script::Env& env);
// Main's asset service, and its script and protocol loading (main_assets_bind.cpp).
void BindAssets(script::Env& env);
void BindScripts(script::Env& env);

// Main's ad relay and in-app purchase relay (main_relays_bind.cpp).
void BindRelays(script::Env& env);

// The version check, the content update and the update screen (update_bind.cpp).
void BindUpdate(script::Env& env);

}  // namespace host
