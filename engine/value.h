#pragma once
// A dynamically typed value: what templates store in component fields and what the Lua layer moves across.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "engine/math.h"
#include "engine/object.h"

namespace engine {

enum class ValueKind { Null, Bool, Int, Int64, Float, Double, String, Vector2, Vector3, Color, Rect, Object, List, Map };

const char* ValueKindName(ValueKind kind);

struct Value {
    using List = std::vector<Value>;
    // Named members in their given order (a record in a template, a table from Lua).
    using Map = std::vector<std::pair<std::string, Value>>;
    std::variant<std::monostate, bool, int32_t, int64_t, float, double, std::string, Vector2, Vector3, Color, Rect,
                 Handle<Object>, List, Map>
        data;

    Value() = default;
    Value(bool v) : data(v) {}
    Value(int32_t v) : data(v) {}
    Value(int64_t v) : data(v) {}
    Value(float v) : data(v) {}
    Value(double v) : data(v) {}
    Value(std::string v) : data(std::move(v)) {}
    Value(const char* v) : data(std::string(v)) {}
    Value(Vector2 v) : data(v) {}
    Value(Vector3 v) : data(v) {}
    Value(Color v) : data(v) {}
    Value(Rect v) : data(v) {}
    Value(Handle<Object> v) : data(std::move(v)) {}
    Value(Object* v) : data(Handle<Object>(v)) {}
    Value(List v) : data(std::move(v)) {}
    Value(Map v) : data(std::move(v)) {}

    ValueKind kind() const { return static_cast<ValueKind>(data.index()); }
    bool IsNull() const { return kind() == ValueKind::Null; }

    // Checked reads: numbers convert between the numeric kinds; anything else throws std::invalid_argument.
    bool AsBool() const;
    int32_t AsInt() const;
    int64_t AsInt64() const;
    float AsFloat() const;
    double AsDouble() const;
    const std::string& AsString() const;
    Vector2 AsVector2() const;
    Vector3 AsVector3() const;
    Color AsColor() const;
    Rect AsRect() const;
    Object* AsObject() const;  // nullptr for Null or a freed object
    const List& AsList() const;
    const Map& AsMap() const;
    // A member of a Map; nullptr when absent or when this is not a Map.
    const Value* Find(std::string_view key) const;
};

}  // namespace engine
