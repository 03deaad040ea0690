#pragma once
// What the working window says while the UI thread waits (uikit/QZServerWaitLoop.h): the operator reads what
// is being fetched or saved, not the wire name of the call that does it.
#include <string>

// "Waiting for <words>...": the words for a server procedure the client calls (GetCameraList: "the camera
// list"); "Waiting for the server..." for any other procedure or wire command. A wait on something other
// than a call names what it awaits in words itself ("the slide show to stop"), and those are shown as given.
std::string WaitingText(const std::string& what);
