#include "video/core/QZLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "foundation/QZBaseException.h"
#include "foundation/QZExceptions.h"

namespace QZLayout_test {
namespace {

TGUID Guid(uint32_t d1) {
    TGUID g;
    g.D1 = d1;
    return g;
}

std::unique_ptr<TQZLayoutItem> Pane(TQZFractionRect rect, bool spot = false) {
    auto item = std::make_unique<TQZLayoutItem>(nullptr, 0, nullptr);
    item->SetRect(rect);
    item->Spot = spot;
    item->SpotShow = -1;
    item->SpotPrevPanelIndex = -1;
    return item;
}

// Appends a pane at the next index.
TQZLayoutItem* Add(TQZLayout& layout, TQZFractionRect rect, bool spot = false) {
    auto item = Pane(rect, spot);
    item->Index = layout.GetCount();
    TQZLayoutItem* raw = item.get();
    layout.AddItem(std::move(item));
    return raw;
}

std::vector<std::string> Names(const IQZDataPtr& data) {
    return data->GetNames();
}

TEST(QZLayout, TreesAreWrittenInTheirKeyOrderAndReadBack) {
    auto layout = TQZLayout::CreateNew(true, 16.0f / 9.0f);
    layout->Name = "Hall";
    layout->CurrentSpot = 1;
    TQZLayoutItem* a = Add(*layout, {0, 0, 0.5f, 1});
    a->SiteID = Guid(7), a->CameraID = Guid(8), a->SpotShow = 2;
    a->AdditionalInfo->SetString("Note", "kept");
    Add(*layout, {0, 0.5f, 0.5f, 1}, true)->SpotEnabled = true;

    IQZDataPtr data = layout->SaveToQZData();
    EXPECT_EQ(Names(data),
              (std::vector<std::string>{"ID", "CurrentSpot", "Name", "Params", "Items", "HasPreviusLayout"}));
    EXPECT_EQ(Names(data->GetQZData("Params")), (std::vector<std::string>{"Vertical", "Aspect"}));
    IQZDataPtr item = data->GetQZData("Items")->GetQZDataByIndex(0);
    EXPECT_EQ(Names(item), (std::vector<std::string>{"SiteID", "CameraID", "Left", "Top", "Right", "Bottom",
                                                     "Empty", "AdditionalInfo", "Spot", "SpotShow",
                                                     "SpotEnabled", "SpotPrevPanelIndex"}));

    TQZLayout copy(data);
    EXPECT_EQ(copy.ID, layout->ID);
    EXPECT_EQ(copy.Name, "Hall");
    EXPECT_TRUE(copy.Vertical);
    EXPECT_FLOAT_EQ(copy.Aspect, 16.0f / 9.0f);
    EXPECT_EQ(copy.CurrentSpot, 1);
    ASSERT_EQ(copy.GetCount(), 2);
    EXPECT_EQ(copy.GetItem(0)->CameraID, Guid(8));
    EXPECT_EQ(copy.GetItem(0)->SpotShow, 2);
    EXPECT_EQ(copy.GetItem(0)->AdditionalInfo->GetString("Note", ""), "kept");
    EXPECT_FLOAT_EQ(copy.GetItem(1)->Left, 0.5f);
    EXPECT_EQ(copy.GetItem(1)->Index, 1);
    EXPECT_EQ(copy.GetSpots(), (std::vector<int32_t>{1}));
    EXPECT_EQ(copy.GetSpotItem(0), copy.GetItem(1));
    EXPECT_THROW(copy.GetSpotItem(1), EListError);
    EXPECT_EQ(copy.GetItem(2), nullptr);
    EXPECT_EQ(copy.GetItem(-1), nullptr);

    // The copy's additional data is its own.
    copy.GetItem(0)->AdditionalInfo->SetString("Note", "changed");
    EXPECT_EQ(a->AdditionalInfo->GetString("Note", ""), "kept");
}

TEST(QZLayout, ReadDefaultsAndAFreshIdentityPerReadWithoutID) {
    IQZDataPtr data = CreateQZData();
    IQZDataPtr emptyItem;
    data->SetNewQZData("Items")->AddNewQZData(emptyItem);
    TQZLayout first(data), second(data);
    EXPECT_FALSE(IsNullGUID(first.ID));
    EXPECT_FALSE(first.ID == second.ID);
    EXPECT_EQ(first.CurrentSpot, -1);
    EXPECT_FLOAT_EQ(first.Aspect, 4.0f / 3.0f);
    EXPECT_FALSE(first.Vertical);
    EXPECT_FALSE(first.HasPreviusLayout);
    ASSERT_EQ(first.GetCount(), 1);
    const TQZLayoutItem* item = first.GetItem(0);
    EXPECT_EQ(item->SpotShow, -1);
    EXPECT_EQ(item->SpotPrevPanelIndex, -1);
    EXPECT_FALSE(item->Spot || item->SpotEnabled || item->Empty);
    EXPECT_TRUE(IsNullGUID(item->CameraID));
    EXPECT_EQ(item->AdditionalInfo->GetCount(), 0);
    // Reading added nothing to the source tree.
    EXPECT_FALSE(data->Exists("Params") || data->Exists("ID"));

    // A present key of another type is refused.
    data->SetString("CurrentSpot", "one");
    EXPECT_THROW(TQZLayout bad(data), EQZDataException);
}

TEST(QZLayout, PreviousLayoutsNestAndAreAbsentWhenNotSet) {
    auto oldest = TQZLayout::CreateNew(false, 4.0f / 3.0f);
    oldest->Name = "oldest";
    auto older = TQZLayout::CreateNew(false, 4.0f / 3.0f);
    older->Name = "older";
    older->SetPreviusLayout(oldest.get());
    TQZLayout layout;
    layout.SetPreviusLayout(older.get());
    older->Name = "changed after"; // the layout keeps its own copy

    IQZDataPtr data = layout.SaveToQZData();
    IQZDataPtr nested = data->GetQZData("PreviusLayout");
    EXPECT_EQ(nested->GetString("Name", ""), "older");
    EXPECT_EQ(nested->GetQZData("PreviusLayout")->GetString("Name", ""), "oldest");

    TQZLayout read(data);
    ASSERT_TRUE(read.HasPreviusLayout);
    ASSERT_NE(read.GetPreviusLayout(), nullptr);
    EXPECT_EQ(read.GetPreviusLayout()->Name, "older");
    EXPECT_EQ(read.GetPreviusLayout()->GetPreviusLayout()->Name, "oldest");

    read.SetPreviusLayout(nullptr);
    EXPECT_FALSE(read.HasPreviusLayout);
    IQZDataPtr without = read.SaveToQZData();
    EXPECT_FALSE(without->Exists("PreviusLayout"));
    EXPECT_FALSE(without->GetBoolean("HasPreviusLayout", true));
}

TEST(QZLayout, SplitGivesTheCellsColumnByColumnAndNoSpotRemains) {
    TQZLayout layout;
    Add(layout, {0.5f, 0.5f, 1, 1});
    TQZLayoutItem* pane = Add(layout, {0, 0, 0.5f, 0.5f}, true);
    pane->SpotEnabled = true;
    pane->CameraID = Guid(3);
    pane->AdditionalInfo->SetInteger("Zoom", 2);
    ASSERT_EQ(layout.GetSpots(), (std::vector<int32_t>{1}));

    layout.SplitItem(1, 2);
    ASSERT_EQ(layout.GetCount(), 5);
    struct Cell {
        int index;
        float left, top, right, bottom;
    };
    const Cell cells[] = {{1, 0, 0, 0.25f, 0.25f},
                          {2, 0, 0.25f, 0.25f, 0.5f},
                          {3, 0.25f, 0, 0.5f, 0.25f},
                          {4, 0.25f, 0.25f, 0.5f, 0.5f}};
    for (const Cell& c : cells) {
        const TQZLayoutItem* item = layout.GetItem(c.index);
        SCOPED_TRACE(c.index);
        EXPECT_EQ(item->Index, c.index);
        EXPECT_FLOAT_EQ(item->Left, c.left);
        EXPECT_FLOAT_EQ(item->Top, c.top);
        EXPECT_FLOAT_EQ(item->Right, c.right);
        EXPECT_FLOAT_EQ(item->Bottom, c.bottom);
        EXPECT_FALSE(item->Spot);
        EXPECT_TRUE(item->SpotEnabled);
        EXPECT_EQ(item->CameraID, Guid(3));
        EXPECT_EQ(item->AdditionalInfo->GetInteger("Zoom", 0), 2);
    }
    EXPECT_EQ(layout.GetSpotCount(), 0);
    // Out of range and a zero split change nothing.
    layout.SplitItem(9, 2);
    layout.SplitItem(0, 0);
    EXPECT_EQ(layout.GetCount(), 5);
}

TEST(QZLayout, SelectNextSpot) {
    struct SpotState {
        bool enabled, empty;
        int prev;
    };
    struct Row {
        const char* name;
        std::vector<SpotState> spots;
        int currentBefore;
        std::vector<int> results; // successive calls
    };
    const Row rows[] = {
        {"first enabled empty spot", {{true, false, 3}, {true, true, -1}}, -1, {1}},
        {"second shows a camera, first empty", {{true, true, -1}, {true, false, 4}}, -1, {0}},
        {"none enabled", {{false, true, -1}, {false, true, -1}}, 1, {-1}},
        {"enabled with no previous pane", {{true, false, 3}, {true, false, -1}}, -1, {1}},
        {"both busy cycles from CurrentSpot", {{true, false, 3}, {true, false, 4}}, -1, {0, 1, 0, 1}},
        {"busy cycle skips a disabled spot",
         {{true, false, 3}, {false, false, 4}, {true, false, 5}},
         0,
         {2, 0, 2}},
        {"no spots", {}, -1, {-1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TQZLayout layout;
        for (const SpotState& s : row.spots) {
            TQZLayoutItem* spot = Add(layout, {0, 0, 1, 1}, true);
            spot->SpotEnabled = s.enabled;
            spot->Empty = s.empty;
            spot->SpotPrevPanelIndex = s.prev;
        }
        layout.CurrentSpot = row.currentBefore;
        for (int expected : row.results)
            EXPECT_EQ(layout.SelectNextSpot(), expected);
        if (row.results.back() == -1) {
            EXPECT_EQ(layout.CurrentSpot, row.currentBefore);
        }
    }
}

TEST(QZLayout, ItemOperations) {
    TQZLayout layout;
    EXPECT_TRUE(layout.IsEmpty());
    TQZLayoutItem* a = Add(layout, {0, 0, 1, 1});
    a->Empty = true;
    EXPECT_TRUE(layout.IsEmpty());
    layout.SetItemCamera(0, false, Guid(1), Guid(2));
    layout.SetItemCamera(5, false, Guid(1), Guid(2));
    EXPECT_FALSE(layout.IsEmpty());
    EXPECT_EQ(a->SiteID, Guid(1));

    a->SetSpot(true);
    a->SetSpot(true);
    EXPECT_EQ(layout.GetSpots(), (std::vector<int32_t>{0}));
    a->SetSpot(false);
    EXPECT_EQ(layout.GetSpotCount(), 0);

    // Assign keeps the target's own owner and index.
    TQZLayout other;
    TQZLayoutItem* b = Add(other, {0, 0, 0.5f, 0.5f});
    Add(other, {0, 0, 0.5f, 0.5f});
    other.GetItem(1)->Assign(*a);
    EXPECT_EQ(other.GetItem(1)->Index, 1);
    EXPECT_EQ(other.GetItem(1)->GetLayout(), &other);
    EXPECT_EQ(other.GetItem(1)->CameraID, Guid(2));
    EXPECT_FLOAT_EQ(other.GetItem(1)->Right, 1);
    (void)b;

    int seen = 0;
    for (auto it = other.GetEnumerator(); it.MoveNext();)
        EXPECT_EQ(it.GetCurrent()->Index, seen++);
    EXPECT_EQ(seen, 2);

    // Clear keeps the identity and the parameters.
    other.Name = "x";
    other.Aspect = 2;
    TGUID id = other.ID = Guid(9);
    other.Clear();
    EXPECT_EQ(other.GetCount(), 0);
    EXPECT_EQ(other.Name, "");
    EXPECT_EQ(other.ID, id);
    EXPECT_FLOAT_EQ(other.Aspect, 2);
}

TEST(QZDisplayViewList, ViewTreesAndTypes) {
    auto layout = TQZLayout::CreateNew(false, 4.0f / 3.0f);
    Add(*layout, {0, 0, 1, 1});
    TQZDisplayViewList view(5, kViewTypeLocal, "Hall");
    EXPECT_EQ(view.Version, 2);
    EXPECT_FALSE(IsNullGUID(view.ViewID));
    view.AddView(true, layout.get(), 2, false);
    view.AddView(false, layout.get(), 3, true);
    layout->Name = "changed"; // entries keep their own copies

    IQZDataPtr data = view.SaveToQZData();
    EXPECT_EQ(Names(data), (std::vector<std::string>{"ViewID", "ViewType", "DisplayName", "MonitorCount",
                                                     "Version", "Monitors"}));
    EXPECT_EQ(data->GetString("ViewType", ""), "Local");
    EXPECT_EQ(data->GetInteger("MonitorCount", 0), 2); // the entries, not the count given
    EXPECT_EQ(Names(data->GetQZData("Monitors")->GetQZDataByIndex(0)),
              (std::vector<std::string>{"Enabled", "TargetMonitor", "Loadable", "Layout"}));

    TQZDisplayViewList read(data);
    EXPECT_EQ(read.ViewID, view.ViewID);
    EXPECT_EQ(read.ViewType, kViewTypeLocal);
    EXPECT_EQ(read.DisplayName, "Hall");
    ASSERT_EQ(read.GetViewCount(), 2);
    EXPECT_EQ(read.GetView(0)->TargetMonitor, 2);
    EXPECT_EQ(read.GetView(0)->Layout->Name, "");
    EXPECT_EQ(read.GetView(1)->Layout->GetCount(), 1);
    EXPECT_EQ(read.GetLoadableFlags(), (std::vector<bool>{false, true}));
    EXPECT_EQ(read.GetLoadableCount(), 1);
    EXPECT_THROW(read.GetView(2), EListError);

    struct Row {
        const char* type; // nullptr: key absent
        int32_t expected;
    };
    for (const Row& row :
         {Row{"Local", kViewTypeLocal}, Row{"local", kViewTypeGlobal}, Row{"LOCAL", kViewTypeGlobal},
          Row{"Global", kViewTypeGlobal}, Row{"", kViewTypeGlobal}, Row{nullptr, kViewTypeGlobal}}) {
        SCOPED_TRACE(row.type ? row.type : "(absent)");
        IQZDataPtr tree = CreateQZData();
        if (row.type) tree->SetString("ViewType", row.type);
        TQZDisplayViewList v(tree);
        EXPECT_EQ(v.ViewType, row.expected);
        EXPECT_EQ(v.Version, 1);
        EXPECT_EQ(v.MonitorCount, 0);
        EXPECT_EQ(v.GetViewCount(), 0);
    }

    // "MonitorCount" as read is kept, but the written value is always the number of entries.
    data->SetInteger("MonitorCount", 7);
    TQZDisplayViewList stale(data);
    EXPECT_EQ(stale.MonitorCount, 7);
    EXPECT_EQ(stale.SaveToQZData()->GetInteger("MonitorCount", 0), 2);

    // Entry read defaults.
    TQZDisplayView entry(CreateQZData());
    EXPECT_FALSE(entry.Enabled);
    EXPECT_TRUE(entry.Loadable);
    EXPECT_EQ(entry.TargetMonitor, 0);
    ASSERT_NE(entry.Layout, nullptr);
}

TEST(QZLayout, FractionRectToPixelsRoundsHalvesToEven) {
    // 0.125 * 100 = 12.5 -> 12; 0.375 * 100 = 37.5 -> 38; 0.5 * 5 = 2.5 -> 2; 0.3 * 5 = 1.5 -> 2.
    EXPECT_EQ(QZFractionRectToPixels({0.5f, 0.125f, 0.3f, 0.375f}, 100, 5), (TQZPixelRect{12, 2, 38, 2}));
    EXPECT_EQ(RoundToInt(std::numeric_limits<double>::infinity()), 0);
    EXPECT_EQ(RoundToInt(std::nan("")), 0);
}

} // namespace

} // namespace QZLayout_test
