/*
 * Drives the content system through a test fixture: a root folder or loopback host is started, an
 * operation begins, Wait or Step runs frames until it ends, and the test then reads its status,
 * result and error. Assets come from a packed fixture or from roots packed on the spot. The
 * fixture's content object, the cache under data/content and the host's request log carry state
 * from one phase of a test to the next, so tests reset, restart or release in between. Counts of
 * live handles and loaded assets show that what was taken has been given back.
 */
#include "engine/content/content_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string_view>

#include "engine/content/bundle.h"
#include "engine/content/catalog_cache.h"
#include "engine/content/data_asset.h"
#include "engine/content/hash.h"
#include "engine/content/template.h"
#include "engine/log.h"
#include "engine/media/animator_controller.h"
#include "engine/media/audio_clip.h"
#include "engine/media/material.h"
#include "engine/media/sprite.h"
#include "engine/media/texture.h"
#include "tests/content/content_test_util.h"
#include "tests/support/wav.h"
#include "tools/pack/packer.h"

using namespace engine;
using namespace engine::content;
using contenttest::TestLink;
namespace fs = std::filesystem;

namespace {

constexpr auto Succeeded = AsyncOperationStatus::Succeeded;
constexpr auto Failed = AsyncOperationStatus::Failed;

// A failed load gives null, which becomes "(none)" here, so a comparison reports it instead of
// crashing the run.
std::string Text(DataAsset* a) { return a ? a->text() : "(none)"; }

// Adds a private copy of the packed root and a list of held handles. An asset lives as long as a
// handle on it, so the pointers LoadScripts returns stay good until ReleaseAll.
class ContentSystemTest : public contenttest::ContentFixture {
protected:
    // The packed fixture, copied so that a test can pack a changed version over it.
    fs::path Served() {
        fs::path served = folders / "served";
        fs::create_directories(served);
        fs::copy(FIXTURE_ROOT, served, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        return served;
    }
    std::vector<DataAsset*> LoadScripts() {
        auto h = content->LoadAssetsAsync<DataAsset>("Scripts");
        Wait(h);
        // EXPECT, not ASSERT: the fatal macros return without a value and so cannot be used in a
        // function that returns one.
        EXPECT_EQ(h.Status(), Succeeded) << h.OperationException();
        auto result = h.Result();
        handles.push_back(h);
        return result;
    }
    void ReleaseAll() {
        for (auto& h : handles) h.Release();
        handles.clear();
    }
    std::vector<OperationHandle> handles;
};

// Follows one installation through its life: a first start with downloads, a second from the cache
// alone, an update that fetches just the changed bundle, and a last check that finds nothing. Each
// phase releases its handles, as an asset still held would hide whether the next phase loads it
// again.
TEST_F(ContentSystemTest, PackedRootServedOnLoopbackLoadsCachesAndUpdates) {
    fs::path served = Served();
    testsupport::ContentHost host(served);
    Start(host.Url());

    // Every DataAsset of a label, in catalog order.
    auto scripts = LoadScripts();
    ASSERT_EQ(scripts.size(), 3u);
    EXPECT_EQ(Text(scripts[0]), "return \"a\"\n");
    EXPECT_EQ(Text(scripts[2]), "return \"c\"\n");

    // A template whose components refer to each other and to an asset of another bundle entry.
    SceneObject* parent = SceneObject::Create("Canvas");
    auto inst = content->InstantiateAsync("Assets/UI/Panel.prefab", parent->transform());
    Wait(inst);
    ASSERT_EQ(inst.Status(), Succeeded) << inst.OperationException();
    SceneObject* panel = inst.Result();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->transform()->parent(), parent->transform());
    auto* root = panel->GetComponent<TestLink>();
    auto* child = panel->FindChild("Child")->GetComponent<TestLink>();
    ASSERT_TRUE(root && child);
    // The references run both ways, root to child and back, so they cannot all be resolved while
    // the objects are built in a single top-down pass.
    EXPECT_EQ(root->other.get(), child);
    EXPECT_EQ(child->other.get(), root);
    EXPECT_EQ(child->target.get(), panel);
    EXPECT_EQ(Text(root->words.get()), "hello from the ui bundle\n");
    EXPECT_EQ(panel->FindChild("Child")->transform()->localPosition(), (Vector3{1, 2, 3}));
    EXPECT_EQ(content->catalogSource(), "root");
    // Two bundles, two downloads: the panel and the words it refers to both come from ui.zip, so
    // the second asset costs no further request.
    EXPECT_EQ(content->downloadCount(), 2);
    EXPECT_EQ(host.CountRequests("/scripts.zip"), 1);
    EXPECT_EQ(host.CountRequests("/ui.zip"), 1);
    content->ReleaseInstance(panel);
    ReleaseAll();
    EXPECT_EQ(content->LiveHandleCount(), 0u);

    // Second start: the catalog and the bundles come from the cache, without one download.
    host.Reset();
    // The host's log was just cleared, so the empty log checked below covers this start alone.
    Restart(host.Url());
    scripts = LoadScripts();
    ASSERT_EQ(scripts.size(), 3u);
    EXPECT_EQ(Text(scripts[1]), "return \"b\"\n");
    EXPECT_EQ(content->catalogSource(), "cache");
    EXPECT_EQ(content->downloadCount(), 0);
    EXPECT_TRUE(host.RequestLog().empty()) << host.RequestLog().front();
    ReleaseAll();

    // The served catalog changes: the check reports it, the update takes it, the changed bundle comes.
    fs::path src = folders / "src2";
    fs::copy(FIXTURE_SOURCE, src, fs::copy_options::recursive);
    // Only a.lua differs, and it is in the scripts bundle; the ui bundle packs to the same bytes
    // and hash, so its cached file still counts.
    testsupport::WriteFile(src / "Assets/Scripts/a.lua", "return \"A2\"\n");
    tools::pack::Pack(src, served);
    auto check = content->CheckForCatalogUpdates();
    Wait(check);
    ASSERT_EQ(check.Status(), Succeeded) << check.OperationException();
    EXPECT_EQ(check.Result(), std::vector<std::string>{ContentSystem::kCatalogId});
    auto update = content->UpdateCatalogs(check.Result());
    Wait(update);
    EXPECT_EQ(update.Result(), std::vector<std::string>{ContentSystem::kCatalogId});
    check.Release();
    update.Release();
    auto size = content->GetDownloadSizeAsync({"Scripts", "UI"});
    Wait(size);
    EXPECT_EQ(size.Result(), content->catalog()->FindBundle("scripts")->size) << "only the changed bundle is missing";
    size.Release();
    scripts = LoadScripts();
    EXPECT_EQ(Text(scripts[0]), "return \"A2\"\n");
    EXPECT_EQ(host.CountRequests("/scripts.zip"), 1);
    EXPECT_EQ(host.CountRequests("/ui.zip"), 0);
    ReleaseAll();

    // And the next check finds nothing new.
    auto again = content->CheckForCatalogUpdates();
    Wait(again);
    EXPECT_TRUE(again.Result().empty());
    again.Release();
    EXPECT_EQ(content->LiveHandleCount(), 0u);
}

TEST_F(ContentSystemTest, CompletionsComeFromALaterFrameNeverInsideTheCall) {
    Start(FIXTURE_ROOT);
    int calls = 0;
    auto h = content->LoadAssetAsync<DataAsset>("Assets/Scripts/b.lua");
    h.Completed([&](const AsyncHandle<DataAsset*>& done) {
        ++calls;
        EXPECT_EQ(Text(done.Result()), "return \"b\"\n");
    });
    // Nothing may complete inside the call that began it; a caller can thus add its callback after
    // LoadAssetAsync returns without missing the end.
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(h.IsDone());
    EXPECT_TRUE(h.IsValid());
    EXPECT_EQ(h.Status(), AsyncOperationStatus::None);
    Step();
    EXPECT_EQ(calls, 1) << "a folder root completes in the next frame";
    int late = 0;
    // Added to an operation that has already ended, a callback is still put off to the next frame,
    // so callers see one order of events in both cases.
    h.Completed([&](const AsyncHandle<DataAsset*>&) { ++late; });
    EXPECT_EQ(late, 0);
    Step();
    EXPECT_EQ(late, 1);
    h.Release();
}

TEST_F(ContentSystemTest, SharedLoadsAreCountedAndHandlesStayReadableAfterRelease) {
    Start(FIXTURE_ROOT);
    auto first = content->LoadAssetAsync<DataAsset>("Assets/Scripts/a.lua");
    auto second = content->LoadAssetAsync<DataAsset>("Assets/Scripts/a.lua");
    Wait(second);
    EXPECT_EQ(first.Result(), second.Result()) << "one asset, shared";
    EXPECT_EQ(content->LiveHandleCount(), 2u);
    EXPECT_EQ(content->LoadedAssetCount(), 1u);
    // Handle does not keep the asset alive: it turns false when the asset is freed, which is how
    // the test sees the moment.
    Handle<Object> asset(first.Result());

    // The two releases must count once: live handles go from 2 to 1. If the second counted too,
    // the asset would be freed under the other holder.
    first.Release();
    first.Release();  // a second release does nothing
    EXPECT_FALSE(first.IsValid());
    EXPECT_TRUE(first.IsDone());
    EXPECT_EQ(first.Status(), Succeeded) << "still readable after release";
    EXPECT_EQ(content->LiveHandleCount(), 1u);
    EXPECT_TRUE(asset) << "the other handle still holds it";

    second.Release();
    EXPECT_EQ(content->LiveHandleCount(), 0u);
    EXPECT_EQ(content->LoadedAssetCount(), 0u);
    EXPECT_EQ(content->LoadedBundleCount(), 0u);
    EXPECT_FALSE(asset) << "freed with its last handle";
    EXPECT_EQ(second.Result(), nullptr);

    // A handle released before it completes calls nothing and keeps nothing.
    int calls = 0;
    auto early = content->LoadAssetAsync<DataAsset>("Assets/Scripts/c.lua");
    early.Completed([&](const auto&) { ++calls; });
    early.Release();
    // Released before any frame has run; the three steps give a wrongly surviving load time to
    // finish and call back.
    Step(3);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(content->LoadedAssetCount(), 0u);
}

TEST_F(ContentSystemTest, FailuresNameTheProblem) {
    Start(FIXTURE_ROOT);
    struct Case {
        OperationHandle handle;
        const char* message;
    } cases[] = {
        {content->LoadAssetAsync<DataAsset>("Assets/nowhere.lua"), "no asset at key Assets/nowhere.lua"},
        {content->LoadAssetAsync<AudioClip>("Assets/Scripts/a.lua"), "is a DataAsset, not a AudioClip"},
        {content->InstantiateAsync("Assets/Scripts/a.lua"), "not a Template"},
        {content->LoadAssetsAsync<DataAsset>("NoSuchLabel"), "no asset or label NoSuchLabel"},
        {content->GetDownloadSizeAsync({"NoSuchLabel"}), "no asset or label NoSuchLabel"},
        {content->DownloadDependenciesAsync({"NoSuchLabel"}), "no asset or label NoSuchLabel"},
    };
    // The operations were all begun while the table of cases was built, so they run side by side;
    // each is then awaited and released in turn.
    for (auto& c : cases) {
        Wait(c.handle);
        EXPECT_EQ(c.handle.Status(), Failed) << c.handle.description();
        EXPECT_NE(c.handle.OperationException().find(c.message), std::string::npos) << c.handle.OperationException();
        EXPECT_TRUE(c.handle.ResultValue().IsNull());
        c.handle.Release();
    }
    auto none = content->LoadResourceLocationsAsync("NoSuchLabel");
    Wait(none);
    EXPECT_EQ(none.Status(), Succeeded) << "an unknown label has no locations";
    EXPECT_TRUE(none.Result().empty());
    none.Release();
    EXPECT_EQ(content->LiveHandleCount(), 0u);

    // A root without a catalog (and none kept from before): initialisation and every load fail.
    Stop();
    // The cache from the first start has to go, or the new start could take its catalog from there
    // and succeed.
    fs::remove_all(folders / "data/content");
    Start((folders / "empty").string());
    auto init = content->InitializeAsync();
    auto load = content->LoadAssetAsync<DataAsset>("x");
    // Only the load is awaited: it needs the catalog, so initialisation has ended by the time it
    // fails.
    Wait(load);
    EXPECT_EQ(init.Status(), Failed);
    EXPECT_NE(load.OperationException().find("cannot load the catalog"), std::string::npos) << load.OperationException();
    init.Release();
    load.Release();
}

// Dependency cycles fail the load with the key named, whether an asset names itself or a loop runs
// through another; an asset with no dependencies beside them loads and is shared.
TEST_F(ContentSystemTest, DependencyCyclesFailAndPlainAssetsLoad) {
    fs::path root = folders / "cycles";
    fs::create_directories(root);
    BundleWriter writer;
    // Every asset is the same two bytes, which Text shows as "--"; what tells the four apart is
    // their dependencies in the catalog.
    for (const char* name : {"a.lua", "b.lua", "self.lua", "plain.lua"}) writer.Add(name, {'-', '-'});
    writer.Write(root / "b.zip");
    auto entry = [](const std::string& key, const std::string& dependency) {
        return R"({"key": ")" + key + R"(", "type": "DataAsset", "bundle": "b", "path": ")" + key + R"(", "labels": [])" +
               (dependency.empty() ? "" : R"(, "dependencies": [")" + dependency + R"("])") + "}";
    };
    // The size and hash are taken from the zip just written, since a bundle that does not match
    // its catalog hash is refused. The entries make a loop of two, a.lua and b.lua, one that names
    // itself, self.lua, and plain.lua with no dependency.
    const std::string json = R"({"format": 1, "bundles": [{"name": "b", "file": "b.zip", "size": )" +
                             std::to_string(fs::file_size(root / "b.zip")) + R"(, "hash": ")" +
                             *Sha256File(root / "b.zip") + R"("}], "entries": [)" + entry("a.lua", "b.lua") + "," +
                             entry("b.lua", "a.lua") + "," + entry("self.lua", "self.lua") + "," + entry("plain.lua", "") +
                             "]}";
    testsupport::WriteFile(root / "catalog.json", json);
    // The hash file must match catalog.json, or the root would be refused before a cycle is ever
    // looked at.
    testsupport::WriteFile(root / "catalog.hash", Sha256Hex(json));
    Start(root.string());
    for (const char* key : {"a.lua", "self.lua"}) {
        SCOPED_TRACE(key);
        auto h = content->LoadAssetAsync<DataAsset>(key);
        Wait(h);
        EXPECT_EQ(h.Status(), Failed);
        EXPECT_NE(h.OperationException().find("depends on itself"), std::string::npos) << h.OperationException();
        h.Release();
    }
    // Asked for twice before either is done: both handles get the same asset, and it counts once.
    auto first = content->LoadAssetAsync<DataAsset>("plain.lua");
    auto second = content->LoadAssetAsync<DataAsset>("plain.lua");
    Wait(second);
    ASSERT_EQ(first.Status(), Succeeded) << first.OperationException();
    EXPECT_EQ(Text(first.Result()), "--");
    EXPECT_EQ(first.Result(), second.Result());
    EXPECT_EQ(content->LoadedAssetCount(), 1u);
    first.Release();
    second.Release();
    EXPECT_EQ(content->LoadedAssetCount(), 0u);
    EXPECT_EQ(content->LiveHandleCount(), 0u);
}

TEST_F(ContentSystemTest, ALabelLoadFailsAsAWholeAndGivesBackWhatLoaded) {
    Start(FIXTURE_ROOT);
    // The last two numbers are the frames of delay, 0 here, and how often the rule applies. One
    // use is enough to fail the first load and leaves the second undisturbed.
    content->InjectFailure({FailureRule::Target::Key, "Assets/Scripts/b.lua", FailureRule::Action::Fail, 0, 1});
    auto h = content->LoadAssetsAsync<DataAsset>("Scripts");
    Wait(h);
    EXPECT_EQ(h.Status(), Failed);
    EXPECT_NE(h.OperationException().find("Assets/Scripts/b.lua"), std::string::npos);
    EXPECT_TRUE(h.Result().empty());
    EXPECT_EQ(content->LoadedAssetCount(), 0u) << "the two that loaded went back";
    h.Release();
    // The rule applied once: the next load succeeds.
    auto again = content->LoadAssetsAsync<DataAsset>("Scripts");
    Wait(again);
    EXPECT_EQ(again.Status(), Succeeded);
    EXPECT_EQ(again.Result().size(), 3u);
    again.Release();
}

// An operation ended before its step ran loads nothing: a result that arrived afterwards would hold its
// assets for a handle that can no longer give them back.
TEST_F(ContentSystemTest, AnOperationCancelledBeforeItStartsLoadsNothing) {
    Start(FIXTURE_ROOT);
    for (bool byLabel : {false, true}) {
        SCOPED_TRACE(byLabel ? "by label" : "by key");
        OperationHandle h = byLabel ? OperationHandle(content->LoadAssetsAsync<DataAsset>("Scripts"))
                                    : OperationHandle(content->LoadAssetAsync<DataAsset>("Assets/Scripts/a.lua"));
        // Cancelled before the first Step, so the operation has not begun its work yet. The 30
        // frames that follow give a late result the chance to show up as a loaded asset.
        content->CancelDownload(h);
        Step(30);
        EXPECT_EQ(h.Status(), Failed);
        EXPECT_EQ(h.OperationException(), "cancelled");
        EXPECT_EQ(content->LoadedAssetCount(), 0u);
        h.Release();
    }
    EXPECT_EQ(content->LoadedAssetCount(), 0u);
}

TEST_F(ContentSystemTest, InjectedDelaysAndFailuresByKeyLabelAndBundle) {
    Start(FIXTURE_ROOT);
    auto plain = content->LoadAssetAsync<DataAsset>("Assets/Scripts/a.lua");
    // The frames an undisturbed load takes are the yardstick: if it takes 1, a delay of 3 must
    // take 4. The handle is released at once, since later loads would share an asset still held
    // instead of reading it anew.
    int base = Wait(plain);
    plain.Release();

    struct Case {
        FailureRule rule;
        int extraFrames;  // -1: fails
    } cases[] = {
        {{FailureRule::Target::Key, "Assets/Scripts/a.lua", FailureRule::Action::Delay, 3, 1}, 3},
        {{FailureRule::Target::Bundle, "scripts", FailureRule::Action::Delay, 5, 1}, 5},
        {{FailureRule::Target::Label, "Scripts", FailureRule::Action::Delay, 2, 1}, 2},
        {{FailureRule::Target::Bundle, "scripts", FailureRule::Action::Fail, 0, 1}, -1},
        {{FailureRule::Target::Label, "Scripts", FailureRule::Action::Fail, 0, 1}, -1},
    };
    for (auto& c : cases) {
        // Drops what is left of the previous rule, so a case meets its own rule only.
        content->ClearFailures();
        content->InjectFailure(c.rule);
        // A label rule is tried with a load by label, the key and bundle rules with a load of one
        // asset that both cover.
        OperationHandle h = c.rule.target == FailureRule::Target::Label
                                ? OperationHandle(content->LoadAssetsAsync<DataAsset>("Scripts"))
                                : OperationHandle(content->LoadAssetAsync<DataAsset>("Assets/Scripts/a.lua"));
        int frames = Wait(h);
        if (c.extraFrames < 0) {
            EXPECT_EQ(h.Status(), Failed) << c.rule.name;
            EXPECT_NE(h.OperationException().find("injected failure for " + c.rule.name), std::string::npos);
        } else {
            EXPECT_EQ(h.Status(), Succeeded) << c.rule.name << ": " << h.OperationException();
            EXPECT_EQ(frames, base + c.extraFrames) << c.rule.name;
        }
        h.Release();
    }
    EXPECT_EQ(content->LiveHandleCount(), 0u);
}

TEST_F(ContentSystemTest, InstancesAreTrackedAndReleasedThroughTheSystem) {
    Start(FIXTURE_ROOT);
    auto tracked = content->InstantiateAsync("Assets/UI/Panel.prefab");
    // The last argument turns tracking off, so this instance can be given back through its handle
    // but not through ReleaseInstance.
    auto untracked = content->InstantiateAsync("Assets/UI/Panel.prefab", nullptr, false, false);
    Wait(untracked);
    Handle<SceneObject> a(tracked.Result()), b(untracked.Result());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(content->LoadedAssetCount(), 2u) << "the template and the asset it refers to, shared";

    EXPECT_FALSE(content->ReleaseInstance(b.get())) << "not tracked";
    EXPECT_TRUE(content->ReleaseInstance(a.get()));
    EXPECT_FALSE(tracked.IsValid()) << "releasing the instance ends its handle";
    EXPECT_FALSE(content->ReleaseInstance(a.get()));
    // ReleaseInstance ends the handle at once but the object lives to the end of the frame, hence
    // the Step before the check.
    Step();
    EXPECT_FALSE(a) << "destroyed at the end of the frame";
    EXPECT_TRUE(b);

    // Releasing the handle destroys the instance too; the template goes with its last holder.
    untracked.Release();
    Step();
    EXPECT_FALSE(b);
    EXPECT_EQ(content->LoadedAssetCount(), 0u);

    // A parent that is gone before the instance is made fails the instantiation.
    SceneObject* parent = SceneObject::Create("Parent");
    auto orphan = content->InstantiateAsync("Assets/UI/Panel.prefab", parent->transform());
    // Destroyed after the call but before any frame: the operation has to notice at the moment it
    // makes the instance, not when it was asked.
    engine->DestroyImmediate(parent);
    Wait(orphan);
    EXPECT_EQ(orphan.Status(), Failed);
    orphan.Release();
    EXPECT_EQ(content->LiveHandleCount(), 0u);

    // A tracked instance whose handle nobody kept is still given back.
    Handle<SceneObject> dropped;
    {
        auto h = content->InstantiateAsync("Assets/UI/Panel.prefab");
        Wait(h);
        // h goes out of scope unreleased. The system itself must then keep the link from instance
        // to operation, or the template would stay loaded for good.
        dropped = Handle<SceneObject>(h.Result());
    }
    ASSERT_TRUE(dropped);
    EXPECT_TRUE(content->ReleaseInstance(dropped.get()));
    Step();
    EXPECT_FALSE(dropped);
    EXPECT_EQ(content->LiveHandleCount(), 0u);
    EXPECT_EQ(content->LoadedAssetCount(), 0u);
}

TEST_F(ContentSystemTest, MediaAssetsLoadByType) {
    fs::path src = folders / "media";
    // atlas.png is a picture like the other two, and the types rule is what makes it a
    // SpriteAtlas. The Sounds label takes in all three wav files, the broken one too.
    testsupport::WriteFile(src / "pack.json", R"({"bundles": [{"name": "media", "include": ["**"]}],
        "labels": [{"label": "Sounds", "include": ["**/*.wav"]}],
        "types": [{"type": "SpriteAtlas", "include": ["**/atlas.png"]}]})");
    // The picture is 8 by 4, so the rects [0, 0, 4, 4] and [4, 0, 4, 4] of icons.png split it into
    // a left and a right half.
    Texture picture(8, 4);
    auto png = picture.EncodeToPNG();
    testsupport::WriteFile(src / "icons.png", std::string(png.begin(), png.end()));
    testsupport::WriteFile(src / "icons.png.meta.json",
                           R"({"sprites": [{"name": "left", "rect": [0, 0, 4, 4]}, {"name": "right", "rect": [4, 0, 4, 4], "pivot": [0, 1], "border": [1, 0, 2, 1]}]})");
    testsupport::WriteFile(src / "atlas.png", std::string(png.begin(), png.end()));
    testsupport::WriteFile(src / "atlas.png.meta.json", R"({"sprites": [{"name": "gem", "rect": [0, 0, 2, 2]}]})");
    testsupport::WriteFile(src / "plain.png", std::string(png.begin(), png.end()));
    // 4000 samples at 8000 per second last 0.5 s, the length checked below.
    testsupport::WriteFile(src / "click.wav", testsupport::SilentWav(4000, 8000));
    testsupport::WriteFile(src / "boom.wav", testsupport::SilentWav(800, 8000));
    testsupport::WriteFile(src / "gray.mat", R"({"shader": "UI/Gray", "color": [0.5, 0.5, 0.5, 1]})");
    testsupport::WriteFile(src / "reel.controller",
                           R"({"clips": [{"name": "spin", "length": 1.5}], "states": [{"name": "Spin", "clip": "spin"}]})");
    testsupport::WriteFile(src / "bad.wav", "RIFF nonsense");
    tools::pack::Pack(src, folders / "media-root");
    Start((folders / "media-root").string());

    auto sprites = content->LoadAssetArrayAsync<Sprite>("icons.png");
    auto sprite = content->LoadAssetAsync<Sprite>("plain.png");
    auto texture = content->LoadAssetAsync<Texture>("icons.png");
    auto atlas = content->LoadAssetAsync<SpriteAtlas>("atlas.png");
    auto clip = content->LoadAssetAsync<AudioClip>("click.wav");
    auto material = content->LoadAssetAsync<Material>("gray.mat");
    auto controller = content->LoadAssetAsync<AnimatorController>("reel.controller");
    auto objects = content->LoadAssetArrayAsync<Object>("icons.png");
    auto anything = content->LoadAssetAsync<Object>("reel.controller");
    auto bad = content->LoadAssetAsync<AudioClip>("bad.wav");
    // bad.wav was asked for last; once it has ended, one more Step lets a load still finishing
    // complete before the results are read.
    Wait(bad);
    Step();

    auto list = sprites.Result();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->name(), "left");
    EXPECT_EQ(list[1]->rect(), (Rect{4, 0, 4, 4}));
    EXPECT_EQ(list[1]->pivot(), (Vector2{0, 1}));
    EXPECT_EQ(list[1]->border(), (Vector4{1, 0, 2, 1}));
    // A sprite whose meta gives no border gets one of zeros.
    EXPECT_EQ(list[0]->border(), Vector4{});
    EXPECT_EQ(list[0]->texture(), texture.Result()) << "the sprites share the asset's texture";
    ASSERT_NE(sprite.Result(), nullptr);
    EXPECT_EQ(sprite.Result()->rect(), (Rect{0, 0, 8, 4})) << "a texture without sprites gives one of the whole";
    EXPECT_EQ(sprite.Result()->pixelsPerUnit(), 100.0f);
    ASSERT_NE(atlas.Result(), nullptr);
    EXPECT_NE(atlas.Result()->GetSprite("gem"), nullptr);
    ASSERT_NE(clip.Result(), nullptr);
    EXPECT_FLOAT_EQ(clip.Result()->length(), 0.5f);
    ASSERT_NE(material.Result(), nullptr);
    EXPECT_EQ(material.Result()->shaderName, "UI/Gray");
    EXPECT_FLOAT_EQ(material.Result()->color.r, 0.5f);
    ASSERT_NE(controller.Result(), nullptr);
    EXPECT_EQ(controller.Result()->clipNames(), std::vector<std::string>{"spin"});
    EXPECT_EQ(objects.Result().size(), 3u) << "the texture and its two sprites";
    // Asked for as a plain Object, the key gives the very asset the typed load got.
    EXPECT_EQ(anything.Result(), controller.Result());
    EXPECT_EQ(bad.Status(), Failed);
    EXPECT_NE(bad.OperationException().find("cannot decode bad.wav"), std::string::npos);

    auto sounds = content->LoadAssetsAsync<AudioClip>("Sounds");
    Wait(sounds);
    EXPECT_EQ(sounds.Status(), Failed) << "bad.wav carries the label too";
    // Pointers to the handles, so the loop releases these objects themselves although they are of
    // different types behind one base.
    for (auto* h : std::initializer_list<OperationHandle*>{&sprites, &sprite, &texture, &atlas, &clip, &material,
                                                           &controller, &objects, &anything, &bad, &sounds})
        h->Release();
    EXPECT_EQ(content->LoadedAssetCount(), 0u);
}

TEST_F(ContentSystemTest, LocationsAndTheAddressRewrite) {
    fs::path served = Served();
    testsupport::ContentHost host(served);
    Start(host.Url());
    auto locations = content->LoadResourceLocationsAsync("UI");
    auto typed = content->LoadResourceLocationsAsync("UI", &Template::StaticType());
    Wait(typed);
    // The label covers two assets, one of them a Template, so the typed request narrows 2
    // locations to 1.
    ASSERT_EQ(locations.Result().size(), 2u);
    const ResourceLocation& panel = *locations.Result()[0];
    EXPECT_EQ(panel.PrimaryKey, "Assets/UI/Panel.prefab");
    EXPECT_EQ(panel.InternalId, "Assets/UI/Panel.prefab");
    EXPECT_EQ(panel.ResourceType, "Template");
    EXPECT_FALSE(panel.IsBundle);
    ASSERT_EQ(panel.Dependencies.size(), 1u);
    EXPECT_TRUE(panel.Dependencies[0]->IsBundle);
    EXPECT_EQ(panel.Dependencies[0]->PrimaryKey, "ui.zip");
    // The asset's id above is its key, while a bundle's id is its full address at the root; that
    // address is what the rewrite below replaces.
    EXPECT_EQ(panel.Dependencies[0]->InternalId, host.Url("ui.zip"));
    EXPECT_EQ(typed.Result().size(), 1u);
    locations.Release();
    typed.Release();

    // Bundles named by the rewrite come from the app's runtime folder: no download, no download size.
    fs::create_directories(content->runtimePath());
    // The copy sits in the runtime folder under the bundle's file name, which is where the rewrite
    // below points.
    fs::copy_file(served / "ui.zip", content->runtimePath() / "ui.zip");
    std::vector<std::string> seen;
    content->SetInternalIdTransform([&](const ResourceLocation& l) {
        seen.push_back(l.InternalId);
        // Answers with a local path for ui.zip alone and hands all other ids back as they are;
        // scripts.zip therefore still counts as a download.
        if (l.IsBundle && l.PrimaryKey == "ui.zip") return (content->runtimePath() / l.PrimaryKey).string();
        return l.InternalId;
    });
    auto size = content->GetDownloadSizeAsync({"UI", "Scripts"});
    Wait(size);
    EXPECT_EQ(size.Result(), content->catalog()->FindBundle("scripts")->size);
    auto inst = content->InstantiateAsync("Assets/UI/Panel.prefab");
    Wait(inst);
    EXPECT_EQ(inst.Status(), Succeeded) << inst.OperationException();
    EXPECT_EQ(host.CountRequests("/ui.zip"), 0);
    EXPECT_NE(std::find(seen.begin(), seen.end(), "Assets/UI/words.txt"), seen.end()) << "asset ids pass too";
    size.Release();
    inst.Release();
}

TEST_F(ContentSystemTest, DownloadsShowProgressAndRefuseCorruptOrPartialBundles) {
    fs::path served = Served();
    testsupport::ContentHost host(served);
    Start(host.Url());
    // Slow: progress moves between 0 and the total, under one handle for both labels.
    host.SetMode("slow", "", -1, 0.02, 128);
    auto download = content->DownloadDependenciesAsync({"Scripts", "UI"}, MergeMode::Union, 0);
    std::vector<DownloadStatus> seen;
    // Samples the status once a frame. The bound of 3000 rounds makes a stuck download fail the
    // assertion after the loop and not hang the run.
    for (int i = 0; i < 3000 && !download.IsDone(); ++i) {
        http->WaitForActivity(10);
        Step();
        seen.push_back(download.GetDownloadStatus());
    }
    ASSERT_EQ(download.Status(), Succeeded) << download.OperationException();
    int64_t expected = content->catalog()->FindBundle("scripts")->size + content->catalog()->FindBundle("ui")->size;
    EXPECT_EQ(download.GetDownloadStatus().TotalBytes, expected);
    EXPECT_EQ(download.GetDownloadStatus().DownloadedBytes, expected);
    EXPECT_TRUE(download.GetDownloadStatus().IsDone);
    bool between = false;
    // One sample strictly between 0 and the total proves that bytes are reported while they
    // arrive, not just at the end.
    for (auto& s : seen) between = between || (s.DownloadedBytes > 0 && s.DownloadedBytes < expected);
    EXPECT_TRUE(between);
    download.Release();
    EXPECT_EQ(download.GetDownloadStatus().DownloadedBytes, expected) << "readable after release";
    host.Reset();

    auto size = content->GetDownloadSizeAsync({"Scripts", "UI"});
    Wait(size);
    EXPECT_EQ(size.Result(), 0);
    size.Release();

    // A cached bundle that no longer matches its hash is fetched again, never loaded.
    fs::path cached = folders / "data/content/bundles" / (content->catalog()->FindBundle("scripts")->hash + ".zip");
    ASSERT_TRUE(fs::exists(cached));
    std::string bytes = testsupport::ReadFile(cached);
    // Flipping bits in one middle byte keeps the size right, so a look at the size alone would not
    // tell that the file is bad.
    bytes[bytes.size() / 2] ^= 0x55;
    testsupport::WriteFile(cached, bytes);
    auto reload = content->LoadAssetAsync<DataAsset>("Assets/Scripts/a.lua");
    Wait(reload);
    EXPECT_EQ(Text(reload.Result()), "return \"a\"\n");
    // The host was reset after the first download, so this 1 is the repeat fetch alone.
    EXPECT_EQ(host.CountRequests("/scripts.zip"), 1);
    EXPECT_EQ(Sha256File(cached), content->catalog()->FindBundle("scripts")->hash);
    reload.Release();
}

TEST_F(ContentSystemTest, ServerFailuresFailTheLoadAndCacheNothing) {
    fs::path served = Served();
    testsupport::ContentHost host(served);
    Start(host.Url());
    // The catalog is loaded first because the cache path is built from the hash it lists for the
    // scripts bundle; the failures below then hit the bundle request and nothing earlier.
    auto init = content->InitializeAsync();
    Wait(init);
    init.Release();
    fs::path cached = folders / "data/content/bundles" / (content->catalog()->FindBundle("scripts")->hash + ".zip");
    struct Case {
        const char* mode;
        const char* message;
    } cases[] = {{"500", "cannot download bundle scripts"}, {"close", "cannot download bundle scripts"}};
    for (auto& c : cases) {
        host.SetMode(c.mode, "/scripts.zip", 1);
        auto h = content->LoadAssetAsync<DataAsset>("Assets/Scripts/a.lua");
        Wait(h);
        EXPECT_EQ(h.Status(), Failed) << c.mode;
        EXPECT_NE(h.OperationException().find(c.message), std::string::npos) << h.OperationException();
        EXPECT_FALSE(fs::exists(cached)) << c.mode;
        h.Release();
    }
    // A served bundle that does not match the catalog's hash is refused.
    std::string bytes = testsupport::ReadFile(served / "scripts.zip");
    // The request itself succeeds this time; the 8 extra bytes make the content wrong, so refusing
    // falls to the hash check and the file must not reach the cache.
    testsupport::WriteFile(served / "scripts.zip", bytes + "trailing");
    auto h = content->LoadAssetAsync<DataAsset>("Assets/Scripts/a.lua");
    Wait(h);
    EXPECT_EQ(h.Status(), Failed);
    EXPECT_NE(h.OperationException().find("does not match its catalog hash"), std::string::npos);
    EXPECT_FALSE(fs::exists(cached));
    h.Release();

    // A hanging download can be cancelled; the download's handle fails, nothing stays behind.
    testsupport::WriteFile(served / "scripts.zip", bytes);
    host.SetMode("hang", "/scripts.zip");
    auto download = content->DownloadDependenciesAsync({"Scripts"});
    // A few frames let the request get under way, so the cancel meets a running download rather
    // than one not yet begun.
    for (int i = 0; i < 5; ++i) {
        http->WaitForActivity(10);
        Step();
    }
    EXPECT_FALSE(download.IsDone());
    content->CancelDownload(download);
    // No Step in between: cancelling ends the operation at once.
    EXPECT_EQ(download.Status(), Failed);
    EXPECT_EQ(download.OperationException(), "cancelled");
    // Lets the host's stuck request go; the Step after it gives a late answer its chance to write
    // a file, which must not happen.
    host.ReleaseHanging();
    host.Reset();
    Step();
    EXPECT_FALSE(fs::exists(cached));
    download.Release();
    EXPECT_EQ(content->LiveHandleCount(), 0u);
}

}  // namespace

namespace {

TEST_F(ContentSystemTest, ABadServedCatalogIsRefusedAndTheOldOneStays) {
    fs::path served = Served();
    testsupport::ContentHost host(served);
    Start(host.Url());
    auto init = content->InitializeAsync();
    Wait(init);
    init.Release();
    std::string kept = testsupport::ReadFile(folders / "data/content/catalog.hash");
    std::string before = content->catalogHash();

    const std::string bad = R"({"format": 1, "bundles": [], "entries": [{"key": "x"}]})";
    testsupport::WriteFile(served / "catalog.json", bad);
    // The hash is right for the bad text, so the download passes the hash check and the refusal
    // has to come from parsing: the entry has no type.
    testsupport::WriteFile(served / "catalog.hash", Sha256Hex(bad) + "\n");
    auto check = content->CheckForCatalogUpdates();
    Wait(check);
    // The check offers the new catalog although it cannot be parsed; that comes to light in the
    // update.
    EXPECT_EQ(check.Result(), std::vector<std::string>{ContentSystem::kCatalogId});
    auto update = content->UpdateCatalogs(check.Result());
    Wait(update);
    EXPECT_EQ(update.Status(), Failed);
    EXPECT_NE(update.OperationException().find("has no \"type\""), std::string::npos) << update.OperationException();
    // Both copies must survive, the one in memory and the one on disk, or the next start would
    // fail where this one goes on.
    EXPECT_EQ(content->catalogHash(), before);
    EXPECT_EQ(testsupport::ReadFile(folders / "data/content/catalog.hash"), kept);
    auto load = content->LoadAssetAsync<DataAsset>("Assets/Scripts/c.lua");
    Wait(load);
    EXPECT_EQ(Text(load.Result()), "return \"c\"\n");
    for (OperationHandle h : {OperationHandle(check), OperationHandle(update), OperationHandle(load)}) h.Release();
}

// Each request the content system makes of the root: a stalled one fails its operation with a log line.
TEST_F(ContentSystemTest, StalledRequestsFailAfterTheStallLimitWithALogLine) {
    fs::path served = Served();
    testsupport::ContentHost host(served);
    // One second keeps the test short; it is set before the first Restart so that the requests
    // below run under it.
    stallSeconds = 1;
    std::vector<std::string> warnings;
    // Collects the stall lines. The lambda refers to a local, so it is unsubscribed before the
    // test ends.
    int token = Log::Subscribe([&](const LogMessage& m) {
        if (m.text.find("stalled") != std::string::npos) warnings.push_back(m.text);
    });
    struct Case {
        const char* path;
        std::function<OperationHandle()> start;
    } cases[] = {
        {"/catalog.json", [&] { return OperationHandle(content->InitializeAsync()); }},
        {"/catalog.hash", [&] { return OperationHandle(content->CheckForCatalogUpdates()); }},
        {"/scripts.zip", [&] { return content->DownloadDependenciesAsync({"Scripts"}); }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.path);
        host.Reset();
        Restart(host.Url());
        // With the cached catalog and bundles gone each case must go to the host; for catalog.json
        // that makes initialisation itself the request that stalls.
        fs::remove_all(folders / "data/content");
        // The other two cases need a catalog in use before their own request can be made, so it is
        // loaded while the host still answers.
        if (std::string_view(c.path) != "/catalog.json") {
            auto init = content->InitializeAsync();
            Wait(init);
            ASSERT_EQ(init.Status(), Succeeded);
            init.Release();
        }
        host.SetMode("hang", c.path);
        // Emptied for each case, so a line left by an earlier one cannot satisfy the check below.
        warnings.clear();
        OperationHandle h = c.start();
        Wait(h, 1000);
        EXPECT_EQ(h.Status(), Failed);
        EXPECT_NE(h.OperationException().find("stalled: no byte received for 1 s"), std::string::npos)
            << h.OperationException();
        EXPECT_FALSE(warnings.empty());
        h.Release();
    }
    Log::Unsubscribe(token);
    host.Reset();
}

// The root's catalog.hash must be the hash of its catalog.json: a pair that does not match (a root being
// replaced, a broken copy) is a failed download, and the catalog in use stays.
TEST_F(ContentSystemTest, ACatalogThatDoesNotMatchItsHashIsRefused) {
    fs::path served = Served();
    testsupport::ContentHost host(served);
    std::vector<std::string> errors;
    // Counts error lines about a mismatch across the whole test; the totals 1 and 2 below mean one
    // line per refused catalog.
    int token = Log::Subscribe([&](const LogMessage& m) {
        if (m.type == LogType::Error && m.text.find("does not match") != std::string::npos) errors.push_back(m.text);
    });
    const std::string original = testsupport::ReadFile(served / "catalog.json");
    const std::string changed = R"({"format": 1, "bundles": [], "entries": []})";

    // No catalog yet: initialisation fails.
    testsupport::WriteFile(served / "catalog.json", changed);
    // catalog.json is the new text, catalog.hash still the one of the original: the state of a
    // root caught halfway through being replaced.
    Start(host.Url());
    auto first = content->InitializeAsync();
    Wait(first);
    EXPECT_EQ(first.Status(), Failed);
    EXPECT_FALSE(content->initialized());
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_FALSE(fs::exists(folders / "data/content/catalog.json"));
    first.Release();

    // A good catalog in use and cached stays through a failed update.
    testsupport::WriteFile(served / "catalog.json", original);
    Restart(host.Url());
    auto init = content->InitializeAsync();
    Wait(init);
    ASSERT_EQ(init.Status(), Succeeded);
    init.Release();
    const std::string before = content->catalogHash();
    testsupport::WriteFile(served / "catalog.json", changed);
    // A hash that differs from the one in use gets the update going, and being the hash of neither
    // text it makes the pair fail.
    testsupport::WriteFile(served / "catalog.hash", std::string(64, 'a') + "\n");
    auto update = content->UpdateCatalogs();
    Wait(update);
    EXPECT_EQ(update.Status(), Failed);
    EXPECT_NE(update.OperationException().find("does not match"), std::string::npos) << update.OperationException();
    EXPECT_EQ(errors.size(), 2u);
    EXPECT_EQ(content->catalogHash(), before);
    EXPECT_EQ(Sha256Hex(testsupport::ReadFile(folders / "data/content/catalog.json")), before);
    update.Release();
    // A fresh start shows the same from the other side: the files on disk are whole enough to
    // start from, and they hold the old catalog.
    Restart(host.Url());
    auto again = content->InitializeAsync();
    Wait(again);
    EXPECT_EQ(content->catalogSource(), "cache");
    EXPECT_EQ(content->catalogHash(), before);
    again.Release();
    Log::Unsubscribe(token);
}

TEST_F(ContentSystemTest, ParsedCatalogIsKeptAcrossStartsForTheSameCatalogFileOnly) {
    const fs::path served = Served();
    const fs::path data = folders / "data/content";
    // A full restart up to a loaded catalog; the folder root is the same each time, so what
    // differs between starts is the cache.
    auto startAgain = [&] {
        Restart(served.string());
        auto init = content->InitializeAsync();
        Wait(init);
        EXPECT_EQ(init.Status(), Succeeded) << init.OperationException();
        init.Release();
    };
    auto parsed = [](const fs::path& file) { return Catalog::Parse(testsupport::ReadFile(file), "test").ToJson(); };
    auto writeCached = [&](const std::string& json, const std::string& hash) {
        testsupport::WriteFile(data / "catalog.json", json);
        testsupport::WriteFile(data / "catalog.hash", hash + "\n");
    };
    // A smaller catalog than the served one, so which of the two is in use shows.
    std::string smaller;
    {
        Catalog full = Catalog::Parse(testsupport::ReadFile(served / "catalog.json"), "served");
        Catalog c;
        for (auto& b : full.bundles()) c.AddBundle(b);
        // Entries with dependencies are left out, so no entry that stays can name one that was
        // dropped; leaving out c.lua as well takes away one that has none of its own.
        for (auto& e : full.entries())
            if (e.dependencies.empty() && !e.key.ends_with("c.lua")) c.AddEntry(e);
        ASSERT_LT(c.entries().size(), full.entries().size());
        smaller = c.ToJson();
    }

    startAgain();
    EXPECT_EQ(content->catalogSource(), "root");
    const std::string servedJson = testsupport::ReadFile(data / "catalog.json");
    const std::string hash = Sha256Hex(servedJson);
    // Loading under the stamp and hash of the file just written succeeds only if the start saved
    // its parse beside it.
    ASSERT_TRUE(LoadCatalogCache(data / "catalog.bin", *engine::StampOf(data / "catalog.json"), hash))
        << "kept as soon as it is fetched";

    // The next start takes the kept catalog: the same as a parse of the file, under the same hash.
    startAgain();
    EXPECT_EQ(content->catalogSource(), "cache");
    EXPECT_EQ(content->catalogHash(), hash);
    EXPECT_EQ(content->catalog()->ToJson(), parsed(data / "catalog.json"));
    auto scripts = LoadScripts();
    EXPECT_EQ(scripts.size(), 3u);
    ReleaseAll();
    // What is kept for this file and hash is what a start uses: the file itself is not parsed again.
    ASSERT_TRUE(SaveCatalogCache(data / "catalog.bin", Catalog::Parse(smaller, "smaller"),
                                 *engine::StampOf(data / "catalog.json"), hash));
    startAgain();
    EXPECT_EQ(content->catalog()->ToJson(), smaller);

    // source tells where the catalog came from, catalog which one must be in use. A touched file
    // has a new stamp, so the kept copy is passed over and catalog.json, whose hash still fits, is
    // parsed again. When catalog.json and catalog.hash do not belong together, neither is used and
    // the root's catalog is fetched.
    struct Case {
        const char* what;
        std::function<void()> change;
        const char* source;
        std::string catalog;
    } cases[] = {
        {"the catalog and its hash replaced", [&] { writeCached(smaller, Sha256Hex(smaller)); }, "cache", smaller},
        {"the catalog touched, its bytes the same",
         [&] { fs::last_write_time(data / "catalog.json", fs::last_write_time(data / "catalog.json") + std::chrono::seconds(1)); },
         "cache", parsed(served / "catalog.json")},
        // As after an update cut short between the two files: the old hash, a new catalog.
        {"the catalog replaced, not its hash", [&] { testsupport::WriteFile(data / "catalog.json", smaller); }, "root",
         parsed(served / "catalog.json")},
        {"the hash replaced, not the catalog", [&] { testsupport::WriteFile(data / "catalog.hash", Sha256Hex(smaller)); },
         "root", parsed(served / "catalog.json")},
        {"the kept copy damaged", [&] { testsupport::WriteFile(data / "catalog.bin", "not a catalog"); }, "cache",
         parsed(served / "catalog.json")},
        {"the kept copy gone", [&] { fs::remove(data / "catalog.bin"); }, "cache", parsed(served / "catalog.json")},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a kept copy that is right for the files beside it, but of other contents.
        writeCached(servedJson, hash);
        // The planted copy holds the smaller catalog as a marker: wherever the served catalog
        // comes out, the copy was not used.
        ASSERT_TRUE(SaveCatalogCache(data / "catalog.bin", Catalog::Parse(smaller, "smaller"),
                                     *engine::StampOf(data / "catalog.json"), hash));
        c.change();
        startAgain();
        EXPECT_EQ(content->catalogSource(), c.source);
        EXPECT_EQ(content->catalog()->ToJson(), c.catalog);
        // Whatever was parsed is kept for the files now beside it.
        const std::string nowHash = testsupport::ReadFile(data / "catalog.hash").substr(0, 64);
        auto kept = LoadCatalogCache(data / "catalog.bin", *engine::StampOf(data / "catalog.json"), nowHash);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->ToJson(), c.catalog);
    }
}

// Every asset read hands the rewrite that asset's location, with its bundle's as its one dependency, and
// reads where the rewrite says.
TEST_F(ContentSystemTest, EachAssetReadShowsTheRewriteItsOwnLocation) {
    fs::path served = Served();
    Start(served.string());
    std::vector<std::string> seen;
    // Weak pointers watch the bundle locations without keeping them alive; each must have expired
    // once the assets are released.
    std::vector<std::weak_ptr<const ResourceLocation>> bundles;
    content->SetInternalIdTransform([&](const ResourceLocation& l) {
        if (l.IsBundle) return l.InternalId;
        std::string line = l.PrimaryKey + " " + l.InternalId + " " + l.ResourceType + " " +
                           std::to_string(l.Dependencies.size());
        for (auto& d : l.Dependencies) line += " " + d->PrimaryKey;
        seen.push_back(line);
        if (!l.Dependencies.empty()) bundles.push_back(l.Dependencies.front());
        // c.lua is sent to the path of a.lua, so its text shows that the returned id is the one
        // read.
        return l.PrimaryKey == "Assets/Scripts/c.lua" ? std::string("Assets/Scripts/a.lua") : l.InternalId;
    });
    auto scripts = LoadScripts();
    ASSERT_EQ(scripts.size(), 3u);
    EXPECT_EQ(Text(scripts[2]), "return \"a\"\n") << "read where the rewrite said";
    // Sorted, since the order in which the three are read is not what is tested.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "Assets/Scripts/a.lua Assets/Scripts/a.lua DataAsset 1 scripts.zip",
                        "Assets/Scripts/b.lua Assets/Scripts/b.lua DataAsset 1 scripts.zip",
                        "Assets/Scripts/c.lua Assets/Scripts/c.lua DataAsset 1 scripts.zip",
                    }));
    ReleaseAll();
    EXPECT_EQ(content->LoadedBundleCount(), 0u);
    for (auto& b : bundles) EXPECT_TRUE(b.expired()) << "nothing the reads were shown holds the bundle's location";
}

// A load still waiting for its bundle when an update replaces the catalog goes on with the entry it began with.
TEST_F(ContentSystemTest, ALoadUnderWayOutlivesTheCatalogItBeganWith) {
    fs::path served = Served();
    Start(served.string());
    auto init = content->InitializeAsync();
    Wait(init);
    init.Release();
    // Holds the scripts bundle back for 30 frames, long enough for the whole update to finish in
    // between; the IsDone check below confirms that it did.
    content->InjectFailure({FailureRule::Target::Bundle, "scripts", FailureRule::Action::Delay, 30, 1});
    auto load = content->LoadAssetAsync<DataAsset>("Assets/Scripts/a.lua");
    // Only the other bundle changes, so the scripts' bundle is the same file under the new catalog.
    fs::path src = folders / "src2";
    fs::copy(FIXTURE_SOURCE, src, fs::copy_options::recursive);
    testsupport::WriteFile(src / "Assets/UI/words.txt", "changed\n");
    tools::pack::Pack(src, served);
    // Kept to be compared only, never followed: after the update the catalog it pointed to may be
    // gone.
    const Catalog* before = content->catalog();
    auto update = content->UpdateCatalogs();
    Wait(update);
    ASSERT_EQ(update.Status(), Succeeded) << update.OperationException();
    ASSERT_EQ(update.Result(), std::vector<std::string>{ContentSystem::kCatalogId});
    EXPECT_NE(content->catalog(), before);
    EXPECT_FALSE(load.IsDone()) << "the update came first";
    // The load finishes under the new catalog with an entry taken from the old one, so it must not
    // rely on a bare pointer into a catalog that has been replaced.
    Wait(load);
    ASSERT_EQ(load.Status(), Succeeded) << load.OperationException();
    EXPECT_EQ(Text(load.Result()), "return \"a\"\n");
    EXPECT_EQ(load.Result()->name(), "a");
    load.Release();
    update.Release();
    EXPECT_EQ(content->LoadedAssetCount(), 0u);
}

}  // namespace
