// Engine objects in Lua: weak handles whose registered fields need no binding of their own.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/scene_object.h"
#include "script/bind.h"
#include "tests/script/lua_fixture.h"

namespace {

// The fields cover the kinds of value that conversion has to handle: 32-bit and 64-bit integers, a
// float, a string, a handle and a list of handles. The starting values matter, because tests read
// them before writing anything: level 1, speed 1.5 and title "g" appear in the expected
// "1,1.5,g,2,true".
class Gauge : public engine::Component {
    ENGINE_TYPE(Gauge, engine::Component)
public:
    int32_t level = 1;
    int64_t stamp = 0;
    float speed = 1.5f;
    std::string title = "g";
    engine::Handle<engine::Transform> target;
    std::vector<engine::Handle<engine::SceneObject>> items;
    // Computed from level on each call, so it has no storage that Lua could set.
    int32_t doubled() const { return level * 2; }
    // Returns the new level, not the old one: from 1, Bump(2) gives 3.
    int32_t Bump(int32_t by) { return level += by; }
};

// The strings given here are the member names Lua uses. Since doubled is registered with a getter
// alone, assigning to it from Lua raises an error, while the fields can be written.
ENGINE_DEFINE_TYPE(Gauge, "Gauge", [](engine::TypeBuilder<Gauge>& t) {
    t.Field("level", &Gauge::level)
        .Field("stamp", &Gauge::stamp)
        .Field("speed", &Gauge::speed)
        .Field("title", &Gauge::title)
        .Field("target", &Gauge::target)
        .Field("items", &Gauge::items)
        .Property<int32_t>("doubled", &Gauge::doubled);
})

// An engine object that is not a component: Lua may make one and keep it alive.
class Note : public engine::Object {
    ENGINE_TYPE(Note, engine::Object)
public:
    Note() = default;
    explicit Note(std::string text_) : text(std::move(text_)) {}
    std::string text;
};

// Registering text here is what makes note.text readable in Lua; the binding made in the fixture
// adds just a constructor.
ENGINE_DEFINE_TYPE(Note, "Note", [](engine::TypeBuilder<Note>& t) { t.Field("text", &Note::text); })

class ObjectsTest : public scripttest::LuaFixture {
protected:
    // Runs anew for each test, after the base class has built env, so every test starts with level
    // 1 and an empty list. The globals g and obj are a component and the scene object that owns
    // it.
    ObjectsTest() {
        object = engine::SceneObject::Create("dial");
        gauge = object->AddComponent<Gauge>();
        // LevelOf takes a pointer and Require a reference, and the tests rely on the difference:
        // nil or a destroyed object reaches LevelOf as null and gives -1, whereas Require raises
        // an error for a destroyed one.
        script::Class<Gauge>(env, "Gauge")
            .Method("Bump", &Gauge::Bump)
            .StaticFunction("LevelOf", [](Gauge* g) { return g ? g->level : -1; })
            .StaticFunction("Require", [](Gauge& g) { return g.level; });
        script::Class<Note>(env, "Note").Constructor<std::string>();
        env.SetGlobal("g", gauge);
        env.SetGlobal("obj", object);
    }
    // Plain pointers that own nothing. The test that destroys the object copies the instance id
    // first and follows neither pointer afterwards.
    engine::SceneObject* object;
    Gauge* gauge;
};

TEST_F(ObjectsTest, RegisteredFieldsReadAndWriteWithoutBinding) {
    env.SetGlobal("t", object->transform());
    // The valid writes come first and the refused ones last, each under pcall so that the script
    // goes on. pcall returns false and then the error, and select(2, ...) keeps the error. The
    // value 1 << 40 fits the 64-bit stamp but not the 32-bit level.
    Run(R"(
        before = table.concat({g.level, g.speed, g.title, g.doubled, tostring(g.enabled)}, ",")
        g.level = 4
        g.stamp = 1 << 40
        g.speed = 2
        g.title = "reel"
        g.target = t
        g.enabled = false
        rangeErr = select(2, pcall(function() g.level = 1 << 40 end))
        typeErr = select(2, pcall(function() g.title = {} end))
        readOnlyErr = select(2, pcall(function() g.doubled = 3 end))
        wrongObjectErr = select(2, pcall(function() g.target = g end))
    )");
    EXPECT_EQ(String("before"), "1,1.5,g,2,true");
    // The refused write of 1 << 40 came after the write of 4, so this also shows that a failed
    // assignment leaves the old value in place. The same holds for title and target below.
    EXPECT_EQ(gauge->level, 4);
    EXPECT_EQ(gauge->stamp, int64_t{1} << 40);
    EXPECT_EQ(gauge->speed, 2.0f);
    EXPECT_EQ(gauge->title, "reel");
    EXPECT_FALSE(gauge->enabled()) << "fields of base types too";
    EXPECT_EQ(gauge->target.get(), object->transform());
    EXPECT_NE(String("rangeErr").find("cannot set 'level' of Gauge: integer out of 32-bit range"), std::string::npos)
        << String("rangeErr");
    EXPECT_NE(String("typeErr").find("'title'"), std::string::npos) << String("typeErr");
    EXPECT_NE(String("readOnlyErr").find("'doubled' is read-only"), std::string::npos) << String("readOnlyErr");
    EXPECT_NE(String("wrongObjectErr").find("cannot set 'target'"), std::string::npos) << String("wrongObjectErr");
}

TEST_F(ObjectsTest, ListFieldsAreLiveAndIndexedFromZero) {
    engine::SceneObject* a = engine::SceneObject::Create("a");
    engine::SceneObject* b = engine::SceneObject::Create("b");
    env.SetGlobal("a", a);
    env.SetGlobal("b", b);
    // The list goes from {a, b} to {b, b} when slot 0 is set, then to {b} after RemoveAt(1), so
    // index 5 is out of range. Count and first are taken before these changes. Assigning a table
    // then replaces the whole content with a, b, a.
    Run(R"(
        local items = g.items
        items:Add(a)
        items:Add(b)
        count, first = items.Count, items[0]
        items[0] = b
        g.items:RemoveAt(1)
        outErr = select(2, pcall(function() return items[5] end))
        g.items = {a, b, a}
        length = g.items.Length
    )");
    EXPECT_EQ(Integer("count"), 2);
    // The comparison is made in Lua because the fixture's readers return numbers, booleans and
    // strings, not objects. rawequal bypasses any __eq metamethod, so it is true only for the very
    // same Lua value.
    Run("firstIsA = rawequal(first, a)");
    EXPECT_TRUE(Bool("firstIsA"));
    EXPECT_NE(String("outErr").find("index 5 is out of range"), std::string::npos) << String("outErr");
    ASSERT_EQ(gauge->items.size(), 3u) << "a Lua sequence table sets a list field";
    EXPECT_EQ(gauge->items[1].get(), b);
    EXPECT_EQ(Integer("length"), 3);
}

TEST_F(ObjectsTest, OneLuaObjectPerEngineObjectWithItsInstanceIdAsHashCode) {
    env.SetGlobal("again", gauge);
    Run("same = rawequal(g, again); hash = g:GetHashCode(); shown = tostring(g)");
    EXPECT_TRUE(Bool("same"));
    EXPECT_EQ(Integer("hash"), gauge->GetInstanceID());
    EXPECT_EQ(String("shown"), "Gauge (" + std::to_string(gauge->GetInstanceID()) + ")");
}

TEST_F(ObjectsTest, DestroyedObjectsTestAsNullAndRaiseOnUse) {
    // Read while the gauge still exists, to compare with the hash Lua reports after its
    // destruction.
    int32_t id = gauge->GetInstanceID();
    Run("bump = g:Bump(2); alive = not g:IsNull()");
    EXPECT_EQ(Integer("bump"), 3);
    EXPECT_TRUE(Bool("alive"));
    // Destroying the scene object takes its component with it. The checks wait until the engine
    // has made a step.
    engine->Destroy(object);
    Step();
    Run(R"(
        null = g:IsNull()
        hash = g:GetHashCode()
        readErr = select(2, pcall(function() return g.level end))
        writeErr = select(2, pcall(function() g.level = 2 end))
        callErr = select(2, pcall(function() return g:Bump(1) end))
        passedAsNil = Native.Gauge.LevelOf(g)
        requiredErr = select(2, pcall(Native.Gauge.Require, g))
        shown = tostring(g)
    )");
    EXPECT_TRUE(Bool("null"));
    EXPECT_EQ(Integer("hash"), id);
    EXPECT_NE(String("readErr").find("attempt to use a destroyed Gauge (member 'level')"), std::string::npos)
        << String("readErr");
    EXPECT_NE(String("writeErr").find("destroyed Gauge"), std::string::npos) << String("writeErr");
    EXPECT_NE(String("callErr").find("destroyed Gauge"), std::string::npos) << String("callErr");
    EXPECT_EQ(Integer("passedAsNil"), -1) << "a destroyed object passes as none";
    EXPECT_NE(String("requiredErr").find("the Gauge was destroyed"), std::string::npos) << String("requiredErr");
    EXPECT_EQ(String("shown"), "Gauge (destroyed)");
}

TEST_F(ObjectsTest, ArgumentsOfTheWrongEngineTypeAreRefused) {
    // obj owns a Gauge but is not one, so it is refused with an error rather than turned into null
    // as nil is.
    Run(R"(
        level = Native.Gauge.LevelOf(g)
        none = Native.Gauge.LevelOf(nil)
        err = select(2, pcall(Native.Gauge.LevelOf, obj))
    )");
    EXPECT_EQ(Integer("level"), 1);
    EXPECT_EQ(Integer("none"), -1);
    EXPECT_NE(String("err").find("Gauge expected, got SceneObject"), std::string::npos) << String("err");
}

TEST_F(ObjectsTest, ObjectsMadeByLuaLiveWhileLuaHoldsThem) {
    Run("note = Native.Note('hello'); text = note.text");
    EXPECT_EQ(String("text"), "hello");
    lua_State* L = env.state();
    lua_getglobal(L, "note");
    // This handle is weak: it lets the test see whether the note still exists without keeping it
    // alive.
    engine::Handle<engine::Object> handle(script::detail::TestObjectBox(L, -1)->handle);
    // The stack slot is a Lua reference as well, so leaving it there would keep the note from
    // being collected later.
    lua_pop(L, 1);
    Run("collectgarbage()");
    EXPECT_TRUE(handle);
    // Lua finalizes a userdata in one collection and frees its memory in a later one, hence two
    // full cycles once the global is gone.
    Run("note = nil; collectgarbage(); collectgarbage()");
    EXPECT_FALSE(handle) << "the last Lua reference owned it";
}

}  // namespace
