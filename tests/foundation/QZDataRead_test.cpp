// Lenient reads of nested trees: what counts as no tree, and that the record is never changed.
#include "foundation/QZDataRead.h"

#include <gtest/gtest.h>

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

} // namespace

} // namespace QZDataRead_test
