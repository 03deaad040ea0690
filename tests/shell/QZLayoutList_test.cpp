// The readable layout list the build turns into the shipped catalogue.
#include "shell/layouts/QZLayoutList.h"
#include "video/core/QZLayout.h"

#include <gtest/gtest.h>

namespace QZLayoutList_test {
namespace {

// The two groups cover both spellings of an aspect, the fraction 4/3 and the decimal 0.75, and the
// optional word vertical. The parsed layouts are then handed to TQZLayout, so the tree is checked
// through the class that reads it.
TEST(LayoutList, GroupsLayoutsGridsAndPanesBecomeTheCatalogueTree) {
    const IQZDataPtr tree = ParseLayoutList(R"(# a comment
group Landscape 4/3
layout {A0000000-0000-0000-0000-000000000001} two by one   # trailing comment
grid 2 1
layout {A0000000-0000-0000-0000-000000000002}
pane 0 0 2/3 1 spot
pane 2/3 0 1 0.5

group Portrait 0.75 vertical
layout {A0000000-0000-0000-0000-000000000003} one
grid 1 1
)");
    ASSERT_EQ(tree->GetCount(), 2);
    EXPECT_EQ(tree->GetName(0), "Landscape");
    EXPECT_EQ(tree->GetName(1), "Portrait");
    const IQZDataPtr landscape = tree->GetQZDataByIndex(0);
    EXPECT_DOUBLE_EQ(landscape->GetAsDouble("Aspect"), 4.0 / 3.0);
    EXPECT_FALSE(landscape->GetAsBoolean("Vertical"));
    EXPECT_TRUE(tree->GetQZDataByIndex(1)->GetAsBoolean("Vertical"));
    const std::vector<IQZDataPtr> layouts = landscape->GetQZData("Layouts")->GetQZDatas();
    ASSERT_EQ(layouts.size(), 2u);

    const TQZLayout grid(layouts[0]);
    EXPECT_EQ(grid.ID, NameToGUID("{A0000000-0000-0000-0000-000000000001}"));
    EXPECT_EQ(grid.Name, "two by one");
    EXPECT_FLOAT_EQ(grid.Aspect, 4.0f / 3.0f);
    ASSERT_EQ(grid.GetCount(), 2);
    // A grid is given as columns, then rows. With 2 1 the second pane runs from 1/2 to 2/2 across
    // and down to 1/1.
    EXPECT_FLOAT_EQ(grid.GetItem(1)->Left, 0.5f);
    EXPECT_FLOAT_EQ(grid.GetItem(1)->Right, 1.0f);
    EXPECT_FLOAT_EQ(grid.GetItem(1)->Bottom, 1.0f);

    const TQZLayout spots(layouts[1]);
    // A layout may leave its name out; the name is then empty and no error is raised.
    EXPECT_EQ(spots.Name, "");
    ASSERT_EQ(spots.GetCount(), 2);
    const TQZLayoutItem* spot = spots.GetItem(0);
    EXPECT_TRUE(spot->Spot);
    EXPECT_TRUE(spot->SpotEnabled);
    EXPECT_TRUE(spot->Empty);
    EXPECT_EQ(spot->SpotShow, -1);
    EXPECT_EQ(spot->SpotPrevPanelIndex, -1);
    EXPECT_FLOAT_EQ(spot->Right, 2.0f / 3.0f);
    // GetSpots gives pane indexes, so the single spot, the first pane, yields {0}.
    EXPECT_EQ(spots.GetSpots(), std::vector<int32_t>{0});
    EXPECT_FALSE(spots.GetItem(1)->Spot);
    // The four numbers of a pane are left, top, right and bottom, and fractions and decimals may
    // mix in one line.
    EXPECT_FLOAT_EQ(spots.GetItem(1)->Bottom, 0.5f);
}

TEST(LayoutList, MistakesNameTheirLine) {
    const std::string layout = "layout {A0000000-0000-0000-0000-000000000001}\n";
    const std::pair<std::string, std::string> rows[] = {
        {layout, "line 1: \"layout\" before any group"},
        {"group A 4/3\ngrid 2 2\n", "line 2: \"grid\" before any layout"},
        {"group A 4/3\n" + layout + "pane 0 0 1.5 1\n", "line 3: a pane must lie inside 0..1"},
        {"group A 4/3\n" + layout + "pane 0.5 0 0.5 1\n", "line 3: a pane must lie inside 0..1"},
        {"group A 0\n", "line 1: the aspect must be above 0"},
        {"group A 4/0\n", "line 1: \"4/0\" divides by zero"},
        {"group A wide\n", "line 1: \"wide\" is no number"},
        {"group A 4/3\ngroup A 16/9\n", "line 2: group \"A\" appears twice"},
        {"group A 4/3\n" + layout + "grid 1 1\n" + layout, "line 4: layout {A0000000"},
        {"group A 4/3\n" + layout + "layout {A0000000-0000-0000-0000-000000000002}\n",
         "line 3: the layout before has no panes"},
        {"group A 4/3\n" + layout, "the last layout of group \"A\" has no panes"},
        {"group A 4/3\n" + layout + "grid 0 2\n", "line 3: \"0\" is no count from 1 to 16"},
        {"group A 4/3\nlayout A0000000\n", "line 2: layout <GUID> [name]"},
        {"tour x\n", "line 1: unknown statement \"tour\""},
    };
    for (const auto& [text, message] : rows) {
        SCOPED_TRACE(text);
        try {
            ParseLayoutList(text);
            // Reached only when the parser accepts the text, which is a failure for each of these
            // rows.
            ADD_FAILURE() << "no error";
        } catch (const EQZLayoutListException& e) {
            // A part of the message is enough, so a row can stop in the middle of a GUID.
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
}

} // namespace

} // namespace QZLayoutList_test
