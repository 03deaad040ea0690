// The data tree: lookup, typed reads, defaults, writes, merge/assign, selection, renames, capacity.
#include "foundation/QZData.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace QZData_test {
using ::testing::HasSubstr;

namespace {

// The enumerators run from 0 without gaps, in the order of kColourNames, because the ordinal picks
// the text: clGreen is 1 and is stored as "clGreen". A new colour needs its name at the same place
// in the array.
enum TColour { clRed, clGreen, clBlue };
constexpr std::string_view kColourNames[] = {"clRed", "clGreen", "clBlue"};
constexpr TQZEnumTypeInfo TypeInfo_TColour{"TColour", kColourNames};

// Runs f and hands back the text of the EQZDataException it throws. If nothing is thrown, the
// placeholder comes back and the comparison in the caller fails with a readable text; an exception
// of another type passes through and fails the test by itself.
std::string MessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const EQZDataException& e) {
        return e.what();
    }
    return "<no EQZDataException>";
}

TEST(QZDataLookup, ExactMatchWinsThenCaseBlindThenLengthMustMatch) {
    // Appending never looks names up, so both spellings can stand side by side.
    auto d = std::make_shared<TQZData>();
    // The values 0 and 1 equal the items' indexes, so the rows below can be read as either.
    d->AppendItem("abc", TQZVariant(std::in_place_type<int32_t>, 0));
    d->AppendItem("ABC", TQZVariant(std::in_place_type<int32_t>, 1));
    struct Row {
        const char* name;
        int expected;
    } rows[] = {{"ABC", 1}, {"abc", 0}, {"Abc", 0}, {"ab", -1}, {"abcd", -1}};
    // "ABC" gives 1 although item 0 already matches it case-blind, so an exact match further on
    // wins. "Abc" has no exact match and gets the first case-blind one, item 0. "ab" and "abcd"
    // differ in length and match nothing.
    for (const Row& r : rows)
        EXPECT_EQ(d->IndexOfName(r.name), r.expected) << r.name;

    auto single = CreateQZData();
    single->SetInteger("Port", 5);
    EXPECT_EQ(single->IndexOfName("PORT"), 0);
    EXPECT_EQ(single->IndexOfName("Por"), -1);
    EXPECT_EQ(single->GetInteger("PORT", 7), 5);
    EXPECT_EQ(CreateQZData()->IndexOfName(""), -1);
}

// A read of an existing item with the wrong kind throws instead of converting or falling back to
// the default: "X" holds the text "5", yet GetInteger("X", 7) gives neither 5 nor 7.
TEST(QZDataTypedReads, NeverConvertAndNameTheTypes) {
    auto d = CreateQZData();
    d->SetString("X", "5");
    d->SetInteger("I", 1);
    d->SetGUID("G", CreateNewGUID());
    EXPECT_EQ(MessageOf([&] { d->GetInteger("X", 7); }),
              "TQZData.GetInteger: Invalid data type (String, the expected type is Integer)");
    EXPECT_EQ(MessageOf([&] { d->GetInt64ByIndex(1); }),
              "TQZData.GetInt64ByIndex: Invalid data type (Integer, the expected type is Int64)");
    EXPECT_EQ(MessageOf([&] { d->GetStringByIndex(2); }),
              "TQZData.GetStringByIndex: Invalid data type (Custom(276), the expected type is String)");
    EXPECT_EQ(MessageOf([&] { d->GetQZDataByIndex(1); }),
              "TQZData.GetQZDataByIndex[I(1.)]: Invalid data type (Integer, the expected type is QZData)");
    EXPECT_EQ(MessageOf([&] { d->GetBooleanByIndex(3); }),
              "TQZData.GetBooleanByIndex: List index out of bounds (3)");
    EXPECT_EQ(MessageOf([&] { d->GetDataTypeByName("nope"); }), "TQZData.GetDataTypeByName: No value (nope)");
    // The plural reads want the whole tree to be of one kind. Item 0 is a string here, so both
    // throw, even though item 1 is an integer that GetIntegers could have returned.
    EXPECT_THAT(MessageOf([&] { d->GetQZDatas(); }), HasSubstr("Invalid data type"));
    EXPECT_THROW(d->GetIntegers(), EQZDataException);
}

TEST(QZDataTypedReads, AbsentNamesGiveDefaults) {
    auto d = CreateQZData();
    TGUID g = CreateNewGUID();
    EXPECT_EQ(d->GetInteger("n", 7), 7);
    EXPECT_EQ(d->GetAsInteger("n"), 0);
    EXPECT_EQ(d->GetString("n", "x"), "x");
    EXPECT_EQ(d->GetGUID("n", g), g);
    EXPECT_TRUE(IsNullGUID(d->GetAsGUID("n")));
    EXPECT_EQ(d->GetEnum("n", TypeInfo_TColour, clBlue), clBlue);
    EXPECT_EQ(d->GetEnumOrNone("n", TypeInfo_TColour), -1);
    EXPECT_EQ(d->GetJPEGImage("n"), nullptr);
    EXPECT_TRUE(d->GetAsVarArray("n").Empty());
    EXPECT_EQ(d->GetRawDataSize("n"), 0);
    char buffer[4];
    EXPECT_EQ(d->ReadRawData("n", buffer, 4), 0);
    // Taken before the call, so the "now" that stands in for the absent value can't be earlier
    // than this.
    TUTCTime before = GetUTCNow();
    EXPECT_GE(d->GetUTCTimeOrNow("n"), before);
    EXPECT_EQ(d->GetCount(), 0); // none of these created anything
}

// The indexes used below follow the order of these writes into an empty tree: "i" is 1, "s" is 6
// and "g" is 7. The kinds array at the end has the same order, so a kind inserted in the middle
// shifts all of them.
TEST(QZDataTypedReads, EachKindRoundTripsByNameAndIndex) {
    auto d = CreateQZData();
    TGUID g = CreateNewGUID();
    d->SetBoolean("b", true);
    d->SetInteger("i", -3);
    // Needs more than 32 bits, so a value cut down to an Integer on the way would show.
    d->SetInt64("q", int64_t(1) << 40);
    d->SetDouble("f", 2.5);
    d->SetDateTime("d", 45000.25);
    d->SetUTCTime("t", 13000000000000);
    d->SetString("s", "text");
    d->SetGUID("g", g);
    EXPECT_TRUE(d->GetBoolean("b", false));
    EXPECT_EQ(d->GetIntegerByIndex(1), -3);
    EXPECT_EQ(d->GetInt64("q", 0), int64_t(1) << 40);
    EXPECT_EQ(d->GetDouble("f", 0), 2.5);
    EXPECT_EQ(d->GetDateTime("d", 0), 45000.25);
    EXPECT_EQ(d->GetUTCTime("t", 0), 13000000000000);
    EXPECT_EQ(d->GetStringByIndex(6), "text");
    EXPECT_EQ(d->GetGUIDByIndex(7), g);
    // A date-time is not a double and a UTC time is not an Int64.
    EXPECT_THROW(d->GetDouble("d", 0), EQZDataException);
    EXPECT_THROW(d->GetInt64("t", 0), EQZDataException);
    const TQZDataType kinds[] = {dtBoolean,  dtInteger, dtInt64,  dtDouble,
                                 dtDateTime, dtUTCTime, dtString, dtGUID};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(d->GetDataTypeByIndex(i), kinds[i]) << i;
}

TEST(QZDataEnums, StoredAsIdentifierText) {
    auto d = CreateQZData();
    d->SetEnum("c", TypeInfo_TColour, clGreen);
    EXPECT_EQ(d->GetAsString("c"), "clGreen");
    EXPECT_EQ(d->GetEnumVar("c", TypeInfo_TColour, clRed), clGreen);
    d->SetEnum("c", TypeInfo_TColour, 9); // outside the enumeration
    EXPECT_EQ(d->GetAsString("c"), "");
    // The item exists, so the default isn't used: a text that names no enumerator reads as -1.
    // GetEnumSafe and GetEnumByIndexDef give the default for the same text.
    EXPECT_EQ(d->GetEnum("c", TypeInfo_TColour, clBlue), -1);
    EXPECT_EQ(d->GetEnumSafe("c", TypeInfo_TColour, clBlue), clBlue);
    EXPECT_EQ(d->GetEnumByIndexDef(0, TypeInfo_TColour, clRed), clRed);
}

TEST(QZDataEnums, ByIndexAndAppendVarForms) {
    auto d = CreateQZData();
    EXPECT_EQ(d->AddEnumVar(TypeInfo_TColour, clBlue), 0);
    EXPECT_EQ(d->AddEnumVar(TypeInfo_TColour, static_cast<TColour>(9)), 1); // outside: the empty text
    EXPECT_EQ(d->GetName(0), "");
    EXPECT_EQ(d->GetStringByIndex(0), "clBlue");
    EXPECT_EQ(d->GetStringByIndex(1), "");
    EXPECT_EQ(d->GetEnumByIndexVar(0, TypeInfo_TColour, clRed), clBlue);
    // The empty text names no colour, so the typed read falls back to clRed and doesn't return a
    // value outside the enumeration.
    EXPECT_EQ(d->GetEnumByIndexVar(1, TypeInfo_TColour, clRed), clRed);

    d->SetInteger("n", 4);
    d->SetEnumByIndexVar(2, TypeInfo_TColour, clGreen); // replaces the integer, the name stays
    EXPECT_EQ(d->GetName(2), "n");
    EXPECT_EQ(d->GetAsString("n"), "clGreen");
    EXPECT_EQ(d->GetEnumByIndexVar(2, TypeInfo_TColour, clRed), clGreen);
    // The tree holds items 0 to 2, so index 3 is out of bounds; a write by index replaces an item
    // but doesn't append one.
    EXPECT_THROW(d->SetEnumByIndexVar(3, TypeInfo_TColour, clGreen), EQZDataException);
    // Makes index 3 exist, so that the next throw comes from the item's kind and not from its
    // index.
    d->AddInteger(1);
    EXPECT_THROW(d->GetEnumByIndexVar(3, TypeInfo_TColour, clRed), EQZDataException); // not a string item
}

TEST(QZDataCreateOnRead, GetQZDataAndGetRawDataAppendAbsentItems) {
    auto d = CreateQZData();
    // Reading an absent tree appends an empty one under that name and returns the stored tree
    // itself, so the write through sub below is seen by the later lookup as "SUB".
    auto sub = d->GetQZData("Sub");
    ASSERT_TRUE(sub);
    EXPECT_EQ(d->GetCount(), 1);
    sub->SetInteger("x", 1);
    EXPECT_EQ(d->GetQZData("SUB")->GetInteger("x", 0), 1); // shared, found again case-blind
    // GetAsRawData creates the item too, unlike the other GetAs reads, which leave the tree as it
    // was.
    auto mem = d->GetAsRawData("Blob");
    EXPECT_EQ(d->GetCount(), 2);
    EXPECT_EQ(mem->GetSize(), 0);
    EXPECT_EQ(d->GetDataTypeByName("Blob"), dtRawData);
}

TEST(QZDataWrites, SetReplacesKeepingStoredNameAndNilRemoves) {
    auto d = CreateQZData();
    d->SetInteger("Port", 1);
    // Finds "Port" case-blind and replaces both value and kind, while the stored spelling of the
    // name stays.
    d->SetString("PORT", "x");
    EXPECT_EQ(d->GetCount(), 1);
    EXPECT_EQ(d->GetName(0), "Port");
    EXPECT_EQ(d->GetAsString("port"), "x");

    d->SetQZData("Sub", CreateQZData());
    d->SetQZData("Absent", nullptr);
    // "Port" and "Sub" make two: setting nil under the absent name appended nothing.
    EXPECT_EQ(d->GetCount(), 2);
    d->SetQZData("Sub", nullptr);
    EXPECT_EQ(d->GetNames(), std::vector<std::string>{"Port"});
    // Nil removes the item whatever its kind; "Port" holds a string at this point.
    d->SetRawData("Port", nullptr);
    EXPECT_EQ(d->GetCount(), 0);

    // The tree is empty again, so this block gets index 0. By index, nil doesn't remove the item
    // as it does by name.
    d->AddRawData(nullptr);
    d->SetRawDataByIndex(0, nullptr);
    EXPECT_EQ(d->GetRawDataByIndex(0)->GetSize(), 0); // a nil block becomes a new empty one
}

TEST(QZDataAppends, PluralFormsAppendInOrderAndReturnTheFirstIndex) {
    auto d = CreateQZData();
    d->AddString("first");
    const int32_t ints[] = {4, 5, 6};
    // "first" has index 0, so the three integers take 1 to 3 and the call returns 1.
    EXPECT_EQ(d->AddIntegers(ints), 1);
    EXPECT_EQ(d->GetIntegerByIndex(3), 6);
    // A tree of its own, because GetIntegers would throw on the string item in d.
    auto ints2 = CreateQZData();
    ints2->AddIntegers(ints);
    EXPECT_EQ(ints2->GetIntegers(), (std::vector<int32_t>{4, 5, 6}));
    EXPECT_EQ(ints2->IndexOfInteger(5), 1);
    EXPECT_EQ(ints2->IndexOfInt64(5), -1); // kinds must match too

    IQZDataPtr added;
    // With nil a new tree is created and appended, and the second argument receives it. It follows
    // the string and three integers, hence index 4.
    d->AddQZData(nullptr, &added);
    ASSERT_TRUE(added);
    EXPECT_EQ(d->GetQZDataByIndex(4), added);
    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    TReadOnlyBufferStream stream(bytes, 5);
    // Position 2 of five bytes leaves 3, 4 and 5: a block of size 3 that starts with 3.
    stream.SetPosition(2);
    int32_t at = d->AddRawDataFromStream(stream); // from the position to the end
    EXPECT_EQ(d->GetRawDataSizeByIndex(at), 3);
    EXPECT_EQ(d->GetRawDataByIndex(at)->GetPtr()[0], 3);
}

TEST(QZDataRename, RenameRefusesTakenNamesAndRenameByNameReplaces) {
    auto d = CreateQZData();
    d->SetInteger("a", 1);
    d->SetInteger("b", 2);
    EXPECT_EQ(MessageOf([&] { d->Rename(0, "b"); }), "TQZData.Rename: An entry named b already exists");
    // The case-blind lookup for "A" finds only the item being renamed, which doesn't count as
    // taken, so a name can change its case.
    d->Rename(0, "A"); // itself, other case
    d->Rename(0, "a");
    EXPECT_FALSE(d->RenameByName("a", "a"));
    EXPECT_FALSE(d->RenameByName("zz", "c"));
    // The old "b" with value 2 gives way, and the item with value 1 takes over its name, which
    // leaves a single item. Rename refused the same clash above.
    EXPECT_TRUE(d->RenameByName("a", "b"));
    ASSERT_EQ(d->GetCount(), 1);
    EXPECT_EQ(d->GetName(0), "b");
    EXPECT_EQ(d->GetIntegerByIndex(0), 1);
}

TEST(QZDataCopy, AssignDeepCopiesTreesAndSharesBlocks) {
    auto src = CreateQZData();
    src->GetQZData("Sub")->SetInteger("x", 1);
    // The read creates the block and returns the stored one, so the size set through mem applies
    // to the item in src.
    auto mem = src->GetRawData("Blob");
    mem->SetSize(2);
    src->SetGUID("G", CreateNewGUID());

    auto dst = CreateQZData();
    dst->SetInteger("old", 1);
    dst->Assign(src);
    ASSERT_EQ(dst->GetNames(), (std::vector<std::string>{"Sub", "Blob", "G"}));
    dst->GetQZData("Sub")->SetInteger("x", 2);
    EXPECT_EQ(src->GetQZData("Sub")->GetInteger("x", 0), 1); // nested trees are copies
    EXPECT_EQ(dst->GetRawData("Blob"), mem);                 // blocks are shared

    dst->Assign(dst); // assigning a tree to itself keeps it
    EXPECT_EQ(dst->GetCount(), 3);
    // Assigning nil empties the tree, whereas merging nil leaves it unchanged.
    dst->Assign(nullptr);
    EXPECT_EQ(dst->GetCount(), 0);
}

TEST(QZDataCopy, MergeReplacesByNameAppendsUnnamedAndCopiesTrees) {
    auto dst = CreateQZData();
    dst->SetInteger("a", 1);
    dst->AddString("u1");
    dst->GetQZData("Sub")->SetInteger("keep", 1);

    auto src = CreateQZData();
    src->SetInteger("A", 10);
    src->AddString("u2");
    auto srcSub = src->GetQZData("Sub");
    srcSub->SetInteger("new", 2);
    src->SetString("b", "x");

    // "A" finds "a" and changes its value in place, keeping the old spelling. "u2" has no name to
    // match, so it is appended at index 3 even though the unnamed "u1" is there. "Sub" is replaced
    // where it stands, and the new "b" comes last.
    dst->Merge(src);
    EXPECT_EQ(dst->GetNames(), (std::vector<std::string>{"a", "", "Sub", "", "b"}));
    EXPECT_EQ(dst->GetInteger("a", 0), 10);
    EXPECT_EQ(dst->GetStringByIndex(3), "u2");
    // The nested tree replaces the old one as a copy.
    auto merged = dst->GetQZData("Sub");
    EXPECT_FALSE(merged->Exists("keep"));
    EXPECT_NE(merged, srcSub);
    EXPECT_EQ(merged->GetInteger("new", 0), 2);
    dst->Merge(nullptr);
    EXPECT_EQ(dst->GetCount(), 5);
}

TEST(QZDataSelect, SelectUsesTheRequestedNameAndCollapsesRepeats) {
    auto d = CreateQZData();
    d->SetInteger("Port", 80);
    d->SetString("Host", "h");
    auto one = d->SelectItem("port");
    ASSERT_EQ(one->GetCount(), 1);
    EXPECT_EQ(one->GetName(0), "port");
    EXPECT_EQ(d->SelectItem("none")->GetCount(), 0);
    const std::string names[] = {"host", "Port", "missing", "HOST"};
    auto some = d->SelectItems(names);
    // "host" finds "Host" but is stored as requested, "missing" is left out without an error, and
    // "HOST" matches the "host" already selected, so it adds no third item.
    EXPECT_EQ(some->GetNames(), (std::vector<std::string>{"host", "Port"}));
    EXPECT_EQ(some->GetAsString("host"), "h");
}

TEST(QZDataRemove, RemoveDeleteAndSameGUIDs) {
    auto d = CreateQZData();
    TGUID a = CreateNewGUID(), b = CreateNewGUID();
    d->AddGUID(a);
    d->AddGUID(b);
    d->SetInteger("x", 1);
    // Remove returns the index the item had, here 2 after the two GUIDs, or -1 if the name is
    // absent. The tree then holds GUIDs only, as the comparisons below expect.
    EXPECT_EQ(d->Remove("X"), 2);
    EXPECT_EQ(d->Remove("X"), -1);
    const TGUID same[] = {b, a}, dup[] = {a, a}, shorter[] = {a};
    // The order doesn't matter, but the number does: one GUID against two items fails. The
    // repeated a passes because the count is 2 and each listed value is found in the tree.
    EXPECT_TRUE(d->SameGUIDs(same));
    EXPECT_TRUE(d->SameGUIDs(dup)); // repetitions are not examined further
    EXPECT_FALSE(d->SameGUIDs(shorter));
    // The later items move down, so b gets index 0 and index 1 is out of bounds.
    d->Delete(0);
    EXPECT_EQ(d->GetGUIDByIndex(0), b);
    EXPECT_THROW(d->Delete(1), EQZDataException);
}

TEST(QZDataCapacity, GrowsInStepsAndStopsAt32768) {
    TQZData d;
    std::vector<int32_t> steps;
    for (int i = 0; i < 30800; ++i) {
        int32_t before = d.GetCapacity();
        d.AddInteger(i);
        // Only the first eight steps are recorded; they show each growth rule: by 4 up to 12, then
        // by 16 up to 76, then by a quarter, 76 + 19 = 95.
        if (d.GetCapacity() != before && steps.size() < 8) steps.push_back(d.GetCapacity());
    }
    EXPECT_EQ(steps, (std::vector<int32_t>{4, 8, 12, 28, 44, 60, 76, 95}));
    EXPECT_EQ(d.GetCapacity(), 30800);
    // The last step stops at the bound instead of going past it (30800 + 7700).
    d.AddInteger(0);
    EXPECT_EQ(d.GetCapacity(), 32768);
    for (int i = d.GetCount(); i < 32768; ++i)
        d.AddInteger(i);
    // The full list asks for another quarter, 32768 + 8192 = 40960, and the message names that
    // capacity, not the count that was wanted.
    EXPECT_EQ(MessageOf([&] { d.AddInteger(0); }),
              "TQZData.SetCapacity: List capacity out of bounds (40960)");
    EXPECT_EQ(d.GetCount(), 32768); // the tree keeps its items
    const int32_t one[] = {1};
    // A plural append sets the new count in one step, so its error names the count, 32768 + 1.
    EXPECT_EQ(MessageOf([&] { d.AddIntegers(one); }), "TQZData.SetCount: List count out of bounds (32769)");
    d.Clear();
    EXPECT_EQ(d.GetCapacity(), 0);
}

TEST(QZDataCapacity, EveryListTheTreeCanHoldLoadsBack) {
    // The plural appends make such a list in one step; loading appends item by item.
    for (int count : {30801, 32768}) {
        // 30801 is the first count for which growing item by item must stop at the bound, since a
        // full list of 30800 would otherwise grow to 38500. 32768 is the largest list there is.
        auto d = CreateQZData();
        d->AddIntegers(std::vector<int32_t>(size_t(count), 7));
        auto loaded = CreateQZDataFromBytes(d->SaveToBytes());
        EXPECT_EQ(loaded->GetCount(), count);
    }
}

TEST(QZDataTypeTexts, CodesNameTheirKinds) {
    // The rows stand at the edges of the ranges: 271 and 2048 lie just outside the codes that
    // print as Custom, 272 and 2047 just inside. The GUID code 276 in the type error above falls
    // in that range.
    struct Row {
        int code;
        const char* text;
    } rows[] = {{0, "Empty"},
                {3, "Integer"},
                {13, "Unknown"},
                {14, "Unrecognized(14)"},
                {20, "Int64"},
                {72, "StrArg"},
                {256, "String"},
                {271, "Unrecognized(271)"},
                {272, "Custom(272)"},
                {2047, "Custom(2047)"},
                {2048, "Unrecognized(2048)"},
                {16384, "ByRef"}};
    for (const Row& r : rows)
        EXPECT_EQ(GetVariantDataTypeText(r.code), r.text) << r.code;
}

} // namespace

} // namespace QZData_test
