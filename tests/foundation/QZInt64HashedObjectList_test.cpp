/*
 * Checks a map from 64-bit keys to objects that keeps its entries sorted by key, so an entry can
 * be reached by key or by position. Objects write their name to a shared log when they are
 * destroyed, and the tests read that log to see what the map freed and in which order. The
 * constructor flag decides whether the map owns its objects. The last tests cover the index and
 * capacity errors and the growth of the storage.
 */
#include "foundation/QZInt64HashedObjectList.h"

#include <gtest/gtest.h>

#include "QZListTestObjects.h"

namespace QZInt64HashedObjectList_test {
namespace {

class HashedObjectListTest : public ::testing::Test {
  protected:
    TTrackedObject* New(const char* name) { return new TTrackedObject(name, log); }

    // Shared with each tracked object, so it can still be read after the objects are gone.
    TDestroyLog log = std::make_shared<std::vector<std::string>>();
};

TEST_F(HashedObjectListTest, KeysStayAscending) {
    TQZInt64HashedObjectList<TTrackedObject> map(true);
    TTrackedObject* five = New("5");
    EXPECT_EQ(map.SetValueByKey(5, five), 0);
    // Returns the position of the entry. Keys compare as signed numbers, so -3 goes in front of 5
    // and moves it to position 1.
    EXPECT_EQ(map.SetValueByKey(-3, New("-3")), 0);
    EXPECT_EQ(map.SetValueByKey(9, New("9")), 2);
    EXPECT_EQ(map.GetKey(0), -3);
    EXPECT_EQ(map.GetKey(1), 5);
    EXPECT_EQ(map.GetKey(2), 9);
    EXPECT_EQ(map.GetValueByKey(5), five);
    EXPECT_EQ(map.GetValueByKey(6), nullptr);
    EXPECT_EQ(map.IndexOfKey(6), -1);
    EXPECT_EQ(map.IndexOfValue(five), 1);
    int32_t index = -1;
    // On a miss the index is still set, to the position where the key would be inserted.
    EXPECT_FALSE(map.Find(7, index));
    EXPECT_EQ(index, 2); // where 7 belongs
}

TEST_F(HashedObjectListTest, OwningMapFreesWhatLeaves) {
    TQZInt64HashedObjectList<TTrackedObject> map(true);
    map.SetValueByKey(1, New("a"));
    map.SetValueByKey(2, New("b"));
    TTrackedObject* c = New("c");
    map.SetValueByKey(3, c);

    EXPECT_EQ(map.SetValueByKey(2, New("b2")), 1); // replaces, frees the old object
    // Freeing the old object here would leave the map holding a dangling pointer, as old and new
    // are the same.
    map.SetValue(2, c);                            // the object it holds: nothing freed
    EXPECT_EQ(*log, (std::vector<std::string>{"b"}));
    EXPECT_EQ(map.RemoveValue(c), 2);
    EXPECT_EQ(map.RemoveValue(c), -1);
    map.Delete(0);
    // RemoveValue freed c, then Delete(0) freed a, the entry with the lowest key.
    EXPECT_EQ(*log, (std::vector<std::string>{"b", "c", "a"}));

    map.SetValueByKey(7, New("d"));
    map.Clear(); // first to last
    EXPECT_EQ(*log, (std::vector<std::string>{"b", "c", "a", "b2", "d"}));
    EXPECT_EQ(map.GetCount(), 0);
    EXPECT_EQ(map.GetCapacity(), 0);
}

TEST_F(HashedObjectListTest, MapWithoutOwnershipFreesNothing) {
    // These objects live on the stack, so a map that deleted them would corrupt memory. The inner
    // block ends the map's life before the log is read.
    TTrackedObject a("a", log), b("b", log);
    {
        TQZInt64HashedObjectList<TTrackedObject> map(false);
        map.SetValueByKey(1, &a);
        map.SetValueByKey(1, &b);
        map.SetValueByKey(2, &a);
        map.Delete(1);
    }
    EXPECT_TRUE(log->empty());
}

TEST_F(HashedObjectListTest, IndexAndCapacityErrors) {
    TQZInt64HashedObjectList<TTrackedObject> map(true);
    // One entry makes 1 the first bad index, and 0 a capacity too small for what the map holds.
    map.SetValueByKey(1, nullptr);
    const std::pair<const char*, std::function<void()>> rows[] = {
        {"List index out of bounds (1)", [&] { map.GetValue(1); }},
        {"List index out of bounds (-1)", [&] { map.SetValue(-1, nullptr); }},
        {"List index out of bounds (1)", [&] { map.Delete(1); }},
        {"List capacity out of bounds (65537)", [&] { map.SetCapacity(65537); }},
        {"List capacity out of bounds (0)", [&] { map.SetCapacity(0); }},
    };
    for (const auto& [message, op] : rows) {
        try {
            op();
            ADD_FAILURE() << "no error, expected " << message;
        } catch (const EListError& e) {
            EXPECT_EQ(e.Message(), message);
        }
    }
    map.SetCapacity(65536); // the limit itself is allowed
    EXPECT_EQ(map.GetCapacity(), 65536);
}

TEST_F(HashedObjectListTest, GrowthStopsAtTheCapacityLimit) {
    TQZInt64HashedObjectList<TTrackedObject> map(false);
    std::vector<int32_t> capacities;
    for (int64_t key = 0; key < 60156; ++key) {
        // Even keys only, which leaves 1 free as a new key for the full map below.
        map.SetValueByKey(key * 2, nullptr);
        if (capacities.empty() || capacities.back() != map.GetCapacity())
            capacities.push_back(map.GetCapacity());
    }
    // The family's step rule, grown one insertion at a time.
    EXPECT_EQ(std::vector<int32_t>(capacities.begin(), capacities.begin() + 10),
              (std::vector<int32_t>{4, 8, 12, 28, 44, 60, 76, 95, 118, 147}));
    // The steps are 4 up to a capacity of 8, then 16 up to 64, then a quarter of the capacity
    // rounded down: 76 + 19 = 95, 95 + 23 = 118, 118 + 29 = 147.
    EXPECT_EQ(capacities.back(), 60156);

    try {
        // The next step would be 60156 + 15039 = 75195, above the limit of 65536. The insertion is
        // refused before anything moves, so the count and the neighbouring keys stay as they were.
        map.SetValueByKey(1, nullptr);
        ADD_FAILURE() << "the full map took another key";
    } catch (const EListError& e) {
        EXPECT_EQ(e.Message(), "List capacity out of bounds (75195)");
    }
    EXPECT_EQ(map.GetCount(), 60156);
    EXPECT_EQ(map.IndexOfKey(1), -1);
    EXPECT_EQ(map.GetKey(1), 2);
    // Replacing a value needs no room, so a full map allows it.
    map.SetValueByKey(4, nullptr); // an existing key still works
}

} // namespace

} // namespace QZInt64HashedObjectList_test
