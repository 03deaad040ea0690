/*
 * Subscribing builds a real stream object from the caller's arguments and notes the camera. Both
 * SubscribeStream overloads meet in the nine-argument one, so a subscription is noted once
 * whichever is called. Unsubscribing and switching motion info append to their own lists in call
 * order, and nothing empties these lists or locks them.
 */
#pragma once
// The live video engine as the camera registry uses it in the dialogs' tests: streams are made on
// subscription (no frames flow); subscriptions, their ends and detector switches are recorded.
#include <memory>
#include <utility>
#include <vector>

#include "video/core/QZVideoMonitoring.h"

class RecordingStreamEngine : public IQZVideoMonitoring {
  public:
    TQZVideoMonitoring* GetObject() override { return nullptr; }
    int32_t GetReceivedSpeed() override { return 0; }
    int32_t GetBandwidthLimit() override { return 0; }
    void SetBandwidthLimit(int32_t) override {}
    void SetOnFrameReceived(TQZVideoFrameHandler) override {}
    IQZVideoStreamPtr SubscribeStream(const TGUID& siteID, const TGUID& cameraID, double ratio, int32_t width,
                                      int32_t height, TQZVideoFrameHandler onFrame, uint8_t variant,
                                      uint8_t priority, bool skipLate) override {
        Subscribed.push_back(cameraID);
        return std::make_shared<TQZVideoStream>(siteID, cameraID, ratio, width, height, std::move(onFrame),
                                                variant, priority, skipLate);
    }
    // The unnamed bool is ignored. Passing variant 0 and priority 255 makes nine arguments, which
    // selects the other overload instead of calling this one again.
    IQZVideoStreamPtr SubscribeStream(const TGUID& siteID, const TGUID& cameraID, double ratio, int32_t width,
                                      int32_t height, TQZVideoFrameHandler onFrame, bool,
                                      bool skipLate) override {
        return SubscribeStream(siteID, cameraID, ratio, width, height, std::move(onFrame), 0, 255, skipLate);
    }
    // A null stream is noted as an all-zero ID, so the list's length still equals the number of
    // calls.
    void UnsubscribeStream(const IQZVideoStreamPtr& stream) override {
        Unsubscribed.push_back(stream ? stream->GetCameraID() : TGUID{});
    }
    void SetCompressionRatio(const IQZVideoStreamPtr&, double) override {}
    void SetTargetResolution(const IQZVideoStreamPtr&, int32_t, int32_t) override {}
    // The stream is not noted, so an entry tells the detector and its state but not the camera.
    void SetMotionInfo(const IQZVideoStreamPtr&, const TGUID& detectorID, bool on) override {
        MotionInfo.emplace_back(detectorID, on);
    }
    void SetMotionInfos(const IQZVideoStreamPtr&, const std::vector<TGUID>&) override {}
    void RestartCamera(const TGUID&) override {}
    void Start() override {}
    void Stop() override {}
    std::vector<TGUID> Subscribed, Unsubscribed;
    std::vector<std::pair<TGUID, bool>> MotionInfo;
};
