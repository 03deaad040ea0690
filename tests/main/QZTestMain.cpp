/*
 * Runs every test, inside the application object of the highest-ranked request if any.
 */
#include "tests/main/QZTestMain.h"
#include "tests/main/QZTestScreen.h"

// The screen is prepared first because Qt reads QT_QPA_PLATFORM while the runner constructs the
// application.
int main(int argc, char** argv) {
    const qz::test::TRequestedRunner& requested = qz::test::RequestedRunner();
    qz::test::PrepareOffscreenTestScreen();
    if (requested.Runner) return requested.Runner(argc, argv);
    return qz::test::RunAllTests(argc, argv);
}
