#pragma once
// Registers the animation, tween and skeleton types with the engine type registry (templates and Lua
// find them by name).

namespace engine {
void RegisterMotionTypes();
}
