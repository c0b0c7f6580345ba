/*
 * Collects raw events in a queue and turns them into one frame's readable state. The queue calls
 * only append; BeginFrame resets the per-frame values, applies the events in arrival order and
 * empties the queue, so a getter shows nothing of an event until the next BeginFrame. There is no
 * lock, so queueing and BeginFrame must not overlap on two threads.
 */
#include "engine/input.h"

#include <algorithm>

namespace engine {

void Input::QueueKey(KeyCode key, bool down) {
    queued_.push_back({.kind = Event::Kind::Key, .key = key, .down = down});
}

void Input::QueueMouseButton(int button, bool down) {
    queued_.push_back({.kind = Event::Kind::Mouse, .button = button, .down = down});
}

void Input::QueueMousePosition(Vector2 position) {
    queued_.push_back({.kind = Event::Kind::MouseMove, .position = position});
}

void Input::QueueTouch(int fingerId, Vector2 position, TouchPhase phase) {
    queued_.push_back({.kind = Event::Kind::Touch, .position = position, .fingerId = fingerId, .phase = phase});
}

void Input::QueueMouseScroll(Vector2 delta) {
    // The wheel delta travels in the event's position field.
    queued_.push_back({.kind = Event::Kind::Scroll, .position = delta});
}

void Input::QueueInputString(std::string text) {
    queued_.push_back({.kind = Event::Kind::Text, .text = std::move(text)});
}

// The range test comes first, so a button outside 0..2 reads as not pressed instead of indexing
// past the array.
bool Input::GetMouseButton(int button) const { return button >= 0 && button < 3 && mouseHeld_[button]; }
bool Input::GetMouseButtonDown(int button) const { return button >= 0 && button < 3 && mouseDown_[button]; }
bool Input::GetMouseButtonUp(int button) const { return button >= 0 && button < 3 && mouseUp_[button]; }

void Input::BeginFrame() {
    downThisFrame_.clear();
    upThisFrame_.clear();
    std::fill(std::begin(mouseDown_), std::end(mouseDown_), false);
    std::fill(std::begin(mouseUp_), std::end(mouseUp_), false);
    // Saved before the events run, so the delta is the frame's net move: from (10, 0) through (12,
    // 0) to (15, 0) gives (5, 0).
    Vector2 previousMouse = mousePosition_;
    mouseScroll_ = {};
    inputString_.clear();
    // Touches that ended last frame are gone; the rest are stationary until moved.
    std::erase_if(touches_, [](const Touch& t) { return t.phase == TouchPhase::Ended || t.phase == TouchPhase::Canceled; });
    for (auto& t : touches_) {
        t.phase = TouchPhase::Stationary;
        t.deltaPosition = {};
    }
    for (const Event& e : queued_) {
        switch (e.kind) {
            case Event::Kind::Key:
                if (e.down) {
                    // insert reports false for a key already held, so key repeat is not a new
                    // press. A press and release in one frame leave both sets filled and the key
                    // not held.
                    if (held_.insert(e.key).second) downThisFrame_.insert(e.key);
                } else if (held_.erase(e.key)) {
                    upThisFrame_.insert(e.key);
                }
                break;
            case Event::Kind::Mouse:
                if (e.button < 0 || e.button >= 3) break;
                mousePresent_ = true;
                // Tested against the held state before it is updated below, so a repeated down or
                // up sets no edge.
                if (e.down && !mouseHeld_[e.button]) mouseDown_[e.button] = true;
                if (!e.down && mouseHeld_[e.button]) mouseUp_[e.button] = true;
                mouseHeld_[e.button] = e.down;
                break;
            case Event::Kind::MouseMove:
                mousePosition_ = e.position;
                mousePresent_ = true;
                break;
            case Event::Kind::Scroll:
                mouseScroll_ += e.position;
                mousePresent_ = true;
                break;
            case Event::Kind::Text: inputString_ += e.text; break;
            case Event::Kind::Touch: {
                auto it = std::find_if(touches_.begin(), touches_.end(), [&](const Touch& t) { return t.fingerId == e.fingerId; });
                if (it == touches_.end()) {
                    // A finger not yet listed is added with a zero delta, whatever phase its event
                    // carries.
                    touches_.push_back({e.fingerId, e.position, {}, e.phase});
                } else {
                    it->deltaPosition = e.position - it->position;
                    it->position = e.position;
                    it->phase = e.phase;
                }
                break;
            }
        }
    }
    queued_.clear();
    mouseDelta_ = mousePosition_ - previousMouse;
}

}  // namespace engine
