// An error record from a peer: rebuilt into the exception it describes, its message made as the handlers
// make it, written back as a record and rebuilt again to the same class and message.
#include "comm/QZCommExceptions.h"
#include "foundation/QZDebugLog.h"
#include "tests/fuzz/FuzzTargets.h"
#include "tests/fuzz/FuzzUtil.h"

using namespace qzfuzz;

namespace {

// The class and message an exception pointer carries, as the exception handlers log them.
std::string TextOf(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& error) {
        return ExceptionMsg(error);
    }
}

} // namespace

void FuzzErrorRecord(const uint8_t* data, size_t size) {
    const IQZDataPtr record = TreeOf(data, size);
    if (!record) return;
    const std::exception_ptr rebuilt = CreateExceptionFromQZData(record);
    if (!rebuilt) Finding();
    const std::string text = TextOf(rebuilt);
    // A coded error's registered text, formatted with the peer's arguments.
    try {
        std::rethrow_exception(rebuilt);
    } catch (const QZException& e) {
        e.GetMessageText();
    } catch (const std::exception&) {
    }
    // A peer's error passed on to another peer and rebuilt there: the same text (an error in building it
    // is our own, and goes on as one).
    if (!ExceptionIs<EQZRemoteException>(rebuilt) && !ExceptionIs<EQZRemoteQZException>(rebuilt)) return;
    const IQZDataPtr again = CreateQZDataFromException(rebuilt);
    const std::exception_ptr second = CreateExceptionFromQZData(CreateQZDataFromBytes(again->SaveToBytes()));
    if (TextOf(second) != text) Finding();
}
