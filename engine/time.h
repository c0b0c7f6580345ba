#pragma once
// Frame time. deltaTime is scaled by timeScale; unscaledDeltaTime is not.

#include <cstdint>

namespace engine {

class Time {
public:
    float deltaTime() const { return deltaTime_; }
    float unscaledDeltaTime() const { return unscaledDeltaTime_; }
    float time() const { return static_cast<float>(time_); }
    double timeAsDouble() const { return time_; }
    float unscaledTime() const { return static_cast<float>(unscaledTime_); }
    // Real seconds since the engine started (simulated frames count their dt).
    float realtimeSinceStartup() const { return static_cast<float>(unscaledTime_); }
    float timeScale() const { return timeScale_; }
    void SetTimeScale(float s) { timeScale_ = s < 0 ? 0 : s; }
    float fixedDeltaTime() const { return fixedDeltaTime_; }
    // The most game time one frame may add to the fixed steps (and a real-time frame may last), so a
    // long frame never runs an unbounded number of fixed steps.
    float maximumDeltaTime() const { return maximumDeltaTime_; }
    void SetMaximumDeltaTime(float s) { maximumDeltaTime_ = s > fixedDeltaTime_ ? s : fixedDeltaTime_; }
    int64_t frameCount() const { return frameCount_; }

private:
    friend class Engine;
    float deltaTime_ = 0;
    float unscaledDeltaTime_ = 0;
    double time_ = 0;
    double unscaledTime_ = 0;
    float timeScale_ = 1;
    float fixedDeltaTime_ = 0.02f;
    float maximumDeltaTime_ = 1.0f / 3.0f;
    double fixedAccumulator_ = 0;
    int64_t frameCount_ = 0;
};

}  // namespace engine
