/*
 * Checks the sizes and positions that layout groups and size fitters give to rects, by building
 * small hierarchies, triggering a rebuild and comparing numbers worked out by hand. A rebuild
 * happens either at once through RebuildLayoutImmediate or with the canvases during a Step, and
 * changes to a layout show in the rects after one of the two. Positions are compared in a top-left
 * frame made by Place, while the rects themselves have y pointing up.
 */
#include <gtest/gtest.h>

#include "engine/ui/content_size_fitter.h"
#include "engine/ui/layout_group.h"
#include "engine/ui/text.h"
#include "tests/support/ui_fixture.h"

using namespace engine;
using namespace engine::ui;

namespace {

class LayoutTest : public testsupport::UiFixture {
protected:
    // The child's place in its parent, measured from the parent's top-left corner: left, top, width, height.
    static Rect Place(UiRect* child) {
        // World corners are turned back into the parent's own space, so the result does not depend
        // on where the parent stands or how it is scaled. Corner 0 is the lower left and corner 2
        // the upper right; subtracting from yMax turns the upward y into a distance from the top.
        UiRect* parent = child->parentRect();
        Vector3 corners[4];
        child->GetWorldCorners(corners);
        Rect p = parent->rect();
        Vector2 lowerLeft(parent->InverseTransformPoint(corners[0]));
        Vector2 upperRight(parent->InverseTransformPoint(corners[2]));
        return {lowerLeft.x - p.xMin(), p.yMax() - upperRight.y, upperRight.x - lowerLeft.x, upperRight.y - lowerLeft.y};
    }
    UiRect* Child(UiRect* parent, float preferredWidth, float preferredHeight) {
        // The 10 x 10 start size differs from the sizes the tests ask for, so a child the layout
        // did not touch shows up as a mismatch.
        UiRect* r = MakeRect("child", {0, 0, 10, 10}, parent, false);
        auto* e = r->sceneObject()->AddComponent<LayoutElement>();
        e->SetPreferredWidth(preferredWidth);
        e->SetPreferredHeight(preferredHeight);
        return r;
    }
};

void ExpectPlace(Rect got, Rect want) {
    EXPECT_FLOAT_EQ(got.x, want.x);
    EXPECT_FLOAT_EQ(got.y, want.y);
    EXPECT_FLOAT_EQ(got.width, want.width);
    EXPECT_FLOAT_EQ(got.height, want.height);
}

}  // namespace

TEST_F(LayoutTest, AHorizontalGroupPlacesChildrenInARowAndSharesTheRest) {
    UiRect* row = MakeRect("row", {0, 0, 300, 100}, nullptr, false);
    auto* group = row->sceneObject()->AddComponent<HorizontalLayoutGroup>();
    group->SetPadding({10, 10, 5, 5});
    group->SetSpacing(5);
    group->SetChildForceExpandWidth(false);
    group->SetChildForceExpandHeight(false);
    UiRect* a = Child(row, 50, 20);
    UiRect* b = Child(row, 60, 30);
    UiRect* c = Child(row, 70, 200);
    RebuildLayoutImmediate(*row);
    // Left edges add up as padding 10, then 10 + 50 + 5 = 65, then 65 + 60 + 5 = 130.
    ExpectPlace(Place(a), {10, 5, 50, 20});
    ExpectPlace(Place(b), {65, 5, 60, 30});
    ExpectPlace(Place(c), {130, 5, 70, 90});  // no taller than the row allows
    // Width is 50 + 60 + 70, two gaps of 5 and 20 of padding. Height is the tallest child, 200,
    // plus 10 of padding, although the row gives that child only 90.
    EXPECT_FLOAT_EQ(group->preferredWidth(), 210);
    EXPECT_FLOAT_EQ(group->preferredHeight(), 210);

    // Expanded, the 90 px left over go to the children alike; centred, the row sits in the middle.
    group->SetChildForceExpandWidth(true);
    // The 90 left over make 30 for each of three children: the first grows to 80, and the last
    // starts at 10 + 80 + 5 + 90 + 5 = 190.
    RebuildLayoutImmediate(*row);
    ExpectPlace(Place(a), {10, 5, 80, 20});
    ExpectPlace(Place(c), {190, 5, 100, 90});
    group->SetChildForceExpandWidth(false);
    group->SetChildAlignment(TextAnchor::MiddleCenter);
    RebuildLayoutImmediate(*row);
    // Half of the 90 left over moves the row from 10 to 55; down the column, (90 - 20) / 2 + 5 =
    // 40.
    ExpectPlace(Place(a), {55, 40, 50, 20});

    // A child that ignores layout, or is inactive, takes no place.
    b->sceneObject()->GetComponent<LayoutElement>()->SetIgnoreLayout(true);
    c->sceneObject()->SetActive(false);
    RebuildLayoutImmediate(*row);
    // Alone in the 280 between the paddings, the child starts at 10 + (280 - 50) / 2 = 125.
    ExpectPlace(Place(a), {125, 40, 50, 20});
}

TEST_F(LayoutTest, AFittedVerticalListGrowsWithItsItemsAtTheNextFrame) {
    UiRect* list = MakeRect("list", {0, 0, 200, 10}, nullptr, false);
    auto* group = list->sceneObject()->AddComponent<VerticalLayoutGroup>();
    group->SetSpacing(4);
    auto* fitter = list->sceneObject()->AddComponent<ContentSizeFitter>();
    fitter->SetVerticalFit(ContentSizeFitter::FitMode::PreferredSize);
    Child(list, 0, 30);
    Child(list, 0, 30);
    Step();
    // Two items of 30 and one gap of 4.
    EXPECT_FLOAT_EQ(list->rect().height, 64);
    UiRect* third = Child(list, 0, 50);
    EXPECT_FLOAT_EQ(list->rect().height, 64) << "rebuilt with the canvases, not at once";
    Step();
    EXPECT_FLOAT_EQ(list->rect().height, 118);
    // The third item starts after 30 + 4 + 30 + 4 = 68 and takes the list's full width of 200,
    // though its preferred width is 0.
    ExpectPlace(Place(third), {0, 68, 200, 50});

    // Items that go away shrink it again.
    third->sceneObject()->SetActive(false);
    Step();
    EXPECT_FLOAT_EQ(list->rect().height, 64);
}

TEST_F(LayoutTest, AGridFillsRowsFromItsStartCorner) {
    UiRect* grid = MakeRect("grid", {0, 0, 330, 400}, nullptr, false);
    auto* g = grid->sceneObject()->AddComponent<GridLayoutGroup>();
    g->SetCellSize({100, 50});
    g->SetSpacing({10, 20});
    std::vector<UiRect*> cells;
    for (int i = 0; i < 5; ++i) cells.push_back(MakeRect("cell", {0, 0, 1, 1}, grid, false));
    RebuildLayoutImmediate(*grid);
    // Three columns fit in 330.
    ExpectPlace(Place(cells[0]), {0, 0, 100, 50});
    ExpectPlace(Place(cells[2]), {220, 0, 100, 50});
    ExpectPlace(Place(cells[3]), {0, 70, 100, 50});
    EXPECT_FLOAT_EQ(g->preferredHeight(), 120);

    g->SetConstraint(GridLayoutGroup::Constraint::FixedColumnCount);
    g->SetConstraintCount(2);
    g->SetStartCorner(GridLayoutGroup::Corner::UpperRight);
    RebuildLayoutImmediate(*grid);
    // The start corner turns the filling order round but does not push the block to the right: two
    // columns take 210, so the first cell is at 110 and the second at 0.
    ExpectPlace(Place(cells[0]), {110, 0, 100, 50});
    ExpectPlace(Place(cells[1]), {0, 0, 100, 50});
    ExpectPlace(Place(cells[4]), {110, 140, 100, 50});
    EXPECT_FLOAT_EQ(g->preferredWidth(), 210);
}

TEST_F(LayoutTest, AFitterSizesItsTextAndAnImmediateRebuildAppliesItAtOnce) {
    UiRect* label = MakeRect("label", {0, 0, 10, 10}, nullptr, false);
    auto* text = label->sceneObject()->AddComponent<Text>();
    text->SetFontSize(20);
    auto* fitter = label->sceneObject()->AddComponent<ContentSizeFitter>();
    fitter->SetHorizontalFit(ContentSizeFitter::FitMode::PreferredSize);
    fitter->SetVerticalFit(ContentSizeFitter::FitMode::PreferredSize);
    text->SetText("abcdef\nab");
    RebuildLayoutImmediate(*label);
    // The expected size amounts to 10 across per character of the longest line, and 20 down for
    // each of two lines.
    EXPECT_EQ(label->rect().size(), (Vector2{60, 40}));

    fitter->SetVerticalFit(ContentSizeFitter::FitMode::MinSize);
    text->SetText("abc");
    RebuildLayoutImmediate(*label);
    // The minimum height of a text is 0, so the fitter collapses it vertically while the width
    // still follows the three characters.
    EXPECT_EQ(label->rect().size(), (Vector2{30, 0}));
}

TEST_F(LayoutTest, AnImageTakesItsSpritesSize) {
    auto sprite = Sprite::Create(nullptr, {0, 0, 64, 32}, {0.5f, 0.5f}, 50);
    UiRect* r = MakeRect("icon", {0, 0, 10, 10});
    auto* image = r->sceneObject()->GetComponent<Image>();
    EXPECT_EQ(image->SpriteSize(), (Vector2{0, 0}));
    // The image does not keep the sprite alive; the reset further down relies on that.
    image->SetSprite(sprite.get());
    EXPECT_EQ(image->SpriteSize(), (Vector2{128, 64})) << "50 pixels per unit draw twice as large as 100";
    image->SetNativeSize();
    EXPECT_EQ(r->rect().size(), (Vector2{128, 64}));

    auto* fitter = r->sceneObject()->AddComponent<ContentSizeFitter>();
    fitter->SetHorizontalFit(ContentSizeFitter::FitMode::PreferredSize);
    // A size of 1 x 1 makes the fitter's work visible: without a sprite the width must go from 1
    // to 0.
    r->SetSizeDelta({1, 1});
    sprite.reset();  // the sprite goes: the image has none
    RebuildLayoutImmediate(*r);
    EXPECT_EQ(image->sprite(), nullptr);
    EXPECT_EQ(r->rect().width, 0);
}
