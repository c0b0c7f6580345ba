#pragma once
// Base of every engine object (scene objects, components, assets) and the weak handles that refer to them.
// Main thread only.

#include <cstdint>
#include <memory>
#include <string>

namespace engine {

class TypeInfo;

// Shared between an object and its handles; cleared when the object is freed, so handles never dangle.
struct Liveness {
    class Object* object = nullptr;
};

class Object {
public:
    Object();
    virtual ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    // Never reused within a process.
    int32_t GetInstanceID() const { return instanceId_; }
    int32_t GetHashCode() const { return instanceId_; }

    virtual const std::string& name() const { return name_; }
    virtual void SetName(std::string name) { name_ = std::move(name); }

    // The registered type of this object (see type_registry.h).
    static const TypeInfo& StaticType();
    virtual const TypeInfo* GetType() const { return &StaticType(); }

    // True once Destroy was asked for; the object stays reachable until the end of the frame.
    bool IsDestroying() const { return destroying_; }

    const std::shared_ptr<Liveness>& liveness() const { return liveness_; }

protected:
    void MarkDestroying() { destroying_ = true; }
    friend class Engine;

private:
    int32_t instanceId_;
    bool destroying_ = false;
    std::string name_;
    std::shared_ptr<Liveness> liveness_;
};

// A weak reference to an engine object. Tests as missing once the object is freed.
template <typename T>
class Handle {
public:
    Handle() = default;
    Handle(std::nullptr_t) {}
    Handle(T* object) {
        if (object) {
            liveness_ = object->liveness();
            ptr_ = object;
        }
    }
    template <typename U>
    Handle(const Handle<U>& other) : liveness_(other.liveness_), ptr_(other.ptr_) {}

    T* get() const { return liveness_ && liveness_->object ? ptr_ : nullptr; }
    T* operator->() const { return get(); }
    T& operator*() const { return *get(); }
    explicit operator bool() const { return get() != nullptr; }
    bool IsNull() const { return get() == nullptr; }
    // Identity even after the object is gone: two handles to one object compare equal.
    bool operator==(const Handle& o) const { return liveness_ == o.liveness_; }
    void reset() { liveness_.reset(); ptr_ = nullptr; }

    template <typename U>
    Handle<U> Cast() const {
        Handle<U> h;
        if (auto* p = dynamic_cast<U*>(get())) h = Handle<U>(p);
        return h;
    }

private:
    template <typename U>
    friend class Handle;
    std::shared_ptr<Liveness> liveness_;
    T* ptr_ = nullptr;
};

}  // namespace engine
