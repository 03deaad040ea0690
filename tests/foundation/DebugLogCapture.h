/*
 * Points the process-wide debug log options at a fresh folder and undoes this on destruction. The
 * options are global, so two captures must not overlap, and the destructor restores the defaults,
 * not the values found before.
 */
#pragma once
// Test helper: the debug log written to a file of its own for the lifetime of the capture, read back as text.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "foundation/QZDebugLog.h"

class DebugLogCapture {
  public:
    DebugLogCapture() {
        // This pointer is null outside a running test, so a capture must be created inside a test
        // or its fixture.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_dir = std::filesystem::path(::testing::TempDir()) /
                (std::string("qzlog-") + info->name() + "-" + std::to_string(getpid()));
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        QZDebugOptions.DebugMessagesLogFile.Enabled = true;
        QZDebugOptions.DebugMessagesLogFile.FileName = (m_dir / "Debug.log").string();
        ApplyDebugOptions();
    }
    ~DebugLogCapture() {
        // The log is ended first, before its options and folder go away.
        DoneDebugLog();
        QZDebugOptions = TQZDebugOptions{};
        std::filesystem::remove_all(m_dir);
    }
    std::string Text() const {
        std::ifstream in(m_dir / "Debug0.log", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    bool Contains(const std::string& part) const { return Text().find(part) != std::string::npos; }
    int Count(const std::string& part) const {
        const std::string text = Text();
        int n = 0;
        // The search resumes one character on, so overlapping matches count: "aa" occurs twice in
        // "aaa".
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }

  private:
    std::filesystem::path m_dir;
};
