/*
 * Gives Lua five small engine structs as userdata: a kind tag followed by the struct's plain
 * bytes. Values enter Lua through the Push functions, which copy into a fresh userdata, and leave
 * it through the Test functions, which point into that userdata, or the Check functions, which
 * copy it out or raise a Lua error. OpenValueTypes files the metatables in the registry under
 * fixed addresses and has to run before a value is pushed, because NewValue attaches its metatable
 * by that address. PublishValueTypes builds the tables through which scripts make values and reach
 * constants and functions.
 */
#include "script/values.h"

#include <cstddef>
#include <cstring>

#include "script/box.h"
#include "script/core.h"
#include "script/push.h"

namespace script::detail {

namespace {

using engine::Color;
using engine::Quaternion;
using engine::Rect;
using engine::Vector2;
using engine::Vector3;

// A value in Lua: its kind's tag, then the value.
template <typename T>
struct ValueBox {
    // NewValue writes this from ValueKind<T>, the same constant TestValue asks for, so a box made
    // for one type is not read as another.
    BoxKind kind;
    T value;
};

// What each value type is called and where its metatable is.
template <typename T> struct ValueKind;
// The tag says what a userdata holds, while meta serves purely as a registry key: its address
// counts here, not what is stored there. NewMeta and NewValue must agree on it.
template <> struct ValueKind<Vector2> { static constexpr BoxKind kind = BoxKind::Vector2; static constexpr const void* meta = &kVector2Meta; };
template <> struct ValueKind<Vector3> { static constexpr BoxKind kind = BoxKind::Vector3; static constexpr const void* meta = &kVector3Meta; };
template <> struct ValueKind<Color> { static constexpr BoxKind kind = BoxKind::Color; static constexpr const void* meta = &kColorMeta; };
template <> struct ValueKind<Rect> { static constexpr BoxKind kind = BoxKind::Rect; static constexpr const void* meta = &kRectMeta; };
template <> struct ValueKind<Quaternion> { static constexpr BoxKind kind = BoxKind::Quaternion; static constexpr const void* meta = &kQuaternionMeta; };

// Null when the argument is not a box of exactly this kind. No conversion happens at this level;
// CheckV2 and CheckV3 add that.
template <typename T>
T* TestValue(lua_State* L, int idx) {
    auto* box = TestBox<ValueBox<T>>(L, idx, ValueKind<T>::kind);
    return box ? &box->value : nullptr;
}

// Leaves the new userdata on the stack. Lua owns the memory and no __gc is set, so T must be a
// plain struct that needs no destructor. The returned pointer lasts as long as Lua keeps the
// userdata.
template <typename T>
T* NewValue(lua_State* L, const T& v) {
    auto* box = static_cast<ValueBox<T>*>(lua_newuserdatauv(L, sizeof(ValueBox<T>), 0));
    box->kind = ValueKind<T>::kind;
    // The block from Lua is raw memory with no T constructed in it, so the bytes are copied in
    // rather than assigned.
    std::memcpy(static_cast<void*>(&box->value), &v, sizeof(T));
    SetMetaByKey(L, ValueKind<T>::meta);
    return &box->value;
}

// Numeric strings pass too, as lua_tonumberx converts them. The double is narrowed to float, so a
// script that stores 0.1 reads back about 0.1000000015, which is not equal to its own 0.1.
float CheckFloat(lua_State* L, int idx, const char* what) {
    int ok = 0;
    lua_Number n = lua_tonumberx(L, idx, &ok);
    // luaL_error does not return, so the cast below is reached with a real number only.
    if (!ok) luaL_error(L, "%s expects a number, got %s", what, luaL_typename(L, idx));
    return static_cast<float>(n);
}

// Only a missing or nil argument takes the default; a value of a wrong type still raises the
// error.
float OptFloat(lua_State* L, int idx, float def, const char* what) {
    return lua_isnoneornil(L, idx) ? def : CheckFloat(L, idx, what);
}

// A float member by name, for the generic __index/__newindex.
struct FloatField {
    // A null name ends each table; FindField has no other bound.
    const char* name;
    // Byte offset within the struct. Index and NewIndex copy sizeof(float) bytes there, so a
    // member of another type cannot be listed.
    size_t offset;
};

const FloatField kVector2Fields[] = {{"x", offsetof(Vector2, x)}, {"y", offsetof(Vector2, y)}, {nullptr, 0}};
const FloatField kVector3Fields[] = {{"x", offsetof(Vector3, x)}, {"y", offsetof(Vector3, y)}, {"z", offsetof(Vector3, z)}, {nullptr, 0}};
const FloatField kColorFields[] = {{"r", offsetof(Color, r)}, {"g", offsetof(Color, g)}, {"b", offsetof(Color, b)}, {"a", offsetof(Color, a)}, {nullptr, 0}};
const FloatField kRectFields[] = {{"x", offsetof(Rect, x)}, {"y", offsetof(Rect, y)}, {"width", offsetof(Rect, width)}, {"height", offsetof(Rect, height)}, {nullptr, 0}};
const FloatField kQuaternionFields[] = {{"x", offsetof(Quaternion, x)}, {"y", offsetof(Quaternion, y)}, {"z", offsetof(Quaternion, z)}, {"w", offsetof(Quaternion, w)}, {nullptr, 0}};

const FloatField* FindField(const FloatField* fields, const char* key) {
    for (; fields->name; ++fields)
        if (std::strcmp(fields->name, key) == 0) return fields;
    return nullptr;
}

// Computed members: return true when key was one of them (its value pushed).
using Computed = bool (*)(lua_State* L, void* self, const char* key);

// Stored fields are tried before computed members, and an unknown key reads as nil. The field
// table and the Extra function are template arguments, so each type gets its own plain C function
// without upvalues.
template <typename T, const FloatField* Fields, Computed Extra>
int Index(lua_State* L) {
    void* self = TestValue<T>(L, 1);
    if (!self) return luaL_typeerror(L, 1, "value");
    const char* key = lua_tostring(L, 2);
    // A key that is neither string nor number has no text and reads as nil.
    if (!key) return 0;
    if (const FloatField* f = FindField(Fields, key)) {
        float v;
        std::memcpy(&v, static_cast<char*>(self) + f->offset, sizeof v);
        lua_pushnumber(L, v);
        return 1;
    }
    // Extra is null for a type without computed members, such as Color.
    if (Extra && Extra(L, self, key)) return 1;
    return 0;
}

// Writes into the userdata itself, so every Lua variable that refers to the same value sees the
// change. Computed members are not searched: assigning to magnitude raises the error, unlike
// reading an unknown name, which gives nil.
template <typename T, const FloatField* Fields>
int NewIndex(lua_State* L) {
    void* self = TestValue<T>(L, 1);
    if (!self) return luaL_typeerror(L, 1, "value");
    const char* key = lua_tostring(L, 2);
    const FloatField* f = key ? FindField(Fields, key) : nullptr;
    if (!f) return luaL_error(L, "no writable member '%s' in %s", key ? key : "?", luaL_typename(L, 1));
    // The key doubles as the name in the message: v.x = "a" raises "x expects a number, got
    // string". The check comes before the copy, so a failed assignment leaves the value as it was.
    float v = CheckFloat(L, 3, key);
    std::memcpy(static_cast<char*>(self) + f->offset, &v, sizeof v);
    return 0;
}

// Vector2 ------------------------------------------------------------------------------------------

Vector2 CheckV2(lua_State* L, int idx) {
    // Returns a copy, so the operators below never alter their operands. A Vector3 (1, 2, 9) comes
    // out as (1, 2).
    if (auto* v = TestVector2(L, idx)) return *v;
    if (auto* v = TestVector3(L, idx)) return Vector2(*v);
    luaL_error(L, "Vector2 expected, got %s", luaL_typename(L, idx));
    // Not reached, since luaL_error jumps away; it only gives the function a return value on this
    // path.
    return {};
}

Vector3 CheckV3(lua_State* L, int idx) {
    if (auto* v = TestVector3(L, idx)) return *v;
    if (auto* v = TestVector2(L, idx)) return Vector3(*v);
    luaL_error(L, "Vector3 expected, got %s", luaL_typename(L, idx));
    return {};
}

// When it returns false it has pushed nothing, which Index relies on to answer nil.
bool Vector2Extra(lua_State* L, void* self, const char* key) {
    auto& v = *static_cast<Vector2*>(self);
    if (std::strcmp(key, "magnitude") == 0) lua_pushnumber(L, v.Magnitude());
    else if (std::strcmp(key, "sqrMagnitude") == 0) lua_pushnumber(L, v.x * v.x + v.y * v.y);
    else if (std::strcmp(key, "normalized") == 0) {
        float m = v.Magnitude();
        // Vectors no longer than 0.00001 give the zero vector instead of being divided by almost
        // nothing; a NaN length fails the comparison and does the same. (3, 4) has length 5 and
        // gives (0.6, 0.8).
        PushVector2(L, m > 1e-5f ? v / m : Vector2());
    } else return false;
    return true;
}

// Lua takes the metamethod of the first operand that has one, so the left side decides the
// result's type: Vector2 (1, 2) plus Vector3 (3, 4, 5) runs this and gives (4, 6), while the other
// order runs V3Add and gives (4, 6, 5).
int V2Add(lua_State* L) { PushVector2(L, CheckV2(L, 1) + CheckV2(L, 2)); return 1; }
int V2Sub(lua_State* L) { PushVector2(L, CheckV2(L, 1) - CheckV2(L, 2)); return 1; }
// Lua passes the operand of a unary minus twice; the second copy is ignored.
int V2Unm(lua_State* L) { PushVector2(L, -CheckV2(L, 1)); return 1; }
int V2Mul(lua_State* L) {
    // Lua calls this for 2 * v as well as v * 2, so the number may be on either side. Two vectors
    // fall to the other branch, where CheckFloat raises the error.
    if (lua_isnumber(L, 1)) PushVector2(L, CheckV2(L, 2) * CheckFloat(L, 1, "*"));
    else PushVector2(L, CheckV2(L, 1) * CheckFloat(L, 2, "*"));
    return 1;
}
// Only vector / number works. For 2 / v Lua also lands here, and the argument checks raise an
// error.
int V2Div(lua_State* L) { PushVector2(L, CheckV2(L, 1) / CheckFloat(L, 2, "/")); return 1; }
// Lua calls __eq only when both sides are userdata and not the same object, so comparing with nil
// or a number is false without coming here.
int V2Eq(lua_State* L) { lua_pushboolean(L, CheckV2(L, 1) == CheckV2(L, 2)); return 1; }
int V2ToString(lua_State* L) {
    Vector2 v = CheckV2(L, 1);
    // This is Lua's own %f, which takes a lua_Number and formats it as tostring does: 1 and 2 show
    // as (1.0, 2.0), not with six decimals.
    lua_pushfstring(L, "(%f, %f)", static_cast<double>(v.x), static_cast<double>(v.y));
    return 1;
}

// Vector3 ------------------------------------------------------------------------------------------

bool Vector3Extra(lua_State* L, void* self, const char* key) {
    auto& v = *static_cast<Vector3*>(self);
    if (std::strcmp(key, "magnitude") == 0) lua_pushnumber(L, v.Magnitude());
    else if (std::strcmp(key, "sqrMagnitude") == 0) lua_pushnumber(L, Vector3::Dot(v, v));
    else if (std::strcmp(key, "normalized") == 0) {
        float m = v.Magnitude();
        // The same cutoff as for Vector2, with the zero vector for lengths up to 0.00001.
        PushVector3(L, m > 1e-5f ? v / m : Vector3());
    } else return false;
    return true;
}

int V3Add(lua_State* L) { PushVector3(L, CheckV3(L, 1) + CheckV3(L, 2)); return 1; }
int V3Sub(lua_State* L) { PushVector3(L, CheckV3(L, 1) - CheckV3(L, 2)); return 1; }
int V3Unm(lua_State* L) { PushVector3(L, -CheckV3(L, 1)); return 1; }
int V3Mul(lua_State* L) {
    // As in V2Mul, the scale may stand on either side of the vector.
    if (lua_isnumber(L, 1)) PushVector3(L, CheckV3(L, 2) * CheckFloat(L, 1, "*"));
    else PushVector3(L, CheckV3(L, 1) * CheckFloat(L, 2, "*"));
    return 1;
}
int V3Div(lua_State* L) { PushVector3(L, CheckV3(L, 1) / CheckFloat(L, 2, "/")); return 1; }
int V3Eq(lua_State* L) { lua_pushboolean(L, CheckV3(L, 1) == CheckV3(L, 2)); return 1; }
int V3ToString(lua_State* L) {
    Vector3 v = CheckV3(L, 1);
    lua_pushfstring(L, "(%f, %f, %f)", static_cast<double>(v.x), static_cast<double>(v.y), static_cast<double>(v.z));
    return 1;
}

// Color, Rect, Quaternion ----------------------------------------------------------------------------

Color CheckColor(lua_State* L, int idx) {
    // Unlike the vectors, a Color is accepted only as itself; there is no conversion from another
    // kind.
    if (auto* c = TestColor(L, idx)) return *c;
    luaL_error(L, "Color expected, got %s", luaL_typename(L, idx));
    return {};
}
int ColorEq(lua_State* L) { lua_pushboolean(L, CheckColor(L, 1) == CheckColor(L, 2)); return 1; }
int ColorToString(lua_State* L) {
    Color c = CheckColor(L, 1);
    lua_pushfstring(L, "RGBA(%f, %f, %f, %f)", static_cast<double>(c.r), static_cast<double>(c.g),
                    static_cast<double>(c.b), static_cast<double>(c.a));
    return 1;
}

// The vectors pushed here are new values. Changing the x of a rect's center alters that copy and
// not the rect, and assigning center raises an error because kRectFields does not list it.
bool RectExtra(lua_State* L, void* self, const char* key) {
    auto& r = *static_cast<Rect*>(self);
    if (std::strcmp(key, "xMin") == 0) lua_pushnumber(L, r.xMin());
    else if (std::strcmp(key, "yMin") == 0) lua_pushnumber(L, r.yMin());
    else if (std::strcmp(key, "xMax") == 0) lua_pushnumber(L, r.xMax());
    else if (std::strcmp(key, "yMax") == 0) lua_pushnumber(L, r.yMax());
    else if (std::strcmp(key, "center") == 0) PushVector2(L, r.center());
    else if (std::strcmp(key, "size") == 0) PushVector2(L, r.size());
    else if (std::strcmp(key, "position") == 0) PushVector2(L, r.position());
    else return false;
    return true;
}
Rect CheckRect(lua_State* L, int idx) {
    if (auto* r = TestRect(L, idx)) return *r;
    luaL_error(L, "Rect expected, got %s", luaL_typename(L, idx));
    return {};
}
int RectEq(lua_State* L) { lua_pushboolean(L, CheckRect(L, 1) == CheckRect(L, 2)); return 1; }

Quaternion CheckQuaternion(lua_State* L, int idx) {
    if (auto* q = TestQuaternion(L, idx)) return *q;
    luaL_error(L, "Quaternion expected, got %s", luaL_typename(L, idx));
    return {};
}
bool QuaternionExtra(lua_State* L, void* self, const char* key) {
    if (std::strcmp(key, "eulerAngles") != 0) return false;
    // Computed from the quaternion on each read and pushed as a separate Vector3, so writing to
    // its members does not turn the quaternion.
    PushVector3(L, static_cast<Quaternion*>(self)->EulerAngles());
    return true;
}
int QuaternionMul(lua_State* L) {
    Quaternion q = CheckQuaternion(L, 1);
    // The right operand picks the meaning: another quaternion combines the two rotations, a vector
    // is rotated. A Vector2 is taken with z 0 and still gives a Vector3, since the rotation may
    // move it out of the plane.
    if (TestQuaternion(L, 2)) PushQuaternion(L, q * CheckQuaternion(L, 2));
    else PushVector3(L, q * CheckV3(L, 2));
    return 1;
}
int QuaternionEq(lua_State* L) { lua_pushboolean(L, CheckQuaternion(L, 1) == CheckQuaternion(L, 2)); return 1; }

// Leaves the stack as it found it. The ops list carries its own length, so it needs no null entry
// at the end.
void NewMeta(lua_State* L, const void* key, const char* shownName, lua_CFunction index, lua_CFunction newindex,
             std::initializer_list<luaL_Reg> ops) {
    lua_newtable(L);
    // lua_rawsetp pops what it stores, so a second reference is pushed to keep the table at hand
    // for the fields below.
    lua_pushvalue(L, -1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, key);
    lua_pushstring(L, shownName);
    // Lua puts __name in its own messages, such as those of luaL_typeerror, and in tostring for
    // types without __tostring, here Rect and Quaternion.
    lua_setfield(L, -2, "__name");
    // Hidden from scripts (its functions still check their arguments' kind).
    lua_pushboolean(L, 0);
    // With this field set, getmetatable gives false and setmetatable raises an error.
    lua_setfield(L, -2, "__metatable");
    lua_pushcfunction(L, index);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, newindex);
    lua_setfield(L, -2, "__newindex");
    for (const luaL_Reg& r : ops) {
        lua_pushcfunction(L, r.func);
        lua_setfield(L, -2, r.name);
    }
    lua_pop(L, 1);
}

// Class tables -------------------------------------------------------------------------------------

int NewVector2(lua_State* L) {
    // Called through __call, which passes the class table as argument 1, so the script's own
    // arguments start at 2. Vector2(3) gives (3, 0).
    PushVector2(L, Vector2(OptFloat(L, 2, 0, "Vector2"), OptFloat(L, 3, 0, "Vector2")));
    return 1;
}
int NewVector3(lua_State* L) {
    PushVector3(L, Vector3(OptFloat(L, 2, 0, "Vector3"), OptFloat(L, 3, 0, "Vector3"), OptFloat(L, 4, 0, "Vector3")));
    return 1;
}
int NewColor(lua_State* L) {
    // The three colour parts are required and only alpha has a default: Color(1, 0, 0) gives alpha
    // 1, while Color(1) raises an error.
    PushColor(L, Color{CheckFloat(L, 2, "Color"), CheckFloat(L, 3, "Color"), CheckFloat(L, 4, "Color"),
                       OptFloat(L, 5, 1, "Color")});
    return 1;
}
int NewRect(lua_State* L) {
    PushRect(L, Rect{OptFloat(L, 2, 0, "Rect"), OptFloat(L, 3, 0, "Rect"), OptFloat(L, 4, 0, "Rect"),
                     OptFloat(L, 5, 0, "Rect")});
    return 1;
}

// Runs as __index of the class table's metatable, so only for keys the table itself lacks;
// Distance and Lerp are found without it. Each read makes a new value, so a script that changes
// the x of one Vector2.zero does not change the next one.
int Vector2Statics(lua_State* L) {
    const char* key = lua_tostring(L, 2);
    if (!key) return 0;
    if (std::strcmp(key, "zero") == 0) PushVector2(L, {0, 0});
    else if (std::strcmp(key, "one") == 0) PushVector2(L, {1, 1});
    else return 0;
    return 1;
}
int Vector3Statics(lua_State* L) {
    const char* key = lua_tostring(L, 2);
    if (!key) return 0;
    if (std::strcmp(key, "zero") == 0) PushVector3(L, {0, 0, 0});
    else if (std::strcmp(key, "one") == 0) PushVector3(L, {1, 1, 1});
    else if (std::strcmp(key, "up") == 0) PushVector3(L, {0, 1, 0});
    else if (std::strcmp(key, "right") == 0) PushVector3(L, {1, 0, 0});
    else if (std::strcmp(key, "forward") == 0) PushVector3(L, {0, 0, 1});
    else return 0;
    return 1;
}
int ColorStatics(lua_State* L) {
    const char* key = lua_tostring(L, 2);
    if (!key) return 0;
    if (std::strcmp(key, "white") == 0) PushColor(L, Color::White());
    else if (std::strcmp(key, "black") == 0) PushColor(L, Color::Black());
    else if (std::strcmp(key, "clear") == 0) PushColor(L, Color::Clear());
    else return 0;
    return 1;
}
int QuaternionStatics(lua_State* L) {
    const char* key = lua_tostring(L, 2);
    if (key && std::strcmp(key, "identity") == 0) {
        PushQuaternion(L, Quaternion::Identity());
        return 1;
    }
    return 0;
}

// These are called with a dot, not through __call, so their arguments start at 1. From (0, 0) to
// (3, 4) gives 5.
int V2Distance(lua_State* L) { lua_pushnumber(L, (CheckV2(L, 1) - CheckV2(L, 2)).Magnitude()); return 1; }
int V2Lerp(lua_State* L) {
    // The factor is held to 0..1 first, so 1.5 acts as 1 and the result does not go past the
    // second vector.
    PushVector2(L, Vector2::Lerp(CheckV2(L, 1), CheckV2(L, 2), engine::Clamp01(CheckFloat(L, 3, "Lerp"))));
    return 1;
}
int V3Distance(lua_State* L) { lua_pushnumber(L, (CheckV3(L, 1) - CheckV3(L, 2)).Magnitude()); return 1; }
int V3Lerp(lua_State* L) {
    PushVector3(L, Vector3::Lerp(CheckV3(L, 1), CheckV3(L, 2), engine::Clamp01(CheckFloat(L, 3, "Lerp"))));
    return 1;
}
int V3Dot(lua_State* L) { lua_pushnumber(L, Vector3::Dot(CheckV3(L, 1), CheckV3(L, 2))); return 1; }
int V3Cross(lua_State* L) { PushVector3(L, Vector3::Cross(CheckV3(L, 1), CheckV3(L, 2))); return 1; }
int QEuler(lua_State* L) {
    // Takes one vector or three numbers. A Vector2 counts as a vector with z 0; with numbers all
    // three are required.
    Vector3 e = TestVector3(L, 1) || TestVector2(L, 1)
                    ? CheckV3(L, 1)
                    : Vector3(CheckFloat(L, 1, "Euler"), CheckFloat(L, 2, "Euler"), CheckFloat(L, 3, "Euler"));
    PushQuaternion(L, Quaternion::Euler(e));
    return 1;
}

// Expects the receiving table on top of the stack and leaves it there. A null ctor makes a table
// that cannot be called, and a null statics makes unknown keys read as nil.
void ClassTable(lua_State* L, const char* name, lua_CFunction ctor, lua_CFunction statics,
                std::initializer_list<luaL_Reg> functions) {
    lua_newtable(L);
    for (const luaL_Reg& r : functions) {
        lua_pushcfunction(L, r.func);
        lua_setfield(L, -2, r.name);
    }
    lua_newtable(L);
    if (ctor) {
        lua_pushcfunction(L, ctor);
        lua_setfield(L, -2, "__call");
    }
    if (statics) {
        lua_pushcfunction(L, statics);
        lua_setfield(L, -2, "__index");
    }
    // Pops the metatable and leaves the class table on top, which the next call stores under its
    // name and pops.
    lua_setmetatable(L, -2);
    lua_setfield(L, -2, name);
}

}  // namespace

// The operators listed are all a type has: adding two Colors, for instance, raises Lua's usual
// arithmetic error.
void OpenValueTypes(lua_State* L) {
    NewMeta(L, &kVector2Meta, "Vector2", Index<Vector2, kVector2Fields, Vector2Extra>, NewIndex<Vector2, kVector2Fields>,
            {{"__add", V2Add}, {"__sub", V2Sub}, {"__mul", V2Mul}, {"__div", V2Div}, {"__unm", V2Unm}, {"__eq", V2Eq},
             {"__tostring", V2ToString}});
    NewMeta(L, &kVector3Meta, "Vector3", Index<Vector3, kVector3Fields, Vector3Extra>, NewIndex<Vector3, kVector3Fields>,
            {{"__add", V3Add}, {"__sub", V3Sub}, {"__mul", V3Mul}, {"__div", V3Div}, {"__unm", V3Unm}, {"__eq", V3Eq},
             {"__tostring", V3ToString}});
    NewMeta(L, &kColorMeta, "Color", Index<Color, kColorFields, nullptr>, NewIndex<Color, kColorFields>,
            {{"__eq", ColorEq}, {"__tostring", ColorToString}});
    NewMeta(L, &kRectMeta, "Rect", Index<Rect, kRectFields, RectExtra>, NewIndex<Rect, kRectFields>, {{"__eq", RectEq}});
    NewMeta(L, &kQuaternionMeta, "Quaternion", Index<Quaternion, kQuaternionFields, QuaternionExtra>,
            NewIndex<Quaternion, kQuaternionFields>,
            {{"__mul", QuaternionMul}, {"__eq", QuaternionEq}});
}

void PublishValueTypes(lua_State* L) {
    ClassTable(L, "Vector2", NewVector2, Vector2Statics, {{"Distance", V2Distance}, {"Lerp", V2Lerp}});
    ClassTable(L, "Vector3", NewVector3, Vector3Statics,
               {{"Distance", V3Distance}, {"Lerp", V3Lerp}, {"Dot", V3Dot}, {"Cross", V3Cross}});
    ClassTable(L, "Color", NewColor, ColorStatics, {});
    ClassTable(L, "Rect", NewRect, nullptr, {});
    // Without a constructor, scripts get a quaternion from identity, from Euler or from a product.
    ClassTable(L, "Quaternion", nullptr, QuaternionStatics, {{"Euler", QEuler}});
}

// The pointer leads into the userdata: writes through it are seen by the script, and it must not
// be kept after Lua may have collected the value.
engine::Vector2* TestVector2(lua_State* L, int idx) { return TestValue<Vector2>(L, idx); }
engine::Vector3* TestVector3(lua_State* L, int idx) { return TestValue<Vector3>(L, idx); }
engine::Color* TestColor(lua_State* L, int idx) { return TestValue<Color>(L, idx); }
engine::Rect* TestRect(lua_State* L, int idx) { return TestValue<Rect>(L, idx); }
engine::Quaternion* TestQuaternion(lua_State* L, int idx) { return TestValue<Quaternion>(L, idx); }

// Each call pushes exactly one new userdata, even for equal values.
void PushVector2(lua_State* L, engine::Vector2 v) { NewValue(L, v); }
void PushVector3(lua_State* L, engine::Vector3 v) { NewValue(L, v); }
void PushColor(lua_State* L, engine::Color v) { NewValue(L, v); }
void PushRect(lua_State* L, engine::Rect v) { NewValue(L, v); }
void PushQuaternion(lua_State* L, engine::Quaternion v) { NewValue(L, v); }

}  // namespace script::detail
