#pragma once
// Drives the UI through the engine's input, frame by frame, for tests: every gesture queues mouse (or
// touch) input and steps the engine with a fixed dt, so events arrive exactly as from a device, in the
// UI events phase. Main thread only.
//
//   PointerSimulator pointer(engine);
//   pointer.Click({100, 200});
//   pointer.Drag({100, 200}, {100, 50}, 10);   // press, ten frames of movement, release

#include <string>

#include "engine/engine.h"
#include "engine/ui/event_data.h"

namespace engine::ui {

class PointerSimulator {
public:
    // With useTouch, gestures use one finger (fingerId) instead of the mouse.
    explicit PointerSimulator(Engine& engine, float dt = 1.0f / 60.0f, bool useTouch = false, int fingerId = 0);

    float dt() const { return dt_; }
    Vector2 position() const { return position_; }

    // One frame each: the pointer goes to position and the button goes down (or up).
    void Press(Vector2 position, InputButton button = InputButton::Left);
    void Release(InputButton button = InputButton::Left);
    // The pointer moves to position in even steps, one frame per step (a held button drags).
    void MoveTo(Vector2 position, int frames = 1);
    // Press and release at one point.
    void Click(Vector2 position, InputButton button = InputButton::Left);
    // Press at from, move to to over frames frames, release there.
    void Drag(Vector2 from, Vector2 to, int frames, InputButton button = InputButton::Left);
    // One frame with the pointer at position and the wheel moved by delta (positive y away from the user);
    // the wheel is the mouse's, also for a touch simulator.
    void Scroll(Vector2 position, Vector2 delta);
    // Return pressed for one frame, then released.
    void Submit();
    // Text typed in one frame ("\b" deletes, "\n" ends a single-line edit).
    void Type(std::string text);
    // Frames with nothing new.
    void Wait(int frames = 1);

private:
    void Step() { engine_.Step(dt_); }
    Engine& engine_;
    float dt_;
    bool useTouch_;
    int fingerId_;
    bool touching_ = false;
    Vector2 position_;
};

}  // namespace engine::ui
