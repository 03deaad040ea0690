// Linked into every test program of a ThreadSanitizer build (tests/CMakeLists.txt).
//
// Qt's global thread pool runs Qt's own work (the raster engine splits large fills and image conversions
// over it) and hands that work between its threads with Qt's futex-based locks, which the checker cannot
// see: with several pool threads it reports Qt's queue copies between them. Our code never uses the pool;
// one pool thread that never expires (an expiring thread stays while its successor starts) keeps Qt's
// hand-overs between it and the caller, whose side tools/tsan.supp names. Each application makes the pool
// anew, so this runs as each one starts (the codec driver's tests start several).

#include <QCoreApplication>
#include <QThreadPool>

namespace {
void OnePoolThread() {
    if (QThreadPool* pool = QThreadPool::globalInstance()) {
        pool->setMaxThreadCount(1);
        pool->setExpiryTimeout(-1);
    }
}
} // namespace

Q_COREAPP_STARTUP_FUNCTION(OnePoolThread)
