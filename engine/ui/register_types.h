#pragma once
// Registers every UI type with the type registry, so that templates and scripts find them by name.

namespace engine::ui {

void RegisterTypes();

}  // namespace engine::ui
