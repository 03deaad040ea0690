// The repeat filter of the debug log on a driven clock: the first lines of a text per period written and the
// rest counted, the count written when the text returns after its period, when it is pushed out of the table
// and when the filter is flushed; texts counted each on their own.
#include "foundation/QZLogRepeatFilter.h"

#include <gtest/gtest.h>

#include "tests/foundation/DebugLogCapture.h"

namespace QZLogRepeatFilter_test {
namespace {

class LogRepeatFilterTest : public ::testing::Test {
  protected:
    std::shared_ptr<TQZManualClock> m_clock = std::make_shared<TQZManualClock>(1000);
};

} // namespace

TEST_F(LogRepeatFilterTest, AFloodOfOneTextBecomesAFewLinesAndACount) {
    DebugLogCapture log;
    {
        TQZLogRepeatFilter filter({3, 60000, 64}, m_clock);
        // Two texts interleaved, as threads of a storm write them.
        for (int i = 0; i < 1000; ++i) {
            EXPECT_EQ(i < 3, filter.Print("connect 127.0.0.1:1")) << i;
            filter.Print("Error in X: refused");
            m_clock->Advance(10); // 10 s in all
        }
        EXPECT_EQ(2 * 997, filter.SuppressedCount());
        EXPECT_EQ(3, log.Count("connect 127.0.0.1:1"));
        EXPECT_FALSE(log.Contains("Repeated"));

        // The period over, the next line of the text brings its count and is written itself.
        m_clock->Advance(50000);
        EXPECT_TRUE(filter.Print("connect 127.0.0.1:1"));
        EXPECT_EQ(1, log.Count("Repeated 997 times in 10 s: connect 127.0.0.1:1")) << log.Text();
        EXPECT_EQ(4 + 1, log.Count("connect 127.0.0.1:1"));
    }
    // The other text's count comes with the flush of the filter's end.
    EXPECT_EQ(1, log.Count("Repeated 997 times in 10 s: Error in X: refused")) << log.Text();
}

TEST_F(LogRepeatFilterTest, TheOldestTextLeavesATableThatIsFullWithItsCount) {
    DebugLogCapture log;
    TQZLogRepeatFilter filter({1, 60000, 2}, m_clock);
    for (int i = 0; i < 3; ++i)
        filter.Print("a");
    filter.Print("b");
    EXPECT_FALSE(log.Contains("Repeated"));
    filter.Print("c"); // "a" was seen longest ago
    EXPECT_EQ(1, log.Count("Repeated 2 times in 0 s: a"));
    // "a" starts again from nothing: its next line is written.
    EXPECT_TRUE(filter.Print("a"));
    filter.Flush();
    EXPECT_EQ(0, log.Count("Repeated 0"));
    EXPECT_TRUE(filter.Print("b")) << "a flush forgets every text";
}

TEST_F(LogRepeatFilterTest, LinesPerPeriodZeroOnlyCounts) {
    DebugLogCapture log;
    TQZLogRepeatFilter filter({0, 1000, 4}, m_clock);
    EXPECT_FALSE(filter.Print("quiet"));
    EXPECT_FALSE(filter.Print("quiet"));
    m_clock->Advance(1000);
    EXPECT_FALSE(filter.Print("quiet"));
    EXPECT_EQ(1, log.Count("Repeated 2 times in 0 s: quiet"));
    EXPECT_EQ(1, log.Count("quiet"));
}

} // namespace QZLogRepeatFilter_test
