/*
 * Checks lists that keep their entries in key order, for 32-bit, 64-bit and GUID keys: where an
 * added key lands, what a lookup returns, which calls throw and which searches run under the
 * list's lock. The tests build their own lists and share no list state. Thrown errors are compared
 * as text through PlainErrorOf. The locking test swaps in a key order that records the lock's
 * state in static members, so LockSeenBy must arm and disarm that probe around a single operation.
 */
#include "foundation/QZSortedList.h"

#include <gtest/gtest.h>

#include <functional>

#include "QZListTestObjects.h"

namespace QZSortedList_test {
namespace {

// Folds class name and message into one string, so a single comparison checks both. A call that
// fails to throw yields "no exception", which shows up as a readable mismatch. Exceptions not
// derived from Exception pass through to the test framework.
template <class F> std::string PlainErrorOf(F&& f) {
    try {
        f();
    } catch (const Exception& e) {
        return std::string(e.ClassName()) + ": " + e.Message();
    }
    return "no exception";
}

TEST(SortedInt64List, AddPlacesEachKeyInOrder) {
    TQZSortedInt64InterfaceList<ITestInterface> list;
    // Add returns the index the key received: 30 enters an empty list at 0, 10 goes before it at
    // 0, and 20 lands between them at 1.
    EXPECT_EQ(list.Add(30, MakeIntf(30)), 0);
    EXPECT_EQ(list.Add(10, MakeIntf(10)), 0);
    EXPECT_EQ(list.Add(20, MakeIntf(20)), 1);
    EXPECT_EQ(list.KeysToArray(), (std::vector<int64_t>{10, 20, 30}));
    EXPECT_EQ(list.GetValueByKey(20)->Value(), 20);
    // A missing key gives -1, not the index 2 where 25 would be inserted.
    EXPECT_EQ(list.IndexOfKey(25), -1);

    // Through the base interface the sorted operations act as well.
    std::shared_ptr<IQZInt64InterfaceList<ITestInterface>> base =
        std::make_shared<TQZSortedInt64InterfaceList<ITestInterface>>();
    // Setting a value for an absent key adds the key. The two extreme keys would overflow in an
    // order computed by subtraction, so they also check that the comparison is a real one.
    base->SetValueByKey(INT64_MAX, nullptr);
    base->AddKey(-1);
    base->SetValueByKey(INT64_MIN, MakeIntf(1));
    base->SetValueByKey(-1, MakeIntf(2)); // present: replaced, not added
    EXPECT_EQ(base->KeysToArray(), (std::vector<int64_t>{INT64_MIN, -1, INT64_MAX}));
    // Index 1 belongs to key -1, which was added without a value and then given 2 by the replacing
    // call.
    EXPECT_EQ(base->GetValue(1)->Value(), 2);
    EXPECT_EQ(base->IndexOfKey(INT64_MAX), 2);
}

TEST(SortedInt64List, AddSortedMergesBatchesInPlace) {
    TQZSortedInt64InterfaceList<ITestInterface> list;
    using Pair = TQZSortedInt64InterfaceList<ITestInterface>::Pair;
    // Each batch is in key order; the second lands before, between and after what is listed, with keys equal
    // to listed ones (those stay first).
    list.AddSorted({{20, MakeIntf(1)}, {40, MakeIntf(2)}});
    // Against the listed 20 and 40 this batch needs every kind of position: 10 in front, 20 and 40
    // behind their equals, 30 in between and 50 at the end.
    list.AddSorted(
        {{10, MakeIntf(3)}, {20, MakeIntf(4)}, {30, MakeIntf(5)}, {40, MakeIntf(6)}, {50, MakeIntf(7)}});
    // An empty batch must leave the list as it is.
    list.AddSorted(std::vector<Pair>{});
    EXPECT_EQ(list.KeysToArray(), (std::vector<int64_t>{10, 20, 20, 30, 40, 40, 50}));
    // The key array cannot tell equal keys apart, so the values are read too: for key 20 the older
    // value 1 precedes 4, and for key 40 the older 2 precedes 6.
    std::vector<int> values;
    for (int32_t i = 0; i < list.GetCount(); ++i)
        values.push_back(list.GetValue(i)->Value());
    EXPECT_EQ(values, (std::vector<int>{3, 1, 4, 5, 2, 6, 7}));
    // Capacity is bounded from below only, because a list may reserve more room than its seven
    // entries need.
    EXPECT_GE(list.GetCapacity(), 7);
}

TEST(SortedInt64List, IndexOfKeyBelowAndAbove) {
    TQZSortedInt64InterfaceList<ITestInterface> list;
    // With nothing listed, both searches report -1.
    EXPECT_EQ(list.IndexOfKeyBelow(10), -1);
    EXPECT_EQ(list.IndexOfKeyAbove(10), -1);
    for (int64_t key : {30, 10, 20})
        list.AddKey(key);
    struct Row {
        int64_t key;
        int32_t below;
        int32_t above;
    };
    // Indices refer to the sorted keys 10, 20, 30. Both searches are strict: 20 skips its own
    // entry and gives 0 and 2, while the absent 25 gives its neighbours 1 and 2. A side without a
    // neighbour gives -1, as below 5 or above 40.
    const Row rows[] = {{5, -1, 0}, {10, -1, 1}, {20, 0, 2}, {25, 1, 2}, {30, 1, -1}, {40, 2, -1}};
    for (const Row& row : rows) {
        EXPECT_EQ(list.IndexOfKeyBelow(row.key), row.below) << "below " << row.key;
        EXPECT_EQ(list.IndexOfKeyAbove(row.key), row.above) << "above " << row.key;
    }
}

TEST(SortedIntegerList, EqualKeysStayTogether) {
    TQZSortedIntegerInterfaceList<ITestInterface> list;
    for (int32_t key : {5, -7, 5, 9, -7})
        list.Add(key, MakeIntf(key));
    EXPECT_EQ(list.KeysToArray(), (std::vector<int32_t>{-7, -7, 5, 5, 9}));
    int32_t index = list.IndexOfKey(5);
    // The two -7 keys occupy 0 and 1, so the 5s sit at 2 and 3. Either is accepted: callers must
    // not count on getting the first of several equal keys.
    EXPECT_TRUE(index == 2 || index == 3) << index;
    EXPECT_EQ(list.GetValueByKey(9)->Value(), 9);
}

TEST(SortedLists, PositionalInsertionsAreRefused) {
    TQZSortedIntegerInterfaceList<ITestInterface> ints;
    TQZSortedInt64InterfaceList<ITestInterface> int64s;
    TQZSortedGUIDInterfaceList<ITestInterface> guids;
    const std::string refused = "Exception: Operation not allowed on sorted list";
    // Even on empty lists, and through the base interface.
    std::shared_ptr<IQZGUIDInterfaceList<ITestInterface>> guidBase =
        std::make_shared<TQZSortedGUIDInterfaceList<ITestInterface>>();
    // The operations are stored as closures so that they run inside PlainErrorOf. Some arguments
    // would be out of range on an empty list, such as Move(0, 1), yet the expected text is the
    // refusal and not an index error.
    const std::pair<const char*, std::function<void()>> rows[] = {
        {"Integer Insert", [&] { ints.Insert(0, 1, nullptr); }},
        {"Integer InsertKey", [&] { ints.InsertKey(0, 1); }},
        {"Integer Move", [&] { ints.Move(0, 1); }},
        {"Int64 Insert", [&] { int64s.Insert(0, 1, nullptr); }},
        {"Int64 InsertKey", [&] { int64s.InsertKey(0, 1); }},
        {"Int64 Move", [&] { int64s.Move(0, 0); }},
        {"GUID Insert", [&] { guids.Insert(0, TGUID{}, nullptr); }},
        {"GUID InsertKey via base", [&] { guidBase->InsertKey(0, TGUID{}); }},
        {"GUID Move via base", [&] { guidBase->Move(1, 0); }},
    };
    for (const auto& [name, op] : rows)
        EXPECT_EQ(PlainErrorOf(op), refused) << name;
    // Counts cannot be negative, so a zero sum proves that none of the four lists took an entry
    // before throwing.
    EXPECT_EQ(ints.GetCount() + int64s.GetCount() + guids.GetCount() + guidBase->GetCount(), 0);
}

// {00000000-0000-8000-0000-000000000000}: byte 7, the high byte of D3, carries the sign of the first half.
const TGUID kSignFirstHalf{0, 0, 0x8000};
const TGUID kZero{};
// {01000000-0000-0000-0000-000000000000}
const TGUID kLowByteSet{0x01000000};
// Byte 15 carries the sign of the second half.
const TGUID kSignSecondHalf{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0x80}};

TEST(SortedGUIDList, OwnOrderDiffersFromCompareGUID) {
    struct Row {
        const char* name;
        TGUID a;
        TGUID b;
        int sortedOrder;
        int compareGUID;
    };
    // The list's order reads a GUID as two signed halves, so a set top bit makes a half negative
    // and sorts it before zero, where CompareGUID puts it after. In the last row the first halves
    // are 1 and 0, which settles the result before the negative second half matters.
    const Row rows[] = {
        {"sign of the first half", kSignFirstHalf, kZero, -1, 1},
        {"D1 0x01000000", kLowByteSet, kZero, 1, 1},
        {"sign of the second half", kSignSecondHalf, kZero, -1, 1},
        {"first half decides", TGUID{1}, kSignSecondHalf, 1, 1},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(CompareSortedListGUID(row.a, row.b), row.sortedOrder) << row.name;
        // Swapping the arguments must flip the sign, or the order would contradict itself and
        // searches could miss listed keys.
        EXPECT_EQ(CompareSortedListGUID(row.b, row.a), -row.sortedOrder) << row.name;
        EXPECT_EQ(CompareGUID(row.a, row.b), row.compareGUID) << row.name;
    }

    TQZSortedGUIDInterfaceList<ITestInterface> list;
    for (const TGUID& g : {kLowByteSet, kZero, kSignSecondHalf, kSignFirstHalf})
        list.AddKey(g);
    // kSignFirstHalf leads with a negative first half. The next two tie there at zero, so the
    // negative second half goes before kZero; kLowByteSet has a positive first half and comes
    // last.
    EXPECT_EQ(list.KeysToArray(), (TGUIDArray{kSignFirstHalf, kSignSecondHalf, kZero, kLowByteSet}));
}

TEST(SortedGUIDList, DuplicatesAreRefused) {
    TQZSortedGUIDInterfaceList<ITestInterface> list;
    auto first = MakeIntf(1);
    list.Add(kZero, first);
    list.AddKey(kLowByteSet);
    EXPECT_EQ(PlainErrorOf([&] { list.Add(kZero, MakeIntf(2)); }),
              "Exception: List does not allow duplicates");
    EXPECT_EQ(list.GetCount(), 2);
    // Compares pointers, so the entry must still hold the very object added first.
    EXPECT_EQ(list.GetValueByKey(kZero), first);

    // AddKeys stops at the first GUID already present.
    EXPECT_EQ(PlainErrorOf([&] {
                  list.AddKeys({kSignFirstHalf, kLowByteSet, kSignSecondHalf});
              }),
              "Exception: List does not allow duplicates");
    // There is no rollback: the key added before the duplicate stays, and kSignSecondHalf after it
    // was not reached.
    EXPECT_EQ(list.KeysToArray(), (TGUIDArray{kSignFirstHalf, kZero, kLowByteSet}));

    // The lock taken by the failed Add is released.
    EXPECT_FALSE(IsLockedElsewhere(list));
}

TEST(SortedGUIDList, SortKeepsTheListsOwnOrder) {
    auto list = std::make_shared<TQZSortedGUIDInterfaceList<ITestInterface>>();
    for (const TGUID& g : {kZero, kSignFirstHalf, kLowByteSet})
        list->AddKey(g);
    // Sort is called through the key interface, where a sort by CompareGUID would move kZero ahead
    // of kSignFirstHalf. IndexOfKey relies on the list's own order and could then miss keys that
    // are present.
    std::shared_ptr<IQZGUIDKeys> keys = list;
    keys->Sort();
    EXPECT_EQ(list->KeysToArray(), (TGUIDArray{kSignFirstHalf, kZero, kLowByteSet}));
    for (const TGUID& g : {kZero, kSignFirstHalf, kLowByteSet})
        EXPECT_GE(list->IndexOfKey(g), 0);
}

// An order that notes, at every comparison, whether the list's lock is held, so a test sees which searches
// run under the lock.
template <class Base> struct TLockProbingOrder : Base {
    // Static because Compare is static and has no instance to hold state; lists using the same
    // order type therefore share it. While it is empty nothing is recorded, which keeps the
    // setup's AddKey calls out of the record.
    static inline std::function<bool()> isLocked;
    static inline std::vector<bool> seen;
    static int Compare(const auto& a, const auto& b) {
        if (isLocked) seen.push_back(isLocked());
        return Base::Compare(a, b);
    }
};

// Runs one operation with the probe armed and returns the lock state noted at its comparisons. The
// probe refers to the caller's list, so it is cleared before returning, and the record is copied
// out because the static one is reused by the next call.
template <class Order, class List, class Op> std::vector<bool> LockSeenBy(List& list, Op op) {
    Order::isLocked = [&] { return IsLockedElsewhere(list); };
    Order::seen.clear();
    op();
    std::vector<bool> seen = Order::seen;
    Order::isLocked = nullptr;
    EXPECT_FALSE(IsLockedElsewhere(list)); // and released afterwards
    return seen;
}

TEST(SortedLists, SearchesTakeTheLockWhereTheirKeysMayRepeat) {
    using Int64Order = TLockProbingOrder<TQZInt64KeyOrder>;
    using GUIDOrder = TLockProbingOrder<TQZGUIDKeyOrder>;
    TQZSortedKeyValueListOf<int64_t, std::shared_ptr<ITestInterface>,
                            IQZSortedInt64InterfaceList<ITestInterface>, Int64Order>
        int64s;
    TQZSortedKeyValueListOf<TGUID, std::shared_ptr<ITestInterface>,
                            IQZSortedGUIDInterfaceList<ITestInterface>, GUIDOrder>
        guids;
    // The lists are filled first, since a search in an empty list would make no comparison and
    // leave nothing to observe.
    for (int64_t key : {10, 20, 30})
        int64s.AddKey(key);
    for (uint32_t d1 : {1u, 2u, 3u})
        guids.AddKey(TGUID{d1});

    struct Row {
        const char* name;
        std::function<std::vector<bool>()> op;
        bool locked;
    };
    // Integer keys may repeat, and there Add and IndexOfKey compare under the lock while the Below
    // and Above searches do not. GUID keys are unique: adding still locks, but looking one up does
    // not.
    const Row rows[] = {
        {"Int64 Add", [&] { return LockSeenBy<Int64Order>(int64s, [&] { int64s.AddKey(25); }); }, true},
        {"Int64 IndexOfKey", [&] { return LockSeenBy<Int64Order>(int64s, [&] { int64s.IndexOfKey(20); }); },
         true},
        {"Int64 IndexOfKeyBelow",
         [&] { return LockSeenBy<Int64Order>(int64s, [&] { int64s.IndexOfKeyBelow(20); }); }, false},
        {"Int64 IndexOfKeyAbove",
         [&] { return LockSeenBy<Int64Order>(int64s, [&] { int64s.IndexOfKeyAbove(20); }); }, false},
        {"GUID Add", [&] { return LockSeenBy<GUIDOrder>(guids, [&] { guids.AddKey(TGUID{4}); }); }, true},
        {"GUID IndexOfKey", [&] { return LockSeenBy<GUIDOrder>(guids, [&] { guids.IndexOfKey(TGUID{2}); }); },
         false},
    };
    for (const Row& row : rows) {
        const std::vector<bool> seen = row.op();
        // Without a recorded comparison the loop below would pass without checking anything, so an
        // empty record ends the test.
        ASSERT_FALSE(seen.empty()) << row.name;
        for (bool locked : seen)
            EXPECT_EQ(locked, row.locked) << row.name;
    }
}

} // namespace

} // namespace QZSortedList_test
