#include "video/core/QZHikvisionVideoDecoder.h"

#include "foundation/QZFormat.h"

IQZVideoDecoderPtr CreateHikvisionVideoDecoder(int32_t) {
    throw EQZVideoMonitoringException(Format("Unknown video format (%d)", {0x8005}));
}
