// Transform setters, activity and layout helpers on a small scene, called from Lua.
#include <gtest/gtest.h>

#include <string>

#include "engine/ui/content_size_fitter.h"
#include "engine/ui/layout_group.h"
#include "engine/ui/text.h"
#include "scriptutil/util.h"
#include "tests/scriptutil/lua_world.h"
#include "tests/support/ui_fixture.h"

using engine::Quaternion;
using engine::Vector3;
using scriptutil::Util;

namespace {

// Compared per component with a tolerance, since the values pass through float rotations and
// scales and need not come out exact.
void ExpectNear(Vector3 actual, Vector3 expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-4f);
    EXPECT_NEAR(actual.y, expected.y, 1e-4f);
    EXPECT_NEAR(actual.z, expected.z, 1e-4f);
}

class UtilLayoutTest : public testsupport::UiFixture {
protected:
    // With this parent, a local point (x, y, z) of the child lies at (10 - 2y, 2x, 2z) in the
    // world, which is where the expected numbers of the position test come from.
    UtilLayoutTest() {
        // A parent moved, scaled and turned a quarter about z, so world and local values differ.
        parent = engine::SceneObject::Create("Parent")->transform();
        parent->SetPosition({10, 0, 0});
        parent->SetLocalScale({2, 2, 2});
        parent->SetLocalEulerAngles({0, 0, 90});
        child = engine::SceneObject::Create("Child", parent)->transform();
        lua.env->SetGlobal("parent", parent);
        lua.env->SetGlobal("child", child);
    }

    scriptutiltest::LuaWorld lua;
    engine::Transform* parent = nullptr;
    engine::Transform* child = nullptr;
};

TEST_F(UtilLayoutTest, PositionAndScaleSetters) {
    lua.Run("Util.SetPosition(child, 10, 4, 6)");
    ExpectNear(child->position(), {10, 4, 6});
    // The setter takes world coordinates: 10 - 2y = 10, 2x = 4 and 2z = 6 give the local (2, 0,
    // 3).
    ExpectNear(child->localPosition(), {2, 0, 3});
    lua.Run("Util.SetlocalPosition(child, 1, 2, 3)");
    ExpectNear(child->localPosition(), {1, 2, 3});
    // The other way round: 10 - 2 * 2 = 6, 2 * 1 = 2 and 2 * 3 = 6.
    ExpectNear(child->position(), {6, 2, 6});
    lua.Run("Util.SetlocalScale(child, 0.5, 3, -1)");
    ExpectNear(child->localScale(), {0.5f, 3, -1});
    // The parent's factor of 2 goes on top of the local scale, and the negative sign survives.
    ExpectNear(child->lossyScale(), {1, 6, -2});
}

// Rotations are compared by where they take a vector, because a quaternion and its negative
// describe the same turn and could differ in their components. The vector must not lie on the
// turning axis, or it would not move: right serves for the turns about z, up for those about x.
TEST_F(UtilLayoutTest, RotationSetters) {
    const Vector3 right{1, 0, 0}, up{0, 1, 0};
    lua.Run("Util.Setrotation(child, 0, 0, 30)");
    ExpectNear(child->rotation() * right, Quaternion::Euler({0, 0, 30}) * right);
    // The parent already turns by 90, so a world angle of 30 needs 30 - 90 = -60 locally. Set
    // locally, as below, 30 becomes 90 + 30 = 120 in the world.
    ExpectNear(child->localRotation() * right, Quaternion::Euler({0, 0, -60}) * right);
    lua.Run("Util.SetlocalRotation(child, 0, 0, 30)");
    ExpectNear(child->localRotation() * right, Quaternion::Euler({0, 0, 30}) * right);
    ExpectNear(child->rotation() * right, Quaternion::Euler({0, 0, 120}) * right);

    // A turn about x: about the child's own x (turned by the parent) or about the world's.
    const Quaternion quarterX = Quaternion::Euler({90, 0, 0});
    // Self puts the quarter turn to the right of the present rotation, World to the left. Up then
    // ends along z in the first case and at (-1, 0, 0) in the other. The row that names no space
    // expects the Self result, so Self is the default.
    const struct {
        const char* call;
        Vector3 up;
    } cases[] = {
        {"Util.SetRotate(child, 90, 0, 0, Space.Self)", (parent->rotation() * quarterX) * up},
        {"Util.SetRotate(child, 90, 0, 0)", (parent->rotation() * quarterX) * up},
        {"Util.SetRotate(child, 90, 0, 0, Space.World)", (quarterX * parent->rotation()) * up},
    };
    ASSERT_GT((cases[0].up - cases[2].up).Magnitude(), 0.5f) << "the two spaces must differ here";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        // SetRotate adds to the present rotation, so each case starts again from the parent's
        // rotation alone. Without this the turns would pile up from case to case.
        child->SetLocalRotation(Quaternion());
        lua.Run(c.call);
        ExpectNear(child->rotation() * up, c.up);
    }
    EXPECT_NE(lua.ErrorOf("Util.SetRotate(child, 90, 0, 0, 7)").find("Space.Self or Space.World"), std::string::npos);
    // This also fails if both names are missing, since nil equals nil.
    EXPECT_EQ(lua.Eval("Space.Self ~= Space.World"), "true");
}

TEST_F(UtilLayoutTest, RectangleSetters) {
    engine::ui::UiRect* rect = MakeRect("Panel", {0, 0, 100, 50});
    lua.env->SetGlobal("rect", rect);
    lua.Run("Util.SetsizeDelta(rect, 320, 48); Util.SetanchoredPosition(rect, -5, 7.5)");
    EXPECT_EQ(rect->sizeDelta(), (engine::Vector2{320, 48}));
    EXPECT_EQ(rect->anchoredPosition(), (engine::Vector2{-5, 7.5f}));
    // Here true picks the vertical axis: the height becomes 64 and the width stays at the 320 set
    // above.
    Util::SetSizeWithCurrentAnchors(*rect, 64, true);
    EXPECT_FLOAT_EQ(rect->rect().height, 64);
    EXPECT_FLOAT_EQ(rect->rect().width, 320);
    EXPECT_NE(lua.ErrorOf("Util.SetsizeDelta(child, 1, 2)"), "no error") << "a plain transform is no UI rectangle";
}

// The Lua global child still refers to the destroyed object here. The calls mix nil with that
// stale reference, and both have to end in a Lua error before a setter touches the object.
TEST_F(UtilLayoutTest, SettersRefuseNilAndDestroyedObjects) {
    engine::Destroy(child->sceneObject());
    Step();
    for (const char* call : {"Util.SetPosition(nil, 1, 2, 3)", "Util.SetlocalScale(child, 1, 2, 3)",
                             "Util.ShowHideObjchild(nil, true)", "Util.SetsizeDelta(nil, 1, 2)",
                             "Util.RefreshContentSizeFitter(nil)", "Util.SetRotate(child, 1, 2, 3)"}) {
        SCOPED_TRACE(call);
        EXPECT_NE(lua.ErrorOf(call), "no error");
    }
    EXPECT_NE(lua.ErrorOf("Util.SetPosition(child, 1, 2, 3)").find("destroyed"), std::string::npos);
}

// A starts switched on and B off, so the call with true must change B and the call with false must
// change both. G has its own flag off from the start; a walk through the whole subtree would
// switch it on.
TEST_F(UtilLayoutTest, ShowHideObjchildSetsDirectChildrenOnly) {
    engine::Transform* list = engine::SceneObject::Create("List")->transform();
    engine::SceneObject* a = engine::SceneObject::Create("A", list);
    engine::SceneObject* b = engine::SceneObject::Create("B", list);
    engine::SceneObject* grandchild = engine::SceneObject::Create("G", b->transform());
    b->SetActive(false);
    grandchild->SetActive(false);
    lua.env->SetGlobal("list", list);

    lua.Run("Util.ShowHideObjchild(list, true)");
    EXPECT_TRUE(a->activeSelf());
    EXPECT_TRUE(b->activeSelf());
    EXPECT_FALSE(grandchild->activeSelf()) << "grandchildren keep their own flag";
    lua.Run("Util.ShowHideObjchild(list, false)");
    EXPECT_FALSE(a->activeSelf());
    EXPECT_FALSE(b->activeSelf());
    // The transform passed in is only the container and keeps its own flag.
    EXPECT_TRUE(list->sceneObject()->activeSelf());
}

// Unlike the setters above, this helper accepts nil and a destroyed object without an error. The
// live object is switched off and then on again, so both calls have a visible effect.
TEST_F(UtilLayoutTest, SafeSetGameObjectActiveIsSilent) {
    engine::SceneObject* shown = engine::SceneObject::Create("Shown");
    engine::SceneObject* gone = engine::SceneObject::Create("Gone");
    lua.env->SetGlobal("shown", shown);
    lua.env->SetGlobal("gone", gone);
    engine::Destroy(gone);
    Step();
    EXPECT_EQ(lua.ErrorOf("Util.SafeSetGameObjectActive(nil, true)"), "no error");
    EXPECT_EQ(lua.ErrorOf("Util.SafeSetGameObjectActive(gone, false)"), "no error");
    lua.Run("Util.SafeSetGameObjectActive(shown, false)");
    EXPECT_FALSE(shown->activeSelf());
    lua.Run("Util.SafeSetGameObjectActive(shown, true)");
    EXPECT_TRUE(shown->activeSelf());
}

// Builds on the fixture above for its Lua world and for child, which serves as an object without a
// fitter.
class UtilFitterTest : public UtilLayoutTest {
protected:
    UtilFitterTest() {
        // A row that fits its width to its labels, each label fitting itself to its text.
        row = MakeRect("Row", {0, 0, 10, 10}, nullptr, false);
        // The group leaves its children's widths alone and spreads no spare room among them, so
        // the row's preferred width is the sum of the widths its labels have at that moment. This
        // makes the result depend on the labels being sized first.
        auto* group = row->sceneObject()->AddComponent<engine::ui::HorizontalLayoutGroup>();
        group->SetChildControlWidth(false);
        group->SetChildForceExpandWidth(false);
        row->sceneObject()->AddComponent<engine::ui::ContentSizeFitter>()->SetHorizontalFit(kPreferred);
        first = Label("First", "12345");
        second = Label("Second", "12");
        lua.env->SetGlobal("row", row->sceneObject());
        lua.env->SetGlobal("first", first->sceneObject());
        // Lets one frame lay everything out, so the labels are already fitted to their first texts
        // when a test changes them.
        Step();
    }

    // Fits both axes, so a test can apply one of them and see that the other was left alone.
    engine::ui::UiRect* Label(const char* name, const char* text) {
        engine::ui::UiRect* r = MakeRect(name, {0, 0, 10, 10}, row, false);
        r->sceneObject()->AddComponent<engine::ui::RichText>()->SetText(text);
        auto* fitter = r->sceneObject()->AddComponent<engine::ui::ContentSizeFitter>();
        fitter->SetHorizontalFit(kPreferred);
        fitter->SetVerticalFit(kPreferred);
        return r;
    }
    static void SetText(engine::ui::UiRect* r, const char* text) {
        r->sceneObject()->GetComponent<engine::ui::RichText>()->SetText(text);
    }
    // Axis 0 is the width and axis 1 the height.
    static float Preferred(engine::ui::UiRect* r, int axis) { return engine::ui::GetPreferredSize(*r, axis); }

    static constexpr auto kPreferred = engine::ui::ContentSizeFitter::FitMode::PreferredSize;
    engine::ui::UiRect* row = nullptr;
    engine::ui::UiRect* first = nullptr;
    engine::ui::UiRect* second = nullptr;
};

// The labels have to come first and the row last. The row adds up its labels' widths, so if it
// were rebuilt before them it would keep a width that belongs to the old texts of five and two
// characters.
TEST_F(UtilFitterTest, RefreshRebuildsEveryFitterThenTheObject) {
    // A frame lays the row out from its labels' sizes before the labels fit themselves.
    const float before = row->rect().width;
    SetText(first, "1234567890");
    SetText(second, "1,234,567");
    // Without a frame in between, the sizes follow the new texts at once.
    lua.Run("Util.RefreshContentSizeFitter(row)");
    EXPECT_FLOAT_EQ(first->rect().width, Preferred(first, 0));
    EXPECT_FLOAT_EQ(second->rect().width, Preferred(second, 0));
    // Rules out that the equalities above hold only because the widths are 0.
    EXPECT_GT(first->rect().width, 0);
    EXPECT_FLOAT_EQ(row->rect().width, first->rect().width + second->rect().width)
        << "the row is rebuilt after its labels";
    EXPECT_GT(row->rect().width, before);
}

// The flag chooses the axis: true fits the height, false the width.
TEST_F(UtilFitterTest, SetContentSizeFitterAppliesOneAxis) {
    SetText(first, "12345\n12345");
    // Read after the text change but before the call. The new text alone does not resize the
    // rectangle, so these are still the sizes fitted to the old one, and the later comparisons
    // show what the call itself changed.
    const float width = first->rect().width, height = first->rect().height;
    lua.Run("Util.SetContentSizeFitter(first, true)");
    EXPECT_FLOAT_EQ(first->rect().height, Preferred(first, 1));
    EXPECT_NE(first->rect().height, height);
    EXPECT_FLOAT_EQ(first->rect().width, width);
    SetText(first, "1234567890");
    lua.Run("Util.SetContentSizeFitter(first, false)");
    EXPECT_FLOAT_EQ(first->rect().width, Preferred(first, 0));
    EXPECT_NE(first->rect().width, width);
    // No object, or no fitter on it: nothing.
    EXPECT_EQ(lua.ErrorOf("Util.SetContentSizeFitter(nil, true)"), "no error");
    lua.env->SetGlobal("plain", child->sceneObject());
    EXPECT_EQ(lua.ErrorOf("Util.SetContentSizeFitter(plain, false)"), "no error");
}

// The rows follow x - ceil(size / 2) and y - floor(size / 2): size 5 at (10, 20) gives 10 - 3 = 7
// and 20 - 2 = 18. An odd size thus reaches one unit further on the low side of x. Negative sizes
// keep the rule, and the halves do not round towards zero: for -3, x is 0 + 1 and y is 0 + 2.
TEST(UtilCalcRectTest, CellsCentredOnTheirPoint) {
    const struct {
        int x, y, size;
        engine::Rect expected;
    } cases[] = {
        {0, 0, 3, {-2, -1, 3, 3}},  {0, 0, 2, {-1, -1, 2, 2}},  {10, 20, 5, {7, 18, 5, 5}},
        {0, 0, 1, {-1, 0, 1, 1}},   {0, 0, 0, {0, 0, 0, 0}},    {-7, 3, 4, {-9, 1, 4, 4}},
        {0, 0, -3, {1, 2, -3, -3}}, {0, 0, -2, {1, 1, -2, -2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + "," + std::to_string(c.size));
        EXPECT_EQ(Util::GetCalcRect(c.x, c.y, c.size), c.expected);
    }
}

TEST(UtilCalcRectTest, LuaGetsBothForms) {
    scriptutiltest::LuaWorld lua;
    lua.Run("a = Util.GetCalcRect(10, 20, 5); b = Util.GetCalcRect(Native.Vector2(10, 20), 5)");
    // The fields are floats, so Lua prints the whole numbers with .0.
    EXPECT_EQ(lua.Eval("a.x .. ',' .. a.y .. ',' .. a.width .. ',' .. a.height"), "7.0,18.0,5.0,5.0");
    // The two rectangles come from separate calls, so this asks for equality by value.
    EXPECT_EQ(lua.Eval("a == b"), "true");
    // A fractional centre is refused in both forms and not cut to a whole number.
    EXPECT_NE(lua.ErrorOf("Util.GetCalcRect(Native.Vector2(0.5, 0), 3)"), "no error");
    EXPECT_NE(lua.ErrorOf("Util.GetCalcRect(0.5, 0, 3)"), "no error");
}

}  // namespace
