/*
 * Checks a content step against the rules in the order they were added: the first that applies
 * fails the step at once or defers its retry, and later rules are not looked at.
 */
#include "engine/content/failure_injection.h"

#include <algorithm>

namespace engine::content {

bool FailureInjection::Intercept(FailureRule::Target target, const std::string& name,
                                 const std::function<void()>& retry,
                                 const std::function<void(const std::string& error)>& fail) {
    if (passOnce_) {
        passOnce_ = false;
        return false;
    }
    for (auto& rule : rules_) {
        if (rule.target != target || rule.name != name || rule.times == 0) continue;
        // A negative count is left alone, so such a rule never runs out.
        if (rule.times > 0) --rule.times;
        if (rule.action == FailureRule::Action::Fail) {
            fail("injected failure for " + name);
        } else {
            // Defer's 0 already means the next frame, so frames = 3 is passed as 2.
            defer_(
                [this, retry] {
                    passOnce_ = true;
                    retry();
                    passOnce_ = false;
                },
                std::max(0, rule.frames - 1));
        }
        return true;
    }
    return false;
}

}  // namespace engine::content
