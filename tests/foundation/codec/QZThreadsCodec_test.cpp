// The codec driver's message-loop thread (foundation_codec build).
#include "foundation/QZMessageThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <stdexcept>

#include "../QZThreadsTestUtil.h"
#include "tests/support/QZTestWait.h"

namespace QZThreadsCodec_test {
namespace {

constexpr uint32_t WM_APP_FRAME = 0x8001;
constexpr uint32_t WM_APP_RAISE = 0x8002;
// No handler is registered for this one, so it reaches DefaultHandler; the journal shows it in
// decimal, 0x8003 being 32771.
constexpr uint32_t WM_APP_OTHER = 0x8003;

// Writes what the thread does into a journal the test can read. The journal is held by reference
// and the stop hook still writes to it, so it must outlive the thread; the tests declare it first
// for that reason.
class TJournalMessageThread : public TQZMessageThread {
  public:
    explicit TJournalMessageThread(TJournal& journal) : TQZMessageThread("CodecThread"), m_journal(journal) {
        // Registered in the constructor so that the handlers are in place for a message posted as
        // soon as creation returns.
        SetMessageHandler(WM_APP_FRAME, [this](TQZMessage& m) {
            m_journal.Add("frame " + std::to_string(m.WParam) + " " + std::to_string(m.LParam) + " on " +
                          GetCurrentThreadName());
        });
        // Adds no journal entry; its only trace is the exception's text in the log, and the
        // messages behind it must still be handled.
        SetMessageHandler(WM_APP_RAISE, [](TQZMessage&) { throw std::runtime_error("bad frame"); });
    }

  protected:
    void ThreadStarted() override { m_journal.Add("started"); }
    void ThreadStopped() override { m_journal.Add("stopped"); }
    void DefaultHandler(TQZMessage& m) override {
        // The base class runs first so that the Result written to the journal is the one it left.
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
    // Four entries are the start, two frames and the default message; the raising one adds none.
    // Waiting here means the test doesn't depend on what Shutdown does with messages still queued.
    ASSERT_TRUE(journal.WaitForSize(4));
    thread->Shutdown();
    EXPECT_FALSE(thread->PostMessage(WM_APP_FRAME, 3, 0));
    // Destroying the thread before reading the journal makes sure "stopped" is already in it.
    thread.reset();
    EXPECT_EQ(journal.Entries(),
              (std::vector<std::string>{"started", "frame 1 -1 on CodecThread", "default 32771 -> 0",
                                        "frame 2 0 on CodecThread", "stopped"}));
    EXPECT_EQ(CountOf(log.Text(), "bad frame"), 1);
}

// A thread whose pump and nested dispatch a test drives.
class TPumpedMessageThread : public TJournalMessageThread {
  public:
    static constexpr uint32_t WM_APP_NESTED = 0x8004;
    TPumpedMessageThread(TJournal& journal, TGate& gate) : TJournalMessageThread(journal) {
        SetMessageHandler(WM_APP_NESTED, [this, &journal, &gate](TQZMessage&) {
            journal.Add("nested start");
            // Holds the handler until the test has queued both other messages. Without it,
            // DispatchQueued could look before the frame was posted and answer "no".
            gate.Pass();
            // Only the frame is taken out of the queue; the other message keeps its turn.
            journal.Add(std::string("frame served: ") + (DispatchQueued(WM_APP_FRAME) ? "yes" : "no"));
            // The frame is already taken, so this answers "no" even though another message is
            // still waiting in the queue.
            journal.Add(std::string("again: ") + (DispatchQueued(WM_APP_FRAME) ? "yes" : "no"));
        });
    }
    void Pump(std::function<void()> pump, std::chrono::milliseconds interval) {
        SetIdlePump(std::move(pump), interval);
    }
};

TEST(QZMessageThread, ThePumpRunsAfterEachMessageAndWhileTheQueueIsEmpty) {
    TJournal journal;
    TGate gate;
    // No nested message is sent in this test; the gate is only there because the constructor asks
    // for one.
    gate.Open();
    auto thread = CreateThread<TPumpedMessageThread>(journal, gate);
    ASSERT_TRUE(journal.WaitForSize(1)); // started
    std::atomic<int> idle{0};
    thread->Pump([&] { journal.Add("pump"), ++idle; }, std::chrono::milliseconds(1));
    // The pump now runs on its own while nothing comes.
    ASSERT_TRUE(journal.WaitForSize(3));
    EXPECT_TRUE(thread->PostMessage(WM_APP_FRAME, 1, 0));
    // The idle pumps alone can fill the journal to any size: wait for the message and one entry after it.
    ASSERT_TRUE(qztest::WaitUntil([&] {
        // One copy serves both the search and the end check, since the thread keeps adding entries
        // and iterators from two copies could not be compared.
        const std::vector<std::string> entries = journal.Entries();
        const auto frame = std::find(entries.begin(), entries.end(), "frame 1 0 on CodecThread");
        return frame != entries.end() && frame + 1 != entries.end();
    }));
    thread->Pump(nullptr, std::chrono::milliseconds(1));
    thread.reset();
    const std::vector<std::string> entries = journal.Entries();
    const auto frame = std::find(entries.begin(), entries.end(), "frame 1 0 on CodecThread");
    ASSERT_NE(frame, entries.end());
    ASSERT_NE(frame + 1, entries.end());
    EXPECT_EQ(*(frame + 1), "pump") << "right after the message";
    EXPECT_EQ(entries.back(), "stopped");
}

TEST(QZMessageThread, ANestedDispatchTakesOnlyTheMessageAskedFor) {
    TJournal journal;
    TGate gate;
    auto thread = CreateThread<TPumpedMessageThread>(journal, gate);
    EXPECT_TRUE(thread->PostMessage(TPumpedMessageThread::WM_APP_NESTED, 0, 0));
    // With "nested start" written, the handler is already running, so the next two posts queue up
    // behind it.
    ASSERT_TRUE(journal.WaitForSize(2)); // started, nested start
    EXPECT_TRUE(thread->PostMessage(WM_APP_OTHER, 0, 0));
    EXPECT_TRUE(thread->PostMessage(WM_APP_FRAME, 7, 0));
    gate.Open();
    // The sixth entry is the default message, handled only after the nested handler has returned;
    // "stopped" follows as the seventh once the thread is destroyed.
    ASSERT_TRUE(journal.WaitForSize(6));
    thread.reset();
    EXPECT_EQ(journal.Entries(),
              (std::vector<std::string>{"started", "nested start", "frame 7 0 on CodecThread",
                                        "frame served: yes", "again: no", "default 32771 -> 0", "stopped"}));
}

} // namespace

} // namespace QZThreadsCodec_test
