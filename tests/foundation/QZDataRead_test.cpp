// Lenient reads of nested trees: what counts as no tree, and that the record is never changed; the skim of
// a saved tree's bytes.
#include "foundation/QZDataRead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/QZDataException.h"

namespace QZDataRead_test {
namespace {

TEST(QZDataRead, NeverAddsAndGivesNilOrAnEmptyTreeForWhatIsNoTree) {
    auto d = CreateQZData();
    auto sub = CreateQZData();
    sub->SetInteger("x", 7);
    d->SetQZData("Sub", sub);
    d->SetString("Text", "not a tree");
    d->AddQZData(CreateQZData());
    d->SetQZDataByIndex(2, nullptr);
    d->Rename(2, "Nil");
    const struct {
        const char* name;
        bool found;
    } rows[] = {{"Sub", true}, {"sub", true}, {"Text", false}, {"Absent", false}, {"Nil", false}};
    for (const auto& row : rows) {
        EXPECT_EQ(FindQZData(d, row.name) != nullptr, row.found) << row.name;
        EXPECT_EQ(FindQZData(*d, row.name) != nullptr, row.found) << row.name;
        const IQZDataPtr orEmpty = FindQZDataOrEmpty(d, row.name);
        ASSERT_TRUE(orEmpty) << row.name;
        EXPECT_EQ(orEmpty->GetCount(), row.found ? 1 : 0) << row.name;
    }
    EXPECT_EQ(FindQZData(d, "Sub"), sub); // the record's own tree, not a copy
    EXPECT_EQ(d->GetCount(), 3);          // nothing was added
    EXPECT_EQ(FindQZData(IQZDataPtr(), "Sub"), nullptr);
    ASSERT_TRUE(FindQZDataOrEmpty(nullptr, "Sub"));
    EXPECT_NE(FindQZDataOrEmpty(d, "Absent"), FindQZDataOrEmpty(d, "Absent")); // never one shared tree
}

// A tree as a playback datagram carries it: values, a list of records and a raw block.
TBytes DatagramLikeBytes() {
    auto d = CreateQZData();
    d->SetString("Command", "PlaybackData");
    IQZDataPtr items = d->SetNewQZData("Items");
    for (int i = 0; i < 3; ++i) {
        IQZDataPtr record = CreateQZData();
        record->SetInteger("Sequence", i);
        record->SetString("Source", "Camera 12");
        items->AddQZData(record);
    }
    d->SetBoolean("Last", true);
    const std::vector<uint8_t> padding(300, 0x33);
    d->SetRawDataFromBuffer("Padding", padding.data(), int32_t(padding.size()));
    d->SetUTCTime("Time", 45000);
    d->SetInt64("Big", int64_t(1) << 40);
    d->SetDouble("Speed", 1.5);
    return d->SaveToBytes();
}

TEST(QZDataSkim, ScalarsLeaveOutListsAndRawBlocksAndNestedListsAreFoundByNameOrPosition) {
    const TBytes bytes = DatagramLikeBytes();
    const TQZDataSkim skim(bytes);
    const IQZDataPtr values = skim.Scalars();
    EXPECT_EQ(values->GetNames(), (std::vector<std::string>{"Command", "Last", "Time", "Big", "Speed"}));
    EXPECT_EQ(values->GetString("Command", ""), "PlaybackData");
    EXPECT_TRUE(values->GetBoolean("Last", false));
    EXPECT_EQ(values->GetUTCTime("Time", 0), 45000);
    EXPECT_EQ(values->GetInt64("Big", 0), int64_t(1) << 40);
    EXPECT_EQ(values->GetDouble("Speed", 0), 1.5);

    TQZDataSkim items;
    ASSERT_TRUE(skim.Nested("Items", items));
    TQZDataSkim second;
    ASSERT_TRUE(items.NestedAt(1, second));
    EXPECT_EQ(second.Scalars()->GetInteger("Sequence", -1), 1);
    std::string text;
    EXPECT_TRUE(skim.StringAt(0, text));
    EXPECT_EQ(text, "PlaybackData");
    // Absent, or not of the kind asked for.
    TQZDataSkim none;
    EXPECT_FALSE(skim.Nested("Last", none));
    EXPECT_FALSE(skim.Nested("Padding", none));
    EXPECT_FALSE(skim.Nested("Absent", none));
    EXPECT_FALSE(skim.NestedAt(0, none));
    EXPECT_FALSE(skim.NestedAt(99, none));
    EXPECT_FALSE(skim.StringAt(1, text));
    // No bytes at all: an empty list.
    EXPECT_EQ(TQZDataSkim().Scalars()->GetCount(), 0);
}

TEST(QZDataSkim, WhatIsLeftOutIsNeverReadButTheListsOwnItemsMustHold) {
    TBytes bytes = DatagramLikeBytes();
    // A record inside "Items" that cannot be read: the tree fails, the skim of the top level does not.
    const std::string source = "Source";
    const auto at = std::search(bytes.begin(), bytes.end(), source.begin(), source.end());
    ASSERT_NE(at, bytes.end());
    *(at - 2) = 0x7F; // the record's item type before its name length
    *(at - 1) = 200;  // a name longer than the record
    EXPECT_THROW(CreateQZData()->LoadFromBytes(bytes), EQZDataException);
    EXPECT_TRUE(TQZDataSkim(bytes).Scalars()->GetBoolean("Last", false));
    // Cut anywhere before its terminating zero, the top level itself does not hold.
    const TBytes whole = DatagramLikeBytes();
    for (size_t cut = 1; cut < whole.size(); ++cut) {
        const TQZDataSkim skim(std::span<const uint8_t>(whole.data(), cut));
        EXPECT_THROW(skim.Scalars(), EQZDataException) << "cut at " << cut;
    }
    // A length past the end.
    TBytes huge = {'I', 1, 'n', 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 0};
    EXPECT_THROW(TQZDataSkim(huge).Scalars(), EQZDataException);
}

} // namespace

} // namespace QZDataRead_test
