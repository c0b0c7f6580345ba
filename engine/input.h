#pragma once
// Keyboard, mouse and touch state for the current frame. Tests and the app queue raw events; the frame
// applies them at its input phase, so "went down this frame" holds for exactly one frame.

#include <set>
#include <string>
#include <vector>

#include "engine/math.h"

namespace engine {

enum class KeyCode {
    None, Escape, Home, Menu, Return, Space, Backspace, Tab, UpArrow, DownArrow, LeftArrow, RightArrow,
    A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    Alpha0, Alpha1, Alpha2, Alpha3, Alpha4, Alpha5, Alpha6, Alpha7, Alpha8, Alpha9,
};

enum class TouchPhase { Began, Moved, Stationary, Ended, Canceled };

struct Touch {
    int fingerId = 0;
    Vector2 position;
    Vector2 deltaPosition;
    TouchPhase phase = TouchPhase::Began;
};

class Input {
public:
    // Queued events, applied at the next frame's input phase.
    void QueueKey(KeyCode key, bool down);
    void QueueMouseButton(int button, bool down);
    void QueueMousePosition(Vector2 position);
    void QueueTouch(int fingerId, Vector2 position, TouchPhase phase);
    // Wheel movement; positive y is away from the user.
    void QueueMouseScroll(Vector2 delta);
    // Typed text (UTF-8), as a text field receives it.
    void QueueInputString(std::string text);

    bool GetKey(KeyCode key) const { return held_.count(key) > 0; }
    bool GetKeyDown(KeyCode key) const { return downThisFrame_.count(key) > 0; }
    bool GetKeyUp(KeyCode key) const { return upThisFrame_.count(key) > 0; }
    bool GetMouseButton(int button) const;
    bool GetMouseButtonDown(int button) const;
    bool GetMouseButtonUp(int button) const;
    Vector2 mousePosition() const { return mousePosition_; }
    Vector2 mouseDelta() const { return mouseDelta_; }
    Vector2 mouseScrollDelta() const { return mouseScroll_; }
    // True once any mouse event has arrived: a device without a mouse sends no pointer from (0, 0).
    bool mousePresent() const { return mousePresent_; }
    const std::string& inputString() const { return inputString_; }
    const std::vector<Touch>& touches() const { return touches_; }
    int touchCount() const { return static_cast<int>(touches_.size()); }

    // The frame's input phase.
    void BeginFrame();

private:
    struct Event {
        enum class Kind { Key, Mouse, MouseMove, Touch, Scroll, Text } kind;
        KeyCode key = KeyCode::None;
        int button = 0;
        bool down = false;
        Vector2 position{};
        int fingerId = 0;
        TouchPhase phase = TouchPhase::Began;
        std::string text{};
    };
    std::vector<Event> queued_;
    std::set<KeyCode> held_, downThisFrame_, upThisFrame_;
    bool mouseHeld_[3] = {}, mouseDown_[3] = {}, mouseUp_[3] = {};
    Vector2 mousePosition_, mouseDelta_, mouseScroll_;
    bool mousePresent_ = false;
    std::string inputString_;
    std::vector<Touch> touches_;
};

}  // namespace engine
