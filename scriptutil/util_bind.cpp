#include "scriptutil/util_bind.h"

#include "script/bind.h"
#include "scriptutil/util.h"

namespace scriptutil {

void BindUtil(script::Env& env) {
    script::Class<Util>(env, "Util")
        .StaticProperty("AppVest", &Util::AppVest)
        .StaticProperty("IsTest", &Util::IsTest)
        .StaticProperty("IsSelectSever", &Util::IsSelectSever)
        .StaticProperty("AppPrefix", &Util::AppPrefix)
        .StaticProperty("ChannelID", &Util::ChannelID)
        .StaticProperty("PayType", &Util::PayType)
        .StaticFunction("GenerateId", &Util::GenerateId);
}

}  // namespace scriptutil
