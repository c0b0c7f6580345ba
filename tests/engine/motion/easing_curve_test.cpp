/*
 * Checks two ways to shape a value over time: named easing functions, and curves built from keys
 * with tangents. Their tests call Evaluate directly and need no engine. The last test does,
 * because it makes objects from templates whose component has a curve field, and follows that
 * field from JSON into the component and back out. Bad input is tested next to good input
 * throughout.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/content/template.h"
#include "engine/media/animation_curve.h"
#include "engine/media/easing.h"
#include "tests/support/engine_fixture.h"

using namespace engine;

namespace {

// A component with a curve field, as reels carry their start curve.
class CurveHolder : public Component {
    ENGINE_TYPE(CurveHolder, Component)
public:
    // Templates find this field by the string it is registered under, so a new name has to be
    // changed there and in the JSON too.
    AnimationCurve Startcurve;
};

}  // namespace

// Registration is what makes the field reachable by name, both for a template that sets it and for
// FindField below.
ENGINE_DEFINE_TYPE(CurveHolder, "CurveHolder", [](TypeBuilder<CurveHolder>& t) {
    t.Field("Startcurve", &CurveHolder::Startcurve);
})

TEST(EasingTest, EveryEaseRunsFromZeroToOneWithItsOwnShape) {
    // Values worked out by hand from each curve's formula.
    struct Case {
        // InQuad at 0.5 is 0.5 squared, 0.25, and OutQuad mirrors it to 0.75. The InOut eases get
        // a time in each half, since each half has its own formula; OutBounce gets two times for
        // the same reason. OutBack and OutElastic overshoot, so results above 1 are right for
        // them.
        Ease ease;
        float t;
        float expected;
    } cases[] = {
        {Ease::Linear, 0.3f, 0.3f},        {Ease::InQuad, 0.5f, 0.25f},       {Ease::OutQuad, 0.5f, 0.75f},
        {Ease::InOutQuad, 0.25f, 0.125f},  {Ease::InOutQuad, 0.75f, 0.875f},  {Ease::InCubic, 0.5f, 0.125f},
        {Ease::OutCubic, 0.5f, 0.875f},    {Ease::InOutCubic, 0.25f, 0.0625f}, {Ease::InOutCubic, 0.75f, 0.9375f},
        {Ease::OutBack, 0.5f, 1.0876975f}, {Ease::OutElastic, 0.5f, 1.015625f}, {Ease::OutBounce, 0.5f, 0.765625f},
        {Ease::OutBounce, 0.2f, 0.3025f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(EaseName(c.ease)) + " at " + std::to_string(c.t));
        EXPECT_NEAR(Evaluate(c.ease, c.t), c.expected, 1e-5f);
        // The ends are compared exactly, without the tolerance used in between, so that an eased
        // value starts and lands precisely on its targets.
        EXPECT_EQ(Evaluate(c.ease, 0), 0.0f);
        EXPECT_EQ(Evaluate(c.ease, 1), 1.0f);
        // Outside 0..1 (and NaN) the progress is held at the ends.
        EXPECT_EQ(Evaluate(c.ease, -0.5f), 0.0f);
        EXPECT_EQ(Evaluate(c.ease, 1.5f), 1.0f);
        // NaN fails every ordinary comparison, so a simple range check could let it through; it
        // has to count as the start.
        EXPECT_EQ(Evaluate(c.ease, std::numeric_limits<float>::quiet_NaN()), 0.0f);
        Ease back;
        // The test stops here on failure, because back would not have been set.
        ASSERT_TRUE(EaseFromName(EaseName(c.ease), back));
        EXPECT_EQ(back, c.ease);
    }
    Ease unused;
    EXPECT_FALSE(EaseFromName("OutWobble", unused));
}

TEST(AnimationCurveTest, HermiteSegmentsWithClampedEnds) {
    // Flat tangents: each segment is a smoothstep between its keys.
    AnimationCurve smooth({{0, 0, 0, 0}, {1, 1, 0, 0}, {3, 0, 0, 0}});
    // Unit tangents on a unit rise: a straight line.
    AnimationCurve line({{0, 0, 1, 1}, {1, 1, 1, 1}});
    struct Case {
        // A pointer lets one table cover both curves.
        const AnimationCurve* curve;
        float t;
        // Smoothstep is 3t² - 2t³, so 0.25 gives 0.1875 - 0.03125 = 0.15625. Time 2 is halfway
        // through the segment from 1 to 3, which falls from 1 to 0. Past its last key the line
        // stays at 1 and doesn't climb on along its tangent.
        float expected;
    } cases[] = {
        {&smooth, 0.5f, 0.5f},  {&smooth, 0.25f, 0.15625f}, {&smooth, 1.0f, 1.0f}, {&smooth, 2.0f, 0.5f},
        {&smooth, -4.0f, 0.0f}, {&smooth, 10.0f, 0.0f},     {&line, 0.3f, 0.3f},   {&line, 0.9f, 0.9f},
        {&line, 2.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_NEAR(c.curve->Evaluate(c.t), c.expected, 1e-5f);
    }
    // A curve without keys gives 0 at whatever time is asked.
    EXPECT_EQ(AnimationCurve().Evaluate(0.5f), 0.0f);
    EXPECT_EQ(AnimationCurve().length(), 0);
}

TEST(AnimationCurveTest, KeysStayInTimeOrderAndNonFiniteKeysAreRefused) {
    AnimationCurve c;
    // AddKey returns the index where the key ended up. The key at time 1 goes in front of the one
    // at 2, and the key at 1.5 goes between them.
    EXPECT_EQ(c.AddKey(2, 20), 0);
    EXPECT_EQ(c.AddKey(1, 10), 0);
    EXPECT_EQ(c.AddKey(1.5f, 15), 1);
    EXPECT_EQ(c.AddKey(1, 11), 0);  // same time: replaced
    ASSERT_EQ(c.length(), 3);
    EXPECT_EQ(c.keys()[0].value, 11);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Each key has one non-finite member, taking time, value, in tangent and out tangent in turn.
    // The result is -1 and the curve keeps its three keys.
    for (Keyframe bad : {Keyframe{nan, 1, 0, 0}, Keyframe{1, nan, 0, 0}, Keyframe{1, 1, nan, 0}, Keyframe{1, 1, 0, inf}}) {
        EXPECT_EQ(c.AddKey(bad), -1);
        EXPECT_EQ(c.length(), 3);
    }
    // A constructor has no index to return, so one bad key makes it throw.
    EXPECT_THROW(AnimationCurve({{0, 0, 0, 0}, {1, nan, 0, 0}}), std::invalid_argument);
    // A NaN time reads the first key rather than a garbage segment.
    EXPECT_EQ(c.Evaluate(nan), 11);
    c.RemoveKey(0);
    // An index past the end removes nothing, so only the call before it counts: three keys become
    // two.
    c.RemoveKey(7);
    EXPECT_EQ(c.length(), 2);
}

class CurveTemplateTest : public testsupport::EngineFixture {
protected:
    // The type has to be registered before a template names it.
    CurveTemplateTest() { (void)CurveHolder::StaticType(); }
};

TEST_F(CurveTemplateTest, ATemplateGivesACurveFieldItsKeysInEitherForm) {
    // A key may be a pair of time and value, an object with named members, or a list of four that
    // adds both tangents. One curve can mix these forms.
    auto tpl = Template::Parse(R"({"name": "Reel", "components": [{"type": "CurveHolder", "fields": {
        "Startcurve": [[0, 0], {"time": 1, "value": 2, "inTangent": 0.5, "outTangent": 0.25}, [2, 2, 0, 0]]}}]})",
                               "reel", [](const std::string&, const TypeInfo*) { return nullptr; });
    SceneObject* reel = tpl->Instantiate();
    auto* holder = reel->GetComponent<CurveHolder>();
    ASSERT_NE(holder, nullptr);
    ASSERT_EQ(holder->Startcurve.length(), 3);
    EXPECT_EQ(holder->Startcurve.keys()[1], (Keyframe{1, 2, 0.5f, 0.25f}));
    EXPECT_EQ(holder->Startcurve.Evaluate(5), 2);

    // The field reads back in the list form it was given in.
    const FieldInfo* f = CurveHolder::StaticType().FindField("Startcurve");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(ValueTraits<AnimationCurve>::From(f->get(*holder)), holder->Startcurve);

    // These are a list without a value, an object without a value, and a bare number where a key
    // belongs.
    for (const char* bad : {R"([[0]])", R"([{"time": 1}])", R"([7])"}) {
        SCOPED_TRACE(bad);
        std::string text = std::string(R"({"name": "R", "components": [{"type": "CurveHolder", "fields": {"Startcurve": )") +
                           bad + "}}]}";
        // Refused whole: no object is made with a half-read curve.
        size_t before = engine->ObjectCount();
        // Parsing and instantiating are both inside, so the test doesn't depend on which of them
        // refuses the curve.
        EXPECT_THROW(
            {
                auto t = Template::Parse(text, "bad", [](const std::string&, const TypeInfo*) { return nullptr; });
                t->Instantiate();
            },
            std::exception);
        // Objects can wait for an update before they are freed, so the count is taken after a
        // frame.
        Step(1);
        EXPECT_EQ(engine->ObjectCount(), before);
    }
}
