#pragma once
// What Lua sees of the objects the ad SDK and the purchasing service hand to the host: ad info, error
// info, configuration, products and purchase events, the store controller and the store extensions.

namespace script {
class Env;
}

namespace services {

void BindSdkObjects(script::Env& env);

}  // namespace services
