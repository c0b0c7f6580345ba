/*
 * Puts SDKUtil's static fields and functions, and the push app type, into one Lua world. Because
 * the fields are statics, a write from Lua changes the same state the host and the SDK callbacks
 * use, not a copy for that world. The atomics and the shared world pass through getter and setter
 * lambdas.
 */
#include "services/sdk_util_bind.h"

#include <memory>
#include <string>

#include "script/bind.h"
#include "script/env.h"
#include "services/sdk_util.h"

namespace services {

void BindSDKUtil(script::Env& env) {
    // Firebaseapp below yields this type, and Name is what scripts can read from it.
    script::Class<platform::PushApp>(env, "PushApp").Property("Name", &platform::PushApp::Name);

    script::Class<SDKUtil>(env, "SDKUtil")
        .StaticProperty("CanShowAIHelp", &SDKUtil::CanShowAIHelp)
        .StaticProperty(
            "AIHelpCount", [] { return SDKUtil::AIHelpCount.load(); },
            [](int32_t count) { SDKUtil::AIHelpCount.store(count); })
        // A weak view, as Main.LuaState is: Lua holding it keeps no world alive.
        .StaticProperty(
            "LuaState",
            []() -> std::shared_ptr<script::WorldView> {
                // An empty LuaState gives a null pointer, not a view without a world.
                if (!SDKUtil::LuaState) return nullptr;
                // The view holds the world weakly, so the setter below has to lock it: a null
                // view, or one whose world has gone, empties LuaState, while a live one makes
                // LuaState an owner of that world.
                return std::make_shared<script::WorldView>(script::WorldView{SDKUtil::LuaState});
            },
            [](std::shared_ptr<script::WorldView> view) { SDKUtil::LuaState = view ? view->world.lock() : nullptr; })
        .StaticProperty(
            "Firebaseapp", [] { return SDKUtil::Firebaseapp.load(); },
            [](std::shared_ptr<platform::PushApp> app) { SDKUtil::Firebaseapp.store(std::move(app)); })
        .StaticFunction("Init", &SDKUtil::Init)
        .StaticFunction("OnTokenReceived", &SDKUtil::OnTokenReceived)
        .StaticFunction("OnMessageReceived", &SDKUtil::OnMessageReceived)
        .StaticFunction("LoginGoogle", &SDKUtil::LoginGoogle)
        .StaticFunction("ManuallyLoginGoogle", &SDKUtil::ManuallyLoginGoogle)
        .StaticFunction("LogInWithReadPermissions", &SDKUtil::LogInWithReadPermissions)
        .StaticFunction("LogInWithPublishPermissions", &SDKUtil::LogInWithPublishPermissions)
        .StaticFunction("FBLogOut", &SDKUtil::FBLogOut)
        .StaticFunction("FeedShare", &SDKUtil::FeedShare)
        .StaticFunction("ShareLink", &SDKUtil::ShareLink)
        .StaticFunction("Share", &SDKUtil::Share);
}

}  // namespace services
