#pragma once
// The driver's only log, its "debugger output": one line per call to stderr, only when the environment
// variable QZ_CODEC_DEBUG is set to something other than "" or "0" at DRV_LOAD. A host never sees the lines
// otherwise. Tests install a sink to read the lines whatever the setting.
#include <functional>
#include <string>

// Writes one line to the debugger output.
void OutputDebugString(const std::string& text);
// Reads QZ_CODEC_DEBUG again (DRV_LOAD calls it, on the loading thread).
void ReadCodecDebugSetting();
bool CodecDebugEnabled();

// Every line also goes to Sink while one is installed (nullptr removes it). For tests.
void SetDebugOutputSinkForTest(std::function<void(const std::string&)> sink);
