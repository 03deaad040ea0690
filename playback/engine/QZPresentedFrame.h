#pragma once
// A recorded frame shown at its own time. A codec that holds pictures back (B-frames) lets a frame's picture
// out only with the frames after it: decoded alone, frame k shows the picture of frame k - d, d being the
// stream's reorder depth. Playback has the frames after the one it shows in its cache, so the frame it hands
// on is this one: the frame in every respect, but its picture is that of the frame d places after it in the
// same decoding chain (which is the frame's own picture), decoded when a reader asks for it.
#include <vector>

#include "video/core/QZVideoFrame.h"

// frame, with the frames that follow it in its stream in decoding order (those a decoder fed on from frame
// without starting afresh), nearest first. Where after holds fewer than the stream's reorder depth (the end
// of what is cached), the picture is that of the last of them, the newest there is; without after, or for a
// stream that holds nothing back, the frame's own picture. With chainEnds the stream's decoder goes no
// further than after (the recording ends or pauses there, or the next frame starts a decoder of its own):
// the pictures it still holds at the last of them are drained (CreateStreamEndFrames) and the frame's own is
// taken from those, also where after is empty. A still (a stopped playback's frame, whose stream's decoders
// may all be new) decodes frame itself first where the picture comes from past a key frame among after: the
// key frame goes on with the decoder of frame's group only where that group has one at the scale asked for.
IQZVideoFramePtr CreatePresentedFrame(const IQZVideoFramePtr& frame, std::vector<IQZVideoFramePtr> after,
                                      bool chainEnds = false, bool still = false);
// The presented frame of the frame next is decoded after (its reference), made from next's presented frame:
// next and the frames after it follow it. Nil when next is no presented frame or a key frame, or has no
// reference.
IQZVideoFramePtr CreatePresentedFrameBefore(const IQZVideoFramePtr& next);
// The reorder depth of frame's stream where frame and the frames after it (as for CreatePresentedFrame) are
// decoded: the most that frame's key frame or a key frame among after that went on with its decoder
// declares. Where no decoder of the stream was made yet, frame's key frame is decoded once (full size, RGB)
// to learn it; its decoder then stands there for the reader that decodes frame. 0 for a stream that holds
// nothing back, for the own formats (whose frames are pictures of their own) and where the key frame does
// not decode.
int32_t PresentationReorderDepth(const IQZVideoFramePtr& frame, const std::vector<IQZVideoFramePtr>& after);
// The frame a presented frame stands for; any other frame itself.
IQZVideoFramePtr PresentedFrameSource(const IQZVideoFramePtr& frame);
// How many frames after it a presented frame holds; 0 for any other frame.
int32_t PresentedFrameAhead(const IQZVideoFramePtr& frame);
// The last frame a presented frame's decode feeds (the last of those after it, else the frame); any other
// frame itself. Its stream's decoder stands there once the picture was made.
IQZVideoFramePtr PresentedFrameStreamEnd(const IQZVideoFramePtr& frame);
