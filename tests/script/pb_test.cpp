// The "pb" module against protoc: descriptor sets and a reference encoding made at build time.

#include <gtest/gtest.h>

#include <string>

#include <google/protobuf/descriptor.pb.h>

#include "tests/script/lua_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

// The directory comes from a macro set by the build. The qualified call reaches the support helper
// instead of calling this function again.
std::string ReadFile(const std::string& name) {
    return testsupport::ReadFile(std::string(REELHOST_TEST_PROTO_OUT) + "/" + name);
}

class PbTest : public scripttest::LuaFixture {
protected:
    // The globals must be set before Run, whose script reads gameDesc. Just the game set is
    // loaded; legacyDesc stays a plain string until a test loads it. A failed load trips the
    // assert, which raises an error out of the constructor.
    PbTest() {
        SetString("gameDesc", ReadFile("game.desc"));
        SetString("legacyDesc", ReadFile("legacy.desc"));
        SetString("reference", ReadFile("spin.bin"));
        Run("pb = require 'pb'; assert(pb.load(gameDesc))");
    }
    // Passes the length explicitly because descriptor sets and encoded messages can contain zero
    // bytes, where a C string would end. lua_setglobal pops the value, so the stack is left as it
    // was.
    void SetString(const char* name, const std::string& value) {
        lua_State* L = env.state();
        lua_pushlstring(L, value.data(), value.size());
        lua_setglobal(L, name);
    }
};

// The message of spin.txtpb, as a Lua table.
const char* kSpin = R"(
    spin = {
        round_id = -9000000000000000001,
        big_unsigned = -1,  -- 2^64-1 as Lua sees it
        delta = -5,
        reels = {{index = 0, symbols = {"CHERRY", 7}}, {index = 1, symbols = {"BAR"}}},
        player = {name = "Ann", id = 1152921504606846977},
        payouts = {1, -2, 4000000000},
        note = "h\195\169llo",
        blob = "\0\1\255",
        bonus = true,
        rate = 0.5,
        scale = 1.25,
        counters = {spins = 3},
        item = "free spin",
        level = 0,
        stamp = 123456789012345,
        small_unsigned = 4294967295,
    }
)";

TEST_F(PbTest, EncodingIsByteIdenticalToProtoc) {
    // Guards the comparisons below: with an empty reference file, two empty strings could match
    // and prove nothing.
    ASSERT_GT(String("reference").size(), 50u);
    Run(kSpin);
    // The second encode names the type with a leading dot, so both spellings are covered. The
    // counters map in spin has a single entry, so the order of map entries cannot change the
    // bytes.
    Run("encoded = pb.encode('reel.SpinResult', spin); again = pb.encode('.reel.SpinResult', pb.decode('reel.SpinResult', encoded))");
    EXPECT_EQ(String("encoded"), String("reference"));
    EXPECT_EQ(String("again"), String("reference")) << "decode then encode gives the same bytes";
}

TEST_F(PbTest, DecodeGivesFieldsDefaultsAndNames) {
    // The decoded tables are locals, so each value to be checked is copied into a global where the
    // fixture's readers can find it. The input is protoc's reference, not the output of pb.encode,
    // so a mistake shared by encode and decode would not go unnoticed.
    Run(R"(
        local m = pb.decode("reel.SpinResult", reference)
        roundId, bigUnsigned, delta, stamp = m.round_id, m.big_unsigned, m.delta, m.stamp
        symbols = table.concat(m.reels[1].symbols, ",") .. "|" .. m.reels[2].symbols[1]
        player = m.player.name .. ":" .. m.player.id
        payouts = table.concat(m.payouts, ",")
        note, blob, bonus, rate, scale = m.note, m.blob, m.bonus, m.rate, m.scale
        spins, item, coins, level = m.counters.spins, m.item, m.coins, m.level
        local empty = pb.decode("reel.SpinResult", "")
        defaults = table.concat({empty.round_id, empty.note == "" and "empty" or "?", tostring(empty.bonus),
                                 #empty.reels, tostring(empty.player), tostring(empty.level), tostring(empty.item)}, ",")
        local viaBytes = pb.decode("reel.SpinResult", Native.Bytes(reference))
        bytesWork = viaBytes.note == note
    )");
    EXPECT_EQ(Integer("roundId"), -9000000000000000001LL);
    // Lua integers are signed 64-bit, so the unsigned value 2^64-1 has the same bits as -1.
    EXPECT_EQ(Integer("bigUnsigned"), -1);
    EXPECT_EQ(Integer("delta"), -5);
    EXPECT_EQ(Integer("stamp"), 123456789012345LL);
    // Enum values decode to their names: the symbol written as the number 7 in the spin table
    // comes back as SEVEN.
    EXPECT_EQ(String("symbols"), "CHERRY,SEVEN|BAR");
    EXPECT_EQ(String("player"), "Ann:1152921504606846977");
    EXPECT_EQ(String("payouts"), "1,-2,4000000000");
    EXPECT_EQ(String("note"), "h\xc3\xa9llo");
    // The length is needed because the first byte is zero; without it the string would be empty.
    EXPECT_EQ(String("blob"), std::string("\0\1\xff", 3));
    EXPECT_TRUE(Bool("bonus"));
    EXPECT_EQ(Number("rate"), 0.5);
    EXPECT_EQ(Number("scale"), 1.25);
    EXPECT_EQ(Integer("spins"), 3);
    EXPECT_EQ(String("item"), "free spin");
    EXPECT_FALSE(Bool("coins")) << "only the member of the oneof that is set";
    EXPECT_EQ(Integer("level"), 0) << "an optional field set to zero is present";
    // What an empty message decodes to: the number is 0, the string is empty, the boolean is false
    // and the repeated field is an empty table. The unset message field, the optional field and
    // the oneof member are nil instead, so a script can tell that they are absent.
    EXPECT_EQ(String("defaults"), "0,empty,false,0,nil,nil,nil");
    EXPECT_TRUE(Bool("bytesWork"));
}

TEST_F(PbTest, MalformedInputAndBadTablesAreReported) {
    // Failure has two forms here. decode and load return a false value followed by a message, so
    // both results are assigned directly, while encode raises an error and needs pcall. In the
    // garbage input each byte has its top bit set, which in a varint means that more bytes follow,
    // so the first tag never ends.
    Run(R"(
        truncated, truncErr = pb.decode("reel.SpinResult", reference:sub(1, 20))
        garbage, garbageErr = pb.decode("reel.SpinResult", "\255\255\255\255")
        unknown, unknownErr = pb.decode("reel.Nope", "")
        badField = select(2, pcall(pb.encode, "reel.Reel", {indx = 1}))
        badType = select(2, pcall(pb.encode, "reel.Reel", {index = "one"}))
        badRange = select(2, pcall(pb.encode, "reel.Reel", {index = 1 << 40}))
        badEnum = select(2, pcall(pb.encode, "reel.Reel", {symbols = {"PLUM"}}))
        badUtf8 = select(2, pcall(pb.encode, "reel.SpinResult", {note = "\255"}))
        badTypeName = select(2, pcall(pb.encode, "reel.Nope", {}))
        loaded, loadErr = pb.load("not a descriptor set")
    )");
    // Bool is false for both nil and false, so these checks accept either as the sign of failure.
    EXPECT_FALSE(Bool("truncated"));
    EXPECT_NE(String("truncErr").find("cannot decode 'reel.SpinResult'"), std::string::npos) << String("truncErr");
    EXPECT_FALSE(Bool("garbage"));
    EXPECT_FALSE(String("garbageErr").empty());
    EXPECT_FALSE(Bool("unknown"));
    EXPECT_NE(String("unknownErr").find("unknown message type 'reel.Nope'"), std::string::npos);
    EXPECT_NE(String("badField").find("message 'reel.Reel' has no field 'indx'"), std::string::npos) << String("badField");
    EXPECT_NE(String("badType").find("field 'reel.Reel.index': integer expected, got string"), std::string::npos)
        << String("badType");
    EXPECT_NE(String("badRange").find("out of range"), std::string::npos) << String("badRange");
    EXPECT_NE(String("badEnum").find("no value 'PLUM' in enum reel.Symbol"), std::string::npos) << String("badEnum");
    EXPECT_NE(String("badUtf8").find("not valid UTF-8"), std::string::npos) << String("badUtf8");
    EXPECT_NE(String("badTypeName").find("unknown message type"), std::string::npos);
    EXPECT_FALSE(Bool("loaded"));
    EXPECT_NE(String("loadErr").find("not a serialized FileDescriptorSet"), std::string::npos);
}

TEST_F(PbTest, TypesEnumsProto2AndClear) {
    // pb.type returns the full name, the short name and the kind, and select(3, ...) picks the
    // kind. pb.enum works both ways: a name gives its number and a number gives its name. The
    // legacy set is loaded on top of the game set, and both are then used side by side until
    // pb.clear().
    Run(R"(
        fullName, shortName, kind = pb.type("reel.SpinResult")
        enumKind = select(3, pb.type(".reel.Symbol"))
        mapKind = select(3, pb.type("reel.SpinResult.CountersEntry"))
        missingType = pb.type("reel.Nope")
        seven, bar, noName, noNumber = pb.enum("reel.Symbol", "SEVEN"), pb.enum("reel.Symbol", 3),
                                       pb.enum("reel.Symbol", "PLUM"), pb.enum("reel.Symbol", 99)

        legacyLoaded, legacyErr = pb.load(legacyDesc)
        local t = pb.decode("legacy.Ticket", pb.encode("legacy.Ticket", {id = 4}))
        ticket = t.id .. ":" .. t.color .. ":" .. t.owner
        requiredErr = select(2, pcall(pb.encode, "legacy.Ticket", {color = "RED"}))
        closedErr = select(2, pcall(pb.encode, "legacy.Ticket", {id = 1, color = 9}))
        openEnum = #pb.encode("reel.Reel", {symbols = {99}})

        pb.clear()
        afterClear = pb.type("reel.SpinResult")
        reloaded = pb.load(gameDesc)
    )");
    EXPECT_EQ(String("fullName"), "reel.SpinResult");
    EXPECT_EQ(String("shortName"), "SpinResult");
    EXPECT_EQ(String("kind"), "message");
    EXPECT_EQ(String("enumKind"), "enum");
    // CountersEntry is the nested type that protobuf generates for the map field counters; it is
    // reported as "map", not "message".
    EXPECT_EQ(String("mapKind"), "map");
    EXPECT_FALSE(Bool("missingType"));
    EXPECT_EQ(Integer("seven"), 7);
    EXPECT_EQ(String("bar"), "BAR");
    EXPECT_FALSE(Bool("noName"));
    EXPECT_FALSE(Bool("noNumber"));
    EXPECT_TRUE(Bool("legacyLoaded"));
    // Only id was encoded. The color BLUE and the owner "house" are filled in by decode from the
    // defaults declared in the schema.
    EXPECT_EQ(String("ticket"), "4:BLUE:house") << "proto2 defaults";
    EXPECT_NE(String("requiredErr").find("misses required fields: id"), std::string::npos) << String("requiredErr");
    // The unknown number 9 is refused for a proto2 enum, while the number 99 below is accepted and
    // written for a proto3 one.
    EXPECT_NE(String("closedErr").find("no value 9 in enum legacy.Ticket.Color"), std::string::npos) << String("closedErr");
    EXPECT_GT(Integer("openEnum"), 0) << "proto3 enums are open";
    // Clearing drops the types already loaded, and the same descriptor set can then be loaded
    // again.
    EXPECT_FALSE(Bool("afterClear"));
    EXPECT_TRUE(Bool("reloaded"));
}

// What decode gives encodes to bytes that decode to the same table, map-entry types included.
TEST_F(PbTest, DecodedTablesEncodeBackToThemselves) {
    // dump sorts the keys because pairs visits them in no fixed order; equal tables then give
    // equal strings. A case with true as its third item holds raw bytes to decode, the others hold
    // a table to encode first. The empty string counts as true in Lua, so the and/or choice works
    // for it too. The bytes \8\5 are tag 8, which is field 1 as a varint, and the value 5: an
    // entry with a key and no value.
    Run(R"(
        local function dump(v)
            if type(v) ~= 'table' then return tostring(v) end
            local keys = {}
            for k in pairs(v) do keys[#keys + 1] = k end
            table.sort(keys, function(a, b) return tostring(a) < tostring(b) end)
            local parts = {}
            for _, k in ipairs(keys) do parts[#parts + 1] = tostring(k) .. '=' .. dump(v[k]) end
            return '{' .. table.concat(parts, ',') .. '}'
        end
        local cases = {
            {'reel.SpinResult.ReelByIndexEntry', '', true},
            {'reel.SpinResult.ReelByIndexEntry', '\8\5', true},
            {'reel.SpinResult.ReelByIndexEntry', {key = 0}},
            {'reel.SpinResult.ReelByIndexEntry', {key = 2, value = {index = 1}}},
            {'reel.SpinResult.CountersEntry', {key = 'a'}},
            {'reel.SpinResult', {reel_by_index = {[0] = {}, [3] = {index = 3, symbols = {'BAR'}}}}},
        }
        results = {}
        for i, c in ipairs(cases) do
            local first = pb.decode(c[1], c[3] and c[2] or pb.encode(c[1], c[2]))
            local again = pb.decode(c[1], pb.encode(c[1], first))
            results[i] = dump(first) == dump(again) and 'same' or (dump(first) .. ' then ' .. dump(again))
        end
        results = table.concat(results, ' ')
    )");
    // One word per case. A case that differs puts both dumps here instead, so the failure message
    // shows what changed.
    EXPECT_EQ(String("results"), "same same same same same same");
}

// libprotobuf checks the map-entry option only on a type that a field names, and writes every field of a
// type carrying it: a set that puts it on another message (one with a oneof) is refused, while a type
// shaped as an entry loads and reads with both its fields.
TEST_F(PbTest, AMapEntryOptionOnlyOnATypeShapedAsAnEntry) {
    google::protobuf::FileDescriptorSet set;
    ASSERT_TRUE(set.ParseFromString(ReadFile("game.desc")));
    google::protobuf::FileDescriptorProto* game = nullptr;
    for (auto& file : *set.mutable_file())
        if (file.package() == "reel") game = &file;
    // The code below dereferences game, so the test has to stop here if the package was not found.
    ASSERT_NE(game, nullptr);
    // Copied before the option is set. The pointer game refers into set, so the change below
    // leaves plain as it was.
    google::protobuf::FileDescriptorSet plain = set;
    // SpinResult has many fields and a oneof, so it cannot pass for an entry, which has just a key
    // and a value.
    for (auto& m : *game->mutable_message_type())
        if (m.name() == "SpinResult") m.mutable_options()->set_map_entry(true);
    SetString("hostileDesc", set.SerializeAsString());
    for (auto& file : *plain.mutable_file())
        if (file.package() == "reel")
            for (auto& m : *file.mutable_message_type())
                for (auto& nested : *m.mutable_nested_type())
                    if (nested.name() == "CountersEntry") *file.add_message_type() = nested;
    // Relies on the reel file being the last in the set and on the copied entry being the last
    // message added to it.
    plain.mutable_file(plain.file_size() - 1)->mutable_message_type()->rbegin()->set_name("Pair");
    SetString("pairDesc", plain.SerializeAsString());
    // Clearing before each load removes the types of earlier sets, including the one the fixture
    // loaded, so the answers come from the set under test.
    Run(R"(
        pb.clear()
        refused, why = pb.load(hostileDesc)
        pb.clear()
        assert(pb.load(pairDesc))
        local pair = pb.decode("reel.Pair", pb.encode("reel.Pair", {key = "a"}))
        pairKey, pairValue, pairKind = pair.key, pair.value, select(3, pb.type("reel.Pair"))
    )");
    EXPECT_FALSE(Bool("refused"));
    EXPECT_NE(String("why").find("reel.SpinResult: marked as a map entry but not shaped as one"), std::string::npos)
        << String("why");
    EXPECT_EQ(String("pairKey"), "a");
    EXPECT_EQ(Integer("pairValue"), 0);
    EXPECT_EQ(String("pairKind"), "map");
}

TEST_F(PbTest, EachWorldHasItsOwnTypes) {
    // A second world in the same process. It requires the module but loads no descriptor set, so a
    // type known there could only have leaked from the fixture's world.
    script::Env other;
    other.Execute("pb = require 'pb'; known = pb.type('reel.SpinResult')");
    // The fixture's readers look only at env, so the global is read by hand from the other world's
    // state.
    lua_State* L = other.state();
    lua_getglobal(L, "known");
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);
}

}  // namespace
