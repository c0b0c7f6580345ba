// Methods of the engine type registry called from Lua, and the scene surface every script uses.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/scene_object.h"
#include "script/bind.h"
#include "tests/script/lua_fixture.h"

namespace {

using engine::SceneObject;
using engine::Transform;
using engine::Vector3;

// Registered methods of every shape a registration takes: member functions, lambdas under the same name
// (by count and by Lua type), engine objects by pointer and by reference, results.
class Lamp : public engine::Component {
    ENGINE_TYPE(Lamp, engine::Component)
public:
    // Set, Point, Follow and the Tag lambdas leave here what they received, so a test can tell
    // which overload ran and with which values. It stays empty until one of them runs.
    std::string last;
    void Set(int32_t level, const std::string& label) { last = label + "=" + std::to_string(level); }
    // A pointer parameter accepts nil from Lua and arrives as null, so both cases are recorded.
    // Follow takes a reference instead, and there nil is an error.
    void Point(Transform* at) { last = at ? "at " + at->sceneObject()->name() : "at none"; }
    void Follow(SceneObject& o) { last = "follow " + o.name(); }
    Transform* Home() const { return transform(); }
    // Takes and returns 64 bits, so a value such as 1 << 40 has to pass both ways without being
    // narrowed.
    int64_t Wide(int64_t v) const { return v * 2; }
};

// The two Set entries differ in argument count, the two Tag entries in argument type alone, so
// both ways of choosing an overload are covered.
ENGINE_DEFINE_TYPE(Lamp, "Lamp", [](engine::TypeBuilder<Lamp>& t) {
    t.Method("Set", &Lamp::Set);
    // Forwards to the member with a fixed label, so Set(4) from Lua records "level=4".
    t.Method("Set", [](Lamp& l, int32_t level) { l.Set(level, "level"); });
    t.Method("Tag", [](Lamp& l, int32_t n) { l.last = "number " + std::to_string(n); });
    t.Method("Tag", [](Lamp& l, const std::string& s) { l.last = "text " + s; });
    t.Method("Point", &Lamp::Point);
    t.Method("Follow", &Lamp::Follow);
    t.Method("Home", &Lamp::Home);
    t.Method("Wide", &Lamp::Wide);
})

// A derived type: its own overload of a base method's name joins the base's, and base methods stay reachable.
class FlashLamp : public Lamp {
    ENGINE_TYPE(FlashLamp, Lamp)
};

ENGINE_DEFINE_TYPE(FlashLamp, "FlashLamp", [](engine::TypeBuilder<FlashLamp>& t) {
    // Takes three arguments where the base overloads take one or two, so the count alone selects
    // it. With on false the level is replaced by zero: (false, 9, 'f') records "f=0".
    t.Method("Set", [](FlashLamp& l, bool on, int32_t level, const std::string& label) {
        l.Set(on ? level : 0, label);
    });
})

class EngineMethodsTest : public scripttest::LuaFixture {
protected:
    // Lua sees two separate objects: obj with lamp and transform t, and other with flash and
    // transform ot. Neither is given a parent, so each starts as a root.
    EngineMethodsTest() {
        object = SceneObject::Create("lamp");
        lamp = object->AddComponent<Lamp>();
        other = SceneObject::Create("other");
        flash = other->AddComponent<FlashLamp>();
        env.SetGlobal("lamp", lamp);
        env.SetGlobal("flash", flash);
        env.SetGlobal("obj", object);
        env.SetGlobal("other", other);
        env.SetGlobal("t", object->transform());
        env.SetGlobal("ot", other->transform());
    }
    // Plain pointers that the fixture never deletes. After a test destroys an object it must not
    // read through them again; the destroy test goes on with lamp, which sits on the object that
    // survives.
    SceneObject* object;
    SceneObject* other;
    Lamp* lamp;
    FlashLamp* flash;
};

TEST_F(EngineMethodsTest, RegisteredMethodsAreCalledLikeBoundOnes) {
    Run("lamp:Set(3, 'a')");
    EXPECT_EQ(lamp->last, "a=3");
    Run("lamp:Set(4)");
    EXPECT_EQ(lamp->last, "level=4") << "a second lambda under the name is an overload by count";
    Run("lamp:Tag(7)");
    EXPECT_EQ(lamp->last, "number 7");
    Run("lamp:Tag('x')");
    EXPECT_EQ(lamp->last, "text x") << "same count: chosen by the Lua type";
    Run("lamp:Point(ot)");
    EXPECT_EQ(lamp->last, "at other");
    Run("lamp:Point(nil)");
    EXPECT_EQ(lamp->last, "at none");
    Run("lamp:Follow(other)");
    EXPECT_EQ(lamp->last, "follow other");
    // rawequal skips any __eq metamethod, so it holds only if Home returns the very same Lua value
    // that was stored as t.
    Run("home = lamp:Home(); same = rawequal(home, t); wide = lamp:Wide(1 << 40)");
    EXPECT_TRUE(Bool("same")) << "an object result is the one Lua object of that engine object";
    EXPECT_EQ(Integer("wide"), int64_t{1} << 41);

    Run("flash:Set(false, 9, 'f')");
    EXPECT_EQ(flash->last, "f=0");
    // Set(5, 'b') has to resolve to the base overload with two arguments. Point then overwrites
    // the record, which is why the check below sees its text.
    Run("flash:Set(5, 'b'); flash:Point(t)");
    EXPECT_EQ(flash->last, "at lamp") << "base methods and the base's overloads of the name stay reachable";

    Run("obj:SetActive(false)");
    EXPECT_FALSE(object->activeSelf());
}

TEST_F(EngineMethodsTest, BadCallsRaiseClearErrors) {
    struct Case {
        const char* code;
        const char* message;
    };
    // The wording depends on how far the choice of overload gets. No overload with that count: the
    // count is reported, as for Set(). Several with the same count: the Lua types are listed, as
    // for Tag(true). One candidate: the failing argument is named, numbered without self. The
    // string '3' is refused although Lua itself could convert it, and 1 << 40 is refused because a
    // 32-bit integer ends at 2147483647.
    const std::vector<Case> cases = {
        {"lamp:Set('3', 'a')", "bad argument #1 to 'Lamp:Set' (integer expected, got string)"},
        {"lamp:Set(1 << 40, 'a')", "bad argument #1 to 'Lamp:Set' (integer 1099511627776 is out of range for a 32-bit integer)"},
        {"lamp:Set(1.5)", "bad argument #1 to 'Lamp:Set' (number has no integer representation)"},
        {"lamp:Set()", "no overload of 'Lamp:Set' takes 0 arguments"},
        {"lamp:Tag(true)", "no overload of 'Lamp:Tag' takes (boolean)"},
        {"lamp:Point(other)", "bad argument #1 to 'Lamp:Point' (Transform expected, got SceneObject)"},
        {"lamp:Follow(nil)", "bad argument #1 to 'Lamp:Follow' (SceneObject expected, got nil)"},
        {"lamp:Follow({})", "bad argument #1 to 'Lamp:Follow' (SceneObject expected, got table)"},
        {"lamp.Home(obj)", "bad self: Lamp expected, got SceneObject (call methods with ':')"},
        {"lamp.Home()", "bad self: Lamp expected, got no value"},
        {"obj:SetActive(1)", "bad argument #1 to 'SceneObject:SetActive' (boolean expected, got number)"},
    };
    for (const Case& c : cases) {
        std::string error = ErrorOf(c.code);
        EXPECT_NE(error.find(c.message), std::string::npos) << c.code << "\n" << error;
        // With a start position of 0, rfind can match only at the front, so this is a test for a
        // prefix.
        EXPECT_EQ(error.rfind("test:1:", 0), 0u) << "the error names the calling line: " << error;
    }
    // The fixture is new for this test, so an empty record means that every case failed before its
    // method body ran.
    EXPECT_EQ(lamp->last, "") << "no call reached the method";
}

TEST_F(EngineMethodsTest, DestroyedObjectsAreRefusedAsSelfAndAsRequiredArguments) {
    // The Lua globals other, flash and ot keep referring to the destroyed object and its parts,
    // and the calls below use them on purpose.
    engine->Destroy(other);
    Step();
    EXPECT_NE(ErrorOf("flash:Set(1)").find("attempt to use a destroyed FlashLamp"), std::string::npos);
    EXPECT_NE(ErrorOf("lamp:Follow(other)").find("bad argument #1 to 'Lamp:Follow' (the SceneObject was destroyed)"),
              std::string::npos);
    // ot went away with its object. Point takes a pointer, so the dead transform arrives as null,
    // while Follow above needs a live object and raises.
    Run("lamp:Point(ot)");
    EXPECT_EQ(lamp->last, "at none") << "a destroyed object passes as none where none is allowed";
}

TEST_F(EngineMethodsTest, ABoundMethodUnderARegisteredNameIsOneMoreOverload) {
    // Adds a string overload with the same count as the registered integer lambda. Set('x') and
    // Set(2) are then told apart by type, and Set(2, 'y') still reaches the member function by
    // count.
    script::Class<Lamp>(env, "Lamp").Method("Set", [](Lamp& l, const std::string& label) { l.last = "bound " + label; });
    Run("lamp:Set('x')");
    EXPECT_EQ(lamp->last, "bound x");
    Run("lamp:Set(2)");
    EXPECT_EQ(lamp->last, "level=2");
    Run("lamp:Set(2, 'y')");
    EXPECT_EQ(lamp->last, "y=2");
}

TEST_F(EngineMethodsTest, ComponentsByTypeName) {
    // The missing check must come before AddComponent, which gives obj a FlashLamp. In the error
    // lines pcall returns false and then the message, so select(2, ...) keeps the message; the dot
    // form passes obj as self by hand. The pattern '^%a+' keeps only the leading letters of the
    // tostring text, so whatever follows the type name does not matter.
    Run(R"(
        found = rawequal(obj:GetComponent('Lamp'), lamp)
        base = rawequal(other:GetComponent('Lamp'), flash)
        transform = rawequal(obj:GetComponent('Transform'), t)
        missing = obj:GetComponent('FlashLamp') == nil and obj:GetComponent('NoSuchType') == nil
        added = obj:AddComponent('FlashLamp')
        addedType = tostring(added):match('^%a+')
        unknownErr = select(2, pcall(obj.AddComponent, obj, 'NoSuchType'))
        notComponentErr = select(2, pcall(obj.AddComponent, obj, 'SceneObject'))
        transformErr = select(2, pcall(obj.AddComponent, obj, 'Transform'))
    )");
    EXPECT_TRUE(Bool("found"));
    EXPECT_TRUE(Bool("base")) << "a component of a derived type is one of the base type";
    EXPECT_TRUE(Bool("transform"));
    EXPECT_TRUE(Bool("missing"));
    EXPECT_EQ(String("addedType"), "FlashLamp");
    // Asks the engine directly, so the component must really be on the object and not just be a
    // value returned to Lua.
    EXPECT_NE(object->GetComponent<FlashLamp>(), nullptr);
    EXPECT_NE(String("unknownErr").find("no component type 'NoSuchType'"), std::string::npos) << String("unknownErr");
    EXPECT_NE(String("notComponentErr").find("no component type 'SceneObject'"), std::string::npos);
    EXPECT_NE(String("transformErr").find("exactly one transform"), std::string::npos) << String("transformErr");
}

TEST_F(EngineMethodsTest, TransformHierarchyAndPlacement) {
    // Creation order sets the sibling indexes: child is 0 and second is 1 under object, while leaf
    // sits one level deeper for the path lookup.
    SceneObject* child = SceneObject::Create("child", object->transform());
    SceneObject::Create("leaf", child->transform());
    SceneObject::Create("second", object->transform());
    object->transform()->SetLocalPosition({10, 0, 0});
    other->transform()->SetLocalPosition({0, 5, 0});
    // Parents stand at (10, 0) and (0, 5). Local x 1 under t gives world x 11. Moving to ot keeps
    // world (11, 0), so the local value becomes (11, -5). Moving back with false keeps that local
    // value. Setting the world position to zero then needs local x -10. Later, detached holds the
    // child count if the parent is nil and false otherwise. The assignment to t.parent is wrapped
    // in a function because pcall needs something to call.
    Run(R"(
        count = t.childCount
        first = t:GetChild(0)
        firstName = tostring(first.parent == t) .. ',' .. tostring(t:GetChild(1):GetSiblingIndex())
        beyond = t:GetChild(2) == nil
        leaf = t:Find('child/leaf')
        leafParentIsFirst = rawequal(leaf.parent, first)
        notFound = t:Find('child/none') == nil
        rootParent = t.parent == nil
        first.localPosition = Native.Vector3(1, 0, 0)
        world = first.position
        first:SetParent(ot)
        kept = first.position
        keptLocal = first.localPosition
        first:SetParent(t, false)
        local local2 = first.localPosition
        localKept = local2.x .. ',' .. local2.y
        first.position = Native.Vector3(0, 0, 0)
        movedLocal = first.localPosition.x
        first:SetSiblingIndex(5)
        lastIndex = first:GetSiblingIndex()
        first:SetParent(nil)
        detached = first.parent == nil and t.childCount
        readOnlyErr = select(2, pcall(function() t.parent = ot end))
    )");
    EXPECT_EQ(Integer("count"), 2);
    EXPECT_EQ(String("firstName"), "true,1");
    EXPECT_TRUE(Bool("beyond"));
    EXPECT_TRUE(Bool("leafParentIsFirst"));
    EXPECT_TRUE(Bool("notFound"));
    EXPECT_TRUE(Bool("rootParent"));
    // Copies the vector components into plain globals, which the Number helper can read by name.
    Run("wx = world.x; kx, ky = kept.x, kept.y; klx, kly = keptLocal.x, keptLocal.y");
    EXPECT_FLOAT_EQ(Number("wx"), 11);
    EXPECT_FLOAT_EQ(Number("kx"), 11) << "SetParent keeps the world position by default";
    EXPECT_FLOAT_EQ(Number("ky"), 0);
    EXPECT_FLOAT_EQ(Number("klx"), 11);
    EXPECT_FLOAT_EQ(Number("kly"), -5);
    EXPECT_EQ(String("localKept"), "11.0,-5.0") << "SetParent(p, false) keeps the local values";
    EXPECT_FLOAT_EQ(Number("movedLocal"), -10) << "position is the world position";
    EXPECT_EQ(Integer("lastIndex"), 1) << "a sibling index past the end moves it last";
    // Of the two children only second is left under t once first has been detached.
    EXPECT_EQ(Integer("detached"), 1);
    EXPECT_EQ(child->transform()->parent(), nullptr);
    EXPECT_NE(String("readOnlyErr").find("'parent' is read-only"), std::string::npos) << String("readOnlyErr");
}

}  // namespace
