/*
 * Turns log messages into UI text items and keeps the same lines in texts. Log stamps a message
 * through FormatDate, then puts its item first among the siblings and its line first in the list,
 * so the two run in the same order. ClearLogs empties both. The type definitions at the top give
 * the engine the fields and methods of both components.
 */
#include "host/log_scroller.h"

#include <fmt/format.h>

#include <chrono>

#include "engine/engine.h"
#include "engine/scene_object.h"
#include "engine/transform.h"
#include "engine/ui/text.h"
#include "engine/ui/ui_rect.h"

namespace host {

ENGINE_DEFINE_TYPE(LogScroller, "LogScroller", [](engine::TypeBuilder<LogScroller>& t) {
    t.Field("_content", &LogScroller::_content)
        .Field("texts", &LogScroller::texts)
        .Field("DATE_FORMAT", &LogScroller::DATE_FORMAT)
        .Field("index", &LogScroller::index);
    t.Method("Log", &LogScroller::Log).Method("ClearLogs", &LogScroller::ClearLogs);
})

ENGINE_DEFINE_TYPE(UIState, "UIState", [](engine::TypeBuilder<UIState>& t) {
    t.Field("logScroller", &UIState::logScroller);
})

namespace {
// Two digits pad with a zero: 7 gives "7" for one digit and "07" for two.
std::string Number(int value, size_t digits) { return digits == 1 ? std::to_string(value) : fmt::format("{:02}", value); }
}  // namespace

// Takes the format one run of equal characters at a time, the run's length choosing the form. For
// 5 March 2024 at 15:00, "M/dd/yyyy hh tt" gives "3/05/2024 03 PM".
std::string LogScroller::FormatDate(const std::tm& time, const std::string& format) {
    std::string out;
    auto run = [&](size_t at) {
        size_t n = 1;
        while (at + n < format.size() && format[at + n] == format[at]) ++n;
        return n;
    };
    for (size_t i = 0; i < format.size();) {
        const char c = format[i];
        const size_t n = run(i);
        // Midnight and noon both show as 12; hour 15 shows as 3.
        const int hour12 = time.tm_hour % 12 == 0 ? 12 : time.tm_hour % 12;
        if (c == 'M' && n <= 2) out += Number(time.tm_mon + 1, n);
        else if (c == 'd' && n <= 2) out += Number(time.tm_mday, n);
        else if (c == 'y' && n == 4) out += fmt::format("{:04}", time.tm_year + 1900);
        else if (c == 'h' && n <= 2) out += Number(hour12, n);
        else if (c == 'H' && n <= 2) out += Number(time.tm_hour, n);
        else if (c == 'm' && n <= 2) out += Number(time.tm_min, n);
        else if (c == 's' && n <= 2) out += Number(time.tm_sec, n);
        else if (c == 't' && n == 2) out += time.tm_hour < 12 ? "AM" : "PM";
        else out.append(n, c);
        // Steps over the whole run, which is at least one character long, so the loop ends. A run
        // of unsupported length, such as "yy", has been copied unchanged.
        i += n;
    }
    return out;
}

void LogScroller::Log(const std::string& msg) {
    auto* item = engine::SceneObject::Create("text-" + std::to_string(index), nullptr,
                                             std::make_unique<engine::ui::UiRect>());
    ++index;
    if (_content) item->transform()->SetParent(_content->transform(), false);
    item->transform()->SetLocalPosition({0, 0, 0});
    item->transform()->SetLocalScale({1, 1, 1});
    item->transform()->SetAsFirstSibling();

    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    std::string line = fmt::format("{}\n{}\n", FormatDate(local, DATE_FORMAT), msg);
    // Stores a copy, because the line itself is moved into the text component below.
    texts.insert(texts.begin(), line);

    auto* text = item->AddComponent<engine::ui::Text>();
    text->SetText(std::move(line));
    text->font = "Arial.ttf";
    text->color = engine::Color::White();
}

void LogScroller::ClearLogs() {
    texts.clear();
    if (!_content) return;
    engine::Transform* content = _content->transform();
    // Goes from the last child to the first, so the indexes still to visit hold even if a
    // destroyed child leaves the list at once.
    for (int i = content->childCount() - 1; i >= 0; --i)
        engine::Engine::Current().Destroy(content->GetChild(i)->sceneObject());
}

}  // namespace host
