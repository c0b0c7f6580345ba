/*
 * Describes TestLink to the engine's type system, so that templates can find the type and its
 * fields by name. Most fields are bound straight to a member, while two are built by hand with
 * their own getter and setter.
 */
#include "tests/content/test_components.h"

#include <stdexcept>

namespace contenttest {

ENGINE_DEFINE_TYPE(TestLink, "TestLink", [](engine::TypeBuilder<TestLink>& t) {
    t.Field("label", &TestLink::label);
    t.Field("other", &TestLink::other);
    t.Field("target", &TestLink::target);
    t.Field("words", &TestLink::words);
    t.Field("count", &TestLink::count);
    t.Field("ratio", &TestLink::ratio);
    t.Field("size", &TestLink::size);
    t.Field("tint", &TestLink::tint);
    t.Field("numbers", &TestLink::numbers);
    engine::FieldInfo record;
    record.name = "record";
    record.kind = engine::ValueKind::Map;
    // The getter returns the record by value, and the setter replaces the whole map without
    // merging keys.
    record.get = [](const engine::Object& o) { return static_cast<const TestLink&>(o).record; };
    record.set = [](engine::Object& o, const engine::Value& v) { static_cast<TestLink&>(o).record = v; };
    t.Custom(record);
    // A field whose setter refuses some values, to show that a failed instantiation leaves nothing.
    engine::FieldInfo strict;
    strict.name = "strict";
    strict.kind = engine::ValueKind::Int;
    // This field has no storage: it reads as 0 whatever was set. The setter lets 0 and above pass
    // without keeping them and throws for -1.
    strict.get = [](const engine::Object&) { return engine::Value(0); };
    strict.set = [](engine::Object&, const engine::Value& v) {
        if (v.AsInt() < 0) throw std::invalid_argument("must not be negative");
    };
    t.Custom(strict);
})

void RegisterTestTypes() { (void)TestLink::StaticType(); }

}  // namespace contenttest
