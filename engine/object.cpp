/*
 * Numbers objects from an atomic counter starting at 1 and clears the shared liveness record on
 * destruction.
 */
#include "engine/object.h"

#include <atomic>

namespace engine {

namespace {
std::atomic<int32_t> nextInstanceId{1};
}

Object::Object() : instanceId_(nextInstanceId.fetch_add(1)), liveness_(std::make_shared<Liveness>()) {
    liveness_->object = this;
}

Object::~Object() { liveness_->object = nullptr; }

}  // namespace engine
