#pragma once
// Failure injection for tests: the content system's steps on a named key, label or bundle fail, or wait
// some frames. Main thread only.

#include <functional>
#include <string>
#include <vector>

namespace engine::content {

struct FailureRule {
    enum class Target { Key, Label, Bundle };
    enum class Action { Fail, Delay };
    Target target = Target::Key;
    std::string name;
    Action action = Action::Fail;
    int frames = 0;  // Delay: frames to wait before the step goes on
    int times = -1;  // how often the rule applies; -1: always
};

class FailureInjection {
public:
    // Runs a function in a later frame (0: the next one).
    using Defer = std::function<void(std::function<void()> fn, int frames)>;
    explicit FailureInjection(Defer defer) : defer_(std::move(defer)) {}

    void Add(FailureRule rule) { rules_.push_back(std::move(rule)); }
    void Clear() { rules_.clear(); }

    // False when Intercept would do nothing: callers skip building its retry and failure functions, which
    // cost allocations on every load.
    bool Armed() const { return passOnce_ || !rules_.empty(); }

    // Whether a rule takes the step on name: it calls fail, or runs retry after the delay, where the rule
    // it met lets it pass once. False (nothing called) when no rule applies.
    bool Intercept(FailureRule::Target target, const std::string& name, const std::function<void()>& retry,
                   const std::function<void(const std::string& error)>& fail);

private:
    Defer defer_;
    std::vector<FailureRule> rules_;
    bool passOnce_ = false;  // a delayed step goes on without meeting its rule again
};

}  // namespace engine::content
