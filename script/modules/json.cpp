// The "rapidjson" module: JSON text to Lua values and back, on RapidJSON.
//
//   decode(text)                 -> value, or nil and an error text
//   encode(value [, options])    -> text; options: pretty (indented), sort_keys (object keys in order)
//   load(path)                   -> value, or nil and an error text
//   dump(value, path [, options]) -> true, or nil and an error text
//   null                         -> the value that stands for JSON null
//   object(t) / array(t)         -> t, marked to encode as an object / an array (even when empty)
//
// Integers stay integers (up to 64 bits; larger ones become floats), other numbers are floats. Decoded
// objects and arrays carry the marks, so an empty one encodes as it came. An unmarked table is an array
// when its keys are exactly 1..n (n > 0), otherwise an object (integer keys are written as text; an empty
// one is {}). Strings must be UTF-8.

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <rapidjson/error/en.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "engine/file_io.h"
#include "script/args.h"
#include "script/modules/modules.h"

namespace script::detail {

namespace {

constexpr int kMaxDepth = 1000;
// Registry keys of the two mark metatables.
char kObjectMark;
char kArrayMark;

void PushMark(lua_State* L, const char* key) { lua_rawgetp(L, LUA_REGISTRYINDEX, key); }

void PushNull(lua_State* L) { lua_pushlightuserdata(L, nullptr); }
bool IsNull(lua_State* L, int idx) { return lua_islightuserdata(L, idx) && !lua_touserdata(L, idx); }

// Builds Lua values from RapidJSON's events; each finished value is added to the container below it.
class Builder {
public:
    explicit Builder(lua_State* L) : L_(L) {}
    bool Null() { return Value([&] { PushNull(L_); }); }
    bool Bool(bool b) { return Value([&] { lua_pushboolean(L_, b); }); }
    bool Int(int i) { return Value([&] { lua_pushinteger(L_, i); }); }
    bool Uint(unsigned u) { return Value([&] { lua_pushinteger(L_, u); }); }
    bool Int64(int64_t i) { return Value([&] { lua_pushinteger(L_, i); }); }
    bool Uint64(uint64_t u) {
        return Value([&] {
            if (u <= static_cast<uint64_t>(INT64_MAX)) lua_pushinteger(L_, static_cast<lua_Integer>(u));
            else lua_pushnumber(L_, static_cast<lua_Number>(u));
        });
    }
    bool Double(double d) { return Value([&] { lua_pushnumber(L_, d); }); }
    // Numbers arrive as their text (the parser checked its grammar) and are converted here with
    // correct rounding, so everything encode writes reads back exactly.
    bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
        std::string text(s, n);
        if (text.find_first_of(".eE") == std::string::npos) {
            lua_Integer i = 0;
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), i);
            if (ec == std::errc() && end == text.data() + text.size()) return Value([&] { lua_pushinteger(L_, i); });
        }
        static const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
        double d = strtod_l(text.c_str(), nullptr, c);
        // Beyond the double range: refused rather than turned into infinity, which encode would refuse.
        if (!std::isfinite(d)) return Fail("number too big");
        return Double(d);
    }
    bool String(const char* s, rapidjson::SizeType n, bool) {
        if (HasSurrogate(s, n)) return Fail("lone surrogate escape");
        return Value([&] { lua_pushlstring(L_, s, n); });
    }
    bool Key(const char* s, rapidjson::SizeType n, bool) {
        if (HasSurrogate(s, n)) return Fail("lone surrogate escape");
        if (!lua_checkstack(L_, 2)) return Fail("JSON nested too deeply");
        lua_pushlstring(L_, s, n);
        return true;
    }
    bool StartObject() { return Open(false); }
    bool EndObject(rapidjson::SizeType) { return Close(); }
    bool StartArray() { return Open(true); }
    bool EndArray(rapidjson::SizeType) { return Close(); }
    // Why the builder stopped the parse, or null when the parser itself found the error.
    const char* failure() const { return failure_; }

private:
    struct Level {
        bool array;
        lua_Integer count;
    };
    // An escaped surrogate without its pair decodes to the three-byte form of a surrogate
    // (ED A0..BF xx), which is not UTF-8.
    static bool HasSurrogate(const char* s, rapidjson::SizeType n) {
        for (rapidjson::SizeType i = 0; i + 1 < n; ++i)
            if (static_cast<unsigned char>(s[i]) == 0xED && static_cast<unsigned char>(s[i + 1]) >= 0xA0) return true;
        return false;
    }
    template <typename F>
    bool Value(F push) {
        if (!lua_checkstack(L_, 2)) return Fail("JSON nested too deeply");
        push();
        return Added();
    }
    bool Open(bool array) {
        if (levels_.size() >= kMaxDepth || !lua_checkstack(L_, 3)) return Fail("JSON nested too deeply");
        lua_newtable(L_);
        PushMark(L_, array ? &kArrayMark : &kObjectMark);
        lua_setmetatable(L_, -2);
        levels_.push_back({array, 0});
        return true;
    }
    bool Close() {
        levels_.pop_back();
        return Added();
    }
    bool Added() {
        if (levels_.empty()) return true;
        Level& level = levels_.back();
        if (level.array) lua_rawseti(L_, -2, ++level.count);
        else lua_rawset(L_, -3);
        return true;
    }
    bool Fail(const char* why) {
        failure_ = why;
        return false;
    }
    lua_State* L_;
    std::vector<Level> levels_;
    const char* failure_ = nullptr;
};

// Decodes text; on success the value is on the stack, otherwise nil and the error text.
int Decode(lua_State* L, std::string_view text) {
    int top = lua_gettop(L);
    Builder builder(L);
    rapidjson::Reader reader;
    rapidjson::MemoryStream stream(text.data(), text.size());
    constexpr unsigned kFlags =
        rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag | rapidjson::kParseNumbersAsStringsFlag;
    rapidjson::ParseResult ok = reader.Parse<kFlags>(stream, builder);
    if (ok) return 1;
    lua_settop(L, top);
    lua_pushnil(L);
    if (builder.failure())
        lua_pushfstring(L, "%s (at offset %d)", builder.failure(), static_cast<int>(ok.Offset()));
    else
        lua_pushfstring(L, "%s (at offset %d)", rapidjson::GetParseError_En(ok.Code()), static_cast<int>(ok.Offset()));
    return 2;
}

struct Options {
    bool pretty = false;
    bool sortKeys = false;
};

Options ReadOptions(lua_State* L, int idx) {
    Options o;
    if (lua_isnoneornil(L, idx)) return o;
    if (!lua_istable(L, idx)) throw ArgError(idx, "options table expected, got " + TypeNameOf(L, idx));
    lua_getfield(L, idx, "pretty");
    o.pretty = lua_toboolean(L, -1);
    lua_getfield(L, idx, "sort_keys");
    o.sortKeys = lua_toboolean(L, -1);
    lua_pop(L, 2);
    return o;
}

// 0: unmarked, 1: object, 2: array.
int MarkOf(lua_State* L, int idx) {
    if (!lua_getmetatable(L, idx)) return 0;
    int mark = 0;
    PushMark(L, &kObjectMark);
    if (lua_rawequal(L, -1, -2)) mark = 1;
    lua_pop(L, 1);
    PushMark(L, &kArrayMark);
    if (lua_rawequal(L, -1, -2)) mark = 2;
    lua_pop(L, 2);
    return mark;
}

std::string KeyText(lua_State* L, int idx) {
    switch (lua_type(L, idx)) {
        case LUA_TSTRING: {
            size_t n = 0;
            const char* s = lua_tolstring(L, idx, &n);
            return std::string(s, n);
        }
        case LUA_TNUMBER: {
            lua_pushvalue(L, idx);  // a copy: converting the key itself would confuse lua_next
            std::string s = lua_tostring(L, -1);
            lua_pop(L, 1);
            return s;
        }
        default: throw std::runtime_error(std::string("cannot encode a ") + luaL_typename(L, idx) + " key");
    }
}

template <typename Writer>
class Encoder {
public:
    Encoder(lua_State* L, Writer& w, bool sortKeys) : L_(L), w_(w), sortKeys_(sortKeys) {}

    void Encode(int idx, int depth) {
        idx = lua_absindex(L_, idx);
        if (depth > kMaxDepth) throw std::runtime_error("cannot encode: nested too deeply (a cycle?)");
        switch (lua_type(L_, idx)) {
            case LUA_TNIL: Check(w_.Null()); return;
            case LUA_TBOOLEAN: Check(w_.Bool(lua_toboolean(L_, idx))); return;
            case LUA_TNUMBER:
                if (lua_isinteger(L_, idx)) {
                    Check(w_.Int64(lua_tointeger(L_, idx)));
                } else {
                    double d = lua_tonumber(L_, idx);
                    if (!std::isfinite(d)) throw std::runtime_error("cannot encode a number that is not finite");
                    Check(w_.Double(d));
                }
                return;
            case LUA_TSTRING: {
                size_t n = 0;
                const char* s = lua_tolstring(L_, idx, &n);
                if (!IsValidUtf8({s, n})) throw std::runtime_error("cannot encode a string that is not UTF-8");
                Check(w_.String(s, static_cast<rapidjson::SizeType>(n)));
                return;
            }
            case LUA_TLIGHTUSERDATA:
                if (IsNull(L_, idx)) {
                    Check(w_.Null());
                    return;
                }
                break;
            case LUA_TTABLE: return Table(idx, depth);
            default: break;
        }
        throw std::runtime_error("cannot encode a " + TypeNameOf(L_, idx));
    }

private:
    void Check(bool ok) {
        if (!ok) throw std::runtime_error("cannot encode this value");
    }
    void Key(const std::string& k) {
        if (!IsValidUtf8(k)) throw std::runtime_error("cannot encode a key that is not UTF-8");
        Check(w_.Key(k.data(), static_cast<rapidjson::SizeType>(k.size())));
    }

    void Table(int idx, int depth) {
        luaL_checkstack(L_, 4, "JSON encode");
        int mark = MarkOf(L_, idx);
        lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L_, idx));
        if (mark == 0) {
            lua_Integer count = 0;
            lua_pushnil(L_);
            while (lua_next(L_, idx)) {
                ++count;
                lua_pop(L_, 1);
            }
            mark = (n > 0 && count == n) ? 2 : 1;
        }
        if (mark == 2) {
            w_.StartArray();
            for (lua_Integer i = 1; i <= n; ++i) {
                lua_rawgeti(L_, idx, i);
                Encode(-1, depth + 1);
                lua_pop(L_, 1);
            }
            w_.EndArray();
            return;
        }
        w_.StartObject();
        if (sortKeys_) {
            // The keys go into a table of their own, so each is looked up as it is (integer or text).
            lua_newtable(L_);
            int keys = lua_gettop(L_);
            std::vector<std::pair<std::string, lua_Integer>> order;
            lua_pushnil(L_);
            while (lua_next(L_, idx)) {
                lua_pop(L_, 1);
                order.emplace_back(KeyText(L_, -1), static_cast<lua_Integer>(order.size() + 1));
                lua_pushvalue(L_, -1);
                lua_rawseti(L_, keys, order.back().second);
            }
            std::sort(order.begin(), order.end());
            for (const auto& [text, i] : order) {
                Key(text);
                lua_rawgeti(L_, keys, i);
                lua_rawget(L_, idx);
                Encode(-1, depth + 1);
                lua_pop(L_, 1);
            }
            lua_pop(L_, 1);
        } else {
            lua_pushnil(L_);
            while (lua_next(L_, idx)) {
                std::string k = KeyText(L_, -2);
                Key(k);
                Encode(-1, depth + 1);
                lua_pop(L_, 1);
            }
        }
        w_.EndObject();
    }

    lua_State* L_;
    Writer& w_;
    bool sortKeys_;
};

using Plain = rapidjson::Writer<rapidjson::StringBuffer>;
using Pretty = rapidjson::PrettyWriter<rapidjson::StringBuffer>;

std::string EncodeText(lua_State* L, int idx, const Options& o) {
    rapidjson::StringBuffer buffer;
    if (o.pretty) {
        Pretty w(buffer);
        w.SetIndent(' ', 2);
        Encoder<Pretty>(L, w, o.sortKeys).Encode(idx, 0);
    } else {
        Plain w(buffer);
        Encoder<Plain>(L, w, o.sortKeys).Encode(idx, 0);
    }
    return std::string(buffer.GetString(), buffer.GetSize());
}

int JsonDecode(lua_State* L) {
    std::string_view text;
    Guard(L, "rapidjson.decode", [&] {
        text = Arg<std::string_view>::Get(L, 1, 1);
        return 0;
    });
    return Decode(L, text);
}

int JsonEncode(lua_State* L) {
    return Guard(L, "rapidjson.encode", [&] {
        Options o = ReadOptions(L, 2);
        std::string text = EncodeText(L, 1, o);
        lua_pushlstring(L, text.data(), text.size());
        return 1;
    });
}

int JsonLoad(lua_State* L) {
    std::string text;
    std::string failure;
    Guard(L, "rapidjson.load", [&] {
        std::string path = Arg<std::string>::Get(L, 1, 1);
        auto content = engine::ReadFile(path);
        if (!content) {
            failure = "cannot open " + path;
            return 0;
        }
        text = *std::move(content);
        return 0;
    });
    if (!failure.empty()) {
        lua_pushnil(L);
        lua_pushlstring(L, failure.data(), failure.size());
        return 2;
    }
    return Decode(L, text);
}

int JsonDump(lua_State* L) {
    return Guard(L, "rapidjson.dump", [&] {
        std::string path = Arg<std::string>::Get(L, 2, 2);
        Options o = ReadOptions(L, 3);
        std::string text = EncodeText(L, 1, o);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!out) {
            lua_pushnil(L);
            lua_pushfstring(L, "cannot write %s", path.c_str());
            return 2;
        }
        lua_pushboolean(L, 1);
        return 1;
    });
}

int Mark(lua_State* L, const char* mark) {
    if (lua_isnoneornil(L, 1)) {
        lua_settop(L, 0);
        lua_newtable(L);
    } else {
        luaL_checktype(L, 1, LUA_TTABLE);
        lua_settop(L, 1);
    }
    PushMark(L, mark);
    lua_setmetatable(L, 1);
    return 1;
}

int JsonObject(lua_State* L) { return Mark(L, &kObjectMark); }
int JsonArray(lua_State* L) { return Mark(L, &kArrayMark); }

}  // namespace

int OpenJson(lua_State* L) {
    for (const char* mark : {&kObjectMark, &kArrayMark}) {
        lua_createtable(L, 0, 1);
        lua_pushstring(L, mark == &kObjectMark ? "object" : "array");
        lua_setfield(L, -2, "__jsontype");
        lua_rawsetp(L, LUA_REGISTRYINDEX, mark);
    }
    luaL_Reg functions[] = {{"decode", JsonDecode}, {"encode", JsonEncode}, {"load", JsonLoad}, {"dump", JsonDump},
                            {"object", JsonObject}, {"array", JsonArray}, {nullptr, nullptr}};
    luaL_newlib(L, functions);
    PushNull(L);
    lua_setfield(L, -2, "null");
    return 1;
}

}  // namespace script::detail
