#pragma once
// The pictures the program gives the timeline's buttons: play forwards and backwards (normal and running),
// stop, previous and next time (time runs downwards: up and down arrows), previous and next event, zoom in
// and out, and the drop-downs' small arrow. Drawn once, 16 x 16 (the arrow 7 x 4).
#include <QImage>

class TQZTimeLineButtonProperties;

enum class TQZTimeLineGlyph {
    PlayForward,
    PlayBackward,
    PlayForwardDown,
    PlayBackwardDown,
    Stop,
    PrevTime,
    NextTime,
    PrevEvent,
    NextEvent,
    ZoomIn,
    ZoomOut,
    Status
};

QImage MakeTimeLineGlyph(TQZTimeLineGlyph glyph);
// Gives every picture of the set to the timeline (Export keeps its caption only).
void AssignDefaultTimeLineGlyphs(TQZTimeLineButtonProperties& buttons);
