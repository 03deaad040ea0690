#pragma once
// The codec manager: finds video compressors by FourCC (type 'vidc' and a handler such as 'QRV1') and
// talks to them only through their driver entry point (QZVfwTypes.h). A compressor is either a driver
// library, loaded with dlopen on first use and asked for its exported `DriverProc`, or a function of this
// process. A driver gets DRV_LOAD and DRV_ENABLE once before its first open, DRV_OPEN/DRV_CLOSE per
// instance, and DRV_DISABLE and DRV_FREE when it is removed or the drivers are unloaded (after the last of
// its instances closed); a library is closed after DRV_FREE.
//
// Installed by default, on first use: 'QRV1' from "libQuorvaneVideoCodec.so" in the driver folder (the
// program's folder unless a test's TQZScopedCodecDriverFolder names another) when that file exists, else the
// plain in-process double (QZQRV1PlainDriver.h); 'MJPG' (QZMJPGDriver.h) and 'DIB ' (QZDIBDriver.h)
// in-process. Handlers compare ignoring ASCII case. Thread-safe; the drivers' own concurrency is theirs.
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/QZScopedOverride.h"
#include "platform/codec/QZVfwTypes.h"

struct TQZCompressorHandle;
using HIC = TQZCompressorHandle*;

inline constexpr const char* kQRV1DriverLibraryName = "libQuorvaneVideoCodec.so";

// Installs an in-process driver, or a driver library by path, for (fccType, fccHandler), replacing what
// was installed for the pair (instances already open keep their driver). False for a null procedure or an
// empty path.
bool ICInstall(uint32_t fccType, uint32_t fccHandler, TQZDriverProc driverProc);
bool ICInstallLibrary(uint32_t fccType, uint32_t fccHandler, const std::string& libraryPath);
// Removes the pair's driver; false when none was installed.
bool ICRemove(uint32_t fccType, uint32_t fccHandler);
// Puts the default drivers back (the QRV1 library is looked for again).
void ICRestoreDefaultDrivers();
// The folder the QRV1 driver library is looked for in is the program's folder; a test names another for
// the life of the object (empty: the program's folder), and the previous one comes back when it goes. Takes
// effect at the next ICRestoreDefaultDrivers (or first use).
class TQZScopedCodecDriverFolder : TQZScopedOverride<std::string> {
  public:
    explicit TQZScopedCodecDriverFolder(const std::string& folder);
    ~TQZScopedCodecDriverFolder();
};
// Removes every driver; drivers with open instances are freed when their last instance closes.
void ICUnloadDrivers();

// The index-th installed compressor of a type (in installing order; fccType 0 = any): fills fccType and
// fccHandler of info (dwSize = sizeof(ICINFO)). False past the last.
bool ICInfo(uint32_t fccType, uint32_t index, ICINFO* info);

// Opens an instance of the pair's compressor in a mode (ICMODE_*); nullptr when none is installed, its
// library or entry point is missing, it failed to load, or it refused the open.
HIC ICOpen(uint32_t fccType, uint32_t fccHandler, uint32_t mode);
// Closes the instance (DRV_CLOSE) and frees the handle; ICERR_BADPARAM for nullptr.
intptr_t ICClose(HIC hic);
intptr_t ICSendMessage(HIC hic, uint32_t message, intptr_t param1, intptr_t param2);
// The driver actually used by an open instance: true when it came from a library.
bool ICIsLibraryDriver(HIC hic);

// Message helpers, as their names say.
intptr_t ICGetInfo(HIC hic, ICINFO* info, uint32_t size);
intptr_t ICCompressQuery(HIC hic, const BITMAPINFOHEADER* input, const BITMAPINFOHEADER* output);
// The output format's size in bytes (ICCompressGetFormatSize) or, with an output, its filling.
intptr_t ICCompressGetFormat(HIC hic, const BITMAPINFOHEADER* input, BITMAPINFOHEADER* output);
intptr_t ICCompressGetFormatSize(HIC hic, const BITMAPINFOHEADER* input);
intptr_t ICCompressGetSize(HIC hic, const BITMAPINFOHEADER* input, const BITMAPINFOHEADER* output);
intptr_t ICCompressBegin(HIC hic, const BITMAPINFOHEADER* input, const BITMAPINFOHEADER* output);
intptr_t ICCompressEnd(HIC hic);
intptr_t ICCompress(HIC hic, ICCOMPRESS& params);
// ICM_GETDEFAULTQUALITY, or ICQUALITY_DEFAULT when the compressor has none.
uint32_t ICGetDefaultQuality(HIC hic);

// "ABCD" for a FourCC; bytes outside printable ASCII as "[n]".
std::string FourCCToString(uint32_t fourCC);
