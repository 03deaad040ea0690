/*
 * Compile-time checks of how the time tests treat the marker values.
 */
#include "playback/engine/QZPlaybackCommon.h"

static_assert(!TimeValid(0) && !TimeNotValid(0), "0 is neither a valid nor a not-valid time");
static_assert(TimeValid(1) && TimeNotValid(MinTime) && TimeNotValid(MaxTime));
