/*
 * Checks when the engine calls the hooks of components, and what becomes of objects that are
 * disabled, moved between scenes or destroyed. Recorders append each hook to one shared list, and
 * the tests step frames and compare that list. Destruction is deferred, so a test calls Destroy,
 * steps a frame and then looks at handles, because raw pointers to the destroyed objects must not
 * be used after that.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/engine_fixture.h"

using namespace engine;

namespace {

// Shared by all recorders of a test, so the list also shows the order between components. It
// outlives a single test, which is why the fixture empties it.
std::vector<std::string> calls;

// Records each hook as the tag, a dot and the hook's name, such as "r.Update".
class Recorder : public Component {
public:
    std::string tag;
    // Runs inside Update, after the call was recorded, and lets a test act in the middle of a
    // frame.
    std::function<void(Recorder&)> onUpdate;
    void Awake() override { calls.push_back(tag + ".Awake"); }
    void OnEnable() override { calls.push_back(tag + ".OnEnable"); }
    void Start() override { calls.push_back(tag + ".Start"); }
    void Update() override {
        calls.push_back(tag + ".Update");
        if (onUpdate) onUpdate(*this);
    }
    void LateUpdate() override { calls.push_back(tag + ".LateUpdate"); }
    void FixedUpdate() override { calls.push_back(tag + ".FixedUpdate"); }
    void OnDisable() override { calls.push_back(tag + ".OnDisable"); }
    void OnDestroy() override { calls.push_back(tag + ".OnDestroy"); }
};

// The tag is set after AddComponent. On an active object Awake and OnEnable have run by then and
// are recorded without a tag; on an inactive one they come later and carry it.
Recorder* AddRecorder(SceneObject* o, std::string tag) {
    auto* r = o->AddComponent<Recorder>();
    r->tag = std::move(tag);
    return r;
}

class LifecycleTest : public testsupport::EngineFixture {
protected:
    LifecycleTest() { calls.clear(); }
};

// The hooks one recorder saw, in order: the engine orders the hooks of one component, and the frame's
// phases, but not one component against another.
std::vector<std::string> HooksOf(const std::string& tag) {
    std::vector<std::string> out;
    // The dot belongs to the prefix, so the tag "a" does not match a call of a recorder named
    // "ab".
    for (const auto& c : calls)
        if (c.starts_with(tag + ".")) out.push_back(c.substr(tag.size() + 1));
    return out;
}

// Where a call stands in the record; the record's size when it is missing, so an order check fails.
size_t At(const std::string& call) {
    // Finds the first occurrence only, which is enough for hooks that run once in the recorded
    // span.
    auto found = std::find(calls.begin(), calls.end(), call);
    if (found == calls.end()) ADD_FAILURE() << "not called: " << call;
    return static_cast<size_t>(found - calls.begin());
}

}  // namespace

TEST_F(LifecycleTest, HooksRunInOrderAcrossFramesAndDestruction) {
    SceneObject* o = SceneObject::Create("o");
    // Awake and OnEnable fire while the tag is still empty: they run inside AddComponent.
    auto* r = o->AddComponent<Recorder>();
    r->tag = "r";
    EXPECT_EQ(calls, (std::vector<std::string>{".Awake", ".OnEnable"}));
    calls.clear();

    Step(1, 0.02f);  // exactly one fixed step, which runs before Start: nothing fixed yet
    EXPECT_EQ(calls, (std::vector<std::string>{"r.Start", "r.Update", "r.LateUpdate"}));
    calls.clear();

    Step(1, 0.02f);
    EXPECT_EQ(calls, (std::vector<std::string>{"r.FixedUpdate", "r.Update", "r.LateUpdate"}));
    calls.clear();

    Destroy(o);
    EXPECT_TRUE(Handle<SceneObject>(o)) << "destruction is deferred to the end of the frame";
    // Half a fixed step of 0.02 seconds, so no FixedUpdate falls into this frame. The object still
    // gets its full Update and LateUpdate before it goes.
    Step(1, 0.01f);
    EXPECT_EQ(calls, (std::vector<std::string>{"r.Update", "r.LateUpdate", "r.OnDisable", "r.OnDestroy"}));
}

TEST_F(LifecycleTest, InactiveObjectsWaitForActivation) {
    SceneObject* parent = SceneObject::Create("parent");
    // The parent is switched off before the child gets its component, so that Awake has to wait
    // for the activation.
    parent->SetActive(false);
    SceneObject* child = SceneObject::Create("child", parent->transform());
    AddRecorder(child, "c");
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(child->activeSelf());
    EXPECT_FALSE(child->activeInHierarchy());
    Step();
    EXPECT_TRUE(calls.empty()) << "no Start or Update under an inactive parent";

    parent->SetActive(true);
    // The hooks run inside SetActive, without a frame in between, and Start is left for the next
    // frame.
    EXPECT_EQ(calls, (std::vector<std::string>{"c.Awake", "c.OnEnable"}));
    calls.clear();
    parent->SetActive(false);
    EXPECT_EQ(calls, (std::vector<std::string>{"c.OnDisable"}));
}

TEST_F(LifecycleTest, DisabledComponentIsNotUpdatedButIsDestroyed) {
    SceneObject* o = SceneObject::Create("o");
    auto* r = AddRecorder(o, "r");
    r->SetEnabled(false);
    // Drops what adding and disabling the component recorded, so that only the frames count.
    calls.clear();
    Step(3);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(o->GetComponent<Recorder>(), r) << "GetComponent finds disabled components";
    Destroy(o);
    Step();
    // No OnDisable here: the component was already disabled, and destruction does not report that
    // a second time.
    EXPECT_EQ(calls, (std::vector<std::string>{"r.OnDestroy"}));
}

TEST_F(LifecycleTest, DestroyDuringUpdateKeepsTheFrameGoing) {
    SceneObject* a = SceneObject::Create("a");
    SceneObject* b = SceneObject::Create("b");
    auto* ra = AddRecorder(a, "a");
    AddRecorder(b, "b");
    // a destroys b and then itself while updating; both finish this frame and go at its end.
    ra->onUpdate = [&](Recorder& self) {
        Destroy(b);
        Destroy(self.sceneObject());
    };
    // Handles notice the destruction, while the pointers a and b would dangle after the Step.
    Handle<SceneObject> ha(a), hb(b);
    calls.clear();
    Step();
    for (const char* tag : {"a", "b"}) {
        SCOPED_TRACE(tag);
        EXPECT_EQ(HooksOf(tag), (std::vector<std::string>{"Start", "Update", "LateUpdate", "OnDisable", "OnDestroy"}));
    }
    // Destruction is the frame's last step: after every LateUpdate, whichever object updates first.
    EXPECT_LT(std::max(At("a.LateUpdate"), At("b.LateUpdate")), std::min(At("a.OnDisable"), At("b.OnDisable")));
    // Two recorders with five hooks each; a repeated or additional call would raise the number.
    EXPECT_EQ(calls.size(), 10u);
    EXPECT_FALSE(ha);
    EXPECT_FALSE(hb);
    calls.clear();
    Step();
    EXPECT_TRUE(calls.empty());
}

TEST_F(LifecycleTest, DestroyReachesEveryComponentOfTheSubtree) {
    SceneObject* root = SceneObject::Create("root");
    SceneObject* child = SceneObject::Create("child", root->transform());
    SceneObject* grandchild = SceneObject::Create("grandchild", child->transform());
    // Switched off before its recorder is added, so that component never wakes up, yet its
    // OnDestroy is expected like the others.
    grandchild->SetActive(false);
    AddRecorder(root, "root");
    AddRecorder(child, "child");
    auto* g = AddRecorder(grandchild, "grand");
    Handle<Recorder> hg(g);
    calls.clear();
    Destroy(root);
    Step();
    for (const char* name : {"root.OnDestroy", "child.OnDestroy", "grand.OnDestroy"})
        EXPECT_NE(std::find(calls.begin(), calls.end(), name), calls.end()) << name;
    EXPECT_FALSE(hg);
    // The objects themselves have to go along with their components, at every depth of the tree.
    EXPECT_EQ(engine->ObjectCount(), 0u);
}

TEST_F(LifecycleTest, ObjectStaysReachableDuringItsOwnOnDestroy) {
    // The probe is gone when the test can look, so OnDestroy writes its finding through a pointer
    // to a local variable of the test.
    struct Probe : Component {
        Handle<SceneObject> self;
        bool reachable = false;
        bool* out = nullptr;
        // The handle has to be tested first: only if it still refers to the object is the name
        // asked for.
        void OnDestroy() override { *out = static_cast<bool>(self) && sceneObject()->name() == "probe"; }
    };
    bool reachable = false;
    SceneObject* o = SceneObject::Create("probe");
    auto* p = o->AddComponent<Probe>();
    p->self = o;
    p->out = &reachable;
    Destroy(o);
    Step();
    EXPECT_TRUE(reachable);
}

TEST_F(LifecycleTest, ThrowingHookIsLoggedAndOthersStillRun) {
    struct Thrower : Component {
        // The exception must not leave the frame: the engine logs its text, and the other
        // component gets all its hooks in the same frame.
        void Update() override { throw std::runtime_error("boom in update"); }
    };
    SceneObject::Create("t")->AddComponent<Thrower>();
    AddRecorder(SceneObject::Create("r"), "r");
    calls.clear();
    Step();
    EXPECT_EQ(calls, (std::vector<std::string>{"r.Start", "r.Update", "r.LateUpdate"}));
    // An ASSERT, because the next line reads the first element and must not run on an empty list.
    ASSERT_EQ(log->Texts(LogType::Exception).size(), 1u);
    EXPECT_EQ(log->Texts(LogType::Exception)[0], "boom in update");
}

TEST_F(LifecycleTest, FindLooksAtActiveObjectsByNameAndPath) {
    SceneObject* main = SceneObject::Create("Main");
    SceneObject* canvas = SceneObject::Create("Canvas", main->transform());
    SceneObject::Create("Title", canvas->transform());
    // A bare name is found at any depth, a path with a leading slash starts at a root object, and
    // FindChild takes a path relative to its object. Find skips inactive objects, unlike
    // FindChild.
    EXPECT_EQ(SceneObject::Find("Main"), main);
    EXPECT_EQ(SceneObject::Find("Canvas"), canvas);
    EXPECT_EQ(SceneObject::Find("/Main/Canvas/Title"), canvas->FindChild("Title"));
    EXPECT_EQ(main->FindChild("Canvas/Title"), canvas->FindChild("Title"));
    EXPECT_EQ(main->FindChild("Nope"), nullptr);
    canvas->SetActive(false);
    EXPECT_EQ(SceneObject::Find("Canvas"), nullptr);
    EXPECT_EQ(main->FindChild("Canvas"), canvas) << "child lookup includes inactive children";
}

TEST_F(LifecycleTest, PersistentObjectsSurviveSceneUnload) {
    Scene& level = engine->CreateScene("Level");
    // New objects go into the active scene, so Level has to be active before Keep and Drop are
    // created.
    engine->SetActiveScene(level);
    SceneObject* keep = SceneObject::Create("Keep");
    // Moves Keep out of Level into the persistent scene, so unloading Level no longer reaches it.
    engine->DontDestroyOnLoad(keep);
    SceneObject* drop = SceneObject::Create("Drop");
    Handle<SceneObject> hk(keep), hd(drop);
    engine->UnloadScene(level);
    Step();
    EXPECT_TRUE(hk);
    EXPECT_FALSE(hd);
    EXPECT_EQ(keep->scene(), &engine->persistentScene());
}

TEST_F(LifecycleTest, InstanceIdsAreUniqueAndHandlesCompareByIdentity) {
    SceneObject* a = SceneObject::Create("a");
    SceneObject* b = SceneObject::Create("b");
    EXPECT_NE(a->GetInstanceID(), b->GetInstanceID());
    EXPECT_EQ(a->GetHashCode(), a->GetInstanceID());
    Handle<SceneObject> h1(a), h2(a);
    EXPECT_EQ(h1, h2);
    // Read now, because a is destroyed by the next Step and must not be touched afterwards.
    int32_t oldId = a->GetInstanceID();
    Destroy(a);
    Step();
    EXPECT_EQ(h1, h2) << "identity survives destruction";
    EXPECT_TRUE(h1.IsNull());
    // Ids keep growing and a destroyed object's id is not given out again, so an old handle cannot
    // match a new object.
    EXPECT_GT(SceneObject::Create("c")->GetInstanceID(), oldId);
}

TEST_F(LifecycleTest, PauseAndQuitReachComponents) {
    struct AppListener : Component {
        std::vector<std::string> seen;
        void OnApplicationPause(bool p) override { seen.push_back(p ? "pause" : "resume"); }
        void OnApplicationQuit() override { seen.push_back("quit"); }
    };
    auto* l = SceneObject::Create("l")->AddComponent<AppListener>();
    engine->SetPaused(true);
    engine->SetPaused(false);
    // Quit is requested before Run, which therefore returns without running a frame.
    engine->application().Quit();
    engine->Run(10);
    engine->NotifyQuit();  // as the executable does after the run loop
    EXPECT_EQ(l->seen, (std::vector<std::string>{"pause", "resume", "quit"})) << "quit is told once";
    EXPECT_EQ(engine->time().frameCount(), 0) << "a quit before the first frame runs no frame";
}

// One long frame adds at most the maximum frame time to the fixed steps.
TEST_F(LifecycleTest, FixedStepsOfOneFrameAreCapped) {
    struct Fixed : Component {
        int steps = 0;
        void FixedUpdate() override { ++steps; }
    };
    auto* f = SceneObject::Create("f")->AddComponent<Fixed>();
    Step(1, 0.001f);  // started, no fixed step yet
    const float cap = engine->time().maximumDeltaTime();
    // The small addition keeps the cast from losing a step when the quotient lands just below a
    // whole number, for example 4.9999 in place of 5.
    const int most = static_cast<int>(cap / engine->time().fixedDeltaTime() + 1e-3f);
    // An enormous frame time still adds no more than the cap. Without it the loop over fixed steps
    // would hardly end.
    Step(1, 1e9f);
    EXPECT_EQ(f->steps, most);
    engine->time().SetMaximumDeltaTime(0.1f);
    f->steps = 0;
    Step(1, 60.0f);
    // With the cap at 0.1 and a fixed step of 0.02 seconds, 0.1 / 0.02 gives 5 steps out of a
    // frame of 60 seconds.
    EXPECT_EQ(f->steps, 5);
}

TEST_F(LifecycleTest, ComponentAddedDuringUpdateStartsNextFrame) {
    SceneObject* o = SceneObject::Create("o");
    auto* r = AddRecorder(o, "first");
    // Adds the second recorder in the middle of the first one's Update, and only once.
    r->onUpdate = [](Recorder& self) {
        if (!self.sceneObject()->GetComponents<Recorder>().at(0)->onUpdate) return;
        self.onUpdate = nullptr;
        AddRecorder(self.sceneObject(), "late");
    };
    calls.clear();
    Step(1, 0.001f);  // short frames: no fixed step
    // The new component's Awake and OnEnable run inside AddComponent, hence their place between
    // Update and LateUpdate and the empty tag. Its Start, Update and LateUpdate wait for the next
    // frame.
    EXPECT_EQ(calls, (std::vector<std::string>{"first.Start", "first.Update", ".Awake", ".OnEnable",
                                               "first.LateUpdate"}));
    calls.clear();
    Step(1, 0.001f);  // short frames: no fixed step
    EXPECT_EQ(HooksOf("late"), (std::vector<std::string>{"Start", "Update", "LateUpdate"}));
    EXPECT_EQ(HooksOf("first"), (std::vector<std::string>{"Update", "LateUpdate"}));
    // Three hooks of the late recorder and two of the first one, and no other call.
    EXPECT_EQ(calls.size(), 5u);
}
