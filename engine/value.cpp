/*
 * Reads a dynamically typed value as a concrete type, or throws with the wanted and actual kinds
 * named. Numeric reads meet in AsInt64 and AsDouble, and the narrower AsInt and AsFloat build on
 * those. A bool is not a number here, and strings are not parsed.
 */
#include "engine/value.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace engine {

// A kind is the variant's index cast to the enum, so the enumerators and the variant's
// alternatives must stay in the same order or values would be read under the wrong name.
const char* ValueKindName(ValueKind kind) {
    switch (kind) {
        case ValueKind::Null: return "null";
        case ValueKind::Bool: return "bool";
        case ValueKind::Int: return "int";
        case ValueKind::Int64: return "int64";
        case ValueKind::Float: return "float";
        case ValueKind::Double: return "double";
        case ValueKind::String: return "string";
        case ValueKind::Vector2: return "Vector2";
        case ValueKind::Vector3: return "Vector3";
        case ValueKind::Color: return "Color";
        case ValueKind::Rect: return "Rect";
        case ValueKind::Object: return "object";
        case ValueKind::List: return "list";
        case ValueKind::Map: return "map";
    }
    return "?";
}

namespace {

// Marked noreturn so that the readers below can end with a call to it and need no return value.
[[noreturn]] void Mismatch(const Value& v, const char* wanted) {
    throw std::invalid_argument(std::string("expected ") + wanted + ", got " + ValueKindName(v.kind()));
}

bool AsNumber(const Value& v, double& out) {
    switch (v.kind()) {
        case ValueKind::Int: out = std::get<int32_t>(v.data); return true;
        // A double holds integers exactly only up to 2^53: 9007199254740993 becomes
        // 9007199254740992. AsInt64 reads both integer kinds before it comes here, so it loses
        // nothing.
        case ValueKind::Int64: out = static_cast<double>(std::get<int64_t>(v.data)); return true;
        case ValueKind::Float: out = std::get<float>(v.data); return true;
        case ValueKind::Double: out = std::get<double>(v.data); return true;
        default: return false;
    }
}

}  // namespace

bool Value::AsBool() const {
    if (auto* b = std::get_if<bool>(&data)) return *b;
    Mismatch(*this, "bool");
}

int64_t Value::AsInt64() const {
    if (auto* i = std::get_if<int64_t>(&data)) return *i;
    if (auto* i = std::get_if<int32_t>(&data)) return *i;
    double d;
    if (AsNumber(*this, d)) {
        // Accepts whole numbers only: 2.0 gives 2, while 2.5 throws. NaN fails the first test
        // because it is unequal to itself, and the infinities fail the range tests. The upper
        // bound is 2^63, excluded because the largest int64 is one less; casting a double outside
        // the range would be undefined.
        if (std::floor(d) != d || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18)
            throw std::invalid_argument("number has no integer representation");
        return static_cast<int64_t>(d);
    }
    Mismatch(*this, "integer");
}

int32_t Value::AsInt() const {
    int64_t v = AsInt64();
    // The range is checked on the 64-bit value, so 2147483648 throws instead of wrapping to a
    // negative number.
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        throw std::invalid_argument("integer out of 32-bit range");
    return static_cast<int32_t>(v);
}

double Value::AsDouble() const {
    double d;
    if (AsNumber(*this, d)) return d;
    Mismatch(*this, "number");
}

float Value::AsFloat() const { return static_cast<float>(AsDouble()); }

const std::string& Value::AsString() const {
    if (auto* s = std::get_if<std::string>(&data)) return *s;
    Mismatch(*this, "string");
}

Vector2 Value::AsVector2() const {
    if (auto* v = std::get_if<Vector2>(&data)) return *v;
    if (auto* v = std::get_if<Vector3>(&data)) return Vector2(*v);
    Mismatch(*this, "Vector2");
}

Vector3 Value::AsVector3() const {
    if (auto* v = std::get_if<Vector3>(&data)) return *v;
    if (auto* v = std::get_if<Vector2>(&data)) return Vector3(*v);
    Mismatch(*this, "Vector3");
}

Color Value::AsColor() const {
    if (auto* v = std::get_if<Color>(&data)) return *v;
    Mismatch(*this, "Color");
}

Rect Value::AsRect() const {
    if (auto* v = std::get_if<Rect>(&data)) return *v;
    Mismatch(*this, "Rect");
}

Object* Value::AsObject() const {
    // Null counts as an object reference to nothing, unlike in the other readers, which throw on
    // it.
    if (IsNull()) return nullptr;
    if (auto* h = std::get_if<Handle<Object>>(&data)) return h->get();
    Mismatch(*this, "object");
}

const Value::List& Value::AsList() const {
    if (auto* l = std::get_if<List>(&data)) return *l;
    Mismatch(*this, "list");
}

}  // namespace engine

namespace engine {

const Value::Map& Value::AsMap() const {
    if (auto* m = std::get_if<Map>(&data)) return *m;
    throw std::invalid_argument(std::string("expected map, got ") + ValueKindName(kind()));
}

const Value* Value::Find(std::string_view key) const {
    auto* m = std::get_if<Map>(&data);
    if (!m) return nullptr;
    // A linear search in the stored order, so the first of two equal keys wins. The pointer leads
    // into this value's own storage and is good only until the map is changed or destroyed.
    for (auto& [k, v] : *m)
        if (k == key) return &v;
    return nullptr;
}

}  // namespace engine
