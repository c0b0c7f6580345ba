// Bytes, native lists and maps, and the value types, as Lua sees them.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "script/bind.h"
#include "tests/script/lua_fixture.h"

namespace {

// Two ways of holding a value stand side by side. body, names and countdowns are reached through
// shared handles, so a script and the test can work on the same bytes or container, while position
// is a plain member that Lua reads as a copy.
struct Store {
    script::Bytes body = script::MakeBytes("abc");
    std::shared_ptr<std::vector<std::string>> names = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<std::map<std::string, float>> countdowns = std::make_shared<std::map<std::string, float>>();
    engine::Vector2 position{1, 2};
};

class ValuesTest : public scripttest::LuaFixture {
protected:
    // Binds Store's members and four static functions that take or return bytes, lists and maps,
    // so a script can pass such a value into native code and get one back. Scripts reach the
    // functions through Native.Store.
    ValuesTest() {
        store = std::make_shared<Store>();
        script::Class<Store>(env, "Store")
            .Property("body", &Store::body)
            .Property("names", &Store::names)
            .Property("countdowns", &Store::countdowns)
            .Property("position", &Store::position)
            .StaticFunction("Length", [](const script::Bytes& b) { return static_cast<int32_t>(b->size()); })
            .StaticFunction("Join", [](const std::vector<std::string>& parts) {
                std::string out;
                // The separator follows each part, the last one too: {"x", "y"} gives "x|y|".
                for (const auto& p : parts) out += p + "|";
                return out;
            })
            .StaticFunction("Squares", [](int32_t n) {
                std::vector<int32_t> out;
                // n = 4 yields 0, 1, 4, 9, and an n of zero or less yields an empty list.
                for (int32_t i = 0; i < n; ++i) out.push_back(i * i);
                return out;
            })
            .StaticFunction("Sum", [](const std::map<std::string, int32_t>& m) {
                int32_t total = 0;
                for (const auto& [k, v] : m) total += v;
                return total;
            });
        // The test keeps its own shared pointer to the object, so it can prepare the contents
        // before a script runs and read afterwards what the script changed.
        env.SetGlobal("store", store);
    }
    std::shared_ptr<Store> store;
};

TEST_F(ValuesTest, BytesAreSharedAndMutable) {
    // Two writes fail on purpose, each one past its limit: index 3 in three bytes, and 256 in a
    // byte that ends at 255. pcall returns false and then the message, so select(2, ...) keeps the
    // message. The raw string leaves \0 for Lua to turn into a zero byte, which makes that text 5
    // + 1 + 5 = 11 bytes long.
    Run(R"(
        local b = store.body
        first, length, size = b[0], b.Length, #b
        b[1] = 0x7A
        same = rawequal(b, b) and b == store.body
        text = b:ToString()
        fromString = Native.Store.Length("hello\0world")
        fromBytes = Native.Store.Length(b)
        rangeErr = select(2, pcall(function() b[3] = 1 end))
        byteErr = select(2, pcall(function() b[0] = 256 end))
        made = Native.Bytes(4)
        madeText = Native.Bytes("xy"):ToString()
        zero = made[3]
        store.body = "replaced"
    )");
    EXPECT_EQ(Integer("first"), 'a');
    EXPECT_EQ(Integer("length"), 3);
    EXPECT_EQ(Integer("size"), 3);
    EXPECT_TRUE(Bool("same"));
    EXPECT_EQ(String("text"), "azc");
    EXPECT_EQ(Integer("fromString"), 11) << "a Lua string stands for bytes, zeros included";
    EXPECT_EQ(Integer("fromBytes"), 3);
    EXPECT_NE(String("rangeErr").find("index 3 is out of range"), std::string::npos) << String("rangeErr");
    EXPECT_NE(String("byteErr").find("out of range for an unsigned 8-bit integer"), std::string::npos) << String("byteErr");
    EXPECT_EQ(String("madeText"), "xy");
    EXPECT_EQ(Integer("zero"), 0);
    EXPECT_EQ(std::string(store->body->begin(), store->body->end()), "replaced");
}

TEST_F(ValuesTest, BytesChangedInLuaAreSeenByNativeCode) {
    // This copy of the handle is taken before the script writes. Had the write put a new buffer
    // into the store instead of changing the shared one, held would still begin with 'a'.
    script::Bytes held = store->body;
    Run("store.body[0] = 0x41");
    EXPECT_EQ((*held)[0], 'A');
}

TEST_F(ValuesTest, ListsAreIndexedFromZeroAndLiveWhenShared) {
    store->names->assign({"a", "b"});
    // The list goes from a,b to a,b,c, then start,a,b,c; RemoveAt(1) takes a out, and the last
    // write leaves zero,b,c. #n is then 3 while the last index is 2, so n[#n] must raise. The two
    // type errors show that a number is not turned into a string here, although plain Lua does so
    // when it concatenates.
    Run(R"(
        local n = store.names
        count, first, second = n.Count, n[0], n[1]
        n:Add("c")
        n:Insert(0, "start")
        n:RemoveAt(1)
        n[0] = "zero"
        local seen = {}
        for i, v in pairs(n) do seen[#seen + 1] = i .. "=" .. v end
        walked = table.concat(seen, ",")
        squares = Native.Store.Squares(4)
        squaresText = squares[0] .. squares[1] .. squares[3] .. ":" .. squares.Length
        joinedTable = Native.Store.Join({"x", "y"})
        joinedList = Native.Store.Join(n)
        typeErr = select(2, pcall(function() n:Add(5) end))
        tableErr = select(2, pcall(Native.Store.Join, {"x", 2}))
        pastEnd = select(2, pcall(function() return n[#n] end))
    )");
    EXPECT_EQ(Integer("count"), 2);
    EXPECT_EQ(String("first"), "a");
    EXPECT_EQ(String("second"), "b");
    EXPECT_EQ(*store->names, (std::vector<std::string>{"zero", "b", "c"}));
    EXPECT_EQ(String("walked"), "0=zero,1=b,2=c");
    EXPECT_EQ(String("squaresText"), "019:4");
    EXPECT_EQ(String("joinedTable"), "x|y|");
    EXPECT_EQ(String("joinedList"), "zero|b|c|");
    EXPECT_NE(String("typeErr").find("string expected, got number"), std::string::npos) << String("typeErr");
    // The message names argument 1, the table as a whole, although the wrong value is the table's
    // second element.
    EXPECT_NE(String("tableErr").find("bad argument #1 to 'Store.Join' (string expected, got number)"),
              std::string::npos)
        << String("tableErr");
    EXPECT_NE(String("pastEnd").find("index 3 is out of range (count 3)"), std::string::npos) << String("pastEnd");
}

TEST_F(ValuesTest, MapsIndexAssignAddContainsAndRemove) {
    (*store->countdowns)["spin"] = 1.5f;
    // spin is removed before the walk, which then meets bonus and free in the key order of
    // std::map and removes each one as it goes. The refused second Add leaves free at 3, and whole
    // numbers come back as 2.0 and 3.0 because the map stores floats.
    Run(R"(
        local m = store.countdowns
        spin, missing, count = m["spin"], m["none"], m.Count
        m["bonus"] = 2
        m:Add("free", 3)
        addErr = select(2, pcall(m.Add, m, "free", 4))
        has, hasNot = m:ContainsKey("bonus"), m:ContainsKey("nope")
        removed, removedAgain = m:Remove("spin"), m:Remove("spin")
        local keys = {}
        for k, v in pairs(m) do keys[#keys + 1] = k .. "=" .. v; m:Remove(k) end
        walked = table.concat(keys, ",")
        m.late = 1
        valueErr = select(2, pcall(function() m.x = "text" end))
        sum = Native.Store.Sum({a = 1, b = 2})
    )");
    EXPECT_EQ(Number("spin"), 1.5);
    EXPECT_FALSE(Bool("missing"));
    EXPECT_EQ(Integer("count"), 1);
    EXPECT_NE(String("addErr").find("an entry with the key 'free' is already there"), std::string::npos) << String("addErr");
    EXPECT_TRUE(Bool("has"));
    EXPECT_FALSE(Bool("hasNot"));
    EXPECT_TRUE(Bool("removed"));
    EXPECT_FALSE(Bool("removedAgain"));
    EXPECT_EQ(String("walked"), "bonus=2.0,free=3.0") << "removing during pairs is safe";
    // One entry is left: the walk emptied the map, late was added after it, and the refused text
    // value created no entry for x.
    ASSERT_EQ(store->countdowns->size(), 1u);
    EXPECT_EQ(store->countdowns->at("late"), 1.0f);
    EXPECT_NE(String("valueErr").find("number expected, got string"), std::string::npos) << String("valueErr");
    EXPECT_EQ(Integer("sum"), 3);
}

TEST_F(ValuesTest, VectorsAreValues) {
    // Writing p.x changes Lua's copy alone, so a vector has to be assigned back as a whole to
    // change the store. The expected numbers are sqrt(3*3 + 4*4) = 5 for the length and 4 + 1 = 5
    // for the y of the sum. The last assignment raises and must leave position as it was.
    Run(R"(
        local p = store.position
        p.x = 10
        unchanged = store.position.x
        local v = Native.Vector2(3, 4)
        length = v.magnitude
        sum = (v + Native.Vector2.one).y
        equal = Native.Vector2(1, 2) == store.position
        v3 = Native.Vector3(1, 2, 3)
        store.position = v3
        shown = tostring(Native.Vector2(1, 2))
        typeErr = select(2, pcall(function() store.position = 5 end))
    )");
    EXPECT_EQ(Number("unchanged"), 1) << "a vector read from native code is a copy";
    EXPECT_EQ(Number("length"), 5);
    EXPECT_EQ(Number("sum"), 5);
    EXPECT_TRUE(Bool("equal"));
    EXPECT_EQ(store->position, engine::Vector2(1, 2)) << "a Vector3 converts, dropping z";
    EXPECT_NE(String("typeErr").find("Vector2 expected, got number"), std::string::npos) << String("typeErr");
}

}  // namespace
