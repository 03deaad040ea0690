// What the working window says while the UI thread waits: words for the procedures the client calls, a
// general text for any other call, and a wait's own words as given.
#include "uikit/QZWaitingTexts.h"

#include <gtest/gtest.h>

namespace QZWaitingTexts_test {
namespace {

TEST(WaitingTextTest, NamesWhatIsFetchedOrSavedNotTheWireName) {
    struct {
        const char* what;
        const char* text;
    } const cases[] = {
        {"GetCameraList", "Waiting for the camera list..."},
        {"GetEventInfo", "Waiting for the event log..."},
        {"SetOptions", "Waiting for the options to be saved..."},
        {"OpenPlayback", "Waiting for the playback to open..."},
        // A procedure without words of its own, a wire command, and no name at all.
        {"GetRecord", "Waiting for the server..."},
        {"CallRegisteredProc", "Waiting for the server..."},
        {"", "Waiting for the server..."},
        // A wait on something other than a call names it in words.
        {"the slide show to stop", "Waiting for the slide show to stop..."},
        {"the servers", "Waiting for the servers..."},
        // Case matters in a procedure's name: an unknown spelling is no known call.
        {"getcameralist", "Waiting for the server..."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WaitingText(c.what), c.text) << "\"" << c.what << "\"";
}

} // namespace
} // namespace QZWaitingTexts_test
