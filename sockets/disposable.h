#pragma once
// The disposable interface: releasing an object's resources ahead of its destruction.

namespace Talvern::Net {

class IDisposable {
public:
    virtual ~IDisposable() = default;
    virtual void Dispose() = 0;
};

}  // namespace Talvern::Net
