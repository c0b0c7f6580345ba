/*
 * Exercises UI events through both kinds of listener: callbacks added at run time, and template
 * listeners described as data by a target, a method name and an optional argument. Counter is the
 * target whose registered members those descriptions name, and the Listener helpers build the
 * descriptions. The tests follow a description from TemplateFromValue to Invoke, covering which
 * value reaches the method, what is refused at once and what is only logged. The last test reaches
 * the same events through a control's type information, as scripts and templates do.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/ui/button.h"
#include "engine/ui/slider.h"
#include "engine/ui/text.h"
#include "engine/ui/ui_event.h"
#include "tests/support/ui_fixture.h"

using namespace engine;
using namespace engine::ui;

namespace {

// A template listener target: methods with and without an argument, and a field.
class Counter : public Component {
    ENGINE_TYPE(Counter, Component)
public:
    int hits = 0;
    float last = 0;
    std::string label;
    void Hit() { ++hits; }
    void Take(float v) { last = v; }
};

// Listeners find their method or field by these names, so hits and last, which are not registered,
// can only be read directly by the tests.
ENGINE_DEFINE_TYPE(Counter, "TestCounter", [](TypeBuilder<Counter>& t) {
    t.Field("label", &Counter::label);
    t.Method("Hit", &Counter::Hit);
    t.Method("Take", &Counter::Take);
})

class UiEventTest : public testsupport::UiFixture {};

// Without an "argument" key the method receives the event's own value, if it takes one.
Value Listener(Object* target, const char* method) { return Value(Value::Map{{"target", Value(target)}, {"method", Value(method)}}); }
// With the key present, the fixed argument is used in place of the event's value.
Value Listener(Object* target, const char* method, Value argument) {
    return Value(Value::Map{{"target", Value(target)}, {"method", Value(method)}, {"argument", std::move(argument)}});
}

}  // namespace

TEST_F(UiEventTest, RemoveAllTakesTheRunTimeListenersAndLeavesTheTemplateOnes) {
    auto* counter = SceneObject::Create("c")->AddComponent<Counter>();
    UiEvent<> e;
    e.TemplateFromValue(Value(Value::List{Listener(counter, "Hit")}));
    std::vector<std::string> order;
    e.AddListener([&] { order.push_back("a"); });
    int b = e.AddListener([&] { order.push_back("b"); });
    e.Invoke();
    EXPECT_EQ(counter->hits, 1);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));

    EXPECT_TRUE(e.RemoveListener(b));
    EXPECT_FALSE(e.RemoveListener(b));
    e.RemoveAllListeners();
    EXPECT_EQ(e.listenerCount(), 0);
    EXPECT_EQ(e.GetPersistentEventCount(), 1);
    // Only the template listener is left, so hits rises to 2 while order keeps its two entries
    // from the first Invoke.
    e.Invoke();
    EXPECT_EQ(counter->hits, 2);
    EXPECT_EQ(order.size(), 2u);
}

TEST_F(UiEventTest, TemplateListenersTakeTheEventsValueOrTheirOwnAndMaySetAField) {
    auto* counter = SceneObject::Create("c")->AddComponent<Counter>();
    UiEvent<float> e;
    e.TemplateFromValue(Value(Value::List{
        Listener(counter, "Take"),                   // the event's value
        Listener(counter, "Hit"),                    // takes none
        Listener(counter, "label", Value("fixed")),  // a field with a fixed value
    }));
    e.Invoke(0.25f);
    EXPECT_FLOAT_EQ(counter->last, 0.25f);
    EXPECT_EQ(counter->hits, 1);
    EXPECT_EQ(counter->label, "fixed");

    SceneObject* panel = SceneObject::Create("panel");
    // Take is given 2.5 here, so the 0.75 passed to Invoke must not reach it.
    e.TemplateFromValue(Value(Value::List{Listener(counter, "Take", Value(2.5f)), Listener(panel, "SetActive", Value(false))}));
    e.Invoke(0.75f);
    EXPECT_FLOAT_EQ(counter->last, 2.5f);
    EXPECT_FALSE(panel->activeSelf()) << "a scene object is a target too";

    // A listener whose target was destroyed is skipped; one that names nothing is reported.
    e.TemplateFromValue(Value(Value::List{Listener(counter, "Nope"), Listener(counter, "Take", Value("text"))}));
    // Both descriptions are well formed, so they are accepted and their faults go to the log
    // without an exception. The first failure does not keep the second from being reported.
    e.Invoke(1);
    EXPECT_TRUE(log->Contains("has no method or settable field 'Nope'"));
    EXPECT_TRUE(log->Contains("the arguments do not fit"));
    Destroy(counter->sceneObject());
    Step();
    // Clearing after the Step means that a message found below can only come from the last Invoke.
    log->Clear();
    e.Invoke(1);
    EXPECT_TRUE(log->messages().empty());
}

TEST_F(UiEventTest, AMalformedTemplateIsRefusedAndChangesNothing) {
    auto* counter = SceneObject::Create("c")->AddComponent<Counter>();
    UiEvent<> e;
    e.TemplateFromValue(Value(Value::List{Listener(counter, "Hit")}));
    // In order: not a list, an entry that is not a map, a map without a method, and a target that
    // is not an object.
    const Value bad[] = {
        Value(3),
        Value(Value::List{Value("Hit")}),
        Value(Value::List{Value(Value::Map{{"target", Value(counter)}})}),
        Value(Value::List{Value(Value::Map{{"target", Value(5)}, {"method", Value("Hit")}})}),
    };
    for (const Value& v : bad) EXPECT_THROW(e.TemplateFromValue(v), std::invalid_argument);
    EXPECT_EQ(e.GetPersistentEventCount(), 1);
    EXPECT_EQ(e.TemplateToValue().AsList().size(), 1u);
}

TEST_F(UiEventTest, AnExceptionFromAListenerLeavesInvokeAtOnce) {
    UiEvent<int32_t> e;
    int after = 0;
    // Listeners run in the order they were added, so this one throws before the next gets its
    // turn.
    e.AddListener([](int32_t) { throw std::runtime_error("listener broke"); });
    e.AddListener([&](int32_t) { ++after; });
    EXPECT_THROW(e.Invoke(1), std::runtime_error);
    EXPECT_EQ(after, 0);
}

TEST_F(UiEventTest, ControlsExposeTheirEventsToScriptsAndTheirListenersToTemplates) {
    UiRect* r = MakeRect("ok", {100, 100, 100, 100});
    auto* button = r->sceneObject()->AddComponent<Button>();
    auto* counter = SceneObject::Create("c")->AddComponent<Counter>();
    const TypeInfo& type = Button::StaticType();

    // The button offers one event as two fields: m_OnClick is serialized and carries the template
    // listeners as data, while onClick is not serialized and hands out the live event.
    const FieldInfo* stored = type.FindField("m_OnClick");
    ASSERT_NE(stored, nullptr);
    EXPECT_TRUE(stored->serialized);
    stored->set(*button, Value(Value::List{Listener(counter, "Hit")}));

    const FieldInfo* script = type.FindField("onClick");
    ASSERT_NE(script, nullptr);
    EXPECT_FALSE(script->serialized);
    auto* event = dynamic_cast<UiEventBase*>(script->get(*button).AsObject());
    // The field must yield the button's own event and not a copy, or listeners added through it
    // would never hear a click.
    ASSERT_EQ(event, &button->onClick);
    std::vector<Value::List> seen;
    event->AddValueListener([&](const Value::List& args) { seen.push_back(args); });
    pointer->Click({150, 150});
    EXPECT_EQ(counter->hits, 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].empty());
    EXPECT_TRUE(event->argumentKinds().empty());
    event->InvokeValues({});
    EXPECT_EQ(counter->hits, 2);
    // The number of values has to match the event's arguments, and this event has none.
    EXPECT_THROW(event->InvokeValues({Value(1)}), std::invalid_argument);

    // A one-argument event passes its value as a Value.
    auto* slider = MakeRect("s", {300, 100, 200, 20})->sceneObject()->AddComponent<Slider>();
    UiEventBase& changed = slider->onValueChanged;
    EXPECT_EQ(changed.argumentKinds(), (std::vector<ValueKind>{ValueKind::Float}));
    // Starts at a value the event never sends, so a listener that was not called shows up.
    float got = -1;
    changed.AddValueListener([&](const Value::List& args) { got = args.at(0).AsFloat(); });
    changed.InvokeValues({Value(0.5)});
    EXPECT_FLOAT_EQ(got, 0.5f);

    // The events go with their control.
    Handle<Object> held(event);
    // After this only the handle is examined, because event points into the button being
    // destroyed.
    Destroy(button->sceneObject());
    Step();
    EXPECT_FALSE(held);
}
