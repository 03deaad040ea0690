// The video exporter's pictures (QZExportVideoFrm.h): decoding, client adjustment through an image shader
// of the main rendering device, the camera's overlays, and saving. Kept apart from the AVI writer's unit,
// whose AVIFile types share names with the rendering device's.
#include <cstring>
#include <mutex>
#include <utility>

#include "foundation/QZDebugLog.h"
#include "playback/export/QZExportVideoFrm.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "supportlib/qzimage.h"
#include "video/QZDirectX.h"
#include "video/QZDrawUtils.h"
#include "video/QZImageShader.h"
#include "video/QZVideoCardValidation.h"

namespace {

// Guards g_hooks. It is held just long enough to copy or swap the hooks, not while one of them
// runs.
std::mutex g_hooksLock;
TQZVideoExporterHooks g_hooks;

// Returns a copy so that the caller runs its hook after the lock is released. std::mutex is not
// recursive, so a hook that installed other hooks while the lock was held would deadlock.
TQZVideoExporterHooks Hooks() {
    std::lock_guard guard(g_hooksLock);
    return g_hooks;
}

int32_t DecodePixelFormat() {
    const TQZVideoExporterHooks hooks = Hooks();
    return hooks.DecodePixelFormat ? hooks.DecodePixelFormat() : int32_t(VideoPixelFormat);
}

bool ShowPreview() {
    const TQZVideoExporterHooks hooks = Hooks();
    return hooks.ShowPreview ? hooks.ShowPreview() : ExportProgressShowsPreview();
}

// Tries three sources in order: the hook, the registry's bitmap for a camera it still knows, then
// the plain conversion. Only the last one can use the memory in reuse; the first two let it go. A
// null camera goes straight to the plain conversion.
QImage CameraBitmap(const IQZImagePtr& image, const TQZBaseClientCameraPtr& camera, QImage reuse) {
    const TQZVideoExporterHooks hooks = Hooks();
    if (hooks.CameraBitmap) return hooks.CameraBitmap(image, camera);
    if (const TQZClientCameraMgrPtr registry = ClientCameraMgr(); registry && camera)
        if (registry->GetCamera(camera->GetCameraID()))
            return registry->CreateCameraBitmap(image, camera->GetCameraID(), image->GetDxInPixels(),
                                                image->GetDyInPixels());
    return ExportImageToBitmap(image, std::move(reuse));
}

// An RGB image holding a bitmap's pixels.
// A row of pixels made opaque on the way (a loop the compiler vectorises at this level).
__attribute__((optimize("O3"))) void CopyOpaque(const uint32_t* __restrict source,
                                                uint32_t* __restrict target, int32_t width) {
    // Sets the top byte and keeps the colour: 0x00123456 becomes 0xFF123456. The two rows must not
    // overlap, as __restrict promises the compiler.
    for (int32_t x = 0; x < width; ++x)
        target[x] = source[x] | 0xFF000000u;
}

// Brings a picture read back from the device into the form CameraBitmap takes. Answers null when
// the image cannot be created, and MakeExportPicture then goes on with the unadjusted picture.
IQZImagePtr BitmapToImage(const QImage& bitmap) {
    const QImage picture =
        bitmap.format() == QImage::Format_RGB32 ? bitmap : bitmap.convertToFormat(QImage::Format_RGB32);
    IQZImagePtr image = CreateQZImageBySizeInPixels(kcr::kPixelFormatRGB, picture.width(), picture.height());
    if (!image) return nullptr;
    // Copied row by row because each side has its own row addresses and may pad its rows
    // differently. Both formats take four bytes a pixel, so a row 1920 pixels wide copies 7680
    // bytes.
    for (int32_t y = 0; y < picture.height(); ++y)
        std::memcpy(image->GetPtrOfPixelRow(y), picture.constScanLine(y), size_t(picture.width()) * 4);
    return image;
}

} // namespace

TQZScopedVideoExporterHooks::TQZScopedVideoExporterHooks(TQZVideoExporterHooks hooks) {
    std::lock_guard guard(g_hooksLock);
    // The replaced hooks are kept for the destructor, so scopes nest like a stack. They must end
    // in reverse order, otherwise an inner scope's hooks would come back after it is gone.
    m_previous = std::exchange(g_hooks, std::move(hooks));
}

TQZScopedVideoExporterHooks::~TQZScopedVideoExporterHooks() {
    std::lock_guard guard(g_hooksLock);
    g_hooks = std::move(m_previous);
}

// Answers a null picture when there is no image, the copy fails or a side is not positive, so
// callers test isNull() rather than expect an exception.
QImage ExportImageToBitmap(const IQZImagePtr& image, QImage reuse) {
    if (!image) return {};
    IQZImagePtr rgb = image;
    if (image->GetPixelFormat() != kcr::kPixelFormatRGB) {
        // Converted on a copy: the decoded image belongs to the frame's cache, which the panes share.
        rgb = CreateQZImageFromQZMem(image->SaveToQZMem());
        if (!rgb) return {};
        rgb->SetPixelFormat(kcr::kPixelFormatRGB);
    }
    const int32_t width = rgb->GetDxInPixels();
    const int32_t height = rgb->GetDyInPixels();
    if (width <= 0 || height <= 0) return {};
    // The previous picture's memory when it is free and fits: no fresh pages for every frame.
    QImage bitmap = std::move(reuse);
    // isDetached() is false while another QImage shares the pixels. Writing through scanLine would
    // then first copy the old pixels, which are all overwritten anyway, so a fresh picture is
    // cheaper.
    if (bitmap.width() != width || bitmap.height() != height || bitmap.format() != QImage::Format_RGB32 ||
        !bitmap.isDetached())
        bitmap = QImage(width, height, QImage::Format_RGB32);
    if (bitmap.isNull()) return bitmap;
    // The decoder leaves the fourth byte as it finds it; the bitmap wants it opaque.
    for (int32_t y = 0; y < height; ++y)
        CopyOpaque(reinterpret_cast<const uint32_t*>(rgb->GetPtrOfPixelRow(y)),
                   reinterpret_cast<uint32_t*>(bitmap.scanLine(y)), width);
    return bitmap;
}

// ---------------------------------------------------------------------------------------------------------
// Pictures

IQZImagePtr TQZVideoExporter::Decode(const IQZVideoFramePtr& frame, int32_t scaleDown) {
    return frame->GetImage(scaleDown, DecodePixelFormat(), true);
}

// Null means that there is nothing to adjust with: no device, no camera, an empty size, or a
// camera that added no shader. MakeExportPicture then skips the round trip through the device.
TQZExportShaderPtr CreateExportShader(const TQZBaseClientCameraPtr& camera, int32_t width, int32_t height) {
    if (!MainDirectX || !camera || width <= 0 || height <= 0) return nullptr;
    TQZExportShaderPtr shader(new TQZImageShader(MainDirectX, QPoint(width, height)));
    camera->ApplyImageShader(shader.get());
    if (shader->GetShaderCount() == 0) return nullptr;
    return shader;
}

// Uploads the image, reads the shader's surface back and hands the result to CameraBitmap. When
// the read-back or its conversion gives nothing, it falls through to the unadjusted image, so the
// frame is still exported. The image must not be null, since its size is read first.
QImage MakeExportPicture(const IQZImagePtr& image, TQZImageShader* shader,
                         const TQZBaseClientCameraPtr& camera, QImage reuse) {
    const QPoint size(image->GetDxInPixels(), image->GetDyInPixels());
    if (shader && shader->Device) {
        // The surface must match the picture before the upload, as the read-back below takes
        // size.x() by size.y() pixels from it. A kept shader meets another size when the stream
        // changes resolution.
        if (shader->Size != size) shader->ReCreateResources(size, shader->AlphaFormat);
        shader->UploadImage(image, true);
        const QImage adjusted =
            shader->Device->CreateBitmapFromSurface(shader->SurfaceId, size.x(), size.y());
        if (!adjusted.isNull())
            if (const IQZImagePtr processed = BitmapToImage(adjusted))
                return CameraBitmap(processed, camera, QImage());
    }
    return CameraBitmap(image, camera, std::move(reuse));
}

QImage TQZVideoExporter::MakePicture(const IQZImagePtr& image, bool first, QImage reuse) {
    // Single pictures get a new shader each, so each one takes the camera's adjustment as it is
    // then. The other kinds build it at the first picture and keep it for the rest of the file.
    if (m_options.ApplyClientAdjustment &&
        (first || m_options.Kind == ekSingleFrame || m_options.Kind == ekFrames))
        m_shader = CreateExportShader(m_camera, image->GetDxInPixels(), image->GetDyInPixels());
    return MakeExportPicture(image, m_options.ApplyClientAdjustment ? m_shader.get() : nullptr, m_camera,
                             std::move(reuse));
}

void TQZVideoExporter::PaintLabels(QImage& picture, const IQZVideoFramePtr& frame) {
    m_label.Paint(picture, frame->GetImageTime(), m_siteName, GetCameraName());
}

void TQZVideoExporter::SavePicture(const std::string& fileName, bool preview) {
    // Only the low byte of the quality is passed on: 90 stays 90, while 256 would become 0.
    SaveBitmapToFile(fileName, m_picture, MainDirectX, preview, m_options.JPEGQuality & 0xFF);
}

// Fills m_picture for the progress page alone, from a scaled-down decode without shader, overlays
// or labels. A failed decode leaves it null, and the page is then updated without a preview.
void TQZVideoExporter::RefreshPreview(const IQZVideoFramePtr& frame) {
    const IQZImagePtr image = frame->GetImage(2, DecodePixelFormat(), true);
    m_picture = image ? ExportImageToBitmap(image) : QImage();
}

int32_t ExportDecodePixelFormat() {
    return DecodePixelFormat();
}

bool TQZVideoExporter::PreviewWanted() {
    return ShowPreview();
}

// Defined here because delete needs the complete TQZImageShader, which this unit includes, to run
// its destructor.
void TQZExportShaderDeleter::operator()(TQZImageShader* shader) const {
    delete shader;
}
