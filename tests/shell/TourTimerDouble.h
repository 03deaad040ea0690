#pragma once
// A tour timer on a clock the test moves: Advance fires every tick that falls due, in order, each re-arm
// counting from the tick that made it.
#include <cstdint>
#include <functional>

#include "shell/views/QZDisplayViewTourMgr.h"

class TManualTourTimer : public IQZTourTimer {
  public:
    struct TState {
        int64_t Now = 0;
        int64_t Due = -1; // -1: not armed
        int32_t Interval = 0;
        std::function<void()> OnTick;
    };
    explicit TManualTourTimer(TState& state) : m_state(state) {}
    void Start(int32_t intervalMs, std::function<void()> onTick) override {
        m_state.Interval = intervalMs;
        m_state.Due = m_state.Now + intervalMs;
        m_state.OnTick = std::move(onTick);
    }
    void Stop() override { m_state.Due = -1; }

    // Moves the clock to time (ms), firing what falls due on the way.
    static void AdvanceTo(TState& state, int64_t time) {
        while (state.Due >= 0 && state.Due <= time) {
            state.Now = state.Due;
            state.Due = -1;
            if (state.OnTick) state.OnTick();
        }
        state.Now = time;
    }

  private:
    TState& m_state;
};
