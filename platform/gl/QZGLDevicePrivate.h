#pragma once
// What the rendering device's own units share (QZGLDevice.cpp, QZGLDeviceResources.cpp,
// QZGLDevicePrograms.cpp, QZGLDeviceDraw.cpp, QZGLDevicePresent.cpp); nothing outside platform/gl includes
// this header. The constant lives in a namespace of its own so that the units can be compiled in one batch.
#include <QOpenGLExtraFunctions>

#ifndef GL_BGRA
#define GL_BGRA 0x80E1
#endif
#ifndef GL_TEXTURE_MAX_ANISOTROPY_EXT
#define GL_TEXTURE_MAX_ANISOTROPY_EXT 0x84FE
#endif
#ifndef GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT
#define GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT 0x84FF
#endif
#ifndef GL_GUILTY_CONTEXT_RESET
#define GL_GUILTY_CONTEXT_RESET 0x8253
#endif
#ifndef GL_LINE
#define GL_LINE 0x1B01
#endif
#ifndef GL_POINT
#define GL_POINT 0x1B00
#endif
#ifndef GL_FILL
#define GL_FILL 0x1B02
#endif
#ifndef GL_FRONT_AND_BACK
#define GL_FRONT_AND_BACK 0x0408
#endif

namespace qzgldevice {

// The internal format of every colour texture and surface: unsized, so the driver may keep the texels in the
// order they come in (BGRA) and upload and read back with a plain copy. With a sized GL_RGBA8 Mesa's software
// renderer stores RGBA and swizzles every texel on the CPU (a 1080p upload took 2.3 ms against 0.25 ms), and
// a surface no longer matches the window's BGRX, so the present's copy became a shader pass. Eight bits a
// channel either way.
constexpr GLint kColorInternalFormat = GL_RGBA;

} // namespace qzgldevice
