/*
 * Wraps one support-library image in an object whose lifetime is governed by shared pointers. Each
 * method passes the handle to the matching library function through QZLibCall, except GetPixelPtr,
 * which works out an address from the row pointer and the sample size. All the factories end in
 * the one that takes a library image, so ownership passes to the wrapper in a single place.
 */
#include "video/core/QZImage.h"

#include "foundation/QZDebugLog.h"
#include "foundation/QZFormat.h"
#include "foundation/QZLib.h"
#include "supportlib/lib/base/qzmem.h"
#include "supportlib/qzimage.h"

namespace {

class TQZImage final : public IQZImage {
  public:
    explicit TQZImage(kcr::CQZImage* image) : m_image(image) {}
    ~TQZImage() override {
        // An exception that left the destructor would end the program, so a failed destroy is only
        // logged.
        try {
            QZLibCall([&] { kcr::D_QZIMAGE_Destroy(m_image); });
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
    // Two wrappers on one handle would destroy the same image twice.
    TQZImage(const TQZImage&) = delete;
    TQZImage& operator=(const TQZImage&) = delete;

    kcr::CQZImage* GetHandle() override { return m_image; }
    int32_t GetRefCount() override {
        return QZLibCall([&] { return kcr::D_QZIMAGE_GetRefCount(m_image); });
    }
    uint8_t* GetPtr() override {
        return static_cast<uint8_t*>(QZLibCall([&] { return kcr::D_QZIMAGE_GetPtr(m_image); }));
    }
    uint8_t* GetPixelPtr(int32_t x, int32_t y) override {
        const int32_t sampleDx = GetSampleDx();
        // The sample width is checked first because a value of 0 would make the remainder a
        // division by zero.
        if (sampleDx <= 0 || x % sampleDx != 0)
            throw EQZImageException(Format("%s: Invalid operand (%d)", {"TQZImage.GetPixelPtr", x}));
        // Pixels are addressed by sample. In YUYV two pixels share a sample of 4 bytes, so x = 6
        // is sample 3 at byte 12 of the row, while x = 5 lies inside a sample and raises.
        return GetPtrOfPixelRow(y) + static_cast<ptrdiff_t>(GetSampleSize()) * (x / sampleDx);
    }
    uint8_t* GetPtrOfPixelRow(int32_t y) override {
        return static_cast<uint8_t*>(QZLibCall([&] { return kcr::D_QZIMAGE_GetPtrOfPixelRow(m_image, y); }));
    }
    uint8_t* GetPtrOfSampleRow(int32_t y) override {
        return static_cast<uint8_t*>(QZLibCall([&] { return kcr::D_QZIMAGE_GetPtrOfSampleRow(m_image, y); }));
    }
    int32_t GetPixelFormat() override {
        return QZLibCall([&] { return kcr::D_QZIMAGE_GetPixelFormat(m_image); });
    }
    void SetPixelFormat(int32_t format) override {
        QZLibCall([&] { kcr::D_QZIMAGE_SetPixelFormat(m_image, format); });
    }
    int32_t GetDxInPixels() override {
        return QZLibCall([&] { return kcr::D_QZIMAGE_GetDxInPixels(m_image); });
    }
    int32_t GetDyInPixels() override {
        return QZLibCall([&] { return kcr::D_QZIMAGE_GetDyInPixels(m_image); });
    }
    int32_t GetDxInSamples() override {
        return QZLibCall([&] { return kcr::D_QZIMAGE_GetDxInSamples(m_image); });
    }
    int32_t GetDyInSamples() override {
        return QZLibCall([&] { return kcr::D_QZIMAGE_GetDyInSamples(m_image); });
    }
    int32_t GetSampleDx() override {
        return QZLibCall([&] { return kcr::D_QZIMAGE_GetSampleDx(m_image); });
    }
    int32_t GetSampleDy() override {
        return QZLibCall([&] { return kcr::D_QZIMAGE_GetSampleDy(m_image); });
    }
    int32_t GetSampleSize() override {
        return QZLibCall([&] { return kcr::D_QZIMAGE_GetSampleSize(m_image); });
    }
    int32_t GetScanlineSize() override {
        return QZLibCall([&] { return kcr::D_QZIMAGE_GetScanlineSize(m_image); });
    }
    void LoadFromQZMem(const IQZMemPtr& block) override {
        // A null block is handed to the library as a null pointer.
        QZLibCall([&] { kcr::D_QZIMAGE_LoadFromQZMem(m_image, block ? block->GetCQZMem() : nullptr); });
    }
    IQZMemPtr SaveToQZMem() override {
        IQZMemPtr block = CreateQZMem();
        QZLibCall([&] { kcr::D_QZIMAGE_SaveToQZMem(m_image, block->GetCQZMem()); });
        return block;
    }

  private:
    kcr::CQZImage* m_image;
};

} // namespace

IQZImagePtr CreateQZImage() {
    return CreateQZImage(QZLibCall([] { return kcr::D_QZIMAGE_Create(); }));
}

// The caller gives up the image with the call and must not destroy it, whether the call succeeds
// or throws.
IQZImagePtr CreateQZImage(kcr::CQZImage* libraryImage) {
    try {
        return std::make_shared<TQZImage>(libraryImage);
    } catch (...) {
        // The wrapper owns the image from the call on, also when it could not be made.
        QZLibCall([&] { kcr::D_QZIMAGE_Destroy(libraryImage); });
        throw;
    }
}

// If loading throws, the new image is released with the local pointer and the caller gets nothing
// half loaded.
IQZImagePtr CreateQZImageFromQZMem(const IQZMemPtr& block) {
    IQZImagePtr image = CreateQZImage();
    image->LoadFromQZMem(block);
    return image;
}

IQZImagePtr CreateQZImageBySizeInPixels(int32_t pixelFormat, int32_t width, int32_t height) {
    // Should creating the wrapper fail, the image just made is freed by the overload called here.
    return CreateQZImage(
        QZLibCall([&] { return kcr::D_QZIMAGE_CreateBySizeInPixels(pixelFormat, width, height); }));
}
