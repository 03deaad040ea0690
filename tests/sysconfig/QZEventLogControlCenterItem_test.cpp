// The event log page of one server against the test server's "EventLog": rows fetched in blocks as the list
// is read, the list's paint never waiting for the server (its fetch cancelled and asked again), the row texts
// of every kind of record, the row-count clamp and a failed refresh, the view right, the out-of-date
// question, search, export (read back with Python's csv module) and the details dialog; and the page reached
// through the control centre's "Event Log" folder.
#include "sysconfig/QZSysConfigModule.h"
#include "tests/shell/PageModules.h"
#include "sysconfig/eventlog/QZEventLogControlCenterItem.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "comm/QZConfigStorage.h"
#include "foundation/QZExceptionHandler.h"
#include "foundation/QZKeys.h"
#include "foundation/QZMessagesHandler.h"
#include "sysconfig/QZControlCenter.h"
#include "sysconfig/QZControlCenterPages.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/support/QZTestWait.h"
#include "testserver/QZTestCompression.h"
#include "testserver/QZTestEventLog.h"
#include "tests/sitecomponents/SiteFixture.h"
#include "tests/sysconfig/ControlCenterDoubles.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "tests/uikit/ServerWaitProbe.h"
#include "uikit/QZProgressDialog.h"

namespace QZEventLogControlCenterItem_test {
namespace {

// Both fixtures call this before anything else, since the tests compare message texts. The flag
// limits it to one run per process, and the count check leaves messages that are already loaded
// alone.
void LoadMessagesOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (GetMessageCount() == 0) InitMessages();
    });
}

// Binary mode keeps "\r\n" as it stands in the file, which the export test checks. A file that
// can't be opened reads as an empty string.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Python's csv module reads the export: the row count, the field counts, and three fields.
std::string ReadWithPythonCsv(const std::filesystem::path& file, const std::string& delimiter) {
    // The script lies beside the export, in the test's own folder, and is removed along with it.
    const std::filesystem::path script = file.parent_path() / "read_export.py";
    // The stream is a temporary: it is destroyed at the end of this statement, so the script is
    // flushed and closed before Python is started on it.
    std::ofstream(script)
        << "import csv, sys\n"
           "d = {'tab': '\\t'}.get(sys.argv[2], sys.argv[2])\n"
           "rows = list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8'), delimiter=d))\n"
           "details = [r[6] for r in rows if r[0] == '989']\n"
           "print(len(rows), sorted(set(len(r) for r in rows)), rows[0][0], rows[0][3], rows[0][4],\n"
           "      details == ['Line one; \"two\"\\r\\nline, three|four\\tfive 989'])\n";
    // The single quotes keep the shell from taking ";" or "|" as its own syntax. A tab is passed
    // as the word "tab", which the script turns into the character.
    const std::string command =
        "python3 '" + script.string() + "' '" + file.string() + "' '" + delimiter + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "no python";
    char line[1024] = {};
    // Only the first line of output is read, and its newline stays on the result, so an expected
    // text must end in "\n". If Python fails to start or the script raises, stdout is empty and
    // "no output" comes back.
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    pclose(pipe);
    return read ? std::string(line) : "no output";
}

// A waiter that notes every wait begun while a widget paints and then waits plainly until its end: a paint
// that waits for a server shows up here.
class PaintWatchingWaiter {
  public:
    // The waiter is in force from construction until this object goes, so a test limits the watch
    // with a scope. It looks at every widget of the application, because a wait may be begun deep
    // inside the paint of a widget the test doesn't hold.
    PaintWatchingWaiter()
        : m_waiter([this](const TQZServerWait& wait) {
              for (QWidget* widget : QApplication::allWidgets())
                  if (widget->testAttribute(Qt::WA_WState_InPaintEvent)) {
                      WaitsInPaint.push_back(wait.What);
                      // The paint's call is let go at once, so that a fault ends the test, not 300 s.
                      return TQZServerWaitState::TimedOut;
                  }
              TQZServerWaitState state;
              // Each step waits a little and reports the state; the first state other than Pending
              // ends the loop and is handed on unchanged.
              while ((state = wait.Step(10)) == TQZServerWaitState::Pending) {
              }
              return state;
          }) {}
    // Declared before the waiter, hence built before it and destroyed after it: the callback,
    // which appends here, has no moment without the list.
    std::vector<std::string> WaitsInPaint;

  private:
    TQZScopedServerWaiter m_waiter;
};

// Counts the paints of a widget made while a server wait runs, and asks it to paint again meanwhile.
class PaintsDuringWait : public QObject {
  public:
    // A viewport with nothing new to show would get no paint event, and the count would stay 0
    // even with a live event loop. So the timer requests an update every 15 ms while a wait runs.
    // The request is only queued: a counted paint shows that events were handled during the wait.
    explicit PaintsDuringWait(QWidget* widget) : m_widget(widget) {
        widget->installEventFilter(this);
        m_timer.setInterval(15);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (TQZServerWaitLoop::Depth() > 0) m_widget->update();
        });
        m_timer.start();
    }
    // The widget isn't owned and must outlive this object, as its pointer is used here and in the
    // timer's handler.
    ~PaintsDuringWait() override { m_widget->removeEventFilter(this); }
    int Count = 0;

  protected:
    // Returning false passes the event on, so the widget still paints as usual; the filter only
    // counts.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && TQZServerWaitLoop::Depth() > 0) ++Count;
        return false;
    }

  private:
    QWidget* m_widget;
    QTimer m_timer;
};

// Sets up one page object and its frame on a plain host widget, with a log of 1000 events
// registered at server 0. Row r stands for event 1000 - r, the arithmetic behind nearly all
// expected values below: row 0 is event 1000 and row 999 is event 1.
class EventLogPageTest : public SiteFixture {
  protected:
    void SetUp() override {
        LoadMessagesOnce();
        SiteFixture::SetUp();
        // The base SetUp must have run by now, since it provides the test site whose server the
        // log is registered with. The page isn't activated here, so a test can still change the
        // server's behaviour before calling Show.
        m_log = std::make_unique<TQZTestEventLog>(1000);
        m_log->Register(m_testSite->Server(0));
        new QVBoxLayout(&m_host);
        m_host.resize(900, 520);
        m_item = std::make_shared<TQZEventLogControlCenterItem>();
        m_frame = m_item->Frame();
        // The process id keeps test processes that run side by side from sharing, and deleting,
        // each other's folder.
        m_folder = std::filesystem::temp_directory_path() / ("qz-eventlog-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_folder);
    }
    // The page is deactivated and released while its server and host still exist; the base class
    // takes the site down last. After the reset m_frame must no longer be used.
    void TearDown() override {
        if (m_item) m_item->Deactivate();
        m_item.reset();
        std::filesystem::remove_all(m_folder);
        SiteFixture::TearDown();
    }
    // Activation also refreshes the page and returns only when that is over, so a test can check
    // the row count right after it. It fetches no block of rows yet.
    void Show() { m_item->ActivateForComponent(m_testSite->ServerID(0), m_site, "EventLog", &m_host); }
    int32_t Rows() { return m_frame->Model->RowCount(); }
    std::vector<std::string> BoxTexts() {
        std::vector<std::string> texts;
        for (const auto& box : m_boxes.Boxes)
            texts.push_back(box.Text);
        return texts;
    }
    // Selects whole rows, both ends included: SelectRows(0, 24) gives 25 rows. The current row is
    // set afterwards with NoUpdate, which moves it to the first row without changing the selection
    // just made.
    void SelectRows(int32_t first, int32_t last) {
        m_frame->ListView->clearSelection();
        m_frame->ListView->selectionModel()->select(
            QItemSelection(m_frame->Model->index(first, 0), m_frame->Model->index(last, 5)),
            QItemSelectionModel::Select | QItemSelectionModel::Rows);
        m_frame->ListView->selectionModel()->setCurrentIndex(m_frame->Model->index(first, 0),
                                                             QItemSelectionModel::NoUpdate);
    }
    // The out-of-date question comes through the event queue, not from the call that found the row
    // missing. Handling one event may queue another, hence several rounds. This doesn't wait for
    // time to pass, so for a server's answer the tests use WaitQt instead.
    void Settle() {
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    }
    // The list's text of a row's first column as the view would draw it now.
    std::string ListText(int32_t row) {
        // An empty string means that the row's block isn't there yet. Asking is not neutral: the
        // model takes it as the list's request for the row, which can start a fetch.
        return m_frame->Model->data(m_frame->Model->index(row, 0), Qt::DisplayRole).toString().toStdString();
    }
    // The list scrolled so that the row is at its top, painted, and its block fetched after the paint.
    void ShowListAt(int32_t row) {
        m_frame->ListView->scrollTo(m_frame->Model->index(row, 0), QAbstractItemView::PositionAtTop);
        // A repaint runs at once, unlike update(), so the list has asked for its rows before the
        // waiting starts.
        m_frame->ListView->viewport()->repaint();
        // With LastEventID 1000, row 700 must end up as "300". A failing ASSERT leaves only this
        // helper; the calling test goes on and reports its own failures too.
        ASSERT_TRUE(qztest::WaitQt([&] {
            return ListText(row) == std::to_string(m_item->LastEventID - row);
        })) << "row "
            << row;
    }
    // Lists the newest event of each block in the order the log received the requests, checking on
    // the way that each asks for 600. A request the server drops doesn't get as far as the log and
    // is absent here, although the page's BlockFetches counts it.
    std::vector<int64_t> RequestedBlocks() {
        std::vector<int64_t> starts;
        for (const IQZDataPtr& request : m_log->Requests("GetEvents")) {
            EXPECT_EQ(request->GetInteger("Count", 0), 600);
            starts.push_back(request->GetInt64("LastEventID", 0));
        }
        return starts;
    }

    std::unique_ptr<TQZTestEventLog> m_log;
    // Collects the message boxes of the whole test. A size check therefore counts from the start
    // of the test unless Boxes was cleared in between.
    MessageBoxScript m_boxes;
    QWidget m_host;
    std::shared_ptr<TQZEventLogControlCenterItem> m_item;
    TQZEventLogFrame* m_frame = nullptr;
    std::filesystem::path m_folder;
};

// Calls GetRow directly, which, unlike the list's paint, waits for the block and returns the
// finished row. The steps depend on each other, as only one block is held at a time.
TEST_F(EventLogPageTest, BlocksOfSixHundredFollowTheRowsAsTheListIsRead) {
    Show();
    ASSERT_EQ(Rows(), 1000);
    EXPECT_EQ(m_item->LastEventID, 1000);
    // Row 0: the block starts at the newest event; row 700 (event 300): 200 above it.
    struct Step {
        int32_t row;
        int32_t fetches;
        int64_t blockStart;
    };
    // A block runs from its start downwards. Start 1000 covers events 1000 to 401, so row 599
    // (event 401) is its last row. Row 700 is event 300: start 300 + 200 = 500, which covers the
    // rest down to event 1. Row 299 is event 701: start 901, down to 302. Row 0 would give 1200,
    // which is limited to the newest event, 1000; its old block was replaced, so it is fetched
    // again.
    const Step steps[] = {{0, 1, 1000},  {1, 1, 1000},  {599, 1, 1000}, {700, 2, 500},
                          {999, 2, 500}, {650, 2, 500}, {299, 3, 901},  {0, 4, 1000}};
    for (const Step& step : steps) {
        const TQZEventLogRow row = m_item->GetRow(step.row);
        EXPECT_TRUE(row.Available) << step.row;
        EXPECT_EQ(row.Caption, std::to_string(1000 - step.row)) << step.row;
        EXPECT_EQ(m_item->BlockFetches(), step.fetches) << step.row;
        EXPECT_EQ(m_item->BlockStartID, step.blockStart) << step.row;
    }
    const std::vector<IQZDataPtr> requests = m_log->Requests("GetEvents");
    // The page's own counter is checked against what reached the log: four fetches, four requests.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1]->GetInt64("LastEventID", 0), 500);
    EXPECT_EQ(requests[1]->GetInteger("Count", 0), 600);
    EXPECT_TRUE(TestCompressionRequested(requests[1]));

    // The view asks the model as it paints: the first rows with their texts and type icons.
    m_host.show();
    m_frame->ListView->scrollToTop();
    SaveWidgetPng(&m_host, "event-log-page");
    EXPECT_EQ(m_frame->Model->data(m_frame->Model->index(0, 0), Qt::DisplayRole).toString(), "1000");
    EXPECT_FALSE(
        m_frame->Model->data(m_frame->Model->index(2, 0), Qt::DecorationRole).value<QIcon>().isNull());
    EXPECT_EQ(m_frame->Model->headerData(5, Qt::Horizontal, Qt::DisplayRole).toString(), "Description");
    EXPECT_TRUE(m_boxes.Boxes.empty());
}

// Compares each row with texts worked out from the event's number, so a damaged record must
// neither spoil its own other columns nor shift the rows after it.
TEST_F(EventLogPageTest, EveryKindOfRecordGivesItsRowTexts) {
    Show();
    // Events 1000 down to 983 hold every kind: plain, short item (999), over-long source length (997), an
    // integer for "%s" (993), arguments that are no array (991), details with separators (989), unknown
    // code (987), no arguments (985), two arguments (983).
    for (int64_t id = 1000; id >= 983; --id) {
        SCOPED_TRACE(id);
        const TQZEventLogRow row = m_item->GetRow(int32_t(1000 - id));
        ASSERT_TRUE(row.Available);
        EXPECT_EQ(row.Caption, std::to_string(id));
        // The type follows from the number: 1000 % 3 = 1, which gives image 1 and the text
        // "Warning"; 999 % 3 = 0 gives image 0.
        EXPECT_EQ(row.Texts[0], EventLogTypeText(uint8_t(id % 3)));
        EXPECT_EQ(row.ImageIndex, id % 3);
        EXPECT_EQ(row.Texts[1], UTCTimeToStr(m_log->EventTime(id)));
        EXPECT_EQ(row.Texts[2], m_log->SourceText(id));
        EXPECT_EQ(row.Texts[3], id % 2 ? "admin" : "Op\xC3\xA9rateur");
        EXPECT_EQ(row.Texts[4], m_log->DescriptionText(id));
        const std::string details = id % 10 == 9
                                        ? "Line one; \"two\"\r\nline, three|four\tfive " + std::to_string(id)
                                        : "Event " + std::to_string(id) + " recorded by the test server.";
        // Event 999 ends in 9 and would carry the text with separators, but it is the short item
        // and its details are empty. In this range that leaves 989 as the one row with that text.
        EXPECT_EQ(row.Texts[5], TestEventKind(id) == TQZTestEventKind::ShortItem ? "" : details);
    }
    EXPECT_EQ(m_item->GetRow(0).Texts[2], "Caf\xC3\xA9 entrance");
    // Row 13 is event 987, with the unknown code: the text falls back to the code in hex. Row 3
    // below is event 997, whose source comes out with 64 characters despite its over-long stated
    // length.
    EXPECT_EQ(m_item->GetRow(13).Texts[4], "[Unknown message (7FFE03DB)]");
    EXPECT_EQ(m_item->GetRow(3).Texts[2], std::string(64, 'L'));
}

TEST_F(EventLogPageTest, TheCodePageSettingIsTakenWhenThePageIsShown) {
    // Event 998's source holds the Windows-1252 quotes 0x93 and 0x94.
    auto store = TQZConfig::CreateEmpty("Test", (m_folder / "Local.qze").string(), "");
    {
        // The braces end the write access before the page is shown and reads the setting.
        TQZStorageAccess section(*store, "DialogSettings", TQZStorageAccess::Write);
        section->SetNewQZData("EventLog")->SetInteger("CodePage", 28591);
    }
    m_item->Settings = store.get();
    Show();
    // Code page 28591 is ISO 8859-1, where 0x93 is the control character U+0093, in UTF-8 C2 93.
    // Under 1252 the same byte is the opening quote U+201C, in UTF-8 E2 80 9C, as expected after
    // the second Show.
    EXPECT_EQ(m_item->GetRow(2).Texts[2], "\xC2\x93Gate\xC2\x94 4");
    // The setting is read on activation, so the page has to be left and shown again for the new
    // value to count.
    m_item->Deactivate();
    {
        TQZStorageAccess section(*store, "DialogSettings", TQZStorageAccess::Write);
        section->SetNewQZData("EventLog")->SetInteger("CodePage", 1252);
    }
    Show();
    EXPECT_EQ(m_item->GetRow(2).Texts[2], "\xE2\x80\x9CGate\xE2\x80\x9D 4");
}

// 3,000,000,000 doesn't fit a signed 32-bit count, so EventCount stops at 2147483647; the list has
// a lower limit of its own, kEventLogMaxListRows.
TEST_F(EventLogPageTest, AHugeCountIsClampedAndAFailedRefreshKeepsTheOldCount) {
    m_log->SetReportedEventCount(3000000000LL);
    Show();
    EXPECT_EQ(m_item->EventCount, 2147483647);
    EXPECT_EQ(Rows(), kEventLogMaxListRows);
    // The server now has a different count but fails the call: if the page took over any of that
    // answer, or reset itself before asking, the two checks after the refresh would see it.
    m_log->SetReportedEventCount(12);
    m_log->SetFailing("GetEventInfo", true);
    m_frame->RefreshAction->trigger();
    EXPECT_EQ(m_item->EventCount, 2147483647);
    EXPECT_EQ(Rows(), kEventLogMaxListRows);
    ASSERT_EQ(m_boxes.Boxes.size(), 1u);
    EXPECT_NE(m_boxes.Boxes[0].Text.find("EventLog.GetEventInfo failed."), std::string::npos);
    // Rows past the log's end are unavailable: the question comes once.
    m_host.show();
    m_frame->ListView->scrollToBottom();
    SaveWidgetPng(&m_host, "event-log-huge-count");
    EXPECT_FALSE(m_item->GetRow(kEventLogMaxListRows - 1).Available);
    Settle();
    const std::vector<std::string> texts = BoxTexts();
    // Counted rather than compared as a whole list, because the box of the failed refresh is in
    // there too. The paint and the direct GetRow both meet missing rows, yet the question appears
    // once.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Event log out of date. Refresh list?"), 1);
    m_log->SetFailing("GetEventInfo", false);
    m_frame->RefreshAction->trigger();
    EXPECT_EQ(Rows(), 12);
}

TEST_F(EventLogPageTest, AServerNotAnsweringGetEventInfoLeavesTheWindowPaintingAndCancelEndsTheWait) {
    m_testSite->Server(0).SetDropProcedures({"GetEventInfo"});
    {
        // The probe has to exist before Show, which doesn't return until the wait is over; it
        // presses Cancel from inside that wait.
        serverwaitprobe::ServerWaitProbe probe;
        Show();
        // The probe's other values mean something only after a press, so the test stops here
        // without one.
        ASSERT_TRUE(probe.Pressed);
        EXPECT_LT(probe.SecondsSincePress(), 60.0) << "Cancel ended the wait, not its 300 s";
        EXPECT_GE(probe.PaintsDuringWait(), 2);
        EXPECT_EQ(probe.Status, "Waiting for the event log...");
    }
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"User cancelled."}) << "the page says it was cancelled";
    EXPECT_EQ(Rows(), 0);
    // The working window must be gone once the wait has been cancelled.
    EXPECT_EQ(WorkingForm(), nullptr);
    // The server answers again: the page is usable.
    m_testSite->Server(0).SetDropProcedures({});
    m_frame->RefreshAction->trigger();
    EXPECT_EQ(Rows(), 1000);
    EXPECT_EQ(m_boxes.Boxes.size(), 1u);
}

// Follows the list's own path: a paint asks the model, the model answers at once with empty texts
// and notes the fetch, and the fetch runs after the paint.
TEST_F(EventLogPageTest, TheListPaintsWithoutWaitingAndFetchesItsBlocksAfterThePaintInOrder) {
    PaintWatchingWaiter waiter;
    m_host.show();
    // A window that isn't exposed yet gets no paint, and without a paint the list asks for
    // nothing.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_host));
    Show();
    // The first paint shows the rows as not yet there; the block of its top row follows the paint.
    m_frame->ListView->viewport()->repaint();
    // No fetch has begun at this point, only a pending one: the server call is not made from
    // within the paint.
    EXPECT_EQ(m_item->BlockFetches(), 0);
    EXPECT_TRUE(m_item->ListFetchPending());
    EXPECT_EQ(ListText(0), "");
    ShowListAt(0);
    // Row 700 (event 300): a block 200 above it; row 299 (event 701) lies above that block.
    ShowListAt(700);
    ShowListAt(299);
    ShowListAt(310); // inside the block in hand
    Settle();
    // Four positions but three requests: row 310 is event 690, which lies in the block from 901
    // down to 302.
    EXPECT_EQ(RequestedBlocks(), (std::vector<int64_t>{1000, 500, 901}));
    EXPECT_TRUE(TestCompressionRequested(m_log->Requests("GetEvents").back()));
    // The streamed part is evaluated only if the check fails, so front() isn't called on an empty
    // list.
    EXPECT_TRUE(waiter.WaitsInPaint.empty()) << waiter.WaitsInPaint.front();
    EXPECT_TRUE(m_boxes.Boxes.empty());
    SaveWidgetPng(&m_host, "event-log-list-fetched");
}

// Goes through one lost block in order: paint, waiting fetch, Cancel, a held state in which
// nothing is asked again, and the way out of it once the server answers.
TEST_F(EventLogPageTest, AnUnansweredBlockLeavesTheListPaintingAndCancelLeavesThePageUsable) {
    m_testSite->Server(0).SetDropProcedures({"GetEvents"});
    m_host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_host));
    Show();
    ASSERT_EQ(Rows(), 1000);
    {
        // The paint itself returns at once, without a wait.
        PaintWatchingWaiter waiter;
        // This inner scope ends the watching waiter before the next one starts, so that the fetch
        // there waits with the page's normal working window and its Cancel button.
        m_frame->ListView->viewport()->repaint();
        EXPECT_TRUE(waiter.WaitsInPaint.empty()) << waiter.WaitsInPaint.front();
        EXPECT_TRUE(m_item->ListFetchPending());
    }
    {
        // After the paint the fetch waits with the working window; the list paints on; Cancel ends it.
        PaintsDuringWait listPaints(m_frame->ListView->viewport());
        serverwaitprobe::ServerWaitProbe probe;
        // Both conditions are needed: the press alone comes while the fetch is still returning,
        // and the checks below are about the time after it.
        ASSERT_TRUE(qztest::WaitQt([&] { return probe.Pressed && !m_item->ListFetchPending(); }));
        EXPECT_LT(probe.SecondsSincePress(), 60.0) << "Cancel ended the wait, not its 300 s";
        EXPECT_EQ(probe.Status, "Waiting for the event log's entries...");
        EXPECT_GE(probe.PaintsDuringWait(), 2);
        EXPECT_GE(listPaints.Count, 1) << "the list painted while its block was awaited";
    }
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"User cancelled."});
    EXPECT_EQ(WorkingForm(), nullptr);
    // The cancelled attempt counts as a fetch. The repaint below must not raise the count,
    // otherwise Cancel would be followed at once by the next wait.
    EXPECT_EQ(m_item->BlockFetches(), 1);
    // The rows stay not there, without the out-of-date question and without asking again by themselves.
    EXPECT_TRUE(m_item->ListFetchHeld());
    m_frame->ListView->viewport()->repaint();
    Settle();
    EXPECT_EQ(ListText(0), "");
    EXPECT_FALSE(m_item->ListFetchPending());
    EXPECT_EQ(m_item->BlockFetches(), 1);
    EXPECT_FALSE(m_frame->RowUnavailable);

    // The page is usable: the server answers again and moving the list fetches the rows it shows.
    m_testSite->Server(0).SetDropProcedures({});
    // Moving the list lifts the hold; a mere repaint didn't.
    m_frame->SelectRow(2);
    ASSERT_TRUE(qztest::WaitQt([&] { return ListText(0) == "1000"; }));
    // Only the second request is listed, as the first was dropped before the log saw it. The page
    // itself counts both, hence 2 on the next line.
    EXPECT_EQ(RequestedBlocks(), (std::vector<int64_t>{1000}));
    EXPECT_EQ(m_item->BlockFetches(), 2);
    // Still the single box from Cancel: the recovery raises none of its own.
    EXPECT_EQ(m_boxes.Boxes.size(), 1u);
}

TEST_F(EventLogPageTest, RowsAskedForWhileABlockIsFetchedWaitForItWithoutAQuestion) {
    Show();
    // The list paints while the block's call waits: it asks for rows of the block being fetched.
    std::vector<bool> askedMeanwhile;
    // This callback runs inside GetRow(0), while its server call waits, and enters GetRow again
    // for a row of the same block. If that started a second fetch, the callback would run once
    // more and the vector would hold more than one entry.
    const TQZScopedServerWaiter waiter([&](const TQZServerWait& wait) {
        if (wait.What == "GetEvents") askedMeanwhile.push_back(m_item->GetRow(5).Available);
        TQZServerWaitState state;
        while ((state = wait.Step(10)) == TQZServerWaitState::Pending) {
        }
        return state;
    });
    EXPECT_TRUE(m_item->GetRow(0).Available);
    EXPECT_EQ(askedMeanwhile, std::vector<bool>{false}) << "not yet in, and not fetched a second time";
    EXPECT_EQ(m_item->BlockFetches(), 1);
    // Row 5 came with the block of row 0, so it is available now without a further call.
    EXPECT_TRUE(m_item->GetRow(5).Available);
    Settle();
    EXPECT_TRUE(m_boxes.Boxes.empty()) << "no out-of-date question for a block on its way";
}

TEST_F(EventLogPageTest, AnAnswerThatCannotBeReadShowsItsErrorAndWritesNoDump) {
    const std::filesystem::path base = m_folder / "dumps";
    ConvertKeys();
    // The dump folder lies inside the test's folder, so whatever might be written there goes with
    // it at TearDown.
    const TQZScopedExceptionHandlerBaseFolder dumpBase(base.string());
    ExceptionHandlerInit(nullptr, nullptr, nullptr, nullptr);
    m_testSite->Server(0).SetShortLengthProcedures({"GetEventInfo"});
    Show();
    ASSERT_EQ(m_boxes.Boxes.size(), 1u) << "the failed refresh says so";
    EXPECT_EQ(m_boxes.Boxes[0].Type, mtError);
    EXPECT_FALSE(m_boxes.Boxes[0].Text.empty());
    EXPECT_EQ(Rows(), 0);
    size_t dumps = 0;
    // Without a dump the folder may not even exist, and the iterator would throw on a missing
    // folder.
    if (std::filesystem::exists(GetExceptionHandlerDumpDir()))
        for (const auto& entry : std::filesystem::directory_iterator(GetExceptionHandlerDumpDir())) {
            (void)entry;
            ++dumps;
        }
    EXPECT_EQ(dumps, 0u);
    ExceptionHandlerDone();
    m_testSite->Server(0).SetShortLengthProcedures({});
    m_frame->RefreshAction->trigger();
    EXPECT_EQ(Rows(), 1000) << "the next answer is read";
}

TEST_F(EventLogPageTest, WithoutTheViewRightThePageIsDisabledAndCallsNothing) {
    auto site = std::make_shared<FakeSiteConnection>(TestSiteGUID(1), "Site");
    // The user does hold a right, only not the one for this page, so the refusal can't come from
    // an empty list of rights.
    site->Granted = {"AllAccess/Security"};
    m_item->ActivateForComponent(TestServerGUID(1), site, "EventLog", &m_host);
    // Not even the event count may be asked for without the right.
    EXPECT_TRUE(site->Calls.empty());
    EXPECT_FALSE(m_frame->ToolBar->isEnabled());
    EXPECT_FALSE(m_frame->isEnabled());
    EXPECT_FALSE(m_frame->SearchPanel->isEnabled());
    EXPECT_EQ(Rows(), 0);
    // The rights are looked at on activation, so the page is left before it is shown again with
    // the new one.
    m_item->Deactivate();
    // With the right: the page refreshes; an answer without values shows no rows.
    site->Granted = {"AllAccess/EventLog/View"};
    m_item->ActivateForComponent(TestServerGUID(1), site, "EventLog", &m_host);
    EXPECT_EQ(site->Calls, std::vector<std::string>{"EventLog.GetEventInfo 300"});
    EXPECT_TRUE(m_frame->ToolBar->isEnabled());
    EXPECT_TRUE(m_frame->SearchPanel->isEnabled());
    // The answer without values leaves -1 as the last event, and the list stays empty.
    EXPECT_EQ(m_item->LastEventID, -1);
    EXPECT_EQ(Rows(), 0);
}

// Row 400 is event 600 and still there; row 700 is event 300 and gone. Two missing rows in a row
// make one question, and row 702 none, until a refresh allows it again.
TEST_F(EventLogPageTest, AnUnavailableRowAsksOnceUntilTheNextRefreshAndNeverWhileExporting) {
    m_log->SetDropEventsBelow(500); // the log lost its older events after the count was taken
    Show();
    EXPECT_TRUE(m_item->GetRow(400).Available);
    EXPECT_FALSE(m_item->GetRow(700).Available);
    EXPECT_FALSE(m_item->GetRow(701).Available);
    Settle();
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Event log out of date. Refresh list?"});
    EXPECT_EQ(m_boxes.Boxes[0].Buttons, TMsgDlgButtons(mbYesNo));
    EXPECT_FALSE(m_item->GetRow(702).Available);
    Settle();
    EXPECT_EQ(m_boxes.Boxes.size(), 1u);

    // After a refresh it is asked again; Yes refreshes.
    m_frame->RefreshAction->trigger();
    // Taken after the manual refresh, so the difference of one below belongs to the Yes alone.
    const int32_t infos = m_log->Calls("GetEventInfo");
    m_boxes.Answers = {mrYes};
    EXPECT_FALSE(m_item->GetRow(703).Available);
    Settle();
    EXPECT_EQ(m_boxes.Boxes.size(), 2u);
    EXPECT_EQ(m_log->Calls("GetEventInfo"), infos + 1);

    // The refresh by Yes has allowed the question again, so a third box would appear for row 704
    // if the export flag didn't hold it back. The missing row is still noted in RowUnavailable,
    // which lets an export notice it.
    m_frame->Exporting = true;
    EXPECT_FALSE(m_item->GetRow(704).Available);
    Settle();
    EXPECT_EQ(m_boxes.Boxes.size(), 2u);
    EXPECT_TRUE(m_frame->RowUnavailable);
    m_frame->Exporting = false;
}

// Rows 0 to 199 are events 1000 to 801, all within the failed block from 1000 down to 401. The
// page remembers the failure; otherwise each of the 200 rows would call the server and show an
// error.
TEST_F(EventLogPageTest, AFailedBlockIsAskedForOnceAndItsRowsAreUnavailable) {
    m_log->SetFailing("GetEvents", true);
    Show();
    for (int32_t row = 0; row < 200; ++row)
        EXPECT_FALSE(m_item->GetRow(row).Available);
    EXPECT_EQ(m_log->Calls("GetEvents"), 1);
    Settle();
    // The server's error shows during the call, the question only when the queue is handled, which
    // fixes their order.
    ASSERT_EQ(m_boxes.Boxes.size(), 2u);
    EXPECT_NE(m_boxes.Boxes[0].Text.find("EventLog.GetEvents failed."), std::string::npos);
    EXPECT_EQ(m_boxes.Boxes[1].Text, "Event log out of date. Refresh list?");
    // A row beyond the failed block asks again; after a refresh the failed block is asked again.
    m_log->SetFailing("GetEvents", false);
    // Row 800 is event 200, below the failed block, so it causes the second call. The refresh then
    // forgets the failure and row 0 causes the third.
    EXPECT_TRUE(m_item->GetRow(800).Available);
    m_frame->RefreshAction->trigger();
    EXPECT_TRUE(m_item->GetRow(0).Available);
    EXPECT_EQ(m_log->Calls("GetEvents"), 3);
}

TEST_F(EventLogPageTest, SearchStartsWhereTheSelectionOrTheLastHitIsAndSelectsTheHit) {
    Show();
    m_frame->SearchAction->trigger();
    // The host isn't shown in this test, so isVisible() would be false either way; isVisibleTo
    // asks only about the panel's state within the frame.
    EXPECT_TRUE(m_frame->SearchPanel->isVisibleTo(m_frame));
    // Evaluated anew at each use, so it gives the request of the latest search. At least one
    // search must have been made.
    const auto lastRequest = [&] { return m_log->Requests("SearchItem").back(); };
    const auto selectedRow = [&] { return m_frame->SelectedRows(); };

    m_frame->ForwardAction->trigger();
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"You have to enter a keyword before running a search."});
    EXPECT_EQ(m_log->Calls("SearchItem"), 0);

    struct Case {
        const char* name;
        std::function<void()> prepare;
        const char* source;
        const char* description;
        bool forward;
        int64_t fromID;
        std::vector<int32_t> selected;
        const char* error;
    };
    // The order matters, as each case starts from the state the one before left. Forward means
    // towards older events: from 999 the hit is 996 (row 4); with the selection cleared the next
    // search starts at 996 and finds 992 (row 8). Row 10 is event 990, and backward from there
    // leads up to 992 again. The fourth starts at that selected hit and finds event 121 (row 879),
    // and the last one's failure leaves that row selected.
    const Case cases[] = {
        {"no selection, no hit: forward from the newest - 1", [] {}, "caf", "", true, 999, {4}, nullptr},
        {"no selection: from the last hit",
         [&] { m_frame->ListView->clearSelection(); },
         "CAF",
         "",
         true,
         996,
         {8},
         nullptr},
        {"from the selected row, backward",
         [&] { m_frame->SelectRow(10); },
         "caf",
         "",
         false,
         990,
         {8},
         nullptr},
        {"both keywords", [] {}, "camera", "detector 121)", true, 992, {879}, nullptr},
        {"not found", [] {}, "nowhere", "", true, 121, {879}, "Search keyword not found."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_boxes.Boxes.clear();
        c.prepare();
        m_frame->SourceEdit->setText(QString::fromUtf8(c.source));
        m_frame->DescriptionEdit->setText(QString::fromUtf8(c.description));
        (c.forward ? m_frame->ForwardAction : m_frame->BackwardAction)->trigger();
        EXPECT_EQ(lastRequest()->GetInt64("FromID", 0), c.fromID);
        // The default is the opposite of the expected value, so a request without this field fails
        // the check instead of passing by chance.
        EXPECT_EQ(lastRequest()->GetBoolean("DirectionForward", !c.forward), c.forward);
        EXPECT_EQ(lastRequest()->GetString("SourceKeyword", "?"), c.source);
        EXPECT_EQ(selectedRow(), c.selected);
        EXPECT_EQ(BoxTexts(), c.error ? std::vector<std::string>{c.error} : std::vector<std::string>{});
    }

    // A fresh page backward without a selection starts above the newest event.
    m_item->Deactivate();
    Show();
    m_frame->SourceEdit->setText("caf");
    m_boxes.Boxes.clear();
    m_frame->BackwardAction->trigger();
    // Leaving the page has dropped both the selection and the last hit: the start is 1000 + 1, and
    // nothing newer than that can be found.
    EXPECT_EQ(lastRequest()->GetInt64("FromID", 0), 1001);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Search keyword not found."});

    // A hit outside the rows refreshes first; still outside: an invalid event.
    m_log->SetReportedEventCount(100);
    m_frame->RefreshAction->trigger();
    m_log->SetReportedEventCount(-1);
    m_frame->ListView->clearSelection();
    m_frame->SourceEdit->clear();
    m_frame->DescriptionEdit->setText("detector 500)");
    m_boxes.Boxes.clear();
    int32_t infos = m_log->Calls("GetEventInfo");
    m_log->SetReportedEventCount(100);
    m_frame->ForwardAction->trigger();
    // Exactly one refresh: the page doesn't go on refreshing when the hit, event 500, still has no
    // row among the 100.
    EXPECT_EQ(m_log->Calls("GetEventInfo"), infos + 1);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Search returned invalid event."});
    // The refresh finds the log grown to hold it: the row is selected.
    m_log->SetReportedEventCount(-1);
    m_frame->ListView->clearSelection();
    // With no selection the last hit would be the starting point; -1 removes it, so this search
    // starts afresh.
    m_frame->FoundID = -1;
    m_boxes.Boxes.clear();
    infos = m_log->Calls("GetEventInfo");
    m_frame->ForwardAction->trigger();
    EXPECT_EQ(m_log->Calls("GetEventInfo"), infos + 1);
    EXPECT_TRUE(m_boxes.Boxes.empty());
    EXPECT_EQ(selectedRow(), std::vector<int32_t>{500});
    m_host.show();
    SaveWidgetPng(&m_host, "event-log-search");
}

TEST_F(EventLogPageTest, ExportWritesOneLinePerSelectedRowWithTheFiltersSeparator) {
    Show();
    // A single row isn't enough for an export: the message comes before the save dialog, which
    // therefore must not have been called.
    SelectRows(0, 0);
    int dialogs = 0;
    std::string fileName;
    int filter = 1;
    // Takes the place of the save dialog. Name and filter index go in as proposals and come back
    // as the choice, and true means accepted. The captured fileName and filter are set anew for
    // each case before the export is started.
    m_frame->SaveDialogProc = [&](QWidget*, const std::string& filters, std::string& name, int& index) {
        ++dialogs;
        EXPECT_EQ(name, "Events.txt");
        EXPECT_EQ(filters,
                  "Text File (tab separated) (*.txt)|txt|Log File (tab separated) (*.log)|log|MS Excel CSV "
                  "(semicolon separated) (*.csv)|csv|CSV (comma separated) (*.csv)|csv|CSV (pipe "
                  "separated) (*.csv)|csv");
        name = fileName;
        index = filter;
        return true;
    };
    m_frame->ExportAction->trigger();
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"You have to select multiple items before exporting."});
    EXPECT_EQ(dialogs, 0);

    SelectRows(0, 24); // events 1000 to 976: event 989 has every separator in its details
    struct Case {
        int filter;
        const char* name;
        const char* delimiter;
        const char* written;
    };
    // The filter index counts from 1 in the order of the filter string. A name without an
    // extension gets that of its filter ("tab" becomes "tab.txt"), while "comma.csv" has one
    // already and must not become "comma.csv.csv".
    const Case cases[] = {{1, "tab", "tab", "tab.txt"},
                          {2, "log", "tab", "log.log"},
                          {3, "semicolon", ";", "semicolon.csv"},
                          {4, "comma.csv", ",", "comma.csv"},
                          {5, "pipe", "|", "pipe.csv"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_boxes.Boxes.clear();
        fileName = (m_folder / c.name).string();
        filter = c.filter;
        m_frame->ExportAction->trigger();
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{"25 items exported."});
        const std::filesystem::path written = m_folder / c.written;
        ASSERT_TRUE(std::filesystem::exists(written));
        const std::string text = ReadFile(written);
        EXPECT_TRUE(text.ends_with("\r\n"));
        const std::string delimiter = std::string(c.delimiter) == "tab" ? "\t" : c.delimiter;
        EXPECT_TRUE(text.starts_with("1000" + delimiter + "Warning" + delimiter)) << text.substr(0, 40);
        // Reads as: 25 records, all of 7 fields (the caption and six texts), then number, source
        // and user of event 1000, and True for the details of 989. That field holds every
        // separator as well as a line break, so 25 records of equal length come out only if it was
        // quoted properly.
        EXPECT_EQ(ReadWithPythonCsv(written, c.delimiter),
                  "25 [7] 1000 Caf\xC3\xA9 entrance Op\xC3\xA9rateur True\n");
    }
    EXPECT_FALSE(m_frame->Exporting);
}

TEST_F(EventLogPageTest, ExportStopsWhenCancelledOrAtAnUnavailableRow) {
    Show();
    SelectRows(2, 30);
    m_frame->SaveDialogProc = [&](QWidget*, const std::string&, std::string& name, int& index) {
        name = (m_folder / "stopped.txt").string();
        index = 1;
        return true;
    };
    std::string caption, label, button;
    // Called as rows are written, with the number so far. At 3 it presses the dialog's button,
    // labelled "Cancel" during an export, so exactly three of the 29 rows (2 to 30) reach the
    // file. The texts are copied here because the dialog isn't at hand after the export.
    m_frame->OnExportRow = [&](TQZProgressDialog* dialog, int32_t written) {
        caption = dialog->windowTitle().toStdString();
        label = dialog->ProgressLabel->text().toStdString();
        button = dialog->OKButton->text().toStdString();
        if (written == 3) dialog->OKButtonClick();
    };
    m_frame->ExportAction->trigger();
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"User cancelled.", "3 items exported."}));
    EXPECT_EQ(caption, "Exporting 29 selected items...");
    EXPECT_EQ(label, (m_folder / "stopped.txt").string());
    EXPECT_EQ(button, "Cancel");
    EXPECT_EQ(ReadFile(m_folder / "stopped.txt").substr(0, 4), "998\t");

    // The log lost events below 990: the export stops at event 989 without asking to refresh.
    m_frame->OnExportRow = nullptr;
    m_log->SetDropEventsBelow(990);
    m_frame->RefreshAction->trigger();
    SelectRows(0, 24);
    m_boxes.Boxes.clear();
    m_frame->ExportAction->trigger();
    // Gives a queued refresh question the chance to appear, so that its absence from the texts
    // below means something.
    Settle();
    EXPECT_EQ(BoxTexts(),
              (std::vector<std::string>{"Unavailable data at the end of the list.", "11 items exported."}));
    const std::string text = ReadFile(m_folder / "stopped.txt");
    // Events 1000 to 990 make 11 lines. Counting "\n" works because none of them has a line break
    // in its details: 999 has empty ones and 989 is no longer written. It also shows that the
    // earlier three lines were replaced, not added to.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 11);
}

TEST_F(EventLogPageTest, TheDetailsDialogStepsThroughTheRows) {
    Show();
    m_frame->ViewAction->trigger();
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"You have to select an item before viewing details."});

    m_host.show();
    SelectRows(1, 3);
    std::vector<std::string> seen;
    // Each starts with the opposite of what is expected, so the checks fail if the code in the
    // timer doesn't run.
    bool singleWhileOpen = false, stepUpAtTop = true, stepDownEnabled = false;
    // Has to be queued before the action is triggered: the action returns only when the modal
    // dialog is closed, and the dialog's event loop is what runs this code.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<TQZEventLogControlCenterItemDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        singleWhileOpen = m_frame->ListView->selectionMode() == QAbstractItemView::SingleSelection;
        seen.push_back(dialog->ItemIDEdit->text().toStdString());
        // The dialog opens on row 1 (event 999). Down leads to row 2 (998), then Up twice over row
        // 1 to row 0 (1000), where the step up is disabled.
        QTest::keyClick(dialog, Qt::Key_Down);
        seen.push_back(dialog->ItemIDEdit->text().toStdString() + " " +
                       dialog->SourceEdit->text().toStdString());
        QTest::keyClick(dialog, Qt::Key_Up);
        QTest::keyClick(dialog, Qt::Key_Up);
        seen.push_back(dialog->ItemIDEdit->text().toStdString());
        stepUpAtTop = dialog->StepUpButton->isEnabled();
        stepDownEnabled = dialog->StepDownButton->isEnabled();
        QTest::keyClick(dialog, Qt::Key_Up); // nothing above row 0
        seen.push_back(dialog->ItemIDEdit->text().toStdString() + " " +
                       dialog->DescriptionMemo->toPlainText().toStdString());
        SaveWidgetPng(dialog, "event-log-details");
        // Closes the dialog; without it the trigger below would not return.
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    m_frame->ViewAction->trigger();
    EXPECT_TRUE(singleWhileOpen);
    EXPECT_EQ(seen, (std::vector<std::string>{"999", "998 \xE2\x80\x9CGate\xE2\x80\x9D 4", "1000",
                                              "1000 Detector added (Detector 1000)."}));
    EXPECT_FALSE(stepUpAtTop);
    EXPECT_TRUE(stepDownEnabled);
    // The single selection lasts only as long as the dialog. Afterwards several rows can be
    // selected again, and the row shown last, row 0, has replaced the selection of rows 1 to 3.
    EXPECT_EQ(m_frame->ListView->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(m_frame->SelectedRows(), std::vector<int32_t>{0});
}

// The page as the operator reaches it: the site's "Event Log" folder lists its servers, and each child
// shows its own server's log.
class EventLogCentreTest : public ConnectedManagerFixture {
  protected:
    // The connection is left to the test, which makes it once the logs are registered and the
    // control centre exists.
    EventLogCentreTest() { m_connectPrimaryOnSetUp = false; }
    void SetUp() override {
        LoadMessagesOnce();
        ConnectedManagerFixture::SetUp();
        for (int32_t i = 0; i < m_testSite->ServerCount(); ++i) {
            // The sizes differ, 3000 and 3500 events, so a page that showed the other server's log
            // would be noticed by its row count and its first row.
            m_logs.push_back(std::make_unique<TQZTestEventLog>(3000 + 500 * i));
            m_logs.back()->Register(m_testSite->Server(i));
        }
        StartPageModuleUntil(m_installs, CreateSysConfigModule()); // the program's control centre
    }
    void TearDown() override {
        // The installs are undone while the fixture's site and manager still exist.
        m_installs.Undo();
        ConnectedManagerFixture::TearDown();
    }
    TQZTestInstalls m_installs;
    std::vector<std::unique_ptr<TQZTestEventLog>> m_logs;
};

TEST_F(EventLogCentreTest, EachServerChildShowsItsServersLog) {
    MessageBoxScript boxes;
    QWidget panel;
    panel.resize(1000, 600);
    auto* frame = CreateSystemFrame(&panel);
    auto centre = std::dynamic_pointer_cast<TQZControlCenter>(ControlCenter());
    ASSERT_TRUE(centre);
    ConnectPrimary();
    const auto findFolder = [&] {
        return centre->FindNode([](const TQZControlCenterNode& n) { return n.Data.TreePath == "EventLog"; });
    };
    // The result isn't checked here; if the folder doesn't appear, the assertion on the folder
    // below reports it.
    qztest::WaitQt([&] { return findFolder() != nullptr; });
    // Further queued site changes may build the tree again: the folder is taken once they are handled.
    QTest::qWait(200);
    QApplication::processEvents();
    PControlCenterNode folder = findFolder();
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->Data.Caption, "Event Log");
    centre->Expand(folder);
    ASSERT_EQ(folder->Children.size(), 2u);
    for (auto& child : folder->Children) {
        ASSERT_TRUE(centre->SetFocusedNode(child.get()));
        auto* page = qobject_cast<TQZEventLogFrame*>(centre->GetActiveControl());
        ASSERT_TRUE(page);
        // The index comes from the child's server ID, so the test doesn't depend on the order in
        // which the folder lists its servers.
        const int32_t index = child->Data.ComponentID == m_testSite->ServerID(0) ? 0 : 1;
        EXPECT_EQ(page->Model->RowCount(), 3000 + 500 * index);
        // The row's block comes after the list asked for it.
        const auto firstRow = [&] {
            return page->Model->data(page->Model->index(0, 0), Qt::DisplayRole).toString().toStdString();
        };
        // The panel isn't shown yet, so no paint asks for rows. This call does it in its place;
        // its text is of no interest, as the block comes later.
        firstRow();
        EXPECT_TRUE(qztest::WaitQt([&] { return firstRow() == std::to_string(3000 + 500 * index); }));
        // One call for each log: showing a page refreshes it once, and showing the second server
        // doesn't ask the first again.
        EXPECT_EQ(m_logs[size_t(index)]->Calls("GetEventInfo"), 1);
    }
    panel.show();
    frame->resize(1000, 600);
    SaveWidgetPng(&panel, "event-log-centre");
    EXPECT_TRUE(boxes.Boxes.empty());
}

} // namespace

} // namespace QZEventLogControlCenterItem_test
