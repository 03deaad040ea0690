/*
 * Exercises the lockable value holders, the groups that pack them into data trees, and the version
 * text. A typical test attaches a ChangeCounter to a holder, writes or loads, then compares both
 * the value and the number of reports, so where the counter is attached decides what is counted.
 * WriteLockIsFree tests from a second thread whether a lock was given back, and TFailingInteger
 * supplies a store that raises. The trees passed between holders are shared pointers, and several
 * tests rely on seeing a change through another pointer.
 */
#include "foundation/QZClasses.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace QZClasses_test {
namespace {

using namespace std::chrono_literals;

// True when another thread can take the object's write lock now. The probe's future is parked in
// `pending`, so that a probe still blocked does not block its caller: it finishes once the lock is free.
bool WriteLockIsFree(IQZSynchronizedObject& object, std::vector<std::future<void>>& pending) {
    TQZLockMethod beginRead, endRead, beginWrite, endWrite;
    object.GetLockMethods(beginRead, endRead, beginWrite, endWrite);
    // The lambda copies the four lock methods, because these locals are gone if the function times
    // out and returns while the task still waits. A thread of its own is needed: a lock that its
    // owner may take again would look free from the calling thread.
    pending.push_back(std::async(std::launch::async, [=] {
        beginWrite();
        endWrite();
    }));
    // A free lock answers at once; the ten seconds pass in full only when the lock stays held.
    return pending.back().wait_for(10s) == std::future_status::ready;
}

// Counts the change reports of an object.
struct ChangeCounter {
    int count = 0;
    void Attach(IQZSynchronizedObject& object) {
        // The handler keeps this counter's address, so the counter must not move or die while the
        // object can still report.
        object.SetOnChange([this](IQZSynchronizedObject&) { ++count; });
    }
};

// A holder whose store fails.
class TFailingInteger : public TQZTSInteger {
  public:
    using TQZTSInteger::TQZTSInteger;
    // SetValue comes through here to store a differing value, so the exception strikes in the
    // middle of a write.
    void DoSetValue(const void*) override { throw Exception("store failed"); }
};

const TGUID kGuidA{0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
const TGUID kGuidB{0xAAAAAAAA, 0xBBBB, 0xCCCC, {8, 7, 6, 5, 4, 3, 2, 1}};
const TGUID kGuidC{0x01020304, 0x0506, 0x0708, {9, 9, 9, 9, 9, 9, 9, 9}};

enum TColour { clRed, clGreen, clBlue };
// The names stand in the order of the enumerators, so ordinal 2 is written as "clBlue". Change
// both lists together.
constexpr std::string_view kColourNames[] = {"clRed", "clGreen", "clBlue"};
constexpr TQZEnumTypeInfo TypeInfo_TColour{"TColour", kColourNames};

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Lockable objects

TEST(TQZSynchronizedObject, EveryLockKindReportsRealChangesAfterReleasingTheLock) {
    // The kinds 0 to 4 are the accepted ones; the next test shows that 5 is refused.
    for (uint8_t kind = 0; kind <= 4; ++kind) {
        SCOPED_TRACE(int(kind));
        std::vector<std::future<void>> pending;
        auto holder = std::make_shared<TQZTSInteger>(7, kind, "Value");

        int calls = 0;
        bool lockFree = false;
        int seen = 0;
        IQZSynchronizedObject* sender = nullptr;
        holder->SetOnChange([&](IQZSynchronizedObject& s) {
            ++calls;
            sender = &s;
            lockFree = WriteLockIsFree(s, pending);
            // The value is read only after the probe succeeded. With the lock still held, the read
            // could block and hang the test instead of failing it.
            if (lockFree) seen = holder->GetValue();
        });

        holder->SetValue(7);
        EXPECT_EQ(calls, 0) << "an equal write is not reported";
        holder->SetValue(8);
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(lockFree) << "the handler ran while the lock was held";
        EXPECT_EQ(seen, 8);
        // The holder is converted to the interface first, so that two pointers of the same type
        // are compared.
        EXPECT_EQ(sender, static_cast<IQZSynchronizedObject*>(holder.get()));

        // A store that raises leaves the lock released and reports nothing.
        TFailingInteger failing(1, kind, "Failing");
        int failingCalls = 0;
        failing.SetOnChange([&](IQZSynchronizedObject&) { ++failingCalls; });
        // The new value must differ from the stored 1, since an equal write might end before the
        // store is reached.
        EXPECT_THROW(failing.SetValue(2), Exception);
        EXPECT_EQ(failingCalls, 0);
        EXPECT_TRUE(WriteLockIsFree(failing, pending));
        EXPECT_EQ(failing.GetValue(), 1);
    }
}

TEST(TQZSynchronizedObject, InvalidSynchronTypeFailsConstruction) {
    // 5 is the first value past the accepted kinds and 255 the largest that fits the parameter.
    for (int kind : {5, 255}) {
        try {
            TQZTSBoolean holder(false, uint8_t(kind), "B");
            ADD_FAILURE() << "SynchronType " << kind << " was accepted";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.ClassName(), "Exception");
            EXPECT_EQ(e.Message(), "Invalid SynchronType");
        }
    }
}

TEST(TQZSynchronizedObject, HandlerCanBeReadBackAndCleared) {
    TQZTSString holder("a", 3, "S");
    TQZChangeEvent handler;
    holder.GetOnChange(handler);
    EXPECT_FALSE(handler);

    ChangeCounter counter;
    counter.Attach(holder);
    holder.GetOnChange(handler);
    ASSERT_TRUE(handler);
    holder.SetOnChange(nullptr);
    // "b" is a real change from "a", so a count of 0 proves that the handler is gone.
    holder.SetValue("b");
    EXPECT_EQ(counter.count, 0);
}

TEST(TQZObjectModel, DebugInfoNamesTheClass) {
    // The class is local to the test's function, yet the expected name is the bare one without
    // that scope.
    class TPlain : public TQZObject {};
    IQZDataPtr info;
    TPlain().GetDebugInfo(info);
    EXPECT_EQ(info->GetAsString("ClassName"), "TPlain");

    // Through any interface the object is held by; a data object adds its own tree.
    IQZSynchronizedObjectPtr holder = std::make_shared<TQZTSInteger>(5, 0, "Count");
    std::string name;
    holder->GetClassName(name);
    EXPECT_EQ(name, "TQZTSInteger");
    holder->GetDebugInfo(info);
    EXPECT_EQ(info->GetAsString("ClassName"), "TQZTSInteger");
    // The holder's own tree is nested under "SaveToQZData", where the value stands under the
    // holder's item name.
    EXPECT_EQ(info->GetAsQZData("SaveToQZData")->GetAsInteger("Count"), 5);
}

// A record that creates its members, the way camera and device records are built.
class TTestRecord : public TQZPackedCustomQZDataObject {
  public:
    explicit TTestRecord(uint8_t synchronType) : TQZPackedCustomQZDataObject(synchronType) {}
    // Host and Port are null until this has run. A virtual call made in the base constructor would
    // not reach this override, so the members are created after construction, here by
    // CreateFromQZData.
    void CreateMembers() override {
        Host = std::make_shared<TQZTSString>("localhost", 0, "Host");
        Port = std::make_shared<TQZTSInteger>(80, 0, "Port");
        AddMembers(Host, Port);
    }
    std::shared_ptr<TQZTSString> Host;
    std::shared_ptr<TQZTSInteger> Port;
};

TEST(TQZObjectModel, CreateFromQZDataCreatesMembersAndClearsAbsentValues) {
    IQZDataPtr tree = CreateQZData();
    tree->SetString("Host", "cam1");
    auto record = CreateFromQZData<TTestRecord>(*tree, 3);
    EXPECT_EQ(record->Host->GetValue(), "cam1");
    // The tree has no "Port", so the 80 set in CreateMembers is cleared to 0 and does not survive
    // as a default.
    EXPECT_EQ(record->Port->GetValue(), 0);

    ChangeCounter counter;
    counter.Attach(*record);
    // The counter hangs on the record, not on Port, so this also shows that the members report
    // through their group.
    record->Port->SetValue(554);
    EXPECT_EQ(counter.count, 1);
}

// ---------------------------------------------------------------------------------------------------------
// Value holders

TEST(TQZTS, EveryHolderWritesItsItemAndLoadsItBack) {
    const std::vector<TGUID> guids{kGuidA, kGuidB};
    IQZDataPtr nested = CreateQZData();
    nested->SetInteger("X", 1);
    auto colour = std::make_shared<TQZTSEnum>(TypeInfo_TColour, 0, "E");
    colour->SetValue(clBlue);
    // Each row pairs a filled holder with a second one of the same type and item name, which the
    // loop loads from what the first has written.
    struct Row {
        std::shared_ptr<TQZSynchronizedQZDataObject> written, loaded;
        TQZDataType type;
        std::string text; // GetAsString of the written holder; "*" to leave it out
    };
    // All rows write into one tree, so their names must differ. The data-tree row must stay at
    // index 8, which the end of the test uses. The version row packs 3 into the high half and 1200
    // into the low half, giving "v3.12".
    const Row rows[] = {
        {std::make_shared<TQZTSGUID>(kGuidA, 0, "G"), std::make_shared<TQZTSGUID>(0, "G"), dtGUID,
         "{11111111-2222-3333-0102-030405060708}"},
        {std::make_shared<TQZTSString>("text", 0, "S"), std::make_shared<TQZTSString>(0, "S"), dtString,
         "text"},
        {std::make_shared<TQZTSInteger>(-42, 0, "I"), std::make_shared<TQZTSInteger>(0, "I"), dtInteger,
         "-42"},
        {std::make_shared<TQZTSInt64>(int64_t(1) << 40, 0, "L"), std::make_shared<TQZTSInt64>(0, "L"),
         dtInt64, "1099511627776"},
        {std::make_shared<TQZTSUTCTime>(13'000'000'000'000, 0, "T"), std::make_shared<TQZTSUTCTime>(0, "T"),
         dtUTCTime, "*"},
        {std::make_shared<TQZTSBoolean>(true, 0, "B"), std::make_shared<TQZTSBoolean>(0, "B"), dtBoolean,
         "True"},
        {std::make_shared<TQZTSVersion>((3 << 16) | 1200, 0, "V"), std::make_shared<TQZTSVersion>(0, "V"),
         dtInteger, "v3.12"},
        {colour, std::make_shared<TQZTSEnum>(TypeInfo_TColour, 0, "E"), dtString, "clBlue"},
        {std::make_shared<TQZTSQZData>(nested, 0, "D"), std::make_shared<TQZTSQZData>(0, "D"), dtQZData, ""},
        {std::make_shared<TQZTSGUIDArray>(guids, 0, "A"), std::make_shared<TQZTSGUIDArray>(0, "A"), dtQZData,
         ""},
    };

    IQZDataPtr tree = CreateQZData();
    for (const Row& row : rows)
        row.written->WriteToQZData(*tree);
    // One item per row proves that no holder overwrote another's item or wrote none.
    ASSERT_EQ(tree->GetCount(), int(std::size(rows)));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.written->Name());
        // The stored type can differ from the holder's: an enumeration is stored as a string, a
        // version as an integer and a GUID array as a nested tree.
        EXPECT_EQ(tree->GetDataTypeByName(row.written->Name()), row.type);
        if (row.text != "*") {
            EXPECT_EQ(row.written->GetAsString(), row.text);
        }
        EXPECT_TRUE(row.loaded->LoadFromQZData(*tree));
        EXPECT_FALSE(row.loaded->IsEmpty());
        EXPECT_EQ(row.loaded->GetAsString(), row.written->GetAsString());
        // A data-tree holder never counts as equal.
        if (row.written->Name() != "D") {
            EXPECT_TRUE(row.loaded->SameAsQZData(*tree));
        }
        row.loaded->Clear();
        EXPECT_TRUE(row.loaded->IsEmpty());
    }
    EXPECT_EQ(tree->GetString("E", ""), "clBlue");
    EXPECT_EQ(std::dynamic_pointer_cast<TQZTSQZData>(rows[8].loaded)->GetCount(), 0)
        << "cleared to a new tree";
}

TEST(TQZTS, AbsentItemsCompareWithTheTypesDefault) {
    IQZDataPtr empty = CreateQZData();
    EXPECT_TRUE(TQZTSString("", 0, "S").SameAsQZData(*empty));
    EXPECT_FALSE(TQZTSString("x", 0, "S").SameAsQZData(*empty));
    EXPECT_TRUE(TQZTSInteger(0, 0, "I").SameAsQZData(*empty));
    EXPECT_TRUE(TQZTSGUID(0, "G").SameAsQZData(*empty));
    TQZTSEnum colour(TypeInfo_TColour, 0, "E");
    EXPECT_FALSE(colour.SameAsQZData(*empty)) << "a new enumeration holder holds 0, not -1";
    // Clearing sets the enumeration to -1, which is what an absent item compares as.
    colour.Clear();
    EXPECT_TRUE(colour.SameAsQZData(*empty));

    // Absent: False, the value stays; LoadFromQZDataOrDefault clears it.
    TQZTSString text("keep", 0, "S");
    EXPECT_FALSE(text.LoadFromQZData(*empty));
    EXPECT_EQ(text.GetValue(), "keep");
    text.LoadFromQZDataOrDefault(*empty);
    EXPECT_EQ(text.GetValue(), "");
    // Through the holder's interface, with a default of the caller's.
    IQZTSIntegerPtr number = std::make_shared<TQZTSInteger>(1, 0, "I");
    // Unlike LoadFromQZData, which would keep the 1, this call replaces the value with the given 9
    // when the item is absent.
    number->LoadFromQZDataDef(*empty, 9);
    EXPECT_EQ(number->GetValue(), 9);
}

TEST(TQZTS, ItemNameIsFoundInAnotherCase) {
    IQZDataPtr tree = CreateQZData();
    tree->SetBoolean("enabled", true);
    TQZTSBoolean enabled(0, "Enabled");
    EXPECT_TRUE(enabled.LoadFromQZData(*tree));
    EXPECT_TRUE(enabled.GetValue());
}

TEST(TQZTS, EnumerationIdentifiers) {
    IQZDataPtr tree = CreateQZData();
    tree->SetString("E", "clPurple");
    TQZTSEnum colour(TypeInfo_TColour, 0, "E");
    colour.LoadFromQZData(*tree);
    // An unknown identifier loads as -1 without an exception, and -1 counts as empty.
    EXPECT_EQ(colour.GetValue(), -1);
    EXPECT_TRUE(colour.IsEmpty());
    EXPECT_EQ(colour.GetAsString(), "");

    colour.WriteToQZData(*tree);
    // The default "?" would come back if the item were missing, so "" shows that the item was
    // written with an empty text, replacing "clPurple".
    EXPECT_EQ(tree->GetString("E", "?"), "");

    // Identifiers are matched without regard to case.
    tree->SetString("E", "clgreen");
    colour.LoadFromQZData(*tree);
    EXPECT_EQ(colour.GetValue(), clGreen);
    colour.SetValueVar(clBlue);
    EXPECT_EQ(colour.GetAsString(), "clBlue");
}

TEST(TQZTS, ClearReportsOnlyWhenTheValueWasNotEmpty) {
    TQZTSString text("a", 0, "S");
    ChangeCounter counter;
    counter.Attach(text);
    text.Clear();
    // The first Clear turned "a" into "", so this one finds nothing to change and reports nothing.
    text.Clear();
    EXPECT_EQ(counter.count, 1);
}

TEST(TQZTS, QZDataHolderReportsEveryWriteAndSharesTheTree) {
    IQZDataPtr tree = CreateQZData();
    TQZTSQZData holder(tree, 0, "D");
    ChangeCounter counter;
    counter.Attach(holder);
    // Even the tree already held is reported again, because this holder does not treat any tree as
    // equal to its own.
    holder.SetValue(tree);
    holder.SetValue(tree);
    EXPECT_EQ(counter.count, 2);
    EXPECT_FALSE(holder.SameValue(tree));

    // Loading takes the nested tree itself.
    IQZDataPtr outer = CreateQZData();
    IQZDataPtr inner = outer->SetNewQZData("D");
    holder.LoadFromQZData(*outer);
    // The item is added through the caller's pointer after the load, and the holder sees it
    // because both point to one tree.
    inner->SetInteger("Late", 1);
    EXPECT_TRUE(holder.Exists("Late"));
    // ClearData empties the shared tree in place, so the caller's pointer sees it too. The third
    // report counted below came from the load.
    holder.ClearData();
    EXPECT_EQ(inner->GetCount(), 0);
    EXPECT_EQ(counter.count, 3) << "ClearData reports nothing";

    // A nil value removes the item.
    holder.SetValue(nullptr);
    EXPECT_TRUE(holder.IsEmpty());
    // The item "D" exists in the outer tree at this point, so writing the empty holder has to
    // delete it, not merely skip it.
    holder.WriteToQZData(*outer);
    EXPECT_FALSE(outer->Exists("D"));
}

TEST(TQZTS, GUIDArrayComparesAsASetOfEqualLength) {
    TQZTSGUIDArray holder({kGuidA, kGuidB}, 0, "A");
    ChangeCounter counter;
    counter.Attach(holder);
    // The same GUIDs in another order count as equal, so nothing is reported.
    holder.SetValue({kGuidB, kGuidA});
    EXPECT_EQ(counter.count, 0);
    // The same two GUIDs, but with one repeated: the lengths 3 and 2 already make the arrays
    // unequal.
    EXPECT_FALSE(holder.SameValue({kGuidA, kGuidB, kGuidA}));
    EXPECT_FALSE(holder.SameValue({kGuidA, kGuidC}));
    holder.SetValue({kGuidA, kGuidC});
    EXPECT_EQ(counter.count, 1);

    // In place, unreported.
    holder.AddDistinct(kGuidA);
    holder.AddDistinctArray({kGuidB, kGuidC});
    EXPECT_EQ(holder.GetCount(), 3);
    // Add does not look for duplicates, so A is now held twice, and the Remove below takes out
    // both. C and B remain until RemoveArray drops B.
    holder.Add(kGuidA);
    holder.Remove(kGuidA);
    EXPECT_FALSE(holder.Contains(kGuidA));
    holder.RemoveArray({kGuidB});
    EXPECT_EQ(holder.GetValue(), std::vector<TGUID>{kGuidC});
    EXPECT_EQ(counter.count, 1);

    // Written as a nested tree of unnamed GUID items, replacing what was there.
    IQZDataPtr tree = CreateQZData();
    tree->SetString("A", "old");
    holder.SetValue({kGuidA, kGuidB});
    holder.WriteToQZData(*tree);
    IQZDataPtr nested = tree->GetQZData("A");
    ASSERT_EQ(nested->GetCount(), 2);
    EXPECT_EQ(nested->GetName(0), "");
    // B comes second in the nested tree, as in the array: the order is written although comparing
    // ignores it.
    EXPECT_EQ(nested->GetGUIDByIndex(1), kGuidB);
}

TEST(TQZTS, IntegerRangesAndAtomicOperations) {
    struct Row {
        int32_t value, min, max, expected;
        int reports;
    };
    // Both limits belong to the range: 10 in 0..10 stays and reports nothing, while 15 becomes 10
    // and -3 becomes 0 with one report each.
    for (const Row& row :
         {Row{15, 0, 10, 10, 1}, Row{5, 0, 10, 5, 0}, Row{-3, 0, 10, 0, 1}, Row{10, 0, 10, 10, 0}}) {
        SCOPED_TRACE(row.value);
        TQZTSInteger holder(row.value, 0, "I");
        ChangeCounter counter;
        counter.Attach(holder);
        // A value in range needs no correction, so zero expected reports also means that InRange
        // must be true.
        EXPECT_EQ(holder.InRange(row.min, row.max), row.reports == 0);
        holder.EnsureRange(row.min, row.max);
        EXPECT_EQ(holder.GetValue(), row.expected);
        EXPECT_EQ(counter.count, row.reports);
    }

    TQZTSInteger counterHolder(0, 3, "N");
    ChangeCounter counter;
    counter.Attach(counterHolder);
    std::vector<std::thread> threads;
    // Four threads add 10000 each. An increment that was not atomic could lose steps and end below
    // 40000.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i)
                counterHolder.Increment();
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(counterHolder.GetValue(), 40000);
    // Decrement returns the new value, whereas Exchange returns the one it replaced.
    EXPECT_EQ(counterHolder.Decrement(), 39999);
    EXPECT_EQ(counterHolder.Exchange(5), 39999);
    EXPECT_EQ(counterHolder.GetValue(), 5);
    EXPECT_EQ(counter.count, 0) << "the atomic operations report nothing";
}

TEST(TQZTS, RefHoldersWorkOnTheCallersVariable) {
    bool flag = true;
    int32_t number = 12;
    std::string text = "start";
    TGUID guid = kGuidA;
    // The holders work directly on these variables, which are declared first and therefore outlive
    // them.
    TQZTSBooleanRef flagHolder(flag, 0, "F");
    TQZTSIntegerRef numberHolder(number, 0, "N");
    TQZTSStringRef textHolder(text, 0, "T");
    TQZTSGUIDRef guidHolder(guid, 0, "G");
    EXPECT_TRUE(flagHolder.GetValue());
    EXPECT_EQ(numberHolder.GetValue(), 12);

    IQZDataPtr tree = CreateQZData();
    tree->SetBoolean("F", false);
    tree->SetInteger("N", 99);
    tree->SetString("T", "loaded");
    tree->SetGUID("G", kGuidB);
    for (TQZSynchronizedQZDataObject* holder : std::initializer_list<TQZSynchronizedQZDataObject*>{
             &flagHolder, &numberHolder, &textHolder, &guidHolder})
        holder->LoadFromQZData(*tree);
    EXPECT_FALSE(flag);
    EXPECT_EQ(number, 99);
    EXPECT_EQ(text, "loaded");
    EXPECT_EQ(guid, kGuidB);
    numberHolder.Increment();
    EXPECT_EQ(number, 100);
    // SetLength cuts the caller's own string from "loaded" to its first four characters.
    textHolder.SetLength(4);
    EXPECT_EQ(text, "load");
}

TEST(TQZTS, WrongItemTypeRaisesAndEarlierMembersKeepTheirValues) {
    IQZDataPtr tree = CreateQZData();
    tree->SetInteger("A", 1);
    tree->SetString("B", "not a number");
    auto a = std::make_shared<TQZTSInteger>(0, "A");
    auto b = std::make_shared<TQZTSInteger>(0, "B");
    TQZPackedCustomQZDataObject group(3);
    // Members load in the order they were added. A has taken its 1 by the time B raises, and
    // nothing rolls it back.
    group.AddMembers(a, b);
    EXPECT_THROW(group.LoadFromQZData(*tree), EQZDataException);
    EXPECT_EQ(a->GetValue(), 1);
    // Comparing also reads the item as an integer, so a wrong type raises here instead of giving
    // false.
    EXPECT_THROW(b->SameAsQZData(*tree), EQZDataException);
}

TEST(TQZTS, InterfaceHolderComparesByIdentity) {
    auto object = std::make_shared<int>(1);
    TQZTSInterface holder(object, 1);
    ChangeCounter counter;
    counter.Attach(holder);
    holder.SetValue(object);
    // This object also contains 1 but is a different one, so it gives the single report; writing
    // the held object again gave none.
    holder.SetValue(std::make_shared<int>(1));
    EXPECT_EQ(counter.count, 1);
    EXPECT_GE(holder.GetAsString().size(), 8u);
    holder.Clear();
    EXPECT_TRUE(holder.IsEmpty());
    // An empty holder gives eight zeros, the same minimum length that the text of a held object
    // has above.
    EXPECT_EQ(holder.GetAsString(), "00000000");
}

// The low half is read as a four-digit fraction: 5 becomes 0005, 500 becomes 0500 and then 05,
// 1000 becomes 1. A zero keeps one digit, and a number of five digits is written whole.
TEST(VersionToStr, MinorIsFourDigitsWithoutTrailingZeros) {
    struct Row {
        int major, minor;
        const char* text;
    };
    // The parts are joined as unsigned numbers, because shifting 65535 up by 16 does not fit a
    // signed 32-bit integer.
    for (const Row& row : {Row{3, 1200, "v3.12"}, Row{3, 0, "v3.0"}, Row{2, 5, "v2.0005"},
                           Row{2, 500, "v2.05"}, Row{1, 1000, "v1.1"}, Row{65535, 65535, "v65535.65535"}})
        EXPECT_EQ(VersionToStr(int32_t((uint32_t(row.major) << 16) | uint32_t(row.minor))), row.text)
            << row.major << "," << row.minor;
}

// ---------------------------------------------------------------------------------------------------------
// Groups

TEST(TQZPackedQZDataObject, AddMembersBubblesChangesAddMemberArrayOnAnEmptyGroupDoesNot) {
    auto bubbling = std::make_shared<TQZPackedCustomQZDataObject>(2);
    auto a = std::make_shared<TQZTSInteger>(0, "A");
    // AddMembers gives the member a handler that reports to the group.
    bubbling->AddMembers(a);
    ChangeCounter bubbled;
    bubbled.Attach(*bubbling);
    a->SetValue(1);
    EXPECT_EQ(bubbled.count, 1);

    auto silent = std::make_shared<TQZPackedCustomQZDataObject>(2);
    auto b = std::make_shared<TQZTSInteger>(0, "B");
    auto c = std::make_shared<TQZTSInteger>(0, "C");
    // On an empty group this call takes the members without giving them a handler, so their
    // changes stay unseen by the group.
    silent->AddMemberArray({b});
    ChangeCounter silentCount;
    silentCount.Attach(*silent);
    b->SetValue(1);
    EXPECT_EQ(silentCount.count, 0);
    // Once the group has members, further arrays go through AddMembers.
    silent->AddMemberArray({c});
    c->SetValue(1);
    EXPECT_EQ(silentCount.count, 1);

    // A member that already has a handler keeps it.
    auto d = std::make_shared<TQZTSInteger>(0, "D");
    ChangeCounter own;
    own.Attach(*d);
    bubbling->AddMembers(d);
    d->SetValue(1);
    EXPECT_EQ(own.count, 1);
    // The count is still the 1 that came from A: D kept its own handler, so its change did not
    // reach the group.
    EXPECT_EQ(bubbled.count, 1);
}

TEST(TQZPackedQZDataObject, NestedGroupsRoundTripThroughADataTree) {
    // Builds the same two-level structure for each call and hands out its leaves through the
    // references, so a test can set and read them directly.
    auto makeTree = [](std::shared_ptr<TQZTSString>& name, std::shared_ptr<TQZTSInteger>& port) {
        // The root has no name and writes its members straight into the given tree, while the
        // named group below it makes a nested tree.
        auto root = std::make_shared<TQZPackedCustomQZDataObject>(4);
        auto server = std::make_shared<TQZPackedQZDataObject>(4, "Server");
        name = std::make_shared<TQZTSString>("", 1, "Name");
        port = std::make_shared<TQZTSInteger>(0, 1, "Port");
        server->AddMembers(name, port);
        root->AddMembers(server);
        return root;
    };
    std::shared_ptr<TQZTSString> name1, name2;
    std::shared_ptr<TQZTSInteger> port1, port2;
    auto source = makeTree(name1, port1);
    auto target = makeTree(name2, port2);
    name1->SetValue("main");
    port1->SetValue(8080);

    IQZDataPtr tree = CreateQZData();
    source->WriteToQZData(*tree);
    ASSERT_EQ(tree->GetNames(), std::vector<std::string>{"Server"});
    EXPECT_EQ(tree->GetQZData("Server")->GetNames(), (std::vector<std::string>{"Name", "Port"}));

    ChangeCounter changes;
    changes.Attach(*target);
    EXPECT_FALSE(target->SameAsQZData(*tree));
    EXPECT_TRUE(target->LoadFromQZData(*tree));
    // The counter sits on the root, so both reports, for Name and for Port, have climbed through
    // the "Server" group.
    EXPECT_EQ(changes.count, 2) << "one report per changed member";
    EXPECT_EQ(name2->GetValue(), "main");
    EXPECT_EQ(port2->GetValue(), 8080);
    EXPECT_TRUE(target->SameAsQZData(*tree));
    target->LoadFromQZData(*tree);
    EXPECT_EQ(changes.count, 2) << "loading equal values reports nothing";
}

TEST(TQZPackedQZDataObject, MissingItemsLeaveValuesOrClearThem) {
    auto group = std::make_shared<TQZPackedQZDataObject>(0, "Group");
    auto text = std::make_shared<TQZTSString>("kept", 0, "Text");
    auto flag = std::make_shared<TQZTSBoolean>(true, 0, "Flag");
    group->AddMembers(text, flag);

    IQZDataPtr tree = CreateQZData();
    EXPECT_FALSE(group->LoadFromQZData(*tree));
    // A failed load must not create the missing "Group" item in the tree it reads.
    EXPECT_EQ(tree->GetCount(), 0);
    tree->SetNewQZData("Group");
    EXPECT_FALSE(group->LoadFromQZData(*tree)) << "a nested tree without the members' items";
    EXPECT_EQ(text->GetValue(), "kept");
    EXPECT_FALSE(group->IsEmpty());

    IQZDataPtr other = CreateQZData();
    // Loading with defaults does change its source: the missing nested tree is created there,
    // empty, and the members are cleared from it.
    group->LoadFromQZDataOrDefault(*other);
    EXPECT_EQ(text->GetValue(), "");
    EXPECT_FALSE(flag->GetValue());
    EXPECT_TRUE(group->IsEmpty());
    ASSERT_TRUE(other->Exists("Group"));
    EXPECT_EQ(other->GetQZData("Group")->GetCount(), 0);
}

TEST(TQZPackedQZDataObject, GroupValueOperationsAreForbidden) {
    TQZPackedQZDataObject group(3, "G");
    int value = 0;
    auto expectForbidden = [](auto&& operation) {
        try {
            // A call that returns normally goes on to the failure line; a raised exception skips
            // it and has its message checked.
            operation();
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "Forbidden");
        }
    };
    expectForbidden([&] { group.ReadSameValue(&value); });
    expectForbidden([&] { group.ReadValue(&value); });
    expectForbidden([&] { group.WriteValue(&value); });
    EXPECT_EQ(group.GetAsString(), "");
    // The lock was released each time.
    std::vector<std::future<void>> pending;
    // One probe after all three calls is enough, since a lock left held by any of them would still
    // be held here.
    EXPECT_TRUE(WriteLockIsFree(group, pending));
}

TEST(TQZPackedQZDataObject, MemberOutlivingItsGroupStopsReportingToIt) {
    auto member = std::make_shared<TQZTSInteger>(0, "A");
    {
        // This is the only lasting reference to the group, so it is destroyed at the end of the
        // block while the member lives on.
        auto group = std::make_shared<TQZPackedCustomQZDataObject>(0);
        group->AddMembers(member);
    }
    // The member was given a handler for the group that is now gone; the write must neither reach
    // it nor fail.
    member->SetValue(1);
    EXPECT_EQ(member->GetValue(), 1);
}

} // namespace QZClasses_test
