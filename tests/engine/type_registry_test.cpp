/*
 * Tests describing a C++ class once, under a text name, and then using that description to create
 * components, read and write fields, and call methods without knowing the class. Values cross this
 * boundary as Value objects, and each setter or call checks kind, range and object class before it
 * touches the target. The sample types at the top are registered through macros, and the tests
 * reach their descriptions through StaticType(). Two of them claim the same name on purpose, so
 * the order in which they are first asked for matters.
 */
#include <gtest/gtest.h>

#include "engine/type_registry.h"
#include "tests/support/engine_fixture.h"

using namespace engine;

namespace {

// Has a member for each kind of conversion under test: integer, float, text, enum, object handle,
// list of handles, and a computed value. The initial count of 3 is what ConversionsAreChecked
// expects to find after its refused writes.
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

// A Property given only a getter ends up read-only, while a Field can be set through its member
// pointer.
ENGINE_DEFINE_TYPE(Panel, "TestPanel", [](TypeBuilder<Panel>& t) {
    t.Field("count", &Panel::count)
        .Field("speed", &Panel::speed)
        .Field("title", &Panel::title)
        .Field("mode", &Panel::mode)
        .Field("target", &Panel::target)
        .Field("items", &Panel::items)
        .Property<int32_t>("doubled", &Panel::doubled);
})

// Methods callable by name: by value, an engine object by reference, a result, and a lambda overload.
class Greeter : public Component {
    ENGINE_TYPE(Greeter, Component)
public:
    std::string last;
    // Leaves a trace of both arguments in one text: "ann" and 3 give "annx3", so swapped or lost
    // arguments would show.
    void Greet(const std::string& who, int32_t times) { last = who + "x" + std::to_string(times); }
    void GreetObject(SceneObject& o) { last = o.name(); }
    int32_t Twice(int32_t v) const { return v * 2; }
};

ENGINE_DEFINE_TYPE(Greeter, "TestGreeter", [](TypeBuilder<Greeter>& t) {
    // This entry comes before the lambda of the same name, and FindMethod("Greet") is expected to
    // return this one, with its text and integer parameters. Swapping the two lines would change
    // what the test looks up.
    t.Method("Greet", &Greeter::Greet);
    // The lambda's first parameter is the component the method is called on, so it does not count
    // among the parameters: this entry has one, the scene object.
    t.Method("Greet", [](Greeter& g, SceneObject* o) { g.GreetObject(*o); });
    t.Method("GreetObject", &Greeter::GreetObject);
    t.Method("Twice", &Greeter::Twice);
})

// A second type that claims a name another type already has.
class OtherPanel : public Component {
    ENGINE_TYPE(OtherPanel, Component)
};
// The builder stays empty because the taken name alone must make the registration fail.
ENGINE_DEFINE_TYPE(OtherPanel, "TestPanel", [](TypeBuilder<OtherPanel>&) {})

class TypeRegistryTest : public testsupport::EngineFixture {};

}  // namespace

TEST_F(TypeRegistryTest, OneRegistrationDescribesFieldsAndMakesComponents) {
    const TypeInfo& type = Panel::StaticType();
    EXPECT_EQ(TypeRegistry::Instance().Find("TestPanel"), &type);
    EXPECT_TRUE(type.IsComponent());
    EXPECT_TRUE(type.IsA(Component::StaticType()));
    ASSERT_NE(type.FindField("enabled"), nullptr) << "base fields are found too";

    SceneObject* o = SceneObject::Create("o");
    // AddTo returns a base pointer. The static_cast holds because the description used is Panel's
    // own.
    auto* p = static_cast<Panel*>(type.AddTo(*o));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(o->GetComponent<Panel>(), p);

    type.FindField("count")->set(*p, Value(int64_t{7}));
    // Enums travel as integers: 1 is the second enumerator, Mode::B.
    type.FindField("mode")->set(*p, Value(1));
    type.FindField("target")->set(*p, Value(o->transform()));
    // An empty Value inside a list is accepted as a null handle and keeps its place, so the vector
    // has two entries, not one.
    type.FindField("items")->set(*p, Value(Value::List{Value(o), Value()}));
    EXPECT_EQ(p->count, 7);
    EXPECT_EQ(p->mode, Panel::Mode::B);
    EXPECT_EQ(p->target.get(), o->transform());
    ASSERT_EQ(p->items.size(), 2u);
    EXPECT_EQ(p->items[0].get(), o);
    // Computed from the live component: count was set to 7 above, so the getter gives 14.
    EXPECT_EQ(type.FindField("doubled")->get(*p).AsInt(), 14);
    EXPECT_TRUE(type.FindField("doubled")->readOnly);
    EXPECT_EQ(type.FindField("target")->objectType, &Transform::StaticType());

    // Create makes a free-standing object owned by the unique_ptr, unlike AddTo, which attaches
    // the component to a scene object.
    std::unique_ptr<Object> made = Transform::StaticType().Create();
    EXPECT_NE(dynamic_cast<Transform*>(made.get()), nullptr);
    EXPECT_EQ(SceneObject::StaticType().Create(), nullptr) << "scene objects are made by the engine only";
}

TEST_F(TypeRegistryTest, ConversionsAreChecked) {
    SceneObject* o = SceneObject::Create("o");
    auto* p = o->AddComponent<Panel>();
    const TypeInfo& type = Panel::StaticType();
    // 2^40 is far above the int32 maximum of 2,147,483,647. It must be refused, not cut down to
    // its low bits.
    EXPECT_THROW(type.FindField("count")->set(*p, Value(int64_t{1} << 40)), std::invalid_argument);
    // A fraction is refused and not rounded, and the next line shows that a number is not turned
    // into text either.
    EXPECT_THROW(type.FindField("count")->set(*p, Value(1.5)), std::invalid_argument);
    EXPECT_THROW(type.FindField("title")->set(*p, Value(3)), std::invalid_argument);
    EXPECT_THROW(type.FindField("target")->set(*p, Value(o)), std::invalid_argument) << "an object is not a transform";
    // A refused write leaves the field as it was, here at its initial 3.
    EXPECT_EQ(p->count, 3);
}

TEST_F(TypeRegistryTest, MethodsAreCalledByNameWithCheckedArguments) {
    SceneObject* o = SceneObject::Create("hero");
    auto* g = o->AddComponent<Greeter>();
    const TypeInfo& type = Greeter::StaticType();
    const MethodInfo* greet = type.FindMethod("Greet");
    ASSERT_NE(greet, nullptr);
    EXPECT_EQ(greet->params, (std::vector<ValueKind>{ValueKind::String, ValueKind::Int}));
    greet->call(*g, {Value("ann"), Value(int64_t{3})});
    EXPECT_EQ(g->last, "annx3");
    // Too few arguments are refused, and so is the right number with a wrong kind, as the integer
    // in the text's place below shows.
    EXPECT_THROW(greet->call(*g, {Value("ann")}), std::invalid_argument);
    EXPECT_THROW(greet->call(*g, {Value(1), Value(2)}), std::invalid_argument);

    // The overload by lambda is a second entry of the same name.
    const MethodInfo* byObject = nullptr;
    // FindMethod gives one entry for a name, so an overload is picked by walking the type's own
    // methods and comparing the parameter count.
    for (const MethodInfo& m : type.ownMethods())
        if (m.name == "Greet" && m.params.size() == 1) byObject = &m;
    ASSERT_NE(byObject, nullptr);
    byObject->call(*g, {Value(o)});
    EXPECT_EQ(g->last, "hero");

    const MethodInfo* ref = type.FindMethod("GreetObject");
    EXPECT_EQ(ref->params, (std::vector<ValueKind>{ValueKind::Object}));
    // A reference cannot be null, so the check has to happen before the method runs. The parameter
    // kind alone does not show this, since it is Object either way.
    EXPECT_THROW(ref->call(*g, {Value()}), std::invalid_argument) << "an object taken by reference must be given";
    EXPECT_THROW(ref->call(*g, {Value(g)}), std::invalid_argument) << "a component is not a scene object";
    EXPECT_EQ(type.FindMethod("Twice")->call(*g, {Value(21)}).AsInt(), 42);
    EXPECT_EQ(type.FindMethod("Nope"), nullptr);
}

TEST_F(TypeRegistryTest, ASecondTypeUnderATakenNameIsRefused) {
    // Asking for Panel first makes it the holder of the name, whichever tests ran before. The
    // clash then surfaces as an exception from OtherPanel::StaticType().
    const TypeInfo& panel = Panel::StaticType();
    EXPECT_THROW((void)OtherPanel::StaticType(), std::logic_error);
    EXPECT_EQ(TypeRegistry::Instance().Find("TestPanel"), &panel) << "the first registration stays";
    TypeRegistry::Instance().Register(&panel);  // the same type again is no conflict
    EXPECT_EQ(TypeRegistry::Instance().Find("TestPanel"), &panel);
}
