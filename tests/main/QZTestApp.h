#pragma once
// A test file that needs Qt's application object names its kind once, at file scope:
//   QZ_TEST_APPLICATION(QCoreApplication, qz::test::kCoreTestApp)
// The program's main (QZTestMain.cpp) makes the strongest kind any of its files names, offscreen unless a
// platform is chosen, and runs every test inside it.
#include <cstdlib>

#include "tests/main/QZTestMain.h"

namespace qz::test {

template <class TApp> int RunTestsInApp(int& argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    TApp app(argc, argv);
    return RunAllTests(argc, argv);
}

} // namespace qz::test

#define QZ_TEST_APPLICATION(App, rank)                                                                       \
    namespace {                                                                                              \
    [[maybe_unused]] const bool qzTestApplicationRequested =                                                 \
        ::qz::test::RequestTestRunner(rank, &::qz::test::RunTestsInApp<App>);                                \
    }
