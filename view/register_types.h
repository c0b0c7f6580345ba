#pragma once

namespace view {

// Registers the view components with the engine type registry.
void RegisterTypes();

}  // namespace view
