#pragma once
// Components that the content tests' templates use: fields of every kind, and references to each other.

#include <string>
#include <vector>

#include "engine/component.h"
#include "engine/content/data_asset.h"
#include "engine/scene_object.h"

namespace contenttest {

class TestLink : public engine::Component {
    ENGINE_TYPE(TestLink, engine::Component)
public:
    std::string label;
    engine::Handle<TestLink> other;
    engine::Handle<engine::SceneObject> target;
    engine::Handle<engine::DataAsset> words;
    int32_t count = 0;
    float ratio = 0;
    engine::Vector2 size;
    engine::Color tint;
    std::vector<int32_t> numbers;
    engine::Value record;
    // What Awake saw: fields are filled before any hook runs.
    std::string labelAtAwake;
    bool otherAtAwake = false;
    static inline int awakeCount = 0;
    void Awake() override {
        ++awakeCount;
        labelAtAwake = label;
        otherAtAwake = static_cast<bool>(other);
    }
};

// Registers the test types (they register on first use).
void RegisterTestTypes();

}  // namespace contenttest
