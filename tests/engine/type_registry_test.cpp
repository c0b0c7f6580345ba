#include <gtest/gtest.h>

#include "engine/type_registry.h"
#include "tests/support/engine_fixture.h"

using namespace engine;

namespace {

class Panel : public Component {
    ENGINE_TYPE(Panel, Component)
public:
    enum class Mode { A, B };
    int32_t count = 3;
    float speed = 1.5f;
    std::string title = "t";
    Mode mode = Mode::A;
    Handle<Transform> target;
    std::vector<Handle<SceneObject>> items;
    int32_t doubled() const { return count * 2; }
};

ENGINE_DEFINE_TYPE(Panel, "TestPanel", [](TypeBuilder<Panel>& t) {
    t.Field("count", &Panel::count)
        .Field("speed", &Panel::speed)
        .Field("title", &Panel::title)
        .Field("mode", &Panel::mode)
        .Field("target", &Panel::target)
        .Field("items", &Panel::items)
        .Property<int32_t>("doubled", &Panel::doubled);
})

class TypeRegistryTest : public testsupport::EngineFixture {};

}  // namespace

TEST_F(TypeRegistryTest, OneRegistrationDescribesFieldsAndMakesComponents) {
    const TypeInfo& type = Panel::StaticType();
    EXPECT_EQ(TypeRegistry::Instance().Find("TestPanel"), &type);
    EXPECT_TRUE(type.IsComponent());
    EXPECT_TRUE(type.IsA(Component::StaticType()));
    ASSERT_NE(type.FindField("enabled"), nullptr) << "base fields are found too";

    SceneObject* o = SceneObject::Create("o");
    auto* p = static_cast<Panel*>(type.AddTo(*o));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(o->GetComponent<Panel>(), p);

    type.FindField("count")->set(*p, Value(int64_t{7}));
    type.FindField("mode")->set(*p, Value(1));
    type.FindField("target")->set(*p, Value(o->transform()));
    type.FindField("items")->set(*p, Value(Value::List{Value(o), Value()}));
    EXPECT_EQ(p->count, 7);
    EXPECT_EQ(p->mode, Panel::Mode::B);
    EXPECT_EQ(p->target.get(), o->transform());
    ASSERT_EQ(p->items.size(), 2u);
    EXPECT_EQ(p->items[0].get(), o);
    EXPECT_EQ(type.FindField("doubled")->get(*p).AsInt(), 14);
    EXPECT_TRUE(type.FindField("doubled")->readOnly);
    EXPECT_EQ(type.FindField("target")->objectType, &Transform::StaticType());

    std::unique_ptr<Object> made = Transform::StaticType().Create();
    EXPECT_NE(dynamic_cast<Transform*>(made.get()), nullptr);
    EXPECT_EQ(SceneObject::StaticType().Create(), nullptr) << "scene objects are made by the engine only";
}

TEST_F(TypeRegistryTest, ConversionsAreChecked) {
    SceneObject* o = SceneObject::Create("o");
    auto* p = o->AddComponent<Panel>();
    const TypeInfo& type = Panel::StaticType();
    EXPECT_THROW(type.FindField("count")->set(*p, Value(int64_t{1} << 40)), std::invalid_argument);
    EXPECT_THROW(type.FindField("count")->set(*p, Value(1.5)), std::invalid_argument);
    EXPECT_THROW(type.FindField("title")->set(*p, Value(3)), std::invalid_argument);
    EXPECT_THROW(type.FindField("target")->set(*p, Value(o)), std::invalid_argument) << "an object is not a transform";
    EXPECT_EQ(p->count, 3);
}
