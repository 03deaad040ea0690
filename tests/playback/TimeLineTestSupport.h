#pragma once
// What the timeline's channel, worker and interaction tests share: a timeline on a shown host at a fixed
// "now" in UTC, and a double of the playback manager's OnDataRequest that records every request (on the
// worker's thread), can hold the first one back, and answers with bytes chosen by the test.
#include <QApplication>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/QZDebugLog.h"
#include "foundation/QZThreads.h"
#include "playback/timeline/QZTimeLine.h"
#include "playback/timeline/QZTimeLineGlyphs.h"
#include "tests/support/QZTestWait.h"

namespace tltest {

inline TUTCTime At(int hour, int minute, int second = 0, int ms = 0) {
    return FileTimeToUTCTime(EncodeFileTime(2026, 12, 14, hour, minute, second, ms));
}

// 10:40:00 UTC: a whole multiple of 3 and of 6 seconds from the origin.
inline const TUTCTime kNow = At(10, 40);
inline TUTCTime FixedNow() {
    return kNow;
}

inline TGUID Id(int n) {
    return TGUID{uint32_t(0x7100 + n), 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
}

// A 435-pixel-high timeline: a channel area of 300 rows (108 .. 408), 3 seconds per pixel at zoom 0.
constexpr int kHeight = 435;

// The playback manager's part: records each request with the thread's name, answers it through Fill.
class TDataDouble {
  public:
    struct TAsked {
        TQZTimeLineDataRequest Request;
        std::string ThreadName;
        TQZWorkerThread* Sender = nullptr;
    };
    // Bytes of one channel piece: rows = its length / seconds per pixel.
    using TFill = std::function<void(const TQZTimeLineDataChannelRequest&, int32_t secondsPerPixel,
                                     TQZTimeLineDataChannelResponse&)>;

    TQZTimeLineRequestDataEvent Handler() {
        return [this](TQZWorkerThread* sender, const TQZTimeLineDataRequest& request,
                      TQZTimeLineDataResponse& response) {
            IEventPtr gate;
            {
                std::lock_guard guard(m_lock);
                m_asked.push_back({request, GetCurrentThreadName(), sender});
                gate = m_gate;
                m_gate = nullptr;
            }
            if (gate) {
                m_held->SetEvent();
                gate->WaitFor(qztest::kHangGuardMs);
            }
            response.SecondsPerPixel = request.SecondsPerPixel;
            for (const TQZTimeLineDataChannelRequest& piece : request.Channels) {
                TQZTimeLineDataChannelResponse answer;
                answer.SubDeviceID = piece.SubDeviceID;
                answer.StartTime = piece.StartTime;
                answer.EndTime = piece.EndTime;
                answer.RequestTime = request.RequestTime;
                answer.DataStart = 0;
                const int64_t rows =
                    (piece.EndTime - piece.StartTime) / 1000 / std::max(1, request.SecondsPerPixel);
                answer.Data.assign(size_t(std::max<int64_t>(0, rows)), 0);
                if (Fill) Fill(piece, request.SecondsPerPixel, answer);
                response.Channels.push_back(std::move(answer));
            }
        };
    }
    // The next request waits in the handler until the returned event is set; Held() tells it arrived.
    IEventPtr HoldNext() {
        std::lock_guard guard(m_lock);
        m_gate = TQZInterfacedEvent::Create(true, false);
        m_held = TQZInterfacedEvent::Create(true, false);
        return m_gate;
    }
    bool Held() { return m_held && m_held->WaitFor(qztest::kHangGuardMs) == wrSignaled; }
    std::vector<TAsked> Asked() {
        std::lock_guard guard(m_lock);
        return m_asked;
    }
    size_t AskedCount() {
        std::lock_guard guard(m_lock);
        return m_asked.size();
    }

    TFill Fill;

  private:
    std::mutex m_lock;
    std::vector<TAsked> m_asked;
    IEventPtr m_gate;
    IEventPtr m_held;
};

class TimeLineFixture : public ::testing::Test {
  protected:
    // The clock is switched before a derived fixture's members start their threads (a test server's senders,
    // the communication system's threads all ask for the time) and switched back after they have ended.
    TimeLineFixture() : m_oldNow(GetUTCNow) { GetUTCNow = FixedNow; }
    ~TimeLineFixture() override { GetUTCNow = m_oldNow; }
    void SetUp() override {
        m_zone.emplace(std::make_shared<TTimeZoneUTCBias>(TimeZoneInformationFromPosixRule("UTC0")));
        m_host = std::make_unique<QWidget>();
        m_host->resize(400, 700);
        m_timeLine = new TQZTimeLine(m_host.get());
        AssignDefaultTimeLineGlyphs(m_timeLine->Buttons());
        m_timeLine->resize(197, Height());
        m_host->show();
        m_timeLine->Init(kNow);
        m_timeLine->SetEnableAutomaticRefresh(false);
    }
    void TearDown() override { m_host.reset(); }
    virtual int Height() const { return kHeight; }
    TQZTimeLine& T() { return *m_timeLine; }
    // Channels 0, 1, 3, 4 ... are cameras, 2, 5 ... event sources.
    void AddChannels(int count) {
        for (int i = 0; i < count; ++i)
            T().AddChannel("Camera " + std::to_string(i), i % 3 == 2 ? "AlarmManager" : "Camera", -1, Id(i));
    }
    QRgb ScreenPixel(int x, int y) { return T().ScreenImage().pixel(x, y) & 0xFFFFFF; }
    // Every visible channel has every piece answered.
    bool AllDrawn() {
        for (int i = 0; i < T().ChannelCount(); ++i)
            if (T().Channel(i)->GetVisible() && !T().Channel(i)->WaitList.empty()) return false;
        return true;
    }

    // Outlives the timeline (and so its worker).
    TDataDouble Double;
    TGetUTCNow m_oldNow = nullptr;
    std::optional<TQZScopedTimeZoneUTCBias> m_zone;
    std::unique_ptr<QWidget> m_host;
    TQZTimeLine* m_timeLine = nullptr;
};

} // namespace tltest
