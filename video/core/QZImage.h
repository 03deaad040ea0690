#pragma once
// IQZImage: the client's reference-counted handle on one support-library image. Decoders hand out their
// pictures as IQZImage, the frame object caches them, the renderer and the export read their pixels through
// it. The wrapper owns exactly one library image and forwards every call to it; it adds no pixel code.
//
// Pixel format codes are the library's: 1 grey, 2 RGB32, 3 YUV, 4 YUYV, 5 UYVY (a sample of two pixels),
// -1 none.
#include <cstdint>
#include <memory>

#include "foundation/QZGuid.h"
#include "foundation/QZMem.h"
#include "video/core/QZVideoExceptions.h"

namespace kcr {
class CQZImage;
}

class IQZImage;
using IQZImagePtr = std::shared_ptr<IQZImage>;

// {131A7741-9C5C-4FBA-960D-5FC858B1E977}
inline constexpr TGUID IID_IQZImage{
    0x131A7741, 0x9C5C, 0x4FBA, {0x96, 0x0D, 0x5F, 0xC8, 0x58, 0xB1, 0xE9, 0x77}};

class IQZImage {
  public:
    virtual ~IQZImage() = default;
    // The owned library image, for passing to library functions; the wrapper keeps owning it.
    virtual kcr::CQZImage* GetHandle() = 0;
    virtual int32_t GetRefCount() = 0;
    virtual uint8_t* GetPtr() = 0;
    // Pixel (X, Y); X must fall on a sample boundary, else EQZImageException "%s: Invalid operand (%d)".
    virtual uint8_t* GetPixelPtr(int32_t x, int32_t y) = 0;
    virtual uint8_t* GetPtrOfPixelRow(int32_t y) = 0;
    virtual uint8_t* GetPtrOfSampleRow(int32_t y) = 0;
    virtual int32_t GetPixelFormat() = 0;
    virtual void SetPixelFormat(int32_t format) = 0;
    virtual int32_t GetDxInPixels() = 0;
    virtual int32_t GetDyInPixels() = 0;
    virtual int32_t GetDxInSamples() = 0;
    virtual int32_t GetDyInSamples() = 0;
    virtual int32_t GetSampleDx() = 0;
    virtual int32_t GetSampleDy() = 0;
    virtual int32_t GetSampleSize() = 0;
    virtual int32_t GetScanlineSize() = 0;
    // Replaces the image by the one serialised in block.
    virtual void LoadFromQZMem(const IQZMemPtr& block) = 0;
    // Serialises the image into a new block.
    virtual IQZMemPtr SaveToQZMem() = 0;
};

// A new, empty library image.
IQZImagePtr CreateQZImage();
// Wraps an existing library image and takes ownership of it: it is destroyed with the last reference.
IQZImagePtr CreateQZImage(kcr::CQZImage* libraryImage);
IQZImagePtr CreateQZImageFromQZMem(const IQZMemPtr& block);
IQZImagePtr CreateQZImageBySizeInPixels(int32_t pixelFormat, int32_t width, int32_t height);
