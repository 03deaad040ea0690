/*
 * Reuses the direction kind with its thresholds hidden, and registers the info class and the
 * display classes under one kind name, so both registrations have to keep using the same string.
 */
#include "analytics/QZUnStoppingInfo.h"

#include "analytics/QZKindRegistration.h"

TQZUnStoppingInfo::TQZUnStoppingInfo(const TQZMotionInfoClass& infoClass, const IQZDataPtr& data,
                                     const IQZVideoFramePtr& frame)
    : TQZDirectionInfo(infoClass, data, frame) {
    ShowThresholds = false;
}

void RegisterUnStoppingKind() {
    const char* const kind = "AlarmDetectorUnstopping";
    RegisterMotionInfoClass(MotionInfoClassOf<TQZUnStoppingInfo>(kind, true));
    RegisterDisplayClassesOf<TQZUnStoppingDisplayDetector, TQZUnStoppingDisplayDetectorSettings>(kind);
}
