/*
 * Stands in for the video engine without producing a picture. Both forms of SubscribeStream end in
 * one place, which counts the call and builds a real stream object from the caller's arguments.
 * The settings calls do nothing, and the frame handler is handed to the stream without being
 * called here.
 */
#pragma once
// The live video engine as the camera registry uses it in the dialogs' tests: streams are made on
// subscription, subscriptions and their ends counted.
#include <memory>

#include "video/core/QZVideoMonitoring.h"

class CountingStreamEngine : public IQZVideoMonitoring {
  public:
    TQZVideoMonitoring* GetObject() override { return nullptr; }
    int32_t GetReceivedSpeed() override { return 0; }
    int32_t GetBandwidthLimit() override { return 0; }
    void SetBandwidthLimit(int32_t) override {}
    void SetOnFrameReceived(TQZVideoFrameHandler) override {}
    IQZVideoStreamPtr SubscribeStream(const TGUID& siteID, const TGUID& cameraID, double ratio, int32_t width,
                                      int32_t height, TQZVideoFrameHandler onFrame, uint8_t variant,
                                      uint8_t priority, bool skipLate) override {
        ++Subscribed;
        return std::make_shared<TQZVideoStream>(siteID, cameraID, ratio, width, height, std::move(onFrame),
                                                variant, priority, skipLate);
    }
    IQZVideoStreamPtr SubscribeStream(const TGUID& siteID, const TGUID& cameraID, double ratio, int32_t width,
                                      int32_t height, TQZVideoFrameHandler onFrame, bool, bool skipLate) override {
        // Forwards with variant 0 and priority 255 and drops the unnamed flag; counting is left to
        // the other overload, so one subscription adds one.
        return SubscribeStream(siteID, cameraID, ratio, width, height, std::move(onFrame), 0, 255, skipLate);
    }
    // Counts calls without looking at the stream, so ending the same one twice adds two.
    void UnsubscribeStream(const IQZVideoStreamPtr&) override { ++Unsubscribed; }
    void SetCompressionRatio(const IQZVideoStreamPtr&, double) override {}
    void SetTargetResolution(const IQZVideoStreamPtr&, int32_t, int32_t) override {}
    void SetMotionInfo(const IQZVideoStreamPtr&, const TGUID&, bool) override {}
    void SetMotionInfos(const IQZVideoStreamPtr&, const std::vector<TGUID>&) override {}
    void RestartCamera(const TGUID&) override {}
    void Start() override {}
    void Stop() override {}
    int Subscribed = 0, Unsubscribed = 0;
};
