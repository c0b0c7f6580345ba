#pragma once
// Registers every UI type with the type registry, so that templates and scripts find them by name.
// Call once at start-up, on the main thread, before templates are parsed.

namespace engine::ui {

void RegisterTypes();

}  // namespace engine::ui
