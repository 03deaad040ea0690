#pragma once
// Helpers of the thread tests: a debug-log capture and a thread-safe journal that a test waits on.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/QZDebugLog.h"

// Captures the debug-log lines written while it lives (they go to standard error).
class TLogCapture {
  public:
    TLogCapture() {
        QZDebugOptions.OutputDebugString.Enabled = true;
        ::testing::internal::CaptureStderr();
    }
    ~TLogCapture() {
        if (!m_taken) Text();
    }
    std::string Text() {
        if (!m_taken) {
            m_text = ::testing::internal::GetCapturedStderr();
            QZDebugOptions.OutputDebugString.Enabled = false;
            m_taken = true;
        }
        return m_text;
    }

  private:
    bool m_taken = false;
    std::string m_text;
};

inline int CountOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// Entries written by any thread; WaitForSize blocks (at most 20 s of real time) until enough are there.
class TJournal {
  public:
    void Add(const std::string& entry) {
        std::lock_guard guard(m_lock);
        m_entries.push_back(entry);
        m_changed.notify_all();
    }
    bool WaitForSize(size_t size) {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_entries.size() >= size; });
    }
    std::vector<std::string> Entries() {
        std::lock_guard guard(m_lock);
        return m_entries;
    }

  private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_entries;
};

// A door a thread waits at until the test opens it.
class TGate {
  public:
    void Open() {
        std::lock_guard guard(m_lock);
        m_open = true;
        m_changed.notify_all();
    }
    void Pass() {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [&] { return m_open; });
    }

  private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false;
};
