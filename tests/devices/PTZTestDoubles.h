#pragma once
// Test doubles for the PTZ mouse control and the pad: timers the test fires by hand, a cursor position and a
// Shift key the test sets, input boxes answered from a script, and a wait for PTZ commands to reach the
// test server (moves leave through the controller's move thread).
#include <optional>
#include <QCoreApplication>

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devices/QZClientPTZGUIController.h"
#include "uikit/QZInputBox.h"
#include "testserver/QZTestPTZ.h"
#include "tests/support/QZTestWait.h"

class ManualPTZTimer : public IQZPTZTimer {
  public:
    void Start(int32_t intervalMs, std::function<void()> call) override {
        Interval = intervalMs;
        Call = std::move(call);
        Running = true;
        ++Starts;
    }
    void Stop() override { Running = false; }
    bool IsRunning() const override { return Running; }
    // One tick, as the timer would give it.
    void Fire() {
        if (Running && Call) Call();
    }
    int32_t Interval = 0;
    std::function<void()> Call;
    bool Running = false;
    int Starts = 0;
};

// Installs the doubles as the PTZ services for the test's lifetime.
class PTZServicesDouble {
  public:
    PTZServicesDouble() {
        TQZPTZGUIServices services;
        services.CreateTimer = [this] {
            auto timer = std::make_unique<ManualPTZTimer>();
            Timers.push_back(timer.get());
            return IQZPTZTimerPtr(std::move(timer));
        };
        services.CursorPos = [this] { return Cursor; };
        services.IsShiftDown = [this] { return ShiftDown; };
        services.GetDefaultMode = [this](TQZPanTiltControlMode& mode) {
            mode = DefaultMode;
            return HasDisplayManager;
        };
        services.SetDefaultMode = [this](TQZPanTiltControlMode mode) { DefaultMode = mode; };
        services.AddModeChangeHandler = [this](std::function<void(TQZPanTiltControlMode)> handler) {
            ModeHandlers.push_back(std::move(handler));
            return int32_t(ModeHandlers.size());
        };
        services.RemoveModeChangeHandler = [this](int32_t handle) {
            ModeHandlers[size_t(handle - 1)] = nullptr;
        };
        SetPTZGUIServices(services);
        m_previousInputBox.emplace([this](const TQZInputBoxRequest& request, std::string& text) {
            Queries.push_back(request.Caption + "|" + request.Prompt + "|" + request.Value);
            if (Answers.empty()) return false;
            text = Answers.front();
            Answers.pop_front();
            return true;
        });
    }
    ~PTZServicesDouble() { SetPTZGUIServices({}); }
    PTZServicesDouble(const PTZServicesDouble&) = delete;
    PTZServicesDouble& operator=(const PTZServicesDouble&) = delete;

    void ChangeDefaultMode(TQZPanTiltControlMode mode) {
        DefaultMode = mode;
        for (const auto& handler : ModeHandlers)
            if (handler) handler(mode);
    }

    std::vector<ManualPTZTimer*> Timers; // in creation order
    QPoint Cursor;
    bool ShiftDown = false;
    bool HasDisplayManager = true;
    TQZPanTiltControlMode DefaultMode = ptzModeStandard;
    std::vector<std::function<void(TQZPanTiltControlMode)>> ModeHandlers;
    std::deque<std::string> Answers; // input boxes answered in order; cancelled when none is left
    std::vector<std::string> Queries;

  private:
    std::optional<TQZScopedInputBoxProc> m_previousInputBox;
};

// Waits (bounded, real time) until the server holds count commands of the type; gives them.
inline std::vector<IQZDataPtr> WaitForPTZCommands(const TQZTestPTZCameras& server, const std::string& type,
                                                  size_t count) {
    qztest::WaitServing([&] { return server.Commands(type).size() >= count; });
    return server.Commands(type);
}
