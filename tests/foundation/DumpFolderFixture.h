#pragma once
// Test fixture for the dump and log folders: a temporary base folder of the test's own, the debug log
// captured, "now" fixed at 2024-03-05 14:07:33.250 in a zone without daylight saving, the keys and the
// message catalogue loaded.
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/QZExceptionHandler.h"
#include "foundation/QZKeys.h"
#include "foundation/QZMessagesHandler.h"
#include "foundation/UTCTime.h"
#include "tests/foundation/DebugLogCapture.h"

inline TUTCTime g_fixedNow = 0;
inline TUTCTime FixedNow() {
    return g_fixedNow;
}
inline TUTCTime TestTime(int hour, int minute, int second, int millisecond) {
    return FileTimeToUTCTime(EncodeFileTime(2024, 3, 5, hour, minute, second, millisecond));
}

class DumpFolderTest : public ::testing::Test {
  protected:
    // The catalogue may already be loaded for the whole program (the global set-up of
    // tests/comm/CommTestUtils.h, when a file of the same program includes it): then it is used as it is and
    // left loaded.
    static void SetUpTestSuite() {
        s_loadedMessages = GetMessageCount() == 0;
        if (s_loadedMessages) InitMessages();
        ConvertKeys();
    }
    static void TearDownTestSuite() {
        if (s_loadedMessages) FinalizeMessages();
        s_loadedMessages = false;
    }
    inline static bool s_loadedMessages = false;

    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_dir = std::filesystem::path(::testing::TempDir()) /
                (std::string("qzdumps-") + info->test_suite_name() + "-" + info->name() + "-" +
                 std::to_string(getpid()));
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        m_zone.emplace(std::make_shared<TTimeZoneUTCBias>(TimeZoneInformationFromPosixRule("UTC0")));
        g_fixedNow = TestTime(14, 7, 33, 250);
        GetUTCNow = FixedNow;
        m_baseFolder.emplace(m_dir.string());
    }
    void TearDown() override {
        ExceptionHandlerDone();
        GetUTCNow = GetSystemTimeAsUTCTime;
        std::filesystem::remove_all(m_dir);
    }

    std::string RunFolder() const { return (m_dir / "Dumps" / "From 24-03-05_14-07-33").string(); }
    // The file names of a folder, sorted.
    static std::vector<std::string> FileNames(const std::filesystem::path& folder) {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    DebugLogCapture m_log;
    std::filesystem::path m_dir;
    std::optional<TQZScopedTimeZoneUTCBias> m_zone;
    std::optional<TQZScopedExceptionHandlerBaseFolder> m_baseFolder;
};
