#pragma once
// Loads the driver in-process (the static build of the library's code) for one test and frees it again;
// keeps the debugger lines, and opens instances through DriverProc as a host does.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "codec/QZCodecDebug.h"
#include "codec/QZCodecDriver.h"
#include "codec/QZFrameCipher.h"
#include "codec/QZInstanceMgr.h"
#include "codec/QZRunnerThread.h"
#include "codec/QZVfw.h"

class TDebugLines {
  public:
    TDebugLines()
        : m_sink([this](const std::string& line) {
              std::lock_guard guard(m_lock);
              m_lines.push_back(line);
          }) {}
    std::vector<std::string> Lines() const {
        std::lock_guard guard(m_lock);
        return m_lines;
    }
    int Count(const std::string& line) const {
        int n = 0;
        for (const std::string& l : Lines())
            n += l == line;
        return n;
    }
    bool HasPrefix(const std::string& prefix) const {
        for (const std::string& l : Lines())
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    }

  private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
    // Last, so that the sink is taken out before the lines it writes to go.
    TQZScopedDebugOutputSink m_sink;
};

inline intptr_t Send(uintptr_t id, uint32_t message, intptr_t param1 = 0, intptr_t param2 = 0) {
    return DriverProc(id, nullptr, message, param1, param2);
}

// Opens an instance in a mode; 0 when refused.
inline uintptr_t OpenInstance(uint32_t mode = ICMODE_COMPRESS, uint32_t fccType = ICTYPE_VIDEO) {
    ICOPEN open;
    open.fccType = fccType;
    open.fccHandler = kQRV1;
    open.dwFlags = mode;
    return uintptr_t(Send(0, DRV_OPEN, 0, reinterpret_cast<intptr_t>(&open)));
}

// A fresh, empty driver data folder of this test program (instances ending write their settings file there).
inline std::string UseFreshCodecDataFolder() {
    const std::filesystem::path folder =
        std::filesystem::path(testing::TempDir()) / ("codec_data_" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    ::setenv("QZ_CODEC_DIR", folder.c_str(), 1);
    return folder.string();
}

class CodecDriverTest : public testing::Test {
  protected:
    void SetUp() override {
        m_dataFolder = UseFreshCodecDataFolder();
        // A test's own video-card check loads a driver of its own; else DriverProc's load with the real one.
        ASSERT_EQ(m_videoCardCheck ? LoadCodecDriver(m_videoCardCheck) : Send(0, DRV_LOAD), 1);
        ASSERT_EQ(Send(0, DRV_ENABLE), 1);
        ASSERT_NE(GetInstanceMgr(), nullptr);
    }
    void TearDown() override {
        EXPECT_EQ(Send(0, DRV_DISABLE), 1);
        EXPECT_EQ(Send(0, DRV_FREE), 1);
        EXPECT_EQ(GetInstanceMgr(), nullptr);
        EXPECT_FALSE(CodecDriverLoaded());
    }

    TDebugLines m_debug;
    std::string m_dataFolder;
    TQZVideoCardCheck m_videoCardCheck; // empty: the real check
};
