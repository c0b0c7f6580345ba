#include "netclient/callback.h"

namespace netclient {

namespace {

class FunctionCallback : public Callback {
public:
    FunctionCallback(std::function<void()> plain, std::function<void(const std::shared_ptr<DataPackage>&)> message)
        : plain_(std::move(plain)), message_(std::move(message)) {}

    void Call() override {
        if (auto f = plain_) f();
    }
    void Call(const std::shared_ptr<DataPackage>& message) override {
        if (auto f = message_) f(message);
    }
    void Release() override {
        plain_ = nullptr;
        message_ = nullptr;
    }

private:
    std::function<void()> plain_;
    std::function<void(const std::shared_ptr<DataPackage>&)> message_;
};

}  // namespace

CallbackPtr MakeCallback(std::function<void()> call) { return std::make_shared<FunctionCallback>(std::move(call), nullptr); }

CallbackPtr MakeCallback(std::function<void(const std::shared_ptr<DataPackage>&)> call) {
    return std::make_shared<FunctionCallback>(nullptr, std::move(call));
}

}  // namespace netclient
