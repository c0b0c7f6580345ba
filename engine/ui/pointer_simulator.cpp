/*
 * Turns each gesture into queued input followed by engine steps, so the engine sees a press and
 * its release in separate frames. Longer gestures are built from shorter ones, as Drag is from
 * Press, MoveTo and Release. They share position_, the last place the pointer was put: a move
 * starts there and a finger lifts there.
 */
#include "engine/ui/pointer_simulator.h"

namespace engine::ui {

PointerSimulator::PointerSimulator(Engine& engine, float dt, bool useTouch, int fingerId)
    : engine_(engine), dt_(dt), useTouch_(useTouch), fingerId_(fingerId) {}

void PointerSimulator::Press(Vector2 position, InputButton button) {
    position_ = position;
    Input& input = engine_.input();
    if (useTouch_) {
        input.QueueTouch(fingerId_, position, TouchPhase::Began);
        touching_ = true;
    } else {
        input.QueueMousePosition(position);
        input.QueueMouseButton(static_cast<int>(button), true);
    }
    Step();
}

void PointerSimulator::Release(InputButton button) {
    Input& input = engine_.input();
    if (useTouch_) {
        input.QueueTouch(fingerId_, position_, TouchPhase::Ended);
        touching_ = false;
    } else {
        input.QueueMouseButton(static_cast<int>(button), false);
    }
    Step();
}

void PointerSimulator::MoveTo(Vector2 position, int frames) {
    if (frames < 1) frames = 1;
    Vector2 from = position_;
    for (int i = 1; i <= frames; ++i) {
        // The last step takes the target itself, so interpolation rounding cannot shift the end
        // point. Four frames go to 1/4, 1/2 and 3/4 of the way, then to the target.
        position_ = i == frames ? position : Vector2::Lerp(from, position, static_cast<float>(i) / static_cast<float>(frames));
        if (useTouch_) {
            // A lifted finger queues nothing as it moves, but position_ still follows and the
            // frames still pass.
            if (touching_) engine_.input().QueueTouch(fingerId_, position_, TouchPhase::Moved);
        } else {
            engine_.input().QueueMousePosition(position_);
        }
        Step();
    }
}

void PointerSimulator::Click(Vector2 position, InputButton button) {
    Press(position, button);
    Release(button);
}

void PointerSimulator::Drag(Vector2 from, Vector2 to, int frames, InputButton button) {
    Press(from, button);
    MoveTo(to, frames);
    Release(button);
}

void PointerSimulator::Scroll(Vector2 position, Vector2 delta) {
    position_ = position;
    engine_.input().QueueMousePosition(position);
    engine_.input().QueueMouseScroll(delta);
    Step();
}

void PointerSimulator::Submit() {
    engine_.input().QueueKey(KeyCode::Return, true);
    Step();
    // The key goes up after a step of its own, so the press lasts a whole frame.
    engine_.input().QueueKey(KeyCode::Return, false);
    Step();
}

void PointerSimulator::Type(std::string text) {
    engine_.input().QueueInputString(std::move(text));
    Step();
}

void PointerSimulator::Wait(int frames) {
    for (int i = 0; i < frames; ++i) Step();
}

}  // namespace engine::ui
