#pragma once
// The driver's only log, its "debugger output": one line per call to stderr, only when the environment
// variable QZ_CODEC_DEBUG is set to something other than "" or "0" at DRV_LOAD. A host never sees the lines
// otherwise. Tests install a sink to read the lines whatever the setting.
#include <functional>
#include <string>

#include "foundation/QZScopedOverride.h"

// Writes one line to the debugger output.
void OutputDebugString(const std::string& text);
// Reads QZ_CODEC_DEBUG again (DRV_LOAD calls it, on the loading thread).
void ReadCodecDebugSetting();
bool CodecDebugEnabled();

// Every line also goes to the sink while one is in place, whatever the setting. A test's sink is held for
// the life of the object; the previous one comes back when it goes.
using TQZDebugOutputSink = std::function<void(const std::string&)>;
class TQZScopedDebugOutputSink : TQZScopedOverride<TQZDebugOutputSink> {
  public:
    explicit TQZScopedDebugOutputSink(TQZDebugOutputSink sink);
    ~TQZScopedDebugOutputSink();
};
