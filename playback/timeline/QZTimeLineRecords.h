#pragma once
// The records the timeline's data worker asks and answers with: one request per channel piece, one
// response with one byte per pixel row.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/QZGuid.h"
#include "foundation/UTCTime.h"

class TQZWorkerThread;

// One piece of one channel that the data worker asks for.
struct TQZTimeLineDataChannelRequest {
    TGUID SubDeviceID;
    TUTCTime StartTime = 0;
    TUTCTime EndTime = 0;
    std::string SubDeviceCategory; // "Camera" or "AlarmManager"
};

struct TQZTimeLineDataRequest {
    TUTCTime RequestTime = 0;
    int32_t SecondsPerPixel = 0;
    std::vector<TQZTimeLineDataChannelRequest> Channels;
};

struct TQZTimeLineDataChannelResponse {
    TGUID SubDeviceID;
    TUTCTime StartTime = 0;
    TUTCTime EndTime = 0;
    // Not the minimum 64-bit value: the earliest time the channel will ask for from now on.
    TUTCTime DataStart = 0;
    // One byte per pixel row from StartTime on; EventTypeData is as long, or empty.
    std::vector<uint8_t> Data;
    std::vector<uint8_t> EventTypeData;
    TUTCTime RequestTime = 0;
};

struct TQZTimeLineDataResponse {
    int32_t SecondsPerPixel = 0;
    std::vector<TQZTimeLineDataChannelResponse> Channels;
};

// Called on the worker's thread (sender: the worker).
using TQZTimeLineRequestDataEvent = std::function<void(
    TQZWorkerThread* sender, const TQZTimeLineDataRequest& request, TQZTimeLineDataResponse& response)>;
