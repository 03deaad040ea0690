#pragma once
// One received "Stream" datagram of a live stream session: the stream reader sessions fill it, the live
// video engine and the event monitoring read it.
#include <cstdint>
#include <string>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"

struct TQZStreamData {
    TGUID StreamID{};
    std::string StreamClass; // "Video", "VideoMonitoring" or "Event"
    IQZDataPtr Data;
    int32_t Size = 0;  // bytes received
    uint32_t Tick = 0; // GetTickCount at arrival
};
