#pragma once
// Log lines as text items for scripts: LogScroller makes one UI text per line under its content object,
// newest first; UIState holds one for the scripts. The host itself calls neither. Main thread only.

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "engine/component.h"
#include "engine/object.h"
#include "engine/type_registry.h"

namespace engine {
class SceneObject;
}

namespace host {

class LogScroller : public engine::Component {
    ENGINE_TYPE(LogScroller, engine::Component)
public:
    engine::Handle<engine::SceneObject> _content;  // scene: the items' parent
    std::vector<std::string> texts;               // newest first
    std::string DATE_FORMAT = "M/d/yyyy hh:mm:ss tt";
    int32_t index = 0;                            // items made so far

    // A new item "text-<index>" as the first child of _content: the local time and msg, one line each.
    void Log(const std::string& msg);
    // Empties texts and destroys the items; index goes on counting.
    void ClearLogs();

    // The time written with a date format of M, MM, d, dd, yyyy, hh, HH, mm, ss and tt (AM/PM); other
    // characters stay as they are.
    static std::string FormatDate(const std::tm& time, const std::string& format);
};

class UIState : public engine::Component {
    ENGINE_TYPE(UIState, engine::Component)
public:
    engine::Handle<LogScroller> logScroller;
};

}  // namespace host
