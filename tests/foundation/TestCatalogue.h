#pragma once
// The message catalogue of a test program. A suite whose code takes texts from it calls LoadTestCatalogue
// in its SetUpTestSuite and leaves it loaded: the suites of one program share it, in whatever order they
// run, and loading it a second time would raise (a code registered twice). A test that changes its texts puts
// them back itself (FinalizeMessages, then LoadTestCatalogue).
#include "foundation/QZMessagesHandler.h"

inline void LoadTestCatalogue() {
    if (GetMessageCount() == 0) InitMessages();
}
