#include "tests/main/QZTestMain.h"

int main(int argc, char** argv) {
    const qz::test::TRequestedRunner& requested = qz::test::RequestedRunner();
    if (requested.Runner) return requested.Runner(argc, argv);
    return qz::test::RunAllTests(argc, argv);
}
