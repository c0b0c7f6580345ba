/*
 * Turns template JSON into live scene objects and checks the result. Parse validates the text and
 * looks up component types and assets; Instantiate then builds a new tree of objects from the
 * parsed template, as often as it is called. The fixture stands in for the asset system with a
 * resolver that knows a single asset. TestLink::awakeCount is static and shared by the tests, so a
 * test that counts hooks sets it to zero first.
 */
#include "engine/content/template.h"

#include <gtest/gtest.h>

#include "tests/content/test_components.h"
#include "tests/support/engine_fixture.h"

using namespace engine;
using contenttest::TestLink;

namespace {

class TemplateTest : public testsupport::EngineFixture {
protected:
    // Templates name component types by text, so the types have to be registered before the first
    // Parse.
    TemplateTest() {
        contenttest::RegisterTestTypes();
        words.SetText("words");
    }
    std::unique_ptr<Template> Parse(const std::string& json) {
        // The resolver answers null for an unknown key and for an asset of the wrong type; a null
        // type accepts the asset whatever it is. It captures the fixture and hands out a pointer
        // to its member, so the asset stays owned by the test.
        return Template::Parse(json, "test.prefab", [this](const std::string& key, const TypeInfo* type) -> Object* {
            if (key != "words.txt") return nullptr;
            return !type || type->IsInstance(&words) ? &words : nullptr;
        });
    }
    DataAsset words;
};

// Three objects: Root, A and A/B. The TestLinks of Root and B refer to each other, so the
// references can be filled only once both components exist. B is inactive and its component
// disabled, which lets the test tell filled fields from hooks that ran.
const char* kTree = R"({
  "name": "Root",
  "components": [ { "type": "TestLink", "fields": {
      "label": "root", "count": 3, "ratio": 0.5, "size": [10, 20], "tint": "#FF000080",
      "numbers": [1, 2, 3], "record": { "a": 1, "b": [true, "x"], "c": { "$object": "A/B" } },
      "other": { "$component": { "object": "A/B", "type": "TestLink" } },
      "target": { "$object": "A" }, "words": { "$asset": "words.txt" } } } ],
  "children": [
    { "name": "A", "children": [
      { "name": "B", "active": false, "components": [ { "type": "TestLink", "enabled": false,
          "fields": { "label": "b", "other": { "$object": "" } } } ] } ] } ]
})";

TEST_F(TemplateTest, InstantiateFillsEveryFieldBeforeAnyHookAndResolvesReferences) {
    auto t = Parse(kTree);
    EXPECT_EQ(t->objectCount(), 3u);
    SceneObject* parent = SceneObject::Create("Parent");
    // The parent stands away from the origin, so a local x of 0 shows that the instance was placed
    // relative to it and did not keep a world position.
    parent->transform()->SetLocalPosition({100, 0, 0});
    TestLink::awakeCount = 0;
    SceneObject* root = t->Instantiate(parent->transform());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->transform()->parent(), parent->transform());
    EXPECT_EQ(root->transform()->localPosition().x, 0) << "local placement";

    auto* link = root->GetComponent<TestLink>();
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->label, "root");
    EXPECT_EQ(link->labelAtAwake, "root") << "fields are filled before Awake";
    // References are resolved before Awake too, here one to a component on an inactive object.
    EXPECT_TRUE(link->otherAtAwake);
    EXPECT_EQ(link->count, 3);
    EXPECT_FLOAT_EQ(link->ratio, 0.5f);
    EXPECT_EQ(link->size, (Vector2{10, 20}));
    EXPECT_FLOAT_EQ(link->tint.r, 1.0f);
    // The last two digits of the tint are the alpha: hex 80 is 128, so 128 / 255 or about 0.502.
    EXPECT_NEAR(link->tint.a, 128 / 255.0f, 1e-6);
    EXPECT_EQ(link->numbers, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(link->words.get(), &words);

    SceneObject* a = root->FindChild("A");
    SceneObject* b = root->FindChild("A/B");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(link->target.get(), a);
    auto* bLink = b->GetComponent<TestLink>();
    EXPECT_EQ(link->other.get(), bLink) << "a component inside this instance, not the template";
    EXPECT_EQ(bLink->other.get(), link);
    EXPECT_FALSE(bLink->enabled());
    EXPECT_FALSE(b->activeSelf());
    // References are also resolved when they sit deep inside a free-form map, where no declared
    // field type says that an object is expected.
    const Value* c = link->record.Find("c");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->AsObject(), b);
    EXPECT_EQ(link->record.Find("b")->AsList().size(), 2u);
    // B is inactive: only the root's component woke up.
    EXPECT_EQ(TestLink::awakeCount, 1);

    // A second instance refers to its own objects.
    SceneObject* second = t->Instantiate();
    // Had the template kept pointers from the first instance, this would still be the first tree's
    // B.
    EXPECT_NE(second->GetComponent<TestLink>()->other.get(), bLink);
    EXPECT_EQ(second->transform()->parent(), nullptr);
}

// Each case pairs a faulty template with a part of the expected message. All of them must fail in
// Parse, references and assets included, before any object is made. The last text is cut off in
// the middle, and only the prefix with the template's name is compared.
TEST_F(TemplateTest, ErrorsNameTheTemplateAndThePlace) {
    struct Case {
        const char* json;
        const char* message;
    } cases[] = {
        {R"({"components": [{"type": "NoSuchType"}]})", "unknown component type NoSuchType"},
        {R"({"components": [{"type": "TestLink", "fields": {"nope": 1}}]})", "unknown field nope"},
        {R"({"components": [{"type": "TestLink", "fields": {"count": "three"}}]})", "field count: expected a 32-bit integer"},
        {R"({"components": [{"type": "TestLink", "fields": {"size": [1]}}]})", "expected [x, y]"},
        {R"({"components": [{"type": "TestLink", "fields": {"target": {"$object": "Nowhere"}}}]})", "no object at path \"Nowhere\""},
        {R"({"components": [{"type": "TestLink", "fields": {"other": {"$object": "C"}}}], "children": [{"name": "C"}]})",
         "object \"C\" has no TestLink"},
        {R"({"components": [{"type": "TestLink", "fields": {"words": {"$asset": "gone.txt"}}}]})", "asset gone.txt is missing"},
        {R"({"transform": {"type": "TestLink"}})", "unknown transform type TestLink"},
        {R"({"children": [{"name": "X", "components": [{"type": "Transform"}]}]})", "object \"X\": Transform belongs in"},
        {R"({"name": 5})", "\"name\" must be a text"},
        {R"({"components": [)", "template test.prefab: "},
    };
    for (auto& c : cases) {
        try {
            // Reaching the line after this one means the faulty text was accepted. ADD_FAILURE
            // records that and lets the remaining cases run.
            Parse(c.json);
            ADD_FAILURE() << "accepted: " << c.json;
        } catch (const TemplateError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("test.prefab"), std::string::npos) << e.what();
        }
    }
}

TEST_F(TemplateTest, AFieldThatCannotBeSetLeavesNothingBehind) {
    // The value -1 is a valid integer, so Parse accepts it; the setter of "strict" refuses it only
    // during Instantiate. The field sits on the child K, so the clean-up has to cover the parent R
    // as well.
    auto t = Parse(R"({"name": "R", "children": [{"name": "K", "components": [
        {"type": "TestLink", "fields": {"label": "k", "strict": -1}}]}]})");
    size_t before = engine->ObjectCount();
    TestLink::awakeCount = 0;
    // The setter throws std::invalid_argument, and the caller still sees a TemplateError.
    EXPECT_THROW(t->Instantiate(), TemplateError);
    EXPECT_EQ(engine->ObjectCount(), before);
    EXPECT_EQ(TestLink::awakeCount, 0);
    EXPECT_EQ(SceneObject::Find("R"), nullptr);
}

// AssetKeys works on the text alone: the type "T" is not registered and is no error here. The key
// x occurs twice, once inside a list, and is listed once, at its first place.
TEST_F(TemplateTest, AssetKeysListsReferencesOnce) {
    auto keys = Template::AssetKeys(
        R"({"components": [{"type": "T", "fields": {"a": {"$asset": "x"}, "b": [{"$asset": "y"}, {"$asset": "x"}]}}]})",
        "k");
    EXPECT_EQ(keys, (std::vector<std::string>{"x", "y"}));
}

}  // namespace
