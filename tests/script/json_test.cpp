/*
 * Tests the rapidjson module as Lua code uses it: decoding, encoding with marks and options, exact
 * numbers, and files. The fixture's constructor stores the module in a global, so every later
 * chunk of a test can reach it. Bad JSON and a missing file come back as nil plus an error text,
 * while a wrong argument or a value that cannot be encoded raises an error, which the tests catch
 * with ErrorOf or pcall.
 */
#include <gtest/gtest.h>

#include "tests/script/lua_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

class JsonTest : public scripttest::LuaFixture {
protected:
    JsonTest() { Run("json = require 'rapidjson'"); }
};

TEST_F(JsonTest, DecodeKeepsIntegersNullsAndShapes) {
    Run(R"(
        local v = json.decode('{"n": 3, "f": 3.0, "big": 9007199254740993, "neg": -9223372036854775808,'
            .. '"huge": 18446744073709551615, "s": "a\\u0000b", "t": true, "z": null, "list": [1, null, "x"],'
            .. '"empty": [], "obj": {}}')
        types = table.concat({math.type(v.n), math.type(v.f), math.type(v.big), math.type(v.huge)}, ",")
        big, neg, s, t = v.big, v.neg, v.s, v.t
        nullIsNull = v.z == json.null and v.list[2] == json.null
        listLength = #v.list
        emptyAgain = json.encode(v.empty) .. json.encode(v.obj)
    )");
    // The fraction in 3.0 keeps it a float. 18446744073709551615 is 2^64 - 1, beyond a signed
    // 64-bit integer, so it becomes a float too.
    EXPECT_EQ(String("types"), "integer,float,integer,float");
    // This is 2^53 + 1, which a double would round to 9007199254740992.
    EXPECT_EQ(Integer("big"), 9007199254740993LL) << "no detour through a double";
    EXPECT_EQ(Integer("neg"), INT64_MIN);
    EXPECT_EQ(String("s"), std::string("a\0b", 3));
    EXPECT_TRUE(Bool("t"));
    EXPECT_TRUE(Bool("nullIsNull"));
    // The null in the middle is stored as json.null, not nil, so the list has no hole and its
    // length stays 3.
    EXPECT_EQ(Integer("listLength"), 3);
    EXPECT_EQ(String("emptyAgain"), "[]{}") << "decoded containers remember what they were";
}

TEST_F(JsonTest, InvalidJsonGivesNilAndAnErrorText) {
    // Beyond the double range, with and without a fraction; escaped surrogates without their pair.
    const char* inputs[] = {"{",        "[1,]",          "{\"a\" 1}",          "nul",
                            "\"\xff\"", "",              "[1] 2",               "1e309",
                            "1.111e311", "[-1.5e400]",    "\"\\uDDDD\"",       "{\"\\uDC00x\": 1}",
                            "\"\\uD800\"", "\"a\\uD800b\""};
    for (const char* input : inputs) {
        lua_State* L = env.state();
        // Passed through the C API, so quotes, backslashes and the invalid byte reach the decoder
        // unchanged.
        lua_pushstring(L, input);
        lua_setglobal(L, "input");
        Run("value, err = json.decode(input)");
        EXPECT_FALSE(Bool("value")) << input;
        EXPECT_NE(String("err").find("offset"), std::string::npos) << input << " -> " << String("err");
    }
    // The text is well-formed JSON; it is refused for its depth alone.
    Run("deep = json.decode(string.rep('[', 5000) .. string.rep(']', 5000))");
    EXPECT_FALSE(Bool("deep"));
    EXPECT_NE(ErrorOf("json.decode(42)").find("string expected, got number"), std::string::npos);
}

TEST_F(JsonTest, EncodeArraysObjectsMarksAndOptions) {
    // An empty plain table gives no hint of its kind and is written as an object, which is what
    // json.array is for. Keys 1 and 3 leave a hole, so that table becomes an object with string
    // keys rather than an array.
    Run(R"(
        plain = json.encode({1, 2.5, "x", true, json.null})
        markedEmpty = json.encode({a = json.array(), b = json.object(), c = {}})
        sorted = json.encode({b = 1, a = {z = 1, y = 2}, [10] = "ten"}, {sort_keys = true})
        sparse = json.encode({[1] = "a", [3] = "c"}, {sort_keys = true})
        pretty = json.encode({list = {1, 2}}, {pretty = true})
        escaped = json.encode("quote\" slash\\ nl\n")
        top = json.encode(7) .. json.encode(nil)
        nanErr = select(2, pcall(json.encode, 0/0))
        fnErr = select(2, pcall(json.encode, {f = print}))
        utfErr = select(2, pcall(json.encode, "\255"))
        local cycle = {}
        cycle.self = cycle
        cycleErr = select(2, pcall(json.encode, cycle))
    )");
    EXPECT_EQ(String("plain"), R"([1,2.5,"x",true,null])");
    // Without sort_keys the order of members is not fixed, so each one is searched for separately.
    EXPECT_EQ(String("markedEmpty").find(R"("a":[])") != std::string::npos &&
                  String("markedEmpty").find(R"("b":{})") != std::string::npos &&
                  String("markedEmpty").find(R"("c":{})") != std::string::npos,
              true)
        << String("markedEmpty");
    // The integer key 10 becomes the string "10" and sorts before the letters; sorting applies to
    // the nested object as well.
    EXPECT_EQ(String("sorted"), R"({"10":"ten","a":{"y":2,"z":1},"b":1})");
    EXPECT_EQ(String("sparse"), R"({"1":"a","3":"c"})");
    EXPECT_EQ(String("pretty"), "{\n  \"list\": [\n    1,\n    2\n  ]\n}");
    EXPECT_EQ(String("escaped"), R"("quote\" slash\\ nl\n")");
    EXPECT_EQ(String("top"), "7null");
    EXPECT_NE(String("nanErr").find("not finite"), std::string::npos) << String("nanErr");
    EXPECT_NE(String("fnErr").find("cannot encode a function"), std::string::npos) << String("fnErr");
    EXPECT_NE(String("utfErr").find("not UTF-8"), std::string::npos) << String("utfErr");
    // A cycle has no end, so it is the depth limit that stops it.
    EXPECT_NE(String("cycleErr").find("nested too deeply"), std::string::npos) << String("cycleErr");
}

// Every finite number survives encode then decode exactly; decode agrees with Lua's own tonumber.
TEST_F(JsonTest, NumbersReadBackExactly) {
    // Lua integers wrap on overflow, so rng runs through 64-bit patterns that pack and unpack
    // reinterpret as doubles of widely varying size. The fixed seed makes a failure repeatable,
    // and NaN and infinities are skipped because encode refuses them. Comparing math.type means
    // that 2.0^53 + 2 must come back as a float, not an integer. The last decoded number lies just
    // above half the smallest subnormal, so it must round up to that, not down to zero.
    Run(R"(
        local function same(a, b) return a == b and math.type(a) == math.type(b) end
        bad = {}
        local function check(x)
            local back = json.decode(json.encode(x))
            if not same(back, x) then bad[#bad + 1] = string.format('%.17g -> %.17g', x, back or 0) end
        end
        for _, x in ipairs({0.1 + 0.2, 14e61, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308,
                            -0.0, 123.456, 1 / 3, 2.0^53 + 2, 9007199254740993.0, 1e23, 8.41e21}) do
            check(x)
        end
        local rng = 1
        for _ = 1, 20000 do
            rng = (rng * 6364136223846793005 + 1442695040888963407)
            local x = string.unpack('<d', string.pack('<i8', rng))
            if x == x and x ~= math.huge and x ~= -math.huge then check(x) end
        end
        decoded = json.decode('[14e61, 0.30000000000000004, 2.4703282292062328e-324]')
        agrees = decoded[1] == tonumber('14e61') and decoded[2] == 0.1 + 0.2 and decoded[3] == tonumber('2.4703282292062328e-324')
    )");
    Run("bad_count = #bad; bad_first = bad[1] or ''");
    EXPECT_EQ(Integer("bad_count"), 0) << String("bad_first");
    EXPECT_TRUE(Bool("agrees"));
}

TEST_F(JsonTest, RoundTripThroughFiles) {
    std::string path = (folders / "data.json").string();
    std::string missing = (folders / "missing.json").string();
    lua_State* L = env.state();
    lua_pushstring(L, path.c_str());
    lua_setglobal(L, "path");
    lua_pushstring(L, missing.c_str());
    lua_setglobal(L, "missing");
    // sort_keys makes the file's text predictable: ids comes before name although the table lists
    // name first.
    Run(R"(
        ok = json.dump({name = "reel", ids = {1, 2, 3}, nested = {deep = {value = 1.5}}}, path, {sort_keys = true})
        local v = json.load(path)
        name, second, deep = v.name, v.ids[2], v.nested.deep.value
        none, err = json.load(missing)
    )");
    EXPECT_TRUE(Bool("ok"));
    EXPECT_EQ(testsupport::ReadFile(path), R"({"ids":[1,2,3],"name":"reel","nested":{"deep":{"value":1.5}}})");
    EXPECT_EQ(String("name"), "reel");
    EXPECT_EQ(Integer("second"), 2);
    EXPECT_EQ(Number("deep"), 1.5);
    EXPECT_FALSE(Bool("none"));
    EXPECT_NE(String("err").find("cannot open"), std::string::npos);
}

}  // namespace
