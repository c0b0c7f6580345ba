/*
 * Drives the UI event system with simulated mouse, touch, wheel and submit input and checks which
 * handlers run, on which objects and in what order. Tests place rects on the fixture's canvas and
 * attach recorders or buttons. Recorders append to the one vector held by the test class, so its
 * order is the order of dispatch across objects. The pointer keeps its position between gestures,
 * so whether a gesture logs an Enter depends on where the last one ended. Tests with several
 * phases either clear the log between them or count on cumulatively.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/ui/button.h"
#include "engine/ui/event_handlers.h"
#include "engine/ui/event_trigger.h"
#include "engine/ui/raycast.h"
#include "tests/support/ui_fixture.h"

using namespace engine;
using namespace engine::ui;

namespace {

// Writes "Kind object" for every event it receives.
class Recorder : public Component,
                 public PointerEnterHandler,
                 public PointerExitHandler,
                 public PointerDownHandler,
                 public PointerUpHandler,
                 public PointerClickHandler,
                 public InitializePotentialDragHandler,
                 public BeginDragHandler,
                 public DragHandler,
                 public EndDragHandler,
                 public DropHandler,
                 public ScrollHandler,
                 public SelectHandler,
                 public DeselectHandler,
                 public SubmitHandler {
public:
    // Keeps a pointer to the caller's vector, so several recorders can write into one log and
    // their entries interleave as they were dispatched.
    explicit Recorder(std::vector<std::string>* out) : out_(out) {}
    void OnPointerEnter(PointerEventData&) override { Note("Enter"); }
    void OnPointerExit(PointerEventData&) override { Note("Exit"); }
    void OnPointerDown(PointerEventData&) override { Note("Down"); }
    void OnPointerUp(PointerEventData&) override { Note("Up"); }
    void OnPointerClick(PointerEventData& e) override {
        Note("Click");
        // Kept apart from the log because the text entry carries no count;
        // QuickPressesOnOneObjectCountUp reads it after the click.
        lastClickCount = e.clickCount;
    }
    void OnInitializePotentialDrag(PointerEventData&) override { Note("InitDrag"); }
    void OnBeginDrag(PointerEventData&) override { Note("BeginDrag"); }
    void OnDrag(PointerEventData&) override { Note("Drag"); }
    void OnEndDrag(PointerEventData&) override { Note("EndDrag"); }
    void OnDrop(PointerEventData&) override { Note("Drop"); }
    void OnScroll(PointerEventData& e) override {
        Note("Scroll");
        lastScroll = e.scrollDelta;
    }
    void OnSelect(BaseEventData&) override { Note("Select"); }
    void OnDeselect(BaseEventData&) override { Note("Deselect"); }
    void OnSubmit(BaseEventData&) override { Note("Submit"); }
    int lastClickCount = 0;
    Vector2 lastScroll;

private:
    // Two recorders on one object write identical entries, so a test tells how many of them ran by
    // counting equal strings.
    void Note(const char* what) { out_->push_back(std::string(what) + " " + name()); }
    std::vector<std::string>* out_;
};

class EventSystemTest : public testsupport::UiFixture {
protected:
    std::vector<std::string> events;
    // Events other than the drag stream, which repeats every frame.
    std::vector<std::string> Without(std::string_view prefix) const {
        // rfind with position 0 matches at the start of the entry and nowhere else. Without("Drag
        // ") therefore drops "Drag a" but keeps "BeginDrag a" and "EndDrag a", and the order of
        // what remains is unchanged.
        std::vector<std::string> out;
        for (auto& e : events)
            if (e.rfind(prefix, 0) != 0) out.push_back(e);
        return out;
    }
};

using Strings = std::vector<std::string>;

}  // namespace

TEST_F(EventSystemTest, PressAndReleaseOverAButtonClicksItOnceAndADragThatLeavesItDoesNot) {
    // The button covers x 100 to 300 and y 100 to 180, so (200, 140) is its centre and (600, 500)
    // lies on nothing.
    UiRect* r = MakeRect("ok", {100, 100, 200, 80});
    auto* button = r->sceneObject()->AddComponent<Button>();
    int clicks = 0;
    button->onClick.AddListener([&] { ++clicks; });

    pointer->Click({200, 140});
    EXPECT_EQ(clicks, 1);
    // Frames without input must not repeat the click.
    pointer->Wait(5);
    EXPECT_EQ(clicks, 1) << "one click per press and release";

    pointer->Drag({200, 140}, {600, 500}, 8);
    EXPECT_EQ(clicks, 1) << "released away from the button";

    // Clicks nothing itself; it leaves the pointer away from the button, and the next drag then
    // starts with a press on empty screen and ends over the button.
    pointer->Drag({200, 140}, {600, 500}, 4);
    pointer->Drag({600, 500}, {200, 140}, 4);
    EXPECT_EQ(clicks, 1) << "pressed elsewhere, released over it";

    // Held, moved off and back on before the release: press and release over the same object click.
    pointer->Press({120, 110});
    // What counts is the object under the press and under the release, not the path between them:
    // the total goes from 1 to 2 although the pointer was outside for a while.
    pointer->MoveTo({600, 500}, 3);
    pointer->MoveTo({150, 120}, 3);
    pointer->Release();
    EXPECT_EQ(clicks, 2);
}

TEST_F(EventSystemTest, EventsArriveInTheirUsualOrder) {
    UiRect* r = MakeRect("a", {100, 100, 200, 200});
    auto* rec = r->sceneObject()->AddComponent<Recorder>(&events);

    pointer->Click({150, 150});
    EXPECT_EQ(events, (Strings{"Enter a", "Down a", "InitDrag a", "Up a", "Click a"}));

    // The pointer still rests on the object after the first click, which is why the next expected
    // list starts with Down and has no second Enter.
    events.clear();
    pointer->Drag({150, 150}, {250, 250}, 5);
    // Up and Click come before EndDrag, so a click handler runs while the drag has not been closed
    // yet.
    EXPECT_EQ(Without("Drag "), (Strings{"Down a", "InitDrag a", "BeginDrag a", "Up a", "Click a", "EndDrag a"}))
        << "a drag that stays on its own object still clicks";
    // A lower bound rather than an exact count: the number of Drag entries depends on the step at
    // which the drag starts.
    EXPECT_GE(std::count(events.begin(), events.end(), "Drag a"), 4);

    events.clear();
    // The earlier release ended the drag, so this move logs a plain Exit and no further Drag.
    pointer->MoveTo({700, 500});
    EXPECT_EQ(events, (Strings{"Exit a"}));
    (void)rec;
}

TEST_F(EventSystemTest, AMoveBelowTheDragThresholdIsNoDrag) {
    UiRect* r = MakeRect("a", {100, 100, 200, 200});
    r->sceneObject()->AddComponent<Recorder>(&events);
    eventSystem->pixelDragThreshold = 10;
    // The distance is measured from the press along the diagonal: sqrt(6² + 6²) is about 8.5,
    // under the threshold of 10, though both axes together add up to 12.
    pointer->Drag({150, 150}, {156, 156}, 3);  // 8.5 px
    EXPECT_EQ(std::count(events.begin(), events.end(), "BeginDrag a"), 0);
    pointer->Drag({150, 150}, {158, 157}, 3);  // 10.6 px
    // The log was not cleared, so a total of 1 also confirms that the shorter drag added nothing.
    EXPECT_EQ(std::count(events.begin(), events.end(), "BeginDrag a"), 1);
}

TEST_F(EventSystemTest, ADragTakenByAParentCancelsTheChildsClickAndDropsOnWhatIsUnder) {
    UiRect* list = MakeRect("list", {0, 0, 400, 400});
    list->sceneObject()->AddComponent<Recorder>(&events);
    // The item carries a Button and no recorder. The button does not take drags, so the drag
    // passes up to the list, the nearest ancestor with a drag handler.
    UiRect* item = MakeRect("item", {50, 50, 100, 100}, list);
    auto* button = item->sceneObject()->AddComponent<Button>();
    int clicks = 0;
    button->onClick.AddListener([&] { ++clicks; });
    UiRect* bin = MakeRect("bin", {500, 0, 200, 200});
    bin->sceneObject()->AddComponent<Recorder>(&events);

    pointer->Press({100, 100});
    // The pointer ends at y 140, still inside the item, which spans 50 to 150. The press is lost
    // because the list took the drag, not because the pointer left the button.
    pointer->MoveTo({100, 140}, 4);
    EXPECT_FALSE(button->IsPressed()) << "the press ended when the list took the drag";
    // Moves to the centre of the bin while the list still holds the drag, so the drop target and
    // the dragged object differ.
    pointer->MoveTo({600, 100}, 4);
    pointer->Release();
    EXPECT_EQ(clicks, 0);
    auto seen = Without("Drag ");
    // Searched for rather than compared as a full list, since Enter and Exit entries of the list
    // and the bin are mixed in.
    EXPECT_NE(std::find(seen.begin(), seen.end(), "BeginDrag list"), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), "Drop bin"), seen.end());
    // The drag source hears of the end after the target has received its Drop.
    EXPECT_EQ(seen.back(), "EndDrag list");
}

TEST_F(EventSystemTest, EnterAndExitFollowTheHierarchyBelowTheCommonParent) {
    UiRect* panel = MakeRect("panel", {0, 0, 400, 400});
    panel->sceneObject()->AddComponent<Recorder>(&events);
    UiRect* left = MakeRect("left", {0, 0, 100, 100}, panel);
    left->sceneObject()->AddComponent<Recorder>(&events);
    UiRect* right = MakeRect("right", {200, 0, 100, 100}, panel);
    right->sceneObject()->AddComponent<Recorder>(&events);

    // Enter starts at the innermost object and works up to the panel; Exit below runs in the same
    // direction.
    pointer->MoveTo({50, 50});
    EXPECT_EQ(events, (Strings{"Enter left", "Enter panel"}));
    events.clear();
    pointer->MoveTo({250, 50});
    EXPECT_EQ(events, (Strings{"Exit left", "Enter right"})) << "the panel is still under the pointer";
    events.clear();
    // Outside the 400 x 400 panel there is no common parent left under the pointer, so the whole
    // chain exits.
    pointer->MoveTo({750, 550});
    EXPECT_EQ(events, (Strings{"Exit right", "Exit panel"}));
}

TEST_F(EventSystemTest, EveryHandlerOnTheTargetRunsAndAFailingOneIsLogged) {
    struct Failing : Component, PointerClickHandler {
        void OnPointerClick(PointerEventData&) override { throw std::runtime_error("handler broke"); }
    };
    UiRect* r = MakeRect("a", {100, 100, 100, 100});
    // The failing component sits between two recorders. A count of 2 shows that the exception
    // stopped neither the handler before it nor the one after it.
    r->sceneObject()->AddComponent<Recorder>(&events);
    r->sceneObject()->AddComponent<Failing>();
    r->sceneObject()->AddComponent<Recorder>(&events);
    pointer->Click({150, 150});
    EXPECT_EQ(std::count(events.begin(), events.end(), "Click a"), 2);
    EXPECT_TRUE(log->Contains("handler broke"));
}

TEST_F(EventSystemTest, TheTopMostTargetTakesThePress) {
    // The two rects overlap from 100 to 300 on both axes, and the clicks at 150 to 190 all fall
    // inside that area, so stacking alone decides who gets them.
    UiRect* under = MakeRect("under", {0, 0, 300, 300});
    under->sceneObject()->AddComponent<Recorder>(&events);
    UiRect* over = MakeRect("over", {100, 100, 300, 300});
    over->sceneObject()->AddComponent<Recorder>(&events);

    pointer->Click({150, 150});
    EXPECT_NE(std::find(events.begin(), events.end(), "Click over"), events.end()) << "later siblings draw on top";

    events.clear();
    // Moves "under" to the end of the sibling list, which turns the drawing order and with it the
    // hit order round.
    under->SetAsLastSibling();
    pointer->Click({160, 160});
    EXPECT_NE(std::find(events.begin(), events.end(), "Click under"), events.end());

    // A nested canvas with its own, higher sorting order lifts "over" above its later sibling.
    events.clear();
    auto* nested = over->sceneObject()->AddComponent<Canvas>();
    nested->overrideSorting = true;
    nested->sortingOrder = 5;
    pointer->Click({170, 170});
    EXPECT_NE(std::find(events.begin(), events.end(), "Click over"), events.end());

    // A graphic that is no raycast target, or a group that blocks no raycasts, lets the press through.
    events.clear();
    // MakeRect has put an Image on the object by default; the lookup relies on it.
    over->sceneObject()->GetComponent<Image>()->raycastTarget = false;
    pointer->Click({180, 180});
    EXPECT_NE(std::find(events.begin(), events.end(), "Click under"), events.end());
    events.clear();
    under->sceneObject()->AddComponent<CanvasGroup>()->blocksRaycasts = false;
    pointer->Click({190, 190});
    // Exits are left out because the pointer was over "under" before its group stopped blocking;
    // with both rects out of the way nothing else may be logged.
    EXPECT_EQ(Without("Exit"), Strings{});
    EXPECT_FALSE(eventSystem->IsPointerOverGameObject());
}

TEST_F(EventSystemTest, ARectMaskClipsTheTargetsBelowIt) {
    UiRect* viewport = MakeRect("viewport", {100, 100, 200, 200}, nullptr, false);
    viewport->sceneObject()->AddComponent<RectMask2D>();
    // Child rects are placed relative to their parent, so the item spans x 100 to 500 on the
    // screen while the viewport ends at 300. The click at (450, 150) is inside the item but
    // outside the mask.
    UiRect* item = MakeRect("item", {0, 0, 400, 100}, viewport);  // reaches past the viewport's right edge
    item->sceneObject()->AddComponent<Recorder>(&events);
    pointer->Click({150, 150});
    pointer->Click({450, 150});
    EXPECT_EQ(std::count(events.begin(), events.end(), "Click item"), 1);
}

TEST_F(EventSystemTest, APressSelectsTheSelectableAndAPressElsewhereDeselectsIt) {
    UiRect* r = MakeRect("ok", {100, 100, 100, 100});
    auto* button = r->sceneObject()->AddComponent<Button>();
    pointer->Click({150, 150});
    EXPECT_EQ(eventSystem->currentSelectedGameObject(), r->sceneObject());
    EXPECT_EQ(button->currentSelectionState(), SelectionState::Selected);

    // The listener is added after the selecting click, so the count of 1 comes from the submit
    // alone.
    int clicks = 0;
    button->onClick.AddListener([&] { ++clicks; });
    pointer->Submit();
    EXPECT_EQ(clicks, 1) << "Return submits to the selected button";

    // Nothing lies at (600, 500). A press on empty screen clears the selection and returns the
    // button to its normal state.
    pointer->Click({600, 500});
    EXPECT_EQ(eventSystem->currentSelectedGameObject(), nullptr);
    EXPECT_EQ(button->currentSelectionState(), SelectionState::Normal);
}

TEST_F(EventSystemTest, QuickPressesOnOneObjectCountUp) {
    UiRect* r = MakeRect("a", {100, 100, 100, 100});
    auto* rec = r->sceneObject()->AddComponent<Recorder>(&events);
    pointer->Click({150, 150});
    pointer->Click({150, 150});
    EXPECT_EQ(rec->lastClickCount, 2);
    pointer->Wait(30);  // half a second
    pointer->Click({150, 150});
    // After the pause the count starts again at 1 instead of going on to 3.
    EXPECT_EQ(rec->lastClickCount, 1);
}

TEST_F(EventSystemTest, TheWheelScrollsTheNearestScrollHandlerUpTheHierarchy) {
    UiRect* list = MakeRect("list", {0, 0, 400, 400});
    auto* rec = list->sceneObject()->AddComponent<Recorder>(&events);
    // The item has no scroll handler, so the event climbs from it to the list.
    MakeRect("item", {50, 50, 100, 100}, list);
    pointer->Scroll({100, 100}, {0, 2});
    EXPECT_EQ(Without("Enter"), (Strings{"Scroll list"}));
    // The wheel delta reaches the handler as it was sent.
    EXPECT_EQ(rec->lastScroll, (Vector2{0, 2}));
}

TEST_F(EventSystemTest, TouchesWorkLikeTheMouse) {
    // Simulates touch id 7 at 60 frames a second, beside the fixture's mouse pointer, whose data
    // is found under id -1 in other tests.
    PointerSimulator finger(*engine, 1.0f / 60.0f, true, 7);
    UiRect* r = MakeRect("a", {100, 100, 100, 100});
    r->sceneObject()->AddComponent<Recorder>(&events);
    finger.Click({150, 150});
    EXPECT_EQ(events, (Strings{"Enter a", "Down a", "InitDrag a", "Up a", "Click a", "Exit a"}))
        << "a lifted finger leaves what it touched";
    // The pointer's data goes with the finger: once lifted, id 7 has no entry.
    EXPECT_EQ(eventSystem->GetPointerData(7), nullptr);
}

TEST_F(EventSystemTest, OnlyTheCurrentEventSystemProcessesInput) {
    UiRect* r = MakeRect("a", {100, 100, 100, 100});
    r->sceneObject()->AddComponent<Recorder>(&events);
    // The newest enabled event system becomes the current one on being added.
    auto* second = SceneObject::Create("second")->AddComponent<EventSystem>();
    EXPECT_EQ(EventSystem::current(), second);
    pointer->Click({150, 150});
    // With both systems handling the click the count would be 2. The pointer data exists in the
    // second system and not in the first.
    EXPECT_EQ(std::count(events.begin(), events.end(), "Click a"), 1);
    EXPECT_EQ(second->GetPointerData(-1) != nullptr, true);
    EXPECT_EQ(eventSystem->GetPointerData(-1), nullptr);
    // Disabling the current system hands the role back to the one before it.
    second->SetEnabled(false);
    EXPECT_EQ(EventSystem::current(), eventSystem);
}

TEST_F(EventSystemTest, TriggerEntriesRunForTheirKindOnly) {
    UiRect* r = MakeRect("a", {100, 100, 100, 100});
    auto* trigger = r->sceneObject()->AddComponent<EventTrigger>();
    std::vector<std::string> seen;
    // Listeners get the base type, and the cast checks that a pointer kind really delivers a
    // PointerEventData.
    trigger->AddEntry(EventKind::PointerClick).AddListener([&](BaseEventData* e) {
        seen.push_back("click");
        EXPECT_NE(dynamic_cast<PointerEventData*>(e), nullptr);
    });
    trigger->AddEntry(EventKind::PointerDown).AddListener([&](BaseEventData*) { seen.push_back("down"); });
    pointer->Click({150, 150});
    // Click was registered first, yet down is seen first: the order follows the events, not the
    // entries.
    EXPECT_EQ(seen, (Strings{"down", "click"}));
}

TEST_F(EventSystemTest, ACameraCanvasReceivesPressesLikeAnOverlay) {
    SceneObject* camObject = SceneObject::Create("UICamera");
    // The camera stands far from the world origin, so presses land correctly only if the canvas
    // follows its camera and positions are converted through it.
    camObject->transform()->SetPosition({1000, 0, -50});
    auto* camera = camObject->AddComponent<Camera>();
    camera->orthographicSize = 3;
    canvas->SetRenderMode(CanvasRenderMode::ScreenCamera);
    canvas->SetWorldCamera(camera);
    UiRect* r = MakeRect("a", {100, 100, 100, 100});
    r->sceneObject()->AddComponent<Recorder>(&events);
    pointer->Click({150, 150});
    EXPECT_EQ(eventSystem->GetPointerData(-1)->pressEventCamera(), camera);
    pointer->Click({250, 150});
    // The second click at x 250 misses the rect, which ends at 200.
    EXPECT_EQ(std::count(events.begin(), events.end(), "Click a"), 1);
}

TEST_F(EventSystemTest, ACanceledTouchOrAnEventSystemThatGoesEndsThePressWithoutAClick) {
    UiRect* r = MakeRect("a", {100, 100, 100, 100});
    r->sceneObject()->AddComponent<Recorder>(&events);
    // Feeds the input queue directly to send a Canceled phase; a Step after each entry lets the
    // system see the two phases in separate frames.
    engine->input().QueueTouch(1, {150, 150}, TouchPhase::Began);
    Step();
    engine->input().QueueTouch(1, {150, 150}, TouchPhase::Canceled);
    Step();
    EXPECT_EQ(events, (Strings{"Enter a", "Down a", "InitDrag a", "Up a", "Exit a"}));

    events.clear();
    pointer->Press({150, 150});
    pointer->MoveTo({180, 180}, 3);
    // The expectations follow with no Step in between, so disabling must send Up, EndDrag and Exit
    // by itself, at once.
    eventSystem->SetEnabled(false);
    EXPECT_EQ(Without("Drag "), (Strings{"Enter a", "Down a", "InitDrag a", "BeginDrag a", "Up a", "EndDrag a", "Exit a"}));
    // The late release finds a disabled system and must not complete the click.
    pointer->Release();
    EXPECT_EQ(std::count(events.begin(), events.end(), "Click a"), 0);
}
