/*
 * Checks the lists of foundation/QZList.h: how they grow, what their errors say, how items and
 * pairs are found, moved and sorted, who frees the contents, and when the lock is held. Several
 * tests run a table of named operations and print the row's name on a mismatch. Ownership is
 * observed through objects that write their name to a shared log when destroyed, and interface
 * references through use counts and weak pointers. Locking is observed by a list subclass that
 * asks from a second thread, at each add or remove notification, whether the lock is taken.
 */
#include "foundation/QZList.h"

#include <gtest/gtest.h>

#include <functional>

#include "QZListTestObjects.h"

namespace QZList_test {
namespace {

// Runs the callable and turns the outcome into text, so one comparison covers both "did it raise"
// and "with which message". The fallback text equals none of the expected messages, so an
// operation that succeeds by mistake shows up as a mismatch. Exceptions of other types pass
// through to the test framework.
template <class F> std::string ListErrorOf(F&& f) {
    try {
        f();
    } catch (const EListError& e) {
        return e.Message();
    }
    return "no EListError";
}

// The rows pin three step sizes: 4 up to capacity 8, 16 from 12 to 64, and a quarter of the
// capacity from 76 on, for example 76 + 19 = 95 and 100 + 25 = 125. At 64 the last two rules
// agree, since a quarter of 64 is 16.
TEST(ListGrowth, StepRule) {
    // The capacity reached by adding one entry to a full list of the given capacity.
    const std::pair<int32_t, int32_t> rows[] = {{0, 4},   {4, 8},   {8, 12},  {12, 28},
                                                {60, 76}, {64, 80}, {76, 95}, {100, 125}};
    for (auto [full, grown] : rows) {
        TQZIntegerList plain;
        plain.SetCount(full);
        // Setting the capacity after the count leaves no spare room whatever SetCount reserved, so
        // the next Add has to grow the list.
        plain.SetCapacity(full);
        plain.Add(1);
        EXPECT_EQ(plain.GetCapacity(), grown) << "plain list of capacity " << full;

        // The key/value lists must follow the same growth rule, so the same rows are applied to
        // them.
        TQZStringIntegerList keyed;
        keyed.SetCount(full);
        keyed.SetCapacity(full);
        keyed.Add("k", 1);
        EXPECT_EQ(keyed.GetCapacity(), grown) << "key/value list of capacity " << full;
    }
}

TEST(ListErrors, TextsCarryTheOffendingValue) {
    TQZIntegerList empty;
    TQZIntegerList three;
    for (int i : {10, 20, 30})
        three.Add(i);
    TQZGUIDStringList emptyKeyed;
    TQZGUIDStringList twoKeyed;
    // Only the first field of the TGUID is given; the remaining ones are zero, which is enough to
    // make the two keys differ.
    twoKeyed.Add(TGUID{1}, "a");
    twoKeyed.Add(TGUID{2}, "b");

    // The operations are lambdas of different types, so std::function is what lets them share one
    // array. They capture the lists by reference, which is why the lists are declared before the
    // rows.
    struct Row {
        const char* name;
        std::function<void()> op;
        std::string message;
    };
    // The number in each message is the index, count or capacity that was refused. Last on an
    // empty list reports -1 because the last index is Count - 1. In the Move(7, 9) row both
    // indexes are out of range for three items, so the reported 7 shows which one is tested first.
    // Insert accepts Count itself, so with three items 4 is the first index too high.
    const Row rows[] = {
        {"First on empty", [&] { empty.First(); }, "List index out of bounds (0)"},
        {"Last on empty", [&] { empty.Last(); }, "List index out of bounds (-1)"},
        {"GetItem at Count", [&] { three.GetItem(3); }, "List index out of bounds (3)"},
        {"SetItem at -1", [&] { three.SetItem(-1, 0); }, "List index out of bounds (-1)"},
        {"Insert at Count + 1", [&] { three.Insert(4, 0); }, "List index out of bounds (4)"},
        {"Delete at Count", [&] { three.Delete(3); }, "List index out of bounds (3)"},
        {"Move to Count", [&] { three.Move(0, 3); }, "List index out of bounds (3)"},
        {"Move checks CurIndex first", [&] { three.Move(7, 9); }, "List index out of bounds (7)"},
        {"SetCount below 0", [&] { three.SetCount(-1); }, "List count out of bounds (-1)"},
        {"SetCount above the limit", [&] { three.SetCount(134217728); },
         "List count out of bounds (134217728)"},
        {"SetCapacity below Count", [&] { three.SetCapacity(2); }, "List capacity out of bounds (2)"},
        {"SetCapacity above the limit", [&] { three.SetCapacity(134217728); },
         "List capacity out of bounds (134217728)"},
        {"FirstKey on empty", [&] { emptyKeyed.FirstKey(); }, "List index out of bounds (0)"},
        {"Last value on empty", [&] { emptyKeyed.Last(); }, "List index out of bounds (-1)"},
        {"GetKey at Count", [&] { twoKeyed.GetKey(2); }, "List index out of bounds (2)"},
        {"SetValue at Count", [&] { twoKeyed.SetValue(2, "x"); }, "List index out of bounds (2)"},
        {"Extract at -1", [&] { twoKeyed.Extract(-1); }, "List index out of bounds (-1)"},
        {"Insert pair at Count + 1", [&] { twoKeyed.Insert(3, TGUID{}, ""); },
         "List index out of bounds (3)"},
    };
    // The rows run one after another on the same lists, so an operation that got past its check
    // could also upset the rows that follow.
    for (const Row& row : rows)
        EXPECT_EQ(ListErrorOf(row.op), row.message) << row.name;
    // A failed check changes nothing.
    EXPECT_EQ(three.ToArray(), (std::vector<int32_t>{10, 20, 30}));
    EXPECT_EQ(twoKeyed.ValuesToArray(), (std::vector<std::string>{"a", "b"}));
}

TEST(PlainList, PositionalOperations) {
    TQZStringList list;
    list.FromArray({"a", "b", "c"});
    list.Insert(3, "d"); // at Count: appends
    list.Insert(0, "z");
    EXPECT_EQ(list.ToArray(), (std::vector<std::string>{"z", "a", "b", "c", "d"}));
    // Move takes the item out and puts it back at the target index, shifting those between. From z
    // a b c d, Move(0, 4) gives a b c d z, and Move(1, 0) then gives b a c d z.
    list.Move(0, 4);
    list.Move(1, 0);
    EXPECT_EQ(list.ToArray(), (std::vector<std::string>{"b", "a", "c", "d", "z"}));
    list.Delete(2);
    // Deleting "c" at index 2 left b a d z, so Remove reports 3, the index "z" had just before it
    // was removed. The second call finds nothing and returns -1.
    EXPECT_EQ(list.Remove("z"), 3);
    EXPECT_EQ(list.Remove("z"), -1);
    EXPECT_EQ(list.ToArray(), (std::vector<std::string>{"b", "a", "d"}));
    EXPECT_EQ(list.First(), "b");
    EXPECT_EQ(list.Last(), "d");

    TQZIntegerList empty;
    empty.Move(5, 5); // equal indexes: nothing, not even a check
    EXPECT_EQ(empty.GetCount(), 0);
}

TEST(PlainList, SearchesAndEquality) {
    TQZStringList strings;
    strings.FromArray({"Key", "key", "key"});
    EXPECT_EQ(strings.IndexOf("key"), 1); // case-sensitive, first match
    EXPECT_EQ(strings.IndexOf("KEY"), -1);

    int code = 0, a = 0, b = 0;
    TQZMethodList methods;
    // A method value is a pair of pointers, code and object, and both take part in the comparison.
    methods.Add({&code, &a});
    EXPECT_EQ(methods.IndexOf({&code, &a}), 0);
    EXPECT_EQ(methods.IndexOf({&code, &b}), -1); // same code, other object

    TQZGUIDList guids;
    guids.AddArray({TGUID{2}, TGUID{1}, TGUID{2}});
    EXPECT_EQ(guids.IndexOf(TGUID{2}), 0);
    // Remove takes out the first match only: the equal entry at index 2 stays and ends up at index
    // 1.
    EXPECT_EQ(guids.Remove(TGUID{2}), 0);
    EXPECT_EQ(guids.ToArray(), (TGUIDArray{TGUID{1}, TGUID{2}}));
}

TEST(PlainList, TypedExtras) {
    TQZIntegerList ints;
    for (int32_t v : {INT32_MAX, INT32_MAX, -5})
        ints.Add(v);
    // The expected total is 4294967289, which needs more than 32 bits. The cast widens the
    // expected side before it is multiplied, as that product would overflow int as well.
    EXPECT_EQ(ints.Sum(), int64_t(INT32_MAX) * 2 - 5); // no 32-bit overflow

    TQZStringList strings;
    strings.FromArray({"a", "b", "c"});
    strings.FromArray({"x"}); // shrinks as well
    EXPECT_EQ(strings.ToArray(), (std::vector<std::string>{"x"}));

    // The entries created by the count alone must read as zero, not as leftover memory.
    auto list = CreateListWithCount<TQZInt64List>(3);
    EXPECT_EQ(list->ToArray(), (std::vector<int64_t>{0, 0, 0}));
}

TEST(PlainList, GUIDSortUsesCompareGUID) {
    // Read as a signed byte, 0x80 is -128 and so comes before the 0 in the other two values.
    const TGUID high{0, 0, 0, {0x80}}; // bytes 8-11 compare signed: sorts first
    const TGUID zero{};
    const TGUID one{1};
    TQZGUIDList list;
    list.AddArray({one, zero, high, one});
    list.Sort();
    EXPECT_EQ(list.ToArray(), (TGUIDArray{high, zero, one, one}));
}

// ---------------------------------------------------------------------------------------------------------
// Ownership and notifications

class OwnershipTest : public ::testing::Test {
  protected:
    // The framework builds a new fixture for each test, so each one starts with three owned
    // objects at indexes 0 to 2 and an empty log.
    OwnershipTest() {
        for (const char* name : {"a", "b", "c"})
            list.Add(name, new TTrackedObject(name, log));
    }
    std::vector<std::string> Keys() const { return list.KeysToArray(); }

    // Declared before the list, so it is initialised first and destroyed last. Each tracked object
    // also holds its own reference to the log, because its destructor writes there.
    TDestroyLog log = std::make_shared<std::vector<std::string>>();
    TQZStringObjectList<TTrackedObject> list{true};
};

TEST_F(OwnershipTest, OperationsThatFreeTheObjectsLeaving) {
    struct Row {
        const char* name;
        // The log is passed in so that a replacement object created by the operation reports to
        // the same place as the objects it replaces.
        std::function<void(TQZStringObjectList<TTrackedObject>&, TDestroyLog)> op;
        std::vector<std::string> freed;
    };
    // The expected names are in destruction order, so shrinking from three entries to one must
    // free "c" before "b". Storing the same pointer again must free nothing, as the list would
    // otherwise keep a pointer to a destroyed object.
    const Row rows[] = {
        {"Delete", [](auto& l, auto) { l.Delete(1); }, {"b"}},
        {"RemoveKey", [](auto& l, auto) { l.RemoveKey("c"); }, {"c"}},
        {"RemoveValue", [](auto& l, auto) { l.RemoveValue(l.GetValue(0)); }, {"a"}},
        {"SetValue", [](auto& l, auto log) { l.SetValue(0, new TTrackedObject("n", log)); }, {"a"}},
        {"SetValueByKey",
         [](auto& l, auto log) { l.SetValueByKey("b", new TTrackedObject("n", log)); },
         {"b"}},
        {"SetCount smaller, last first", [](auto& l, auto) { l.SetCount(1); }, {"c", "b"}},
        {"Clear, last first", [](auto& l, auto) { l.Clear(); }, {"c", "b", "a"}},
        {"SetValue with the stored object", [](auto& l, auto) { l.SetValue(0, l.GetValue(0)); }, {}},
        {"Move", [](auto& l, auto) { l.Move(0, 2); }, {}},
    };
    for (const Row& row : rows) {
        // Each row gets its own log and list, so an operation cannot see the effects of the row
        // before it.
        TDestroyLog rowLog = std::make_shared<std::vector<std::string>>();
        TQZStringObjectList<TTrackedObject> owning(true);
        for (const char* name : {"a", "b", "c"})
            owning.Add(name, new TTrackedObject(name, rowLog));
        row.op(owning, rowLog);
        // Compared while the list is still alive. Once it goes out of scope it frees the remaining
        // objects, and their names would be added to the log too.
        EXPECT_EQ(*rowLog, row.freed) << row.name;
    }
}

// A move may take an entry out and put it back internally, but to an owning list the object never
// leaves, so it must be neither freed nor replaced.
TEST_F(OwnershipTest, MoveKeepsTheObjectWithItsKey) {
    TTrackedObject* a = list.GetValue(0);
    list.Move(0, 2);
    EXPECT_EQ(Keys(), (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_EQ(list.GetValue(2), a);
    EXPECT_EQ(a->Name(), "a");
    EXPECT_TRUE(log->empty());
}

TEST_F(OwnershipTest, ExtractHandsTheObjectToTheCaller) {
    // After extraction the list no longer frees the object, so the unique_ptr takes over that
    // duty. "c" slides from index 2 to 1 here, which is why the next line looks it up by key.
    std::unique_ptr<TTrackedObject> b(list.Extract(1));
    std::unique_ptr<TTrackedObject> c(list.ExtractKey("c"));
    // The key went away together with its object, so a second extraction finds nothing and yields
    // null.
    EXPECT_EQ(list.ExtractKey("c"), nullptr);
    EXPECT_TRUE(log->empty());
    EXPECT_EQ(Keys(), (std::vector<std::string>{"a"}));
    EXPECT_EQ(b->Name(), "b");
    EXPECT_EQ(c->Name(), "c");
}

TEST_F(OwnershipTest, DestructionFreesWhatIsLeft) {
    {
        // The inner scope ends the list's life before the log is read. The fixture's own list is
        // still alive then, so its three objects do not appear.
        TQZStringObjectList<TTrackedObject> owning(true);
        owning.Add("x", new TTrackedObject("x", log));
        owning.Add("y", new TTrackedObject("y", log));
    }
    EXPECT_EQ(*log, (std::vector<std::string>{"y", "x"}));
}

TEST(Ownership, ListsWithoutOwnershipFreeNothing) {
    auto log = std::make_shared<std::vector<std::string>>();
    // These objects live on the stack, so a list that deleted them would corrupt memory besides
    // filling the log. The log is read before they are destroyed, as their own destructors write
    // to it too.
    TTrackedObject a("a", log), b("b", log);
    {
        TQZObjectList<TTrackedObject> plain(false);
        plain.Add(&a);
        plain.SetItem(0, &b);
        TQZGUIDObjectList<TTrackedObject> keyed(false);
        keyed.Add(TGUID{1}, &a);
        keyed.Delete(0);
        keyed.Add(TGUID{1}, &b);
    }
    EXPECT_TRUE(log->empty());
}

TEST(Ownership, PlainObjectListFollowsTheSameRules) {
    auto log = std::make_shared<std::vector<std::string>>();
    TQZObjectList<TTrackedObject> list(true);
    for (const char* name : {"a", "b", "c", "d"})
        list.Add(new TTrackedObject(name, log));
    // The order becomes d a b c, so the Extract that follows takes "a" from index 1 and leaves d b
    // c.
    list.Move(3, 0);
    std::unique_ptr<TTrackedObject> a(list.Extract(1));
    EXPECT_TRUE(log->empty());
    list.SetItem(0, list.GetItem(0)); // the stored object itself: nothing happens
    EXPECT_TRUE(log->empty());
    list.SetItem(0, new TTrackedObject("n", log));
    // Last is "c" at this point, and "d" was already freed by the replacement, which gives the log
    // d, c. The entries left are "n" and "b".
    list.Remove(list.Last());
    EXPECT_EQ(*log, (std::vector<std::string>{"d", "c"}));
    EXPECT_EQ(list.GetCount(), 2);
}

// A record without a virtual destructor, so it is destroyed properly only through its real type.
// The destructor dereferences Log, so an instance must be created with a log, and a copy would log
// the same text a second time.
struct TRecord {
    std::string Text;
    TDestroyLog Log;
    ~TRecord() { Log->push_back(Text); }
};

TEST(RecordPointers, DestroyedThroughTheTypeDescriptorOnly) {
    auto log = std::make_shared<std::vector<std::string>>();
    TRecord kept{"kept", log};
    {
        // The descriptor made for TRecord is what lets a list of untyped pointers run the right
        // destructor. The list given a null descriptor further down leaves its record alone.
        TQZPointerList withInfo(RecordTypeInfo<TRecord>());
        withInfo.Add(new TRecord{"deleted", log});
        withInfo.Add(new TRecord{"extracted", log});
        withInfo.Add(nullptr); // nil items are left alone
        // Extract returns an untyped pointer, so it is cast back to the record type before the
        // unique_ptr may delete it.
        std::unique_ptr<TRecord> extracted(static_cast<TRecord*>(withInfo.Extract(1)));
        withInfo.Delete(0);
        EXPECT_EQ(*log, (std::vector<std::string>{"deleted"}));

        TQZStringPointerList keyed(RecordTypeInfo<TRecord>());
        keyed.Add("k", new TRecord{"keyed", log});
        TQZInt64PointerList withoutInfo(nullptr);
        withoutInfo.Add(1, &kept);
    }
    // Locals are destroyed in reverse order: the list without a descriptor frees nothing, the
    // keyed list frees "keyed", then the unique_ptr frees "extracted". The first list comes last
    // and has only its null item left.
    EXPECT_EQ(*log, (std::vector<std::string>{"deleted", "keyed", "extracted"}));
}

TEST(InterfaceValues, ReferencesFollowTheEntries) {
    TQZGUIDInterfaceList<ITestInterface> list;
    std::weak_ptr<ITestInterface> first;
    {
        auto intf = MakeIntf(1);
        // A weak pointer watches the object without adding to its use count, so the counts below
        // are those of the local variable and the list alone.
        first = intf;
        list.Add(TGUID{1}, intf);
        list.Add(TGUID{2}, MakeIntf(2));
        EXPECT_EQ(intf.use_count(), 2);
        list.Move(0, 1);
        EXPECT_EQ(intf.use_count(), 2); // moved, not copied
        EXPECT_EQ(list.GetValueByKey(TGUID{1}), intf);
    }
    EXPECT_FALSE(first.expired()); // the list keeps its reference

    // Extract hands over exactly the list's reference: dropping it frees the object.
    auto extracted = list.ExtractKey(TGUID{1});
    EXPECT_EQ(extracted.use_count(), 1);
    extracted.reset();
    EXPECT_TRUE(first.expired());

    // The pair with the second GUID is the only one left, so it is at index 0. Clear must drop the
    // last strong reference to its object.
    std::weak_ptr<ITestInterface> second = list.GetValue(0);
    list.Clear();
    EXPECT_TRUE(second.expired());
}

// Both objects hold 7, yet they are different keys because the pointers are compared and not the
// values. SetValueByKey with the twin therefore appends a pair instead of replacing the first one.
TEST(InterfaceKeys, ComparedByIdentity) {
    auto a = MakeIntf(7);
    auto twin = MakeIntf(7);
    TQZInterfaceIntegerList<ITestInterface> list;
    list.Add(a, 1);
    list.SetValueByKey(twin, 2);
    EXPECT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.GetValueByKey(a), 1);
    // A null key matches neither entry, and an absent key reads as 0 in a list with integer
    // values.
    EXPECT_EQ(list.GetValueByKey(nullptr), 0);
    EXPECT_EQ(list.RemoveKey(twin), 1);
    // The local variable and the key stored in the list make two references; clearing the list
    // must give up the second.
    EXPECT_EQ(a.use_count(), 2);
    list.Clear();
    EXPECT_EQ(a.use_count(), 1);
}

// ---------------------------------------------------------------------------------------------------------
// Key/value behaviour

TEST(KeyValueList, DuplicateKeysResolveToTheFirstPair) {
    TQZStringIntegerList list;
    list.Add("k", 1);
    list.Add("K", 2); // differs in case only: another key
    list.Add("k", 3);
    EXPECT_EQ(list.GetCount(), 3);
    EXPECT_EQ(list.IndexOfKey("k"), 0);
    EXPECT_EQ(list.GetValueByKey("k"), 1);
    EXPECT_EQ(list.GetValueByKey("K"), 2);
    // Only the first "k" pair goes. The list is then K:2, k:3, so the later duplicate becomes the
    // one that lookups find.
    EXPECT_EQ(list.RemoveKey("k"), 0);
    EXPECT_EQ(list.GetValueByKey("k"), 3);
}

TEST(KeyValueList, AbsentKeys) {
    TQZIntegerStringList strings;
    strings.Add(1, "one");
    // An absent key reads as the empty value of the list's value type: an empty string here, an
    // empty method or null in the lists below. A caller who must tell absent from empty has to
    // look at the index instead.
    EXPECT_EQ(strings.GetValueByKey(2), "");
    EXPECT_EQ(strings.RemoveKey(2), -1);
    EXPECT_EQ(strings.IndexOfValue("two"), -1);
    EXPECT_EQ(strings.GetCount(), 1); // reading an absent key adds nothing
    strings.SetValueByKey(2, "two");  // absent: appended
    strings.SetValueByKey(1, "uno");  // present: replaced in place
    EXPECT_EQ(strings.KeysToArray(), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(strings.ValuesToArray(), (std::vector<std::string>{"uno", "two"}));

    TQZStringMethodList methods;
    EXPECT_EQ(methods.GetValueByKey("x"), TQZMethod{});
    TQZGUIDObjectList<TTrackedObject> objects(true);
    EXPECT_EQ(objects.GetValueByKey(TGUID{1}), nullptr);
    EXPECT_EQ(objects.ExtractKey(TGUID{1}), nullptr);
}

TEST(KeyValueList, KeyOperations) {
    TQZIntegerIntegerList ints;
    ints.Add(INT32_MAX, 0);
    ints.Add(INT32_MAX, 0);
    ints.InsertKey(0, -1);
    // Here the sum is 4294967293, so the keys too must be added up in 64 bits.
    EXPECT_EQ(ints.SumKeys(), int64_t(INT32_MAX) * 2 - 1);
    EXPECT_EQ(ints.FirstKey(), -1);
    ints.SetKey(0, 5);
    EXPECT_EQ(ints.LastKey(), INT32_MAX);
    EXPECT_EQ(ints.IndexOfKey(5), 0);

    TQZStringStringList strings;
    strings.Add("old", "v");
    // The list goes from one pair to two. The pair at index 0 keeps its value "v" under the new
    // key "a".
    strings.KeysFromArray({"a", "b"}); // keys replaced in place, new pairs get empty values
    EXPECT_EQ(strings.KeysToArray(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(strings.ValuesToArray(), (std::vector<std::string>{"v", ""}));

    TQZGUIDIntegerList guids;
    guids.AddKeys({TGUID{3}, TGUID{0, 0, 0, {0x80}}, TGUID{1}});
    // Set before sorting, while the third GUID is still at index 0. Sorting moves that key to
    // index 2, and 30 has to move along with it.
    guids.SetValue(0, 30);
    guids.Sort(); // pairs travel with their keys
    EXPECT_EQ(guids.KeysToArray(), (TGUIDArray{TGUID{0, 0, 0, {0x80}}, TGUID{1}, TGUID{3}}));
    EXPECT_EQ(guids.GetValueByKey(TGUID{3}), 30);
}

TEST(KeyValueList, Int64AndMethodValuesCompareWhole) {
    TQZStringInt64List list;
    // The low 32 bits of this value are all zero, so a comparison cut down to 32 bits would
    // wrongly take it for 0.
    list.Add("a", int64_t(1) << 32);
    EXPECT_EQ(list.IndexOfValue(0), -1); // the high half differs
    EXPECT_EQ(list.IndexOfValue(int64_t(1) << 32), 0);
    int code = 0, x = 0, y = 0;
    TQZStringMethodList methods;
    methods.Add("m", {&code, &x});
    EXPECT_EQ(methods.RemoveValue({&code, &y}), -1);
    EXPECT_EQ(methods.RemoveValue({&code, &x}), 0);
}

TEST(KeyValueList, SharedThroughItsInterface) {
    std::shared_ptr<IQZStringIntegerList> list = std::make_shared<TQZStringIntegerList>();
    list->SetValueByKey("a", 1);
    list->AddKey("b");
    // The existing values stay at their positions, giving x:1, y:0, z:0. After index 0 is deleted
    // through the general interface, the first pair is y with value 0.
    list->KeysFromArray({"x", "y", "z"});
    EXPECT_EQ(list->GetCount(), 3);
    // Both pointers share ownership of one list, so a change made through either is seen through
    // the other.
    std::shared_ptr<IQZCustomList> whole = list;
    whole->Delete(0);
    EXPECT_EQ(list->FirstKey(), "y");
    EXPECT_EQ(list->First(), 0);
}

// ---------------------------------------------------------------------------------------------------------
// The interface list

TEST(InterfaceList, OperationsAndErrors) {
    auto a = MakeIntf(1), b = MakeIntf(2), c = MakeIntf(3);
    std::shared_ptr<IQZInterfaceList<ITestInterface>> list =
        std::make_shared<TQZInterfaceList<ITestInterface>>();
    list->Add(a);
    list->Add(b);
    list->Insert(2, c);
    list->Add(a);
    // The list was a b c a; moving index 0 to index 2 gives b c a a. Remove then takes the first
    // "a", at index 2, and the other one moves into its place.
    list->Move(0, 2);
    std::vector<std::shared_ptr<ITestInterface>> array;
    InterfaceListToArray(*list, array);
    EXPECT_EQ(array, (std::vector<std::shared_ptr<ITestInterface>>{b, c, a, a}));
    EXPECT_EQ(list->Remove(a), 2);
    EXPECT_EQ(list->IndexOf(a), 2);
    // The list is b c a here, so Put overwrites "b" and leaves c c a with the count still 3. That
    // makes 3 the first invalid index for Get and Move, and 4 for Insert.
    list->Put(0, c);
    EXPECT_EQ(list->First(), c);
    EXPECT_EQ(list->Last(), a);
    EXPECT_EQ(ListErrorOf([&] { list->Get(3); }), "List index out of bounds (3)");
    EXPECT_EQ(ListErrorOf([&] { list->Move(0, 3); }), "List index out of bounds (3)");
    EXPECT_EQ(ListErrorOf([&] { list->Insert(4, a); }), "List index out of bounds (4)");
    list->Clear();
    EXPECT_EQ(ListErrorOf([&] { list->Last(); }), "List index out of bounds (-1)");
    EXPECT_EQ(a.use_count(), 3); // the local and the two copies in array
}

// ---------------------------------------------------------------------------------------------------------
// Where the lock is taken

// Records, at every notification, whether the list's lock is held (probed from another thread, since the
// lock is re-entrant for the notifying thread).
class TLockProbeList : public TQZIntegerIntegerList {
  public:
    // One entry for each notification, in the order they arrive.
    std::vector<bool> lockedAtNotification;
    // While set, each removal raises after the probe has been recorded, which imitates a
    // destructor that fails in the middle of an operation.
    bool throwOnRemove = false;

  protected:
    void ValueAdded(const int32_t&) override { Probe(); }
    void ValueRemoved(int32_t&) override {
        Probe();
        if (throwOnRemove) throw Exception("destroying failed");
    }

  private:
    // The probing thread only tries the lock and never waits for it, so joining it cannot deadlock
    // even while this thread holds the lock.
    void Probe() { lockedAtNotification.push_back(IsLockedElsewhere(*this)); }
};

TEST(ListLock, TakenExactlyByTheLockingOperations) {
    struct Row {
        const char* name;
        std::function<void(TLockProbeList&)> op;
        bool locked;
    };
    // Operations that search for a key or value, append, or clear lock by themselves. Those that
    // work at a given index do not, so a caller sharing the list between threads must hold the
    // lock around them, from finding the index to using it.
    const Row rows[] = {
        {"Add", [](auto& l) { l.Add(9, 9); }, true},
        {"AddKey", [](auto& l) { l.AddKey(9); }, true},
        {"SetValueByKey, absent key", [](auto& l) { l.SetValueByKey(9, 9); }, true},
        {"SetValueByKey, present key", [](auto& l) { l.SetValueByKey(1, 9); }, true},
        {"RemoveKey", [](auto& l) { l.RemoveKey(1); }, true},
        {"RemoveValue", [](auto& l) { l.RemoveValue(10); }, true},
        {"ExtractKey", [](auto& l) { l.ExtractKey(1); }, true},
        {"Clear", [](auto& l) { l.Clear(); }, true},
        {"Insert", [](auto& l) { l.Insert(0, 9, 9); }, false},
        {"InsertKey", [](auto& l) { l.InsertKey(0, 9); }, false},
        {"SetValue", [](auto& l) { l.SetValue(0, 9); }, false},
        {"Delete", [](auto& l) { l.Delete(0); }, false},
        {"Extract", [](auto& l) { l.Extract(0); }, false},
        {"SetCount", [](auto& l) { l.SetCount(1); }, false},
        {"Move", [](auto& l) { l.Move(0, 1); }, false},
    };
    for (const Row& row : rows) {
        TLockProbeList list;
        list.Insert(0, 1, 10);
        list.Insert(1, 2, 20);
        // Filling the list has already raised notifications of its own; they are dropped so that
        // only those of the tested operation are judged.
        list.lockedAtNotification.clear();
        row.op(list);
        // Without this check a row that raised no notification would pass unnoticed, because the
        // loop below would have nothing to compare.
        ASSERT_FALSE(list.lockedAtNotification.empty()) << row.name;
        for (bool locked : list.lockedAtNotification)
            EXPECT_EQ(locked, row.locked) << row.name;
        EXPECT_FALSE(IsLockedElsewhere(list)) << row.name; // and released afterwards
    }
}

TEST(ListLock, ReentrantAndReleasedWhenANotificationRaises) {
    TLockProbeList list;
    {
        // Holds the lock for the whole block. Add and SetValueByKey take it again on the same
        // thread, which would hang if the lock were not re-entrant.
        TQZListLocker<TLockProbeList> outer(list);
        list.Add(1, 10); // the list's own locked operations inside the caller's lock
        list.SetValueByKey(2, 20);
        EXPECT_EQ(list.KeysToArray(), (std::vector<int32_t>{1, 2}));
    }
    list.throwOnRemove = true;
    // The exception leaves through RemoveKey while it holds the lock, so the release must happen
    // during unwinding. Otherwise other threads would stay locked out of the list.
    EXPECT_THROW(list.RemoveKey(1), Exception);
    EXPECT_EQ(list.IndexOfKey(1), -1); // the entry has left before the notification raised
    EXPECT_FALSE(IsLockedElsewhere(list));
    list.throwOnRemove = false;
}

} // namespace

} // namespace QZList_test
