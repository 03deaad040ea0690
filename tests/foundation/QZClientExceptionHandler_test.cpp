/*
 * Drives the client's exception handlers and checks what they leave behind, log lines and dump
 * files. The fixture supplies the log and the run folder; the tests start the handlers, report
 * exceptions, then compare the text and count the files. The handlers keep state between calls,
 * namely whether they are started and how often a place has reported, so start-up must come first.
 */
#include "foundation/QZClientExceptionHandler.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "foundation/QZExceptionHandler.h"
#include "foundation/QZExceptions.h"
#include "tests/foundation/DumpFolderFixture.h"

namespace QZClientExceptionHandler_test {
namespace {

QZ_EXCEPTION_CLASS(EQZClientTest, Exception)

using QZClientExceptionHandler = DumpFolderTest;

} // namespace

TEST_F(QZClientExceptionHandler, EachHandlerLogsItsLineAndWritesADump) {
    ClientExceptionHandlerInit();
    // The place and the exception text carry '%': only the registered text is formatted.
    const EQZClientTest e("100% %s done");
    const std::vector<TQZFormatArg> args{"/x"};
    // Code 0x10004 has a text with one %s: without arguments it stays as it is, with args it
    // becomes /x. An unregistered code is shown as its number in hex.
    const struct {
        const char* name;
        std::function<void()> call;
        std::string line;
    } rows[] = {
        {"unhandled", [&] { HandleUnhandledException(e); }, "Exception occured: EQZClientTest: 100% %s done"},
        {"reported", [&] { LogException(e, "Unit.%s.Proc"); },
         "Exception occured in Unit.%s.Proc: EQZClientTest: 100% %s done"},
        {"with code", [&] { ClientLogExceptionESD(e, "P%d", 0x10004); },
         "Exception occured in P%d: Cannot create the specified directory (%s). EQZClientTest: 100% %s done"},
        {"with code and arguments", [&] { ClientLogExceptionFmt(e, "P%d", 0x10004, args); },
         "Exception occured in P%d: Cannot create the specified directory (/x). EQZClientTest: 100% %s done"},
        {"unknown code", [&] { ClientLogExceptionFmt(e, "P", 0x7FFF0001, args); },
         "Exception occured in P: [Unknown message (7FFF0001)] EQZClientTest: 100% %s done"},
    };
    size_t dumps = 0;
    for (const auto& row : rows) {
        row.call();
        EXPECT_EQ(m_log.Count(row.line), 1) << row.name << "\n" << m_log.Text();
        // Each row adds a dump although the exception is the same, because the limit of three
        // counts per place and P%d, the only place used twice, stays below it.
        EXPECT_EQ(FileNames(RunFolder()).size(), ++dumps) << row.name;
    }

    ClientExceptionHandlerDone();
    HandleUnhandledException(e);
    EXPECT_EQ(FileNames(RunFolder()).size(), dumps) << "no handler after shut-down";
}

TEST_F(QZClientExceptionHandler, RepeatedReportsKeepTheirLinesButOnlyAFewDumps) {
    ClientExceptionHandlerInit();
    const EQZClientTest e("Invalid tree");
    // Ten passes of two reports make 20 for one place: three write dumps and the other 17 are only
    // counted, which the log must say after shut-down.
    for (int i = 0; i < 10; ++i) {
        LogException(e, "TQZSession.Execute");
        ClientLogExceptionESD(e, "TQZSession.Execute", 0x10004);
    }
    HandleUnhandledException(e);
    EXPECT_EQ(m_log.Count("Exception occured in TQZSession.Execute: EQZClientTest: Invalid tree"), 10);
    // Three of the first place (both handlers report the same kind there), one unhandled.
    EXPECT_EQ(FileNames(RunFolder()).size(), 4u);
    ClientExceptionHandlerDone();
    EXPECT_TRUE(m_log.Contains("17 identical exception dumps held back: EQZClientTest: Invalid tree (in "
                               "TQZSession.Execute)"))
        << m_log.Text();
}

TEST_F(QZClientExceptionHandler, StartUpFailsWhenTheDumpFolderCannotBeMade) {
    // A plain file stands where the base folder should be, so no folder can be made below it.
    const std::string blocked = (m_dir / "blocked").string();
    std::ofstream(blocked) << "x";
    const TQZScopedExceptionHandlerBaseFolder blockedBase(blocked);
    EXPECT_THROW(ClientExceptionHandlerInit(), QZException);
}

} // namespace QZClientExceptionHandler_test
