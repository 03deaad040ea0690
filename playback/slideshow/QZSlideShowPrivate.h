#pragma once
// The helper the slide show's own units share (QZSlideShowInput.cpp, QZSlideShowDrawing.cpp); nothing outside
// playback/slideshow includes this header. It lives in a namespace of its own so that the units can be
// compiled in one batch.
#include "foundation/UTCTime.h"

namespace qzslideshowview {

inline TFileTimeFields LocalFields(TUTCTime time) {
    return DecodeFileTime(UTCTimeToLocalFileTime(time));
}

} // namespace qzslideshowview
