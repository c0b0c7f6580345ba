#pragma once
// A button that announces its presses to Lua without any function bound to it: a press sends the event
// PressID, a long press the event LongPressID, each with ButtonID as payload, through EvtMgr.Send of the
// current Lua world, and writes a log line. It holds the world weakly: between a restart and the next
// world it sends nothing. Main thread only.

#include <memory>
#include <string>

#include "engine/type_registry.h"
#include "engine/ui/button.h"

namespace script {
class Env;
}

namespace view {

class IDButton : public engine::ui::Button {
    ENGINE_TYPE(IDButton, engine::ui::Button)
public:
    std::string ButtonID;
    std::string PressID = "PressIDButton";
    std::string LongPressID = "LongPressIDButton";

    // The world that ID buttons send to; the host sets it at every start of a Lua world.
    static void SetLuaWorld(std::weak_ptr<script::Env> world);
    // The current world, or none (none yet, or disposed by a restart).
    static script::Env* LuaState();

    void LongPress() override;

protected:
    void Press() override;

private:
    void Announce(const std::string& event, const char* logPrefix);
};

}  // namespace view
