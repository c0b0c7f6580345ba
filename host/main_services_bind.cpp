// What Lua sees of Main's social queries and of the Android plug-in bridge.
#include <string>

#include "host/main.h"
#include "host/main_bind.h"
#include "script/bind.h"

namespace host {

void BindPlatformServices(script::Env& env) {
    script::Class<Main>(env, "Main")
        .Method("FBIsLoggedIn", &Main::FBIsLoggedIn)
        .Method("GetFacebookCurrentAccessToken", &Main::GetFacebookCurrentAccessToken)
        .Method("LoginApple", &Main::LoginApple)
        .Method("GetIDFA", &Main::GetIDFA)
        .Method("TestCall", &Main::TestCall)
        .Method("GetBangsInfo", &Main::GetBangsInfo)
        .Method("PluginCallBack", &Main::PluginCallBack);
}

}  // namespace host
