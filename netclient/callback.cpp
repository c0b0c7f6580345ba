/*
 * Wraps plain C++ functions as a Callback that may be released from inside its own call: the
 * released mark stops new calls at once, while a count of running calls delays destroying the
 * functions until the outermost call ends.
 */
#include "netclient/callback.h"

namespace netclient {

namespace {

class FunctionCallback : public Callback {
public:
    FunctionCallback(std::function<void()> plain, std::function<void(const std::shared_ptr<DataPackage>&)> message)
        : plain_(std::move(plain)), message_(std::move(message)) {}

    void Call() override {
        if (released_ || !plain_) return;
        Running running(*this);
        plain_();
    }
    void Call(const std::shared_ptr<DataPackage>& message) override {
        if (released_ || !message_) return;
        Running running(*this);
        message_(message);
    }
    // A function that releases its own slot while it runs is let go of once it has returned.
    void Release() override {
        released_ = true;
        if (depth_ == 0) Clear();
    }

private:
    // Counts down on a throw as well as a return. If a nested call releases, depth_ goes from 2 to
    // 1 and nothing is cleared until the outer call reaches 0. The callback object must outlive
    // the call, since this destructor still uses it.
    struct Running {
        explicit Running(FunctionCallback& c) : callback(c) { ++callback.depth_; }
        ~Running() {
            if (--callback.depth_ == 0 && callback.released_) callback.Clear();
        }
        FunctionCallback& callback;
    };
    void Clear() {
        plain_ = nullptr;
        message_ = nullptr;
    }

    std::function<void()> plain_;
    std::function<void(const std::shared_ptr<DataPackage>&)> message_;
    int depth_ = 0;  // calls running
    bool released_ = false;
};

}  // namespace

// The null message function makes a call with a record return without effect.
CallbackPtr MakeCallback(std::function<void()> call) { return std::make_shared<FunctionCallback>(std::move(call), nullptr); }

CallbackPtr MakeCallback(std::function<void(const std::shared_ptr<DataPackage>&)> call) {
    return std::make_shared<FunctionCallback>(nullptr, std::move(call));
}

}  // namespace netclient
