#pragma once
// A function that NetWork calls on the main thread. In the game it is a Lua function (network_bind.cpp
// wraps a Lua function reference); native callers and tests use plain C++ functions.

#include <functional>
#include <memory>

#include "netclient/data_package.h"

namespace netclient {

class Callback {
public:
    virtual ~Callback() = default;
    // With no arguments at all.
    virtual void Call() = 0;
    // With the record as the one argument.
    virtual void Call(const std::shared_ptr<DataPackage>& message) = 0;
    // Lets go of the function; releasing again does nothing.
    virtual void Release() = 0;
};

using CallbackPtr = std::shared_ptr<Callback>;

// C++ functions behind the seam; the one that is not given does nothing.
CallbackPtr MakeCallback(std::function<void()> call);
CallbackPtr MakeCallback(std::function<void(const std::shared_ptr<DataPackage>&)> call);

}  // namespace netclient
