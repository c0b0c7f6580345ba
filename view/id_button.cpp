/*
 * Each press runs the base button's handling and then sends an event with the button's id to one
 * Lua world shared by all ID buttons and replaced through SetLuaWorld.
 */
#include "view/id_button.h"

#include "engine/log.h"
#include "script/env.h"
#include "script/event.h"

namespace view {

ENGINE_DEFINE_TYPE(IDButton, "IDButton", [](engine::TypeBuilder<IDButton>& t) {
    t.Field("ButtonID", &IDButton::ButtonID).Field("PressID", &IDButton::PressID).Field("LongPressID", &IDButton::LongPressID);
    t.Method("LongPress", &IDButton::LongPress);
})

namespace {
std::weak_ptr<script::Env>& World() {
    static std::weak_ptr<script::Env> world;
    return world;
}
}  // namespace

void IDButton::SetLuaWorld(std::weak_ptr<script::Env> world) { World() = std::move(world); }

script::Env* IDButton::LuaState() {
    std::shared_ptr<script::Env> world = World().lock();
    // The caller gets no ownership: the strong reference taken here ends with the function, so the
    // pointer is for immediate use.
    return world && !world->IsDisposed() ? world.get() : nullptr;
}

void IDButton::Press() {
    Button::Press();
    Announce(PressID, "Press-------");
}

void IDButton::LongPress() {
    Button::LongPress();
    Announce(LongPressID, "LongPress-------");
}

void IDButton::Announce(const std::string& event, const char* logPrefix) {
    // Checked after the base handling, so a button that was switched off there neither sends nor
    // logs.
    if (!IsActive() || !IsInteractable()) return;
    // Held for the call: a handler of the event may restart the world.
    std::shared_ptr<script::Env> world = World().lock();
    if (world && !world->IsDisposed()) script::SendEvent(world.get(), std::string_view(event), ButtonID);
    // Logged even when no world was there to take the event.
    engine::LogInfo("{}{}-----------{}", logPrefix, event, ButtonID);
}

}  // namespace view
