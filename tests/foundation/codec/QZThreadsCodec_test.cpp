// The codec driver's message-loop thread (foundation_codec build).
#include "foundation/QZMessageThread.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "../QZThreadsTestUtil.h"

namespace {

constexpr uint32_t WM_APP_FRAME = 0x8001;
constexpr uint32_t WM_APP_RAISE = 0x8002;
constexpr uint32_t WM_APP_OTHER = 0x8003;

class TJournalMessageThread : public TQZMessageThread {
  public:
    explicit TJournalMessageThread(TJournal& journal) : TQZMessageThread("CodecThread"), m_journal(journal) {
        SetMessageHandler(WM_APP_FRAME, [this](TQZMessage& m) {
            m_journal.Add("frame " + std::to_string(m.WParam) + " " + std::to_string(m.LParam) + " on " +
                          GetCurrentThreadName());
        });
        SetMessageHandler(WM_APP_RAISE, [](TQZMessage&) { throw std::runtime_error("bad frame"); });
    }

  protected:
    void ThreadStarted() override { m_journal.Add("started"); }
    void ThreadStopped() override { m_journal.Add("stopped"); }
    void DefaultHandler(TQZMessage& m) override {
        TQZMessageThread::DefaultHandler(m);
        m_journal.Add("default " + std::to_string(m.Msg) + " -> " + std::to_string(m.Result));
    }

  private:
    TJournal& m_journal;
};

TEST(QZMessageThread, PostsRightAfterConstructionAreHandledInOrderUntilShutdown) {
    TLogCapture log;
    TJournal journal;
    auto thread = CreateThread<TJournalMessageThread>(journal);
    EXPECT_TRUE(thread->PostMessage(WM_APP_FRAME, 1, -1))
        << "the queue exists once construction has returned";
    EXPECT_TRUE(thread->PostMessage(WM_APP_RAISE, 0, 0));
    EXPECT_TRUE(thread->PostMessage(WM_APP_OTHER, 0, 0));
    EXPECT_TRUE(thread->PostMessage(WM_APP_FRAME, 2, 0));
    ASSERT_TRUE(journal.WaitForSize(4));
    thread->Shutdown();
    EXPECT_FALSE(thread->PostMessage(WM_APP_FRAME, 3, 0));
    thread.reset();
    EXPECT_EQ(journal.Entries(),
              (std::vector<std::string>{"started", "frame 1 -1 on CodecThread", "default 32771 -> 0",
                                        "frame 2 0 on CodecThread", "stopped"}));
    EXPECT_EQ(CountOf(log.Text(), "bad frame"), 1);
}

} // namespace
