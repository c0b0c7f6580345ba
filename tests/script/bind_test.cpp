/*
 * Tests the templates that expose C++ classes, enums and functions to Lua under the global table
 * Native. The fixture binds a few sample types into env; a test then runs a Lua script that leaves
 * its results in globals, and reads them back to compare values or error texts. Together the tests
 * fix how arguments are checked and overloads chosen, how members are found along a chain of base
 * classes, how objects and callbacks are kept alive and released, and how bindings added later
 * reach existing instances. Some tests build worlds of their own to show that each keeps its own
 * bindings.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "script/bind.h"
#include "tests/script/lua_fixture.h"

namespace {

using script::Defaults;
using script::LuaFunctionRef;

// These statics belong to the process and not to a Lua world, so a value written by a script
// outlives the test's env. A test that changes one has to put it back.
struct Settings {
    static inline int32_t Channel = 1001;
    static inline std::string Prefix = "NewGame_";
    // Being const, it is bound as read-only: scripts can read it, but assigning to it raises an
    // error.
    static inline const int32_t Version = 3;
    static int32_t Twice(int32_t v) { return v * 2; }
};

enum class Kind { Object = 0, Array = 1, Nested = 2 };

// Name is virtual, so binding Shape's version is enough: called on a Counter it reaches the
// override and returns counter.
struct Shape {
    virtual ~Shape() = default;
    std::string tag = "shape";
    virtual std::string Name() const { return "shape"; }
};

struct Counter : Shape {
    Counter() = default;
    // The binding gives label_ its own default through Defaults, because a C++ default argument is
    // not part of the constructor's signature and cannot be seen by a template.
    explicit Counter(int32_t start, std::string label_ = "c") : value(start), label(std::move(label_)) {}
    int32_t value = 0;
    std::string label = "c";
    const int32_t fixed = 7;
    int64_t big = 0;
    float ratio = 0;
    bool on = false;
    Kind kind = Kind::Object;
    // Two ways to keep a Lua function: as a reference type of the script layer, or wrapped in a
    // plain std::function. Both must release the function when they are replaced or cleared.
    LuaFunctionRef onChange;
    std::function<void(int32_t)> onNative;

    std::string Name() const override { return "counter"; }
    // Calls onChange before onNative and returns value as it stands after both, so a change made
    // by a callback shows in the result.
    int32_t Add(int32_t n) {
        value += n;
        if (!onChange.IsEmpty()) onChange.Call(value);
        if (onNative) onNative(value);
        return value;
    }
    std::string Describe(const std::string& prefix, int32_t times) const {
        std::string out;
        for (int32_t i = 0; i < times; ++i) out += prefix + label;
        return out;
    }
    int32_t doubled() const { return value * 2; }
    // Integer division drops an odd remainder: 40 gives value 20, while 41 would also give 20 and
    // read back as 40.
    void SetDoubled(int32_t v) { value = v / 2; }
    std::tuple<bool, std::string> Split() const { return {value > 0, label}; }
};

class BindTest : public scripttest::LuaFixture {
protected:
    // Runs for each test, since the framework builds a new fixture every time, so a binding that
    // one test adds does not show in the next.
    BindTest() {
        // The dots in the name become nested tables, so scripts reach this class as
        // Native.Talvern.Net.Settings. Twice is bound twice, for numbers and for strings, and Sum
        // has defaults for its last two parameters.
        script::Class<Settings>(env, "Talvern.Net.Settings")
            .StaticProperty("Channel", &Settings::Channel)
            .StaticProperty("Prefix", &Settings::Prefix)
            .StaticProperty("Version", &Settings::Version)
            .StaticProperty("Computed", [] { return Settings::Channel + 1; })
            .StaticFunction("Twice", &Settings::Twice)
            .StaticFunction("Twice", [](const std::string& s) { return s + s; })
            .StaticFunction("Sum", [](int32_t a, int32_t b, int32_t c) { return a + b + c; }, Defaults(10, 100))
            .StaticFunction("Exact", [](int64_t v) { return v; })
            .StaticFunction("Narrow", [](int32_t v) { return v; })
            .StaticFunction("Unsigned", [](uint32_t v) { return static_cast<int64_t>(v); })
            .StaticFunction("Flag", [](bool b) { return !b; })
            .StaticFunction("Maybe", [](std::optional<int32_t> v) { return v ? *v : -1; });
        // Enum values reach Lua as plain integers, so a script can store one in a property such as
        // kind and read the same number back.
        script::Enum<Kind>(env, "ObjectReferenceType")
            .Value("Object", Kind::Object)
            .Value("Array", Kind::Array)
            .Value("Nested", Kind::Nested);
        script::Class<Shape>(env, "Shape").Property("tag", &Shape::tag).Method("Name", &Shape::Name);
        // Pick has four overloads, told apart by argument count and Lua type. Pairs such as
        // doubled have a getter and a setter, while half has a getter alone and is therefore
        // read-only.
        script::Class<Counter>(env, "Counter")
            .Base<Shape>()
            .Constructor<>()
            .Constructor<int32_t, std::string>(Defaults(std::string("c")))
            .Property("value", &Counter::value)
            .Property("label", &Counter::label)
            .Property("fixed", &Counter::fixed)
            .Property("big", &Counter::big)
            .Property("ratio", &Counter::ratio)
            .Property("on", &Counter::on)
            .Property("kind", &Counter::kind)
            .Property("onChange", &Counter::onChange)
            .Property("onNative", &Counter::onNative)
            .Property("doubled", &Counter::doubled, &Counter::SetDoubled)
            .Property("half", [](const Counter& c) { return c.value / 2; })
            .Method("Add", &Counter::Add)
            .Method("Describe", &Counter::Describe, Defaults(1))
            .Method("Pick", [](Counter&, int32_t) { return std::string("int"); })
            .Method("Pick", [](Counter&, const std::string&) { return std::string("string"); })
            .Method("Pick", [](Counter&, Counter*) { return std::string("counter or nil"); })
            .Method("Pick", [](Counter&, int32_t, int32_t) { return std::string("two"); })
            .Method("Split", &Counter::Split)
            .Method("Self", [](Counter& c) { return std::shared_ptr<Counter>(std::shared_ptr<Counter>{}, &c); });
    }
};

TEST_F(BindTest, StaticMembersLiveUnderNativeWithNestedNamespaces) {
    // Assigning S.Channel writes straight to the C++ variable, and Computed runs its getter on
    // each read, so it gives 7 + 1 = 8 afterwards.
    Run(R"(
        local S = Native.Talvern.Net.Settings
        channel = S.Channel
        S.Channel = 7
        S.Prefix = "Other_"
        computed, version, twice, twiceText = S.Computed, S.Version, S.Twice(21), S.Twice("ab")
        versionErr = select(2, pcall(function() S.Version = 4 end))
        unknownErr = select(2, pcall(function() S.Nope = 1 end))
        missing = S.Nope
    )");
    EXPECT_EQ(Integer("channel"), 1001);
    EXPECT_EQ(Settings::Channel, 7);
    EXPECT_EQ(Settings::Prefix, "Other_");
    EXPECT_EQ(Integer("computed"), 8);
    EXPECT_EQ(Integer("version"), 3);
    EXPECT_EQ(Integer("twice"), 42);
    EXPECT_EQ(String("twiceText"), "abab");
    EXPECT_NE(String("versionErr").find("'Settings.Version' is read-only"), std::string::npos) << String("versionErr");
    EXPECT_NE(String("unknownErr").find("no static member 'Nope'"), std::string::npos) << String("unknownErr");
    // Reading an unknown member gives nil without an error, while writing one raises an error, so
    // a misspelt assignment does not pass unnoticed.
    EXPECT_TRUE(Bool("missing") == false);
    // Restores the shared statics, since this same test expects Channel to start at 1001 if it is
    // run again in the process.
    Settings::Channel = 1001;
    Settings::Prefix = "NewGame_";
}

TEST_F(BindTest, TrailingDefaultsApplyByCountNotByNil) {
    Run(R"(
        local S = Native.Talvern.Net.Settings
        one, two, three = S.Sum(1), S.Sum(1, 2), S.Sum(1, 2, 3)
        nilErr = select(2, pcall(S.Sum, 1, nil))
        countErr = select(2, pcall(S.Sum))
        manyErr = select(2, pcall(S.Sum, 1, 2, 3, 4))
        maybeNil, maybeSome = S.Maybe(nil), S.Maybe(5)
    )");
    // The missing arguments are filled from the end of the list: Sum(1) is 1 + 10 + 100 = 111, and
    // Sum(1, 2) is 1 + 2 + 100 = 103.
    EXPECT_EQ(Integer("one"), 111);
    EXPECT_EQ(Integer("two"), 103);
    EXPECT_EQ(Integer("three"), 6);
    // An explicit nil counts as a given argument, so the default does not step in and nil fails
    // the integer check. Only a std::optional parameter, as in Maybe, takes nil as no value.
    EXPECT_NE(String("nilErr").find("bad argument #2 to 'Talvern.Net.Settings.Sum' (integer expected, got nil)"),
              std::string::npos)
        << String("nilErr");
    EXPECT_NE(String("countErr").find("'Talvern.Net.Settings.Sum' takes 1 to 3 arguments, got 0"), std::string::npos)
        << String("countErr");
    EXPECT_NE(String("manyErr").find("got 4"), std::string::npos) << String("manyErr");
    EXPECT_EQ(Integer("maybeSome"), 5);
    EXPECT_EQ(Integer("maybeNil"), -1);
}

TEST_F(BindTest, NumbersAreCheckedIntoTheirNativeTypes) {
    struct Case {
        const char* call;
        const char* error;  // nullptr: it passes
    };
    // A float passes as an integer only if its value is whole and fits, so 3.0 is taken and 3.5 is
    // not. 2^63 is a float just past the 64-bit maximum. Lua's usual leniency is switched off: the
    // string 3 is not turned into a number, and neither nil nor 0 is taken as a boolean.
    const Case cases[] = {
        {"Narrow(2147483647)", nullptr},
        {"Narrow(2147483648)", "integer 2147483648 is out of range for a 32-bit integer"},
        {"Narrow(-2147483649)", "out of range for a 32-bit integer"},
        {"Narrow(3.0)", nullptr},
        {"Narrow(3.5)", "number has no integer representation"},
        {"Narrow('3')", "integer expected, got string"},
        {"Exact(math.maxinteger)", nullptr},
        {"Exact(2^63)", "number has no integer representation"},
        {"Unsigned(4294967295)", nullptr},
        {"Unsigned(-1)", "out of range for an unsigned 32-bit integer"},
        {"Flag(nil)", "boolean expected, got nil"},
        {"Flag(0)", "boolean expected, got number"},
    };
    for (const Case& c : cases) {
        std::string code = std::string("local S = Native.Talvern.Net.Settings; return S.") + c.call;
        if (!c.error) {
            EXPECT_NO_THROW(Run(code)) << c.call;
        } else {
            // Looks for part of the message, because Lua puts the chunk name and position in front
            // of it.
            std::string err = ErrorOf(code);
            EXPECT_NE(err.find(c.error), std::string::npos) << c.call << " -> " << err;
        }
    }
    // The largest 64-bit integer has no exact double, so getting it back unchanged shows that
    // integers do not pass through floating point.
    Run("exact = Native.Talvern.Net.Settings.Exact(math.maxinteger)");
    EXPECT_EQ(Integer("exact"), INT64_MAX);
}

TEST_F(BindTest, InstancesConstructorsAndProperties) {
    Run(R"(
        local a = Native.Counter()
        local b = Native.Counter(5)
        local c = Native.Counter(6, "named")
        a.value = 3
        a.label = "first"
        a.big = 1 << 60
        a.ratio = 0.25
        a.on = true
        a.kind = Native.ObjectReferenceType.Nested
        b.doubled = 40
        values = table.concat({a.value, a.label, a.fixed, a.big, a.ratio, tostring(a.on), a.kind, b.value, b.doubled,
                               b.half, c.label, a.tag, a:Name()}, ",")
        fixedErr = select(2, pcall(function() a.fixed = 1 end))
        halfErr = select(2, pcall(function() b.half = 1 end))
        unknownErr = select(2, pcall(function() a.nothing = 1 end))
        typeErr = select(2, pcall(function() a.label = 5 end))
        unknownRead = a.nothing
        enumType = math.type(Native.ObjectReferenceType.Array)
    )");
    // b.doubled = 40 runs the setter, so value is 20 and half is 10. Nested arrives as 2, 1 << 60
    // keeps all its digits, tag comes from the base class, and Name reaches the override.
    EXPECT_EQ(String("values"), "3,first,7,1152921504606846976,0.25,true,2,20,40,10,named,shape,counter");
    EXPECT_NE(String("fixedErr").find("'fixed' is read-only"), std::string::npos) << String("fixedErr");
    EXPECT_NE(String("halfErr").find("'half' is read-only"), std::string::npos) << String("halfErr");
    EXPECT_NE(String("unknownErr").find("no member 'nothing' to set in Counter"), std::string::npos) << String("unknownErr");
    EXPECT_NE(String("typeErr").find("string expected, got number"), std::string::npos) << String("typeErr");
    EXPECT_EQ(String("enumType"), "integer");
}

// A class of methods only is indexed through its methods table alone; a base or a property added later,
// to it or to its base, reaches instances made before.
TEST_F(BindTest, BasesAndPropertiesAddedLaterReachExistingInstances) {
    struct Root {
        int32_t level = 4;
        int32_t Ping() const { return 1; }
    };
    struct Plain : Root {
        int32_t size = 9;
        int32_t Pong() const { return 2; }
    };
    // The two classes are bound without being linked, so Plain does not know Ping yet, although it
    // derives from Root in C++.
    script::Class<Root>(env, "Root").Method("Ping", &Root::Ping);
    script::Class<Plain>(env, "Plain").Constructor<>().Method("Pong", &Plain::Pong);
    Run(R"(
        p = Native.Plain()
        before = table.concat({p:Pong(), tostring(p.Ping), tostring(p.nothing), tostring(p:IsNull()),
                               math.type(p:GetHashCode())}, ",")
        setErr = select(2, pcall(function() p.size = 1 end))
    )");
    // IsNull and GetHashCode work though no binding here names them, so the script layer provides
    // them for its objects.
    EXPECT_EQ(String("before"), "2,nil,nil,false,integer");
    EXPECT_NE(String("setErr").find("no member 'size' to set in Plain"), std::string::npos) << String("setErr");

    // Opening a class again under the same name adds to its binding and does not replace it: Pong,
    // bound earlier, still answers at the end. The instance p was made before this link and has to
    // follow it too.
    script::Class<Plain>(env, "Plain").Base<Root>();
    // Plain had no properties in its chain until now, so lookups that went through methods alone
    // have to start finding getters as well.
    script::Class<Root>(env, "Root").Property("level", &Root::level);
    Run("ping, level = p:Ping(), p.level");
    EXPECT_EQ(Integer("ping"), 1);
    EXPECT_EQ(Integer("level"), 4) << "a getter of the base";

    // The first property of Plain itself, and also the first assignment to p that must succeed;
    // earlier the same kind of assignment was refused.
    script::Class<Plain>(env, "Plain").Property("size", &Plain::size);
    Run("p.size = 3; size, pong, missing = p.size, p:Pong(), p.nothing");
    EXPECT_EQ(Integer("size"), 3);
    EXPECT_EQ(Integer("pong"), 2);
    EXPECT_FALSE(Bool("missing"));
}

TEST_F(BindTest, SiblingClassesShareTheirBaseButNotEachOthersMembers) {
    struct Base {
        int32_t level = 4;
        int32_t Ping() const { return 1; }
    };
    struct Left : Base {
        int32_t width = 5;
        std::string Name() const { return "left"; }
    };
    struct Right : Base {
        std::string Name() const { return "right"; }
    };
    script::Class<Base>(env, "Family.Base").Method("Ping", &Base::Ping).Property("level", &Base::level);
    // The same member names in both: each class keeps its own.
    script::Class<Left>(env, "Family.Left").Base<Base>().Constructor<>().Method("Name", &Left::Name)
        .Property("width", &Left::width).StaticFunction("Kind", [] { return std::string("L"); });
    script::Class<Right>(env, "Family.Right").Base<Base>().Constructor<>().Method("Name", &Right::Name)
        .StaticFunction("Kind", [] { return std::string("R"); });
    // Each instance has its own level, 6 and 7, though both use the getter and setter of the one
    // base. width exists in Left alone, so reading it on r gives nil and setting it raises an
    // error.
    Run(R"(
        l, r = Native.Family.Left(), Native.Family.Right()
        l.level, r.level = 6, 7
        seen = table.concat({l:Name(), r:Name(), Native.Family.Left.Kind(), Native.Family.Right.Kind(),
                             l:Ping(), r:Ping(), l.level, r.level, l.width, tostring(r.width)}, ",")
        widthErr = select(2, pcall(function() r.width = 1 end))
    )");
    EXPECT_EQ(String("seen"), "left,right,L,R,1,1,6,7,5,nil");
    EXPECT_NE(String("widthErr").find("no member 'width' to set in Right"), std::string::npos) << String("widthErr");
    // Added later to one sibling: the other does not see it; added to the base: both do.
    script::Class<Left>(env, "Family.Left").Method("Extra", [](Left&) { return int32_t{8}; });
    script::Class<Base>(env, "Family.Base").Method("Pong", [](Base&) { return int32_t{2}; });
    Run("later = table.concat({l:Extra(), tostring(r.Extra), l:Pong(), r:Pong()}, ',')");
    EXPECT_EQ(String("later"), "8,nil,2,2");
}

TEST_F(BindTest, OverloadsByCountThenLuaType) {
    // Argument count is compared first, so Pick(1, 2) can only mean the two-integer overload.
    // Among the single-argument ones the Lua type decides, and nil fits just the pointer
    // parameter, since a string or an integer does not accept it.
    Run(R"(
        local c = Native.Counter()
        picks = table.concat({c:Pick(1), c:Pick("x"), c:Pick(c), c:Pick(nil), c:Pick(1, 2)}, ",")
        noneErr = select(2, pcall(c.Pick, c, true))
        countErr = select(2, pcall(c.Pick, c, 1, 2, 3))
    )");
    EXPECT_EQ(String("picks"), "int,string,counter or nil,counter or nil,two");
    // With a fitting count but no fitting type the error lists the types that were given; with no
    // fitting count it gives the number of arguments.
    EXPECT_NE(String("noneErr").find("no overload of 'Counter:Pick' takes (boolean)"), std::string::npos)
        << String("noneErr");
    EXPECT_NE(String("countErr").find("no overload of 'Counter:Pick' takes 3 arguments"), std::string::npos)
        << String("countErr");
}

// Every bound name of a world reaches its own function: in any world, from a coroutine, past the
// world's slot table, and after an overload was added to a name already called.
TEST_F(BindTest, EveryBoundNameReachesItsOwnFunction) {
    struct Probe {};
    // Two names more than the slot table holds, so the highest-numbered names have to be reached
    // by another route.
    constexpr int64_t kNames = static_cast<int64_t>(script::detail::kSetSlots) + 2;
    script::Env worlds[2];
    // Binds both worlds completely before either is checked, so a slot shared by mistake between
    // them would show as a wrong result.
    for (int64_t w = 0; w < 2; ++w) {
        script::Class<Probe> probe(worlds[w], "Probe");
        // Each function returns a number that tells its argument, world and index apart: F7 in
        // world 1, called with 3, gives 300000 + 10000 + 7 = 310007.
        for (int64_t i = 0; i < kNames; ++i)
            probe.StaticFunction("F" + std::to_string(i), [w, i](int64_t v) { return v * 100000 + w * 10000 + i; });
    }
    for (int64_t w = 0; w < 2; ++w) {
        SCOPED_TRACE(w);
        script::Env& world = worlds[w];
        // Hands the name count and world number to the script as globals, since the raw string
        // below is fixed text.
        world.Execute("n, w = " + std::to_string(kNames) + ", " + std::to_string(w));
        // check keeps the first index that went wrong; index 0 also counts, because 0 is true in
        // Lua. Running it again in a coroutine calls the functions from a second lua_State of the
        // same world.
        world.Execute(R"(
            local P = Native.Probe
            wrong = nil
            local function check()
                for i = 0, n - 1 do
                    if P["F" .. i](3) ~= 300000 + w * 10000 + i then wrong = wrong or i end
                end
            end
            check()
            coroutine.wrap(check)()
            firstErr = select(2, pcall(P.F0, "x"))
            lastErr = select(2, pcall(P["F" .. (n - 1)], 1, 2))
        )");
        lua_State* L = world.state();
        // luaL_tolstring pushes its text onto the stack, so v copies it before lua_settop drops
        // everything that was added.
        auto global = [L](const char* name) {
            int top = lua_gettop(L);
            lua_getglobal(L, name);
            std::string v = lua_isnil(L, -1) ? "nil" : luaL_tolstring(L, -1, nullptr);
            lua_settop(L, top);
            return v;
        };
        EXPECT_EQ(global("wrong"), "nil") << "the first name that reached another function";
        EXPECT_NE(global("firstErr").find("bad argument #1 to 'Probe.F0' (integer expected, got string)"), std::string::npos)
            << global("firstErr");
        EXPECT_NE(global("lastErr").find("'Probe.F" + std::to_string(kNames - 1) + "' takes 1 argument, got 2"),
                  std::string::npos)
            << global("lastErr");

        // Names called before, one in the slot table and one past it, now choose between two.
        script::Class<Probe>(world, "Probe")
            .StaticFunction("F0", [](const std::string& s) { return "F0 " + s; })
            .StaticFunction("F" + std::to_string(kNames - 1), [](const std::string& s) { return "last " + s; });
        // The integer overload must still be found beside the new string one, both for the first
        // name and for the last.
        world.Execute(R"(
            local P = Native.Probe
            picks = table.concat({P.F0(1), P.F0("a"), P["F" .. (n - 1)](1), P["F" .. (n - 1)]("b")}, ",")
            noneErr = select(2, pcall(P.F0, true))
        )");
        // The script calls the last name with 1, so the expected number is 100000 plus the world's
        // 10000s plus the index.
        std::string last = std::to_string(100000 + w * 10000 + kNames - 1);
        EXPECT_EQ(global("picks"), std::to_string(100000 + w * 10000) + ",F0 a," + last + ",last b");
        EXPECT_NE(global("noneErr").find("no overload of 'Probe.F0' takes (boolean)"), std::string::npos)
            << global("noneErr");
    }
}

TEST_F(BindTest, MethodsDefaultsSelfChecksAndResults) {
    // Describe uses its default of one repetition when times is left out, and Add(3) brings the
    // starting 2 to 5, which makes Split's first result true. Self returns a shared_ptr that
    // points at c without owning it.
    Run(R"(
        local c = Native.Counter(2, "x")
        once, thrice = c:Describe("-"), c:Describe("-", 3)
        added = c:Add(3)
        ok, label = c:Split()
        dotErr = select(2, pcall(c.Add, 3, 1))
        wrongSelf = select(2, pcall(c.Add, Native.Talvern.Net.Settings, 1))
        same = rawequal(c:Self(), c)
    )");
    EXPECT_EQ(String("once"), "-x");
    EXPECT_EQ(String("thrice"), "-x-x-x");
    EXPECT_EQ(Integer("added"), 5);
    EXPECT_TRUE(Bool("ok"));
    EXPECT_EQ(String("label"), "x");
    // With a dot in place of a colon the first argument is taken as self, so the number 3 is
    // refused before Add can run on it.
    EXPECT_NE(String("dotErr").find("bad self: Counter expected, got number (call methods with ':')"), std::string::npos)
        << String("dotErr");
    EXPECT_NE(String("wrongSelf").find("bad self"), std::string::npos) << String("wrongSelf");
    // Self hands back an address that Lua already knows, so the existing Lua object has to be
    // returned and not a second wrapper.
    EXPECT_TRUE(Bool("same")) << "one Lua object per native object";
}

TEST_F(BindTest, CallbackPropertiesReplaceAndRelease) {
    auto counter = std::make_shared<Counter>();
    env.SetGlobal("counter", counter);
    Run(R"(
        seen = {}
        counter.onChange = function(v) seen[#seen + 1] = "first " .. v end
        counter.onChange = function(v) seen[#seen + 1] = "second " .. v end
        counter.onNative = function(v) seen[#seen + 1] = "native " .. v end
    )");
    // Three functions were assigned but two are held, the second onChange and onNative, so
    // assigning a property lets go of what it held.
    EXPECT_EQ(env.LiveRefCount(), 2) << "the replaced function was released";
    // Called from C++, so the callbacks enter Lua outside any running script. Add calls onChange
    // first, which gives the order of the result.
    counter->Add(4);
    Run("result = table.concat(seen, ',')");
    EXPECT_EQ(String("result"), "second 4,native 4");
    // Assigning nil empties the reference in the C++ object, and reading the property then gives
    // nil again.
    Run("counter.onChange = nil; got = counter.onChange");
    EXPECT_EQ(env.LiveRefCount(), 1);
    EXPECT_TRUE(counter->onChange.IsEmpty());
    EXPECT_FALSE(Bool("got"));
    // Clearing the std::function from C++ releases its Lua function as well, so the last reference
    // goes without a script taking part.
    counter->onNative = nullptr;
    EXPECT_EQ(env.LiveRefCount(), 0);
}

TEST_F(BindTest, SharedObjectsKeepOneIdentityAndAHashCode) {
    auto counter = std::make_shared<Counter>();
    env.SetGlobal("a", counter);
    env.SetGlobal("b", counter);
    // Pushed as a Shape after it is known as a Counter: the same Lua object must come back, with
    // Counter's members still in reach.
    env.SetGlobal("shape", std::static_pointer_cast<Shape>(counter));
    Run(R"(
        same = rawequal(a, b)
        hash = a:GetHashCode()
        hashType = math.type(hash)
        sameHash = hash == b:GetHashCode()
        notNull = not a:IsNull()
        asCounter = rawequal(shape, a) and shape.value == 0
        other = Native.Counter():GetHashCode() ~= hash
        shown = tostring(a)
    )");
    EXPECT_TRUE(Bool("same"));
    EXPECT_EQ(String("hashType"), "integer");
    EXPECT_TRUE(Bool("sameHash"));
    EXPECT_TRUE(Bool("notNull"));
    EXPECT_TRUE(Bool("asCounter")) << "the object keeps its most derived class";
    EXPECT_TRUE(Bool("other"));
    EXPECT_EQ(String("shown").rfind("Counter (", 0), 0u) << String("shown");
    // Collects twice because Lua finalises an unreachable object in one cycle and frees it in a
    // later one. The count of 1 left is the test's own pointer.
    Run("a, b, shape = nil, nil, nil; collectgarbage(); collectgarbage()");
    EXPECT_EQ(counter.use_count(), 1) << "Lua lets go of shared objects it no longer reaches";
}

// A class's member tables are made when its first instance is pushed: whichever class of a chain comes
// first, each instance sees its own members over its bases', and the bases' instances none of theirs.
TEST_F(BindTest, InstancesSeeTheWholeChainWhicheverClassIsPushedFirst) {
    struct Level1 {
        virtual ~Level1() = default;
        int32_t one = 1;
    };
    struct Level2 : Level1 {
        int32_t two = 2;
    };
    struct Level3 : Level2 {
        int32_t three = 3;
    };
    // Who shows which class answers, and tostring turns absent members into nil text that
    // table.concat can join. An object that a case does not push reads as a dash.
    const char* kRead = R"(
        local function read(o)
            if o == nil then return "-" end
            return table.concat({o:Who(), tostring(o.one), tostring(o.two), tostring(o.three),
                                 type(o.Second), tostring(o.Third ~= nil)}, ",")
        end
        a1, a2, a3 = read(o1), read(o2), read(o3)
        if o3 then o3.one, o3.two, o3.three = 11, 12, 13; set3 = o3.one + o3.two + o3.three end
        if o1 then err1 = select(2, pcall(function() o1.two = 0 end)) end
    )";
    // One Level3 object serves all cases, each time in a new world, which also shows that a
    // world's end leaves the shared object intact.
    auto l3 = std::make_shared<Level3>();
    const struct {
        const char* name;
        std::vector<int> order;  // which objects are pushed, in order (1..3); 4: l3 as a Level1 first
    } cases[] = {
        {"derived first", {3, 2, 1}},
        {"base first", {1, 2, 3}},
        {"middle first", {2, 3, 1}},
        {"only the most derived", {3}},
        {"derived object known as its base first", {4, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new world for each case, so the member tables are built afresh in the order under
        // test.
        script::Env world;
        script::Class<Level1>(world, "Chain.Level1")
            .Method("Who", [](Level1&) { return std::string("L1"); })
            .Property("one", &Level1::one);
        script::Class<Level2>(world, "Chain.Level2")
            .Base<Level1>()
            .Method("Who", [](Level2&) { return std::string("L2"); })
            .Method("Second", [](Level2&) { return 2; })
            .Property("two", &Level2::two);
        script::Class<Level3>(world, "Chain.Level3")
            .Base<Level2>()
            .Method("Who", [](Level3&) { return std::string("L3"); })
            .Method("Third", [](Level3&) { return 3; })
            .Property("three", &Level3::three);
        // The script of the case before left 11, 12 and 13 here, so the starting values are set
        // again.
        l3->one = 1, l3->two = 2, l3->three = 3;
        for (int which : c.order) {
            if (which == 1) world.SetGlobal("o1", std::make_shared<Level1>());
            // The object is a Level3, but it is handed over as a Level2, and the binding goes by
            // that type.
            if (which == 2) world.SetGlobal("o2", std::static_pointer_cast<Level2>(std::make_shared<Level3>()));
            if (which == 3) world.SetGlobal("o3", l3);
            // Makes l3 known as a Level1 first. When it is pushed again as a Level3, the script
            // must see the whole Level3 chain and not stay with the first class.
            if (which == 4) world.SetGlobal("o3", std::static_pointer_cast<Level1>(l3));
        }
        world.Execute(kRead, "=test");
        lua_State* L = world.state();
        // The pointer from lua_tostring belongs to Lua, so the text is copied before the value is
        // popped.
        auto global = [L](const char* name) {
            lua_getglobal(L, name);
            const char* s = lua_tostring(L, -1);
            std::string out = s ? s : "<nil>";
            lua_pop(L, 1);
            return out;
        };
        auto has = [&](int which) { return std::find(c.order.begin(), c.order.end(), which) != c.order.end(); };
        EXPECT_EQ(global("a1"), has(1) ? "L1,1,nil,nil,nil,false" : "-");
        // o2 is a Level3 pushed as a Level2: it sees Level2's chain only.
        EXPECT_EQ(global("a2"), has(2) ? "L2,1,2,nil,function,false" : "-");
        EXPECT_EQ(global("a3"), has(3) ? "L3,1,2,3,function,true" : "-");
        // The script adds up what it reads back, 11 + 12 + 13 = 36, and the C++ fields must agree,
        // so writes reach the fields of each base.
        if (has(3)) {
            EXPECT_EQ(global("set3"), "36");
            EXPECT_EQ(l3->one + l3->two + l3->three, 36);
        }
        if (has(1)) {
            EXPECT_NE(global("err1").find("no member 'two' to set in Level1"), std::string::npos) << global("err1");
        }
    }
}

TEST_F(BindTest, UnboundTypesAndDisposedWorlds) {
    struct Unbound {};
    // Unbound has no binding, so the push is refused with std::logic_error; the next check shows
    // that nothing is left behind on the Lua stack.
    EXPECT_THROW(env.SetGlobal("u", std::make_shared<Unbound>()), std::logic_error);
    EXPECT_EQ(lua_gettop(env.state()), initialTop);
    env.Dispose();
    // Binding into a disposed world is refused with an exception before it can touch a Lua state
    // that is gone.
    EXPECT_THROW(script::Class<Counter>(env, "Late"), script::Error);
}

}  // namespace

TEST_F(BindTest, ABindingBatchLeavesTheCollectorAsItFoundIt) {
    struct Batched {
        int32_t Ping() const { return 7; }
    };
    {
        // The collector is stopped while the batch lives, and the end of the block puts back the
        // state it found. Classes bound inside can be used at once.
        script::BindingBatch batch(env);
        script::Class<Batched>(env, "Batched").Constructor<>().Method("Ping", &Batched::Ping);
        Run("inside = collectgarbage('isrunning'); ping = Native.Batched():Ping()");
    }
    Run("after = collectgarbage('isrunning')");
    EXPECT_FALSE(Bool("inside"));
    EXPECT_EQ(Integer("ping"), 7);
    EXPECT_TRUE(Bool("after")) << "a world whose collector stays stopped grows without bound";

    // Now the collector is already stopped when the batch begins, so the batch must not start it
    // on leaving.
    Run("collectgarbage('stop')");
    { script::BindingBatch batch(env); }
    Run("stopped = not collectgarbage('isrunning')");
    EXPECT_TRUE(Bool("stopped")) << "a collector the scripts stopped is theirs to restart";
}
