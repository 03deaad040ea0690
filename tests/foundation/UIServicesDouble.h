#pragma once
// The UI services as a test double: records the information messages and the working window's starts and
// ends ("start <caption>|<status>", "end"), optionally hands each message on; registered for the lifetime of
// a TScopedUIServices, the headless default again afterwards.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/QZUIServices.h"

class TRecordingUIServices : public IQZUIServices {
  public:
    void ShowInfo(const std::string& message) override {
        std::function<void(const std::string&)> onInfo;
        {
            std::lock_guard guard(m_lock);
            m_messages.push_back(message);
            onInfo = OnInfo;
        }
        if (onInfo) onInfo(message);
    }
    void StartWorking(const std::string& caption, const std::string& status, bool) override {
        std::lock_guard guard(m_lock);
        m_working.push_back("start " + caption + "|" + status);
    }
    void EndWorking() override {
        std::lock_guard guard(m_lock);
        m_working.push_back("end");
    }
    std::vector<std::string> Messages() {
        std::lock_guard guard(m_lock);
        return m_messages;
    }
    std::vector<std::string> Working() {
        std::lock_guard guard(m_lock);
        return m_working;
    }
    // Set before the code under test runs.
    std::function<void(const std::string&)> OnInfo;

  private:
    std::mutex m_lock;
    std::vector<std::string> m_messages;
    std::vector<std::string> m_working;
};

struct TScopedUIServices {
    TScopedUIServices() { SetUIServices(Services); }
    ~TScopedUIServices() { SetUIServices(nullptr); }
    TScopedUIServices(const TScopedUIServices&) = delete;
    TScopedUIServices& operator=(const TScopedUIServices&) = delete;
    const std::shared_ptr<TRecordingUIServices> Services = std::make_shared<TRecordingUIServices>();
};
