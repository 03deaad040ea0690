#pragma once
// The exception classes of the video road: the live engine's, the decoders' and the image wrapper's. They sit
// in one header because the decoder choice raises the engine's class and every decoder raises its own.
#include "foundation/QZBaseException.h"

QZ_EXCEPTION_CLASS(EQZVideoMonitoringException, Exception)
QZ_EXCEPTION_CLASS(EQZVideoMonitoringInvalidServerID, EQZVideoMonitoringException)
// Raised by a frame handler to keep the frame from the streams not yet served.
QZ_EXCEPTION_CLASS(EQZVideoMonitoringDropFrame, EQZVideoMonitoringException)

QZ_EXCEPTION_CLASS(EQZVideoDecoder, Exception)
QZ_EXCEPTION_CLASS(EQZAVCodecVideoDecoder, EQZVideoDecoder)
QZ_EXCEPTION_CLASS(EQZBoschVideoDecoder, Exception)
QZ_EXCEPTION_CLASS(EQZHikvisionVideoDecoder, Exception)

QZ_EXCEPTION_CLASS(EQZImageException, Exception)
