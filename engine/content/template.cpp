/*
 * Turns template JSON into a tree of plans and builds scene objects from that tree as often as
 * asked. Parsing takes two passes: Parser::Node records the objects and their types by path, then
 * Parser::Fields converts the field values, checking references against those paths. Instantiating
 * also takes two: Build::Create makes the objects and components, then Build::Fill sets the
 * fields, resolving references to the new instance's own objects. AssetKeys reads the same JSON
 * without resolving anything, so a caller can load the assets before Parse asks its resolver for
 * them.
 */
#include "engine/content/template.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <map>
#include <set>

#include "engine/engine.h"
#include "engine/json_depth.h"

namespace engine {

ENGINE_DEFINE_TYPE(Template, "Template", [](TypeBuilder<Template>& t) {
    t.Property<int32_t>("objectCount", [](const Template& tp) { return static_cast<int32_t>(tp.objectCount()); });
})

namespace {

using Json = rapidjson::Value;

// Declared ahead because the two plans contain each other: ValuePlan holds a vector of MemberPlan,
// which may be incomplete at that point, while MemberPlan holds a whole ValuePlan.
struct MemberPlan;

// A field value as parsed: literals are final, references inside the template are resolved per instance.
struct ValuePlan {
    enum class Kind { Literal, ObjectRef, ComponentRef, List, Map };
    Kind kind = Kind::Literal;
    Value literal;
    std::string path;                // ObjectRef, ComponentRef
    const TypeInfo* type = nullptr;  // ComponentRef
    std::vector<ValuePlan> items;
    std::vector<MemberPlan> members;  // Map
};

struct MemberPlan {
    std::string name;
    ValuePlan value;
};

// The field pointer is borrowed from the type's description, which must outlive the plan.
struct FieldPlan {
    const FieldInfo* field;
    ValuePlan value;
};

struct ComponentPlan {
    const TypeInfo* type;
    bool enabled = true;
    std::vector<FieldPlan> fields;
};

// The order of components and children is part of the plan: Build::Fill finds the built
// counterparts by position, so both lists must stay in the order in which Build::Create walks
// them.
struct NodePlan {
    std::string name;
    std::string path;  // below the root; "" for the root
    bool active = true;
    const TypeInfo* transformType = nullptr;
    std::vector<FieldPlan> transformFields;
    std::vector<ComponentPlan> components;
    std::vector<NodePlan> children;
};

}  // namespace

// The parsed form that Instantiate reads without changing it. The origin is kept because building
// can still fail long after parsing, and those messages name it too.
struct Template::Impl {
    std::string origin;
    NodePlan root;
    size_t count = 0;
};

namespace {

// Works for a single Parse call. Node() must have walked the whole tree before Fields() runs,
// since the queues and the path table are filled by the first and used by the second.
class Parser {
public:
    Parser(const std::string& origin, const AssetResolver& assets) : origin_(origin), assets_(assets) {}

    [[noreturn]] void Fail(const std::string& where, const std::string& what) const {
        throw TemplateError("template " + origin_ + ": " + (where.empty() ? "" : where + ": ") + what);
    }

    // Reads one object and, by recursion, everything below it. Structure and types are checked at
    // once, but field values are only queued. The path leaves out the root's name: under a root
    // "Window", a child "List" with a child "Row" gives "List" and "List/Row".
    void Node(const Json& j, NodePlan& node, const std::string& path) {
        std::string where = "object \"" + (path.empty() ? std::string("(root)") : path) + "\"";
        if (!j.IsObject()) Fail(where, "must be a JSON object");
        node.path = path;
        auto name = j.FindMember("name");
        if (name != j.MemberEnd()) {
            if (!name->value.IsString()) Fail(where, "\"name\" must be a text");
            node.name = name->value.GetString();
        }
        auto active = j.FindMember("active");
        if (active != j.MemberEnd()) {
            if (!active->value.IsBool()) Fail(where, "\"active\" must be true or false");
            node.active = active->value.GetBool();
        }
        node.transformType = &Transform::StaticType();
        const Json* transformFields = nullptr;
        auto transform = j.FindMember("transform");
        if (transform != j.MemberEnd()) {
            if (!transform->value.IsObject()) Fail(where, "\"transform\" must be an object");
            auto type = transform->value.FindMember("type");
            if (type != transform->value.MemberEnd()) {
                if (!type->value.IsString()) Fail(where, "the transform's \"type\" must be a text");
                const TypeInfo* t = TypeRegistry::Instance().Find(type->value.GetString());
                // Create() makes a trial object that is dropped at once. It rejects types that
                // cannot be made while the faulty place can still be named, and Build::Create
                // relies on this check.
                if (!t || !t->IsA(Transform::StaticType()) || !t->Create())
                    Fail(where, std::string("unknown transform type ") + type->value.GetString());
                node.transformType = t;
            }
            auto fields = transform->value.FindMember("fields");
            if (fields != transform->value.MemberEnd()) transformFields = &fields->value;
        }
        // Queued even without fields; Fields() skips the null pointer. The entry points into the
        // plan tree and the JSON document, so both must stay in place until Fields() is done.
        pending_.push_back({&node, transformFields, where + " transform", node.transformType});
        // Objects with equal paths add to the same list, so a reference check passes when any one
        // of them has the type. Build keeps only the first such object, which is why Resolve
        // checks again.
        types_[path].push_back(node.transformType);

        auto components = j.FindMember("components");
        if (components != j.MemberEnd()) {
            if (!components->value.IsArray()) Fail(where, "\"components\" must be a list");
            node.components.reserve(components->value.Size());
            for (auto& c : components->value.GetArray()) {
                if (!c.IsObject()) Fail(where, "every component must be an object");
                auto type = c.FindMember("type");
                if (type == c.MemberEnd() || !type->value.IsString()) Fail(where, "a component has no \"type\"");
                std::string typeName = type->value.GetString();
                const TypeInfo* t = TypeRegistry::Instance().Find(typeName);
                if (!t || !t->IsComponent()) Fail(where, "unknown component type " + typeName);
                if (t->IsA(Transform::StaticType())) Fail(where, typeName + " belongs in \"transform\"");
                if (!t->CanAdd()) Fail(where, "component type " + typeName + " cannot be added");
                ComponentPlan plan{t, true, {}};
                auto enabled = c.FindMember("enabled");
                if (enabled != c.MemberEnd()) {
                    if (!enabled->value.IsBool()) Fail(where, "\"enabled\" must be true or false");
                    plan.enabled = enabled->value.GetBool();
                }
                // Added before its fields are queued, because the queue entry takes size() - 1 as
                // the index of this component.
                node.components.push_back(std::move(plan));
                auto fields = c.FindMember("fields");
                types_[path].push_back(t);
                if (fields != c.MemberEnd())
                    pendingComponents_.push_back({&node, node.components.size() - 1, &fields->value,
                                                  where + " component " + typeName, t});
            }
        }
        auto children = j.FindMember("children");
        if (children != j.MemberEnd()) {
            if (!children->value.IsArray()) Fail(where, "\"children\" must be a list");
            // Sized in full before the recursion: pending_ and pendingComponents_ keep pointers to
            // these nodes, and growing the vector child by child could move them.
            node.children.resize(children->value.Size());
            size_t i = 0;
            for (auto& child : children->value.GetArray()) {
                NodePlan& c = node.children[i++];
                // Reads the name leniently, only to build the path. A child that is no object, or
                // whose name is no text, gets an empty name here and is then rejected by its own
                // Node() call.
                auto n = child.IsObject() ? child.FindMember("name") : child.MemberEnd();
                std::string childName = child.IsObject() && n != child.MemberEnd() && n->value.IsString()
                                            ? n->value.GetString()
                                            : "";
                std::string childPath = path.empty() ? childName : path + "/" + childName;
                Node(child, c, childPath);
            }
        }
        ++count_;
    }

    // Fields are parsed once the whole tree is known, so references may point anywhere in it.
    void Fields() {
        for (auto& p : pending_)
            if (p.fields) p.node->transformFields = FieldList(*p.fields, *p.type, p.where);
        for (auto& p : pendingComponents_)
            p.node->components[p.index].fields = FieldList(*p.fields, *p.type, p.where);
    }

    size_t count() const { return count_; }

private:
    struct Pending {
        NodePlan* node;
        const Json* fields;
        std::string where;
        const TypeInfo* type;
    };
    // Names the component by node and index instead of by pointer, so growth of the node's
    // component list does not matter.
    struct PendingComponent {
        NodePlan* node;
        size_t index;
        const Json* fields;
        std::string where;
        const TypeInfo* type;
    };

    // Keeps the fields in JSON order, which is also the order in which the setters run on each
    // instance. A name given twice yields two entries, so the later value is set last.
    std::vector<FieldPlan> FieldList(const Json& j, const TypeInfo& type, const std::string& where) {
        if (!j.IsObject()) Fail(where, "\"fields\" must be an object");
        std::vector<FieldPlan> out;
        for (auto& m : j.GetObject()) {
            std::string name = m.name.GetString();
            const FieldInfo* f = type.FindField(name);
            if (!f) Fail(where, "unknown field " + name);
            if (f->readOnly || !f->set || !f->serialized) Fail(where, "field " + name + " cannot be set by a template");
            std::string at = where + " field " + name;
            out.push_back({f, Convert(m.value, f->kind, f->elementKind, f->objectType, at)});
        }
        return out;
    }

    // An object counts as a reference when its only member starts with "$". So {"$object": "List"}
    // is one, while the same member beside a second one is ordinary data. An unknown tag such as
    // {"$foo": 1} still counts and fails in Reference() instead of passing as a map.
    static bool IsRef(const Json& j) {
        return j.IsObject() && j.MemberCount() == 1 && j.MemberBegin()->name.GetStringLength() > 0 &&
               j.MemberBegin()->name.GetString()[0] == '$';
    }

    float Number(const Json& j, const std::string& where) const {
        if (!j.IsNumber()) Fail(where, "expected a number");
        return static_cast<float>(j.GetDouble());
    }

    // Demands exactly n elements; the text in what completes the message "expected ..." when the
    // shape is wrong.
    std::vector<float> Numbers(const Json& j, size_t n, const std::string& where, const char* what) const {
        if (!j.IsArray() || j.Size() != n) Fail(where, std::string("expected ") + what);
        std::vector<float> v;
        for (auto& e : j.GetArray()) v.push_back(Number(e, where));
        return v;
    }

    static int Hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Texts are read as pairs of hex digits after the "#", each divided by 255, and arrays are
    // taken as given. "#FF8000" gives 255, 128 and 0, so about (1, 0.502, 0), with alpha left at
    // 1.
    Color ParseColor(const Json& j, const std::string& where) const {
        if (j.IsString()) {
            std::string_view s(j.GetString(), j.GetStringLength());
            if (s.size() == 7 || s.size() == 9) {
                if (s[0] == '#') {
                    float ch[4] = {1, 1, 1, 1};
                    bool ok = true;
                    // Steps over digit pairs: seven characters give i = 0, 2, 4 and nine add i =
                    // 6, which fills ch[3], the alpha. A bad digit only clears ok, so the
                    // half-read colour is dropped and the shared failure below reports it.
                    for (size_t i = 0; i + 1 < s.size(); i += 2) {
                        int hi = Hex(s[i + 1]), lo = Hex(s[i + 2]);
                        if (hi < 0 || lo < 0) ok = false;
                        ch[i / 2] = static_cast<float>(hi * 16 + lo) / 255.0f;
                    }
                    if (ok) return {ch[0], ch[1], ch[2], ch[3]};
                }
            }
            Fail(where, "expected a colour \"#RRGGBB\" or \"#RRGGBBAA\"");
        }
        if (j.IsArray() && j.Size() == 3) {
            auto v = Numbers(j, 3, where, "a colour");
            return {v[0], v[1], v[2], 1};
        }
        // Takes whatever is left, so a wrong type or length ends in the message that names the
        // four-element form.
        auto v = Numbers(j, 4, where, "a colour [r, g, b, a]");
        return {v[0], v[1], v[2], v[3]};
    }

    ValuePlan Literal(Value v) const {
        ValuePlan s;
        s.literal = std::move(v);
        return s;
    }

    // Assets are looked up now and become literals, so instances of the template refer to the same
    // asset object. References to objects and components stay as paths, because their targets
    // exist only once an instance is built.
    ValuePlan Reference(const Json& j, const TypeInfo* objectType, const std::string& where) {
        const auto& m = *j.MemberBegin();
        std::string_view tag(m.name.GetString(), m.name.GetStringLength());
        if (tag == "$asset") {
            if (!m.value.IsString()) Fail(where, "\"$asset\" must be an address key");
            std::string key = m.value.GetString();
            if (!assets_) Fail(where, "no assets can be referred to here: " + key);
            // The resolver answers at once and gets the field's type, or null where the field
            // fixes none. A null answer stands for both a missing asset and one of the wrong type,
            // hence the two-part message.
            Object* asset = assets_(key, objectType);
            if (!asset)
                Fail(where, "asset " + key + " is missing" +
                                (objectType ? " or is not a " + objectType->name() : std::string()));
            return Literal(Value(asset));
        }
        std::string path;
        const TypeInfo* type = nullptr;
        if (tag == "$object") {
            if (!m.value.IsString()) Fail(where, "\"$object\" must be a path");
            path = m.value.GetString();
            // A component-typed field takes the object's component of that type.
            if (objectType && objectType->IsComponent()) type = objectType;
        } else if (tag == "$component") {
            if (!m.value.IsObject()) Fail(where, "\"$component\" must be {\"object\": path, \"type\": name}");
            auto o = m.value.FindMember("object");
            auto t = m.value.FindMember("type");
            if (o == m.value.MemberEnd() || !o->value.IsString() || t == m.value.MemberEnd() || !t->value.IsString())
                Fail(where, "\"$component\" must be {\"object\": path, \"type\": name}");
            path = o->value.GetString();
            type = TypeRegistry::Instance().Find(t->value.GetString());
            if (!type || !type->IsComponent()) Fail(where, std::string("unknown component type ") + t->value.GetString());
            // Accepts a relation in either direction. Naming a base of the field's type is allowed
            // because the component found at the path may still be of the derived type; two
            // unrelated types are refused.
            if (objectType && !type->IsA(*objectType) && !objectType->IsA(*type))
                Fail(where, type->name() + " does not fit a field of type " + objectType->name());
        } else {
            Fail(where, "unknown reference " + std::string(tag));
        }
        // The table is complete by now, so a reference may point to an object that comes later in
        // the JSON. The empty path finds the root.
        auto found = types_.find(path);
        if (found == types_.end()) Fail(where, "no object at path \"" + path + "\"");
        if (type) {
            // A component of a derived type satisfies a reference to its base, here as in Resolve.
            bool has = false;
            for (auto* t : found->second) has = has || t->IsA(*type);
            if (!has) Fail(where, "object \"" + path + "\" has no " + type->name());
        } else if (objectType && !SceneObject::StaticType().IsA(*objectType)) {
            Fail(where, "an object does not fit a field of type " + objectType->name());
        }
        ValuePlan s;
        s.kind = type ? ValuePlan::Kind::ComponentRef : ValuePlan::Kind::ObjectRef;
        s.path = path;
        s.type = type;
        return s;
    }

    // Converts by the kind the field declares and fails on a mismatch instead of coercing. Null as
    // the kind means that nothing is fixed, and the JSON decides through Generic().
    ValuePlan Convert(const Json& j, ValueKind kind, ValueKind elementKind, const TypeInfo* objectType,
                 const std::string& where) {
        // Tested before the kinds, so a one-member object with a "$" name fails for a field of
        // kind Map as well as for a number or a list.
        if (IsRef(j)) {
            if (kind != ValueKind::Object && kind != ValueKind::Null) Fail(where, "a reference does not fit here");
            return Reference(j, objectType, where);
        }
        switch (kind) {
            case ValueKind::Bool:
                if (!j.IsBool()) Fail(where, "expected true or false");
                return Literal(Value(j.GetBool()));
            case ValueKind::Int:
                // A value outside 32 bits or written with a fraction is refused: 3000000000 fails
                // here but fits an Int64 field, and 1.0 fits neither.
                if (!j.IsInt()) Fail(where, "expected a 32-bit integer");
                return Literal(Value(static_cast<int32_t>(j.GetInt())));
            case ValueKind::Int64:
                if (!j.IsInt64()) Fail(where, "expected a 64-bit integer");
                return Literal(Value(static_cast<int64_t>(j.GetInt64())));
            case ValueKind::Float: return Literal(Value(Number(j, where)));
            case ValueKind::Double:
                if (!j.IsNumber()) Fail(where, "expected a number");
                return Literal(Value(j.GetDouble()));
            case ValueKind::String:
                if (!j.IsString()) Fail(where, "expected a text");
                return Literal(Value(std::string(j.GetString(), j.GetStringLength())));
            case ValueKind::Vector2: {
                auto v = Numbers(j, 2, where, "[x, y]");
                return Literal(Value(Vector2{v[0], v[1]}));
            }
            case ValueKind::Vector3: {
                auto v = Numbers(j, 3, where, "[x, y, z]");
                return Literal(Value(Vector3{v[0], v[1], v[2]}));
            }
            case ValueKind::Color: return Literal(Value(ParseColor(j, where)));
            case ValueKind::Rect: {
                auto v = Numbers(j, 4, where, "[x, y, width, height]");
                return Literal(Value(Rect{v[0], v[1], v[2], v[3]}));
            }
            case ValueKind::Object:
                if (!j.IsNull()) Fail(where, "expected a reference or null");
                return Literal(Value());
            // Elements take the list's element kind and object type. Their own element kind is
            // passed as Null, so the contents of a list within a list are read by Generic().
            case ValueKind::List: {
                if (!j.IsArray()) Fail(where, "expected a list");
                ValuePlan s;
                s.kind = ValuePlan::Kind::List;
                size_t i = 0;
                for (auto& e : j.GetArray())
                    s.items.push_back(Convert(e, elementKind, ValueKind::Null, objectType,
                                              where + "[" + std::to_string(i++) + "]"));
                return s;
            }
            case ValueKind::Map:
            case ValueKind::Null: return Generic(j, where);
        }
        Fail(where, "unsupported field kind");
    }

    // A value whose kind the field does not fix: taken as the JSON says.
    ValuePlan Generic(const Json& j, const std::string& where) {
        if (IsRef(j)) return Reference(j, nullptr, where);
        if (j.IsNull()) return Literal(Value());
        if (j.IsBool()) return Literal(Value(j.GetBool()));
        // The number tests overlap and go from narrow to wide: 5 becomes an int32, 5000000000 an
        // int64 and 0.5 a double. Testing IsNumber() first would turn them all into doubles.
        if (j.IsInt()) return Literal(Value(static_cast<int32_t>(j.GetInt())));
        if (j.IsInt64()) return Literal(Value(static_cast<int64_t>(j.GetInt64())));
        if (j.IsNumber()) return Literal(Value(j.GetDouble()));
        if (j.IsString()) return Literal(Value(std::string(j.GetString(), j.GetStringLength())));
        ValuePlan s;
        if (j.IsArray()) {
            s.kind = ValuePlan::Kind::List;
            size_t i = 0;
            for (auto& e : j.GetArray()) s.items.push_back(Generic(e, where + "[" + std::to_string(i++) + "]"));
            return s;
        }
        s.kind = ValuePlan::Kind::Map;
        for (auto& m : j.GetObject()) {
            std::string name(m.name.GetString(), m.name.GetStringLength());
            s.members.push_back({name, Generic(m.value, where + "." + name)});
        }
        return s;
    }

    // Both are references to the arguments of Parse, so a parser must not outlive that call.
    const std::string& origin_;
    const AssetResolver& assets_;
    std::vector<Pending> pending_;
    std::vector<PendingComponent> pendingComponents_;
    std::map<std::string, std::vector<const TypeInfo*>> types_;  // path -> transform and component types
    size_t count_ = 0;
};

// Gathers keys from the whole document, whether or not Parse would read that part. The set only
// drops repeats, while the vector keeps the order of first appearance: keys b, a, b give b, a.
void CollectAssetKeys(const Json& j, std::vector<std::string>& out, std::set<std::string>& seen) {
    if (j.IsObject()) {
        if (j.MemberCount() == 1 && std::string_view(j.MemberBegin()->name.GetString()) == "$asset" &&
            j.MemberBegin()->value.IsString()) {
            std::string key = j.MemberBegin()->value.GetString();
            if (seen.insert(key).second) out.push_back(key);
            return;
        }
        for (auto& m : j.GetObject()) CollectAssetKeys(m.value, out, seen);
    } else if (j.IsArray()) {
        for (auto& e : j.GetArray()) CollectAssetKeys(e, out, seen);
    }
}

rapidjson::Document ParseJson(std::string_view json, const std::string& origin) {
    rapidjson::Document doc;
    // Checked before parsing, because the JSON parser and the walks over its result recurse once
    // per level, and a deep enough document would exhaust the stack.
    if (JsonNestsTooDeep(json))
        throw TemplateError("template " + origin + ": nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    doc.Parse(json.data(), json.size());
    if (doc.HasParseError())
        throw TemplateError("template " + origin + ": " + rapidjson::GetParseError_En(doc.GetParseError()) +
                            " at offset " + std::to_string(doc.GetErrorOffset()));
    return doc;
}

// One instance being built: the objects by path, for the references inside the template.
struct Build {
    std::map<std::string, SceneObject*> byPath;
    const std::string& origin;

    // Makes the object with its transform, then its components, then its children. No field is set
    // here, so by the time Fill() runs, byPath holds the objects of the whole instance and forward
    // references resolve.
    SceneObject* Create(const NodePlan& n, Transform* parent) {
        std::unique_ptr<Object> made = n.transformType->Create();
        // The cast needs no check of its own, since Parser::Node accepts only types derived from
        // Transform.
        std::unique_ptr<Transform> transform(static_cast<Transform*>(made.release()));
        SceneObject* o = SceneObject::Create(n.name, parent, std::move(transform));
        o->SetActive(n.active);
        byPath.emplace(n.path, o);  // the first of equal paths wins, as a path lookup would find it
        for (auto& c : n.components) {
            Component* added = c.type->AddTo(*o);
            if (added) added->SetEnabled(c.enabled);
        }
        for (auto& child : n.children) Create(child, o->transform());
        return o;
    }

    // Turns a plan value into a real one for this instance. The lookups by path find their target
    // because the parser accepted only paths of nodes in the tree, and Create() has entered those
    // nodes.
    Value Resolve(const ValuePlan& s) const {
        switch (s.kind) {
            case ValuePlan::Kind::Literal: return s.literal;
            case ValuePlan::Kind::ObjectRef: return Value(static_cast<Object*>(byPath.at(s.path)));
            case ValuePlan::Kind::ComponentRef: {
                SceneObject* o = byPath.at(s.path);
                for (auto& c : o->components())
                    if (s.type->IsInstance(c.get())) return Value(static_cast<Object*>(c.get()));
                // Reached, for instance, when two siblings named "Row" share a path and only the
                // second has the component: parsing saw it under that path, but byPath holds the
                // first.
                throw TemplateError("template " + origin + ": object \"" + s.path + "\" has no " + s.type->name());
            }
            case ValuePlan::Kind::List: {
                Value::List list;
                for (auto& e : s.items) list.push_back(Resolve(e));
                return Value(std::move(list));
            }
            case ValuePlan::Kind::Map: {
                Value::Map map;
                // Appended one by one, so the members keep their JSON order and a repeated name
                // stays repeated.
                for (auto& m : s.members) map.emplace_back(m.name, Resolve(m.value));
                return Value(std::move(map));
            }
        }
        return {};
    }

    void Set(Object& target, const std::vector<FieldPlan>& fields, const std::string& where) const {
        for (auto& f : fields) {
            try {
                f.field->set(target, Resolve(f.value));
            } catch (const TemplateError&) {
                // Passed on unchanged, as it already names the template and the place; other
                // exceptions get both from the handler below.
                throw;
            } catch (const std::exception& e) {
                throw TemplateError("template " + origin + ": " + where + " field " + f.field->name + ": " + e.what());
            }
        }
    }

    // Walks the plan and the built tree side by side, matching by position and not by name, so
    // siblings with equal names still get their own fields.
    void Fill(const NodePlan& n, SceneObject* o) const {
        std::string where = "object \"" + (n.path.empty() ? std::string("(root)") : n.path) + "\"";
        Set(*o->transform(), n.transformFields, where + " transform");
        // Components were added in order after the transform.
        size_t i = 1;
        // Plan entry 0 is paired with components()[1], entry 1 with components()[2]. Fields are
        // set only where the component found is an instance of the planned type.
        for (auto& c : n.components) {
            Component* comp = i < o->components().size() ? o->components()[i].get() : nullptr;
            ++i;
            if (comp && c.type->IsInstance(comp)) Set(*comp, c.fields, where + " component " + c.type->name());
        }
        // Relies on Create() having attached the children in plan order below this transform.
        for (size_t k = 0; k < n.children.size(); ++k)
            Fill(n.children[k], o->transform()->GetChild(static_cast<int>(k))->sceneObject());
    }
};

}  // namespace

Template::Template() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete, because destroying the unique_ptr needs the full type.
Template::~Template() = default;

// The JSON document is a local that lives until the return, as the parser's queues point into it
// between Node() and Fields(). An exception discards the half-filled template with it.
std::unique_ptr<Template> Template::Parse(std::string_view json, const std::string& origin,
                                          const AssetResolver& assets) {
    rapidjson::Document doc = ParseJson(json, origin);
    auto t = std::make_unique<Template>();
    t->impl_->origin = origin;
    Parser parser(origin, assets);
    parser.Node(doc, t->impl_->root, "");
    parser.Fields();
    t->impl_->count = parser.count();
    // The default name can come this late because the root's name is part of no path, so no
    // reference depends on it.
    if (t->impl_->root.name.empty()) t->impl_->root.name = "Template";
    t->SetName(t->impl_->root.name);
    return t;
}

// Throws TemplateError on malformed or too deeply nested JSON, as Parse does, but checks neither
// types nor fields.
std::vector<std::string> Template::AssetKeys(std::string_view json, const std::string& origin) {
    rapidjson::Document doc = ParseJson(json, origin);
    std::vector<std::string> out;
    std::set<std::string> seen;
    CollectAssetKeys(doc, out, seen);
    return out;
}

SceneObject* Template::Instantiate(Transform* parent, bool worldPositionStays) const {
    Engine& engine = Engine::Current();
    // Built under an inactive holder, so no hook runs before every field is filled.
    SceneObject* holder = SceneObject::Create("(instantiating)");
    holder->SetActive(false);
    Build build{{}, impl_->origin};
    SceneObject* root = nullptr;
    try {
        root = build.Create(impl_->root, holder->transform());
        build.Fill(impl_->root, root);
    } catch (...) {
        // What was built so far hangs below the holder and goes with it, so a failed call leaves
        // no partial instance in the scene.
        engine.DestroyImmediate(holder);
        throw;
    }
    // The holder sits at the origin, so the local placement is also the world one here.
    root->transform()->SetParent(parent, worldPositionStays);
    // Must follow the move to the new parent; while the root is still below the holder, this would
    // destroy it too.
    engine.DestroyImmediate(holder);
    return root;
}

const std::string& Template::origin() const { return impl_->origin; }
// Counted while parsing, with the root included: a root with two childless children gives 3.
size_t Template::objectCount() const { return impl_->count; }

}  // namespace engine
