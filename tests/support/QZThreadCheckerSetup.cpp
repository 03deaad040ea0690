// Linked into every test program of a ThreadSanitizer build (tests/CMakeLists.txt).
//
// Qt's global thread pool runs Qt's own work (the raster engine splits large fills and image conversions
// over it) and hands that work between its threads with Qt's futex-based locks, which the checker cannot
// see: with several pool threads it reports Qt's queue copies between them. Our code never uses the pool;
// one pool thread that never expires (an expiring thread stays while its successor starts) keeps Qt's
// hand-overs between it and the caller, whose side tools/tsan.supp names.

#include <QThreadPool>

namespace {
const bool kOnePoolThread = [] {
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    QThreadPool::globalInstance()->setExpiryTimeout(-1);
    return true;
}();
} // namespace
