#include "codec/QZCodecInstance.h"

#include <QThread>

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "codec/QZCodecConfigureForm.h"
#include "codec/QZCodecDebug.h"
#include "codec/QZCodecMotionInfos.h"
#include "codec/QZCodecSettings.h"
#include "codec/QZFrameCipher.h"
#include "codec/QZInstanceMgr.h"
#include "codec/QZRunnerThread.h"
#include "foundation/QZCriticalSection.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZSysUtils.h"
#include "video/QZDirectX.h"
#include "video/QZPopUpManager.h"
#include "video/QZVideoCardValidation.h"
#include "video/core/QZAVCodecVideoDecoder.h"
#include "foundation/QZFontFamilies.h"

namespace {

// A record whose item stream is no longer than this carries only a time.
constexpr uint32_t kTimeOnlyRecordSize = 15;
constexpr int32_t kPixelFormatRGB32 = 2;
constexpr int32_t kPixelFormatYUYV = 4;

std::mutex g_hookLock;
TQZRenderHook g_renderHook;
std::atomic<bool> g_defaultShowLabel{true};
std::atomic<bool> g_forceSoftware{false};

// Puts a render hook in and gives back the one it replaces.
TQZRenderHook ExchangeRenderHook(TQZRenderHook hook) {
    std::lock_guard guard(g_hookLock);
    return std::exchange(g_renderHook, std::move(hook));
}

// The output formats the decompressor writes: 32-bit BI_RGB rows of the input's size. Any other bit count
// (not only 8, 16 and 24) would receive 32-bit rows, and another size would receive a picture of the input's
// size: both would be written past or beside what the host holds.
bool OutputRefused(const BITMAPINFOHEADER& input, const BITMAPINFOHEADER& output) {
    return output.biBitCount != 32 || output.biCompression != BI_RGB || output.biWidth != input.biWidth ||
           std::llabs(output.biHeight) != std::llabs(input.biHeight);
}

bool IsImageWithPicture(const IQZVideoFramePtr& frame) {
    if (!frame || frame->GetFrameType() != vftImage) return false;
    const IQZMemPtr data = frame->GetFrame();
    return data && data->GetSize() > 0;
}

// One row of 32-bit B, G, R pixels as the output's B, G, R, 0xFF, every step-th pixel.
void CopyRGB32Row(const uint8_t* in, int32_t width, int32_t step, uint8_t* out) {
    if (step == 1) {
        // One pass, the alpha set on the way: four pixels at a time, then the rest one by one.
        int32_t x = 0;
#if defined(__SSE2__)
        const __m128i alpha = _mm_set1_epi32(int32_t(0xFF000000u));
        for (; x + 4 <= width; x += 4) {
            const __m128i pixels =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + size_t(4) * size_t(x)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + size_t(4) * size_t(x)),
                             _mm_or_si128(pixels, alpha));
        }
#endif
        for (; x < width; ++x) {
            uint32_t pixel;
            std::memcpy(&pixel, in + size_t(4) * size_t(x), 4);
            pixel |= 0xFF000000u;
            std::memcpy(out + size_t(4) * size_t(x), &pixel, 4);
        }
        return;
    }
    for (int32_t x = 0; x < width; ++x) {
        const uint8_t* p = in + size_t(4) * size_t(x * step);
        out[4 * x] = p[0];
        out[4 * x + 1] = p[1];
        out[4 * x + 2] = p[2];
        out[4 * x + 3] = 0xFF;
    }
}

// The software label: white Arial (drawn as kQZSansFontFamily) 12 bold on black, outlined dark grey, measured
// from the bottom left of a width x (height - 1) box and widened by 4 pixels each way; the text sits at (2,
// 2).
QImage SoftwareLabel(const std::string& text, int32_t width, int32_t height) {
    QFont font(QString::fromUtf8(kQZSansFontFamily));
    font.setPointSize(12);
    font.setBold(true);
    // The label's line break is "\n\r": the carriage return has no width of its own.
    QString label = QString::fromUtf8(text.c_str(), qsizetype(text.size()));
    label.remove(QLatin1Char('\r'));
    QRect measured;
    {
        QImage probe(1, 1, QImage::Format_RGB32);
        QPainter painter(&probe);
        painter.setFont(font);
        measured = painter.boundingRect(QRect(0, 0, std::max(width, 1), std::max(height - 1, 1)),
                                        Qt::AlignLeft | Qt::AlignBottom, label);
    }
    QImage bitmap(measured.width() + 4, measured.height() + 4, QImage::Format_RGB32);
    bitmap.fill(Qt::black);
    QPainter painter(&bitmap);
    painter.setPen(QColor(0x40, 0x40, 0x40));
    painter.setBrush(Qt::black);
    painter.drawRect(0, 0, bitmap.width() - 1, bitmap.height() - 1);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(2, 2, measured.width(), measured.height()), Qt::AlignLeft | Qt::AlignTop, label);
    return bitmap;
}

} // namespace

void CopyRows(uint8_t* dest, int32_t destStride, int32_t destRows, const uint8_t* src, int32_t srcStride,
              int32_t srcRows, int32_t rowBytes, bool bottomUp, bool opaque) {
    if (!dest || !src || destStride <= 0 || destRows <= 0 || srcRows <= 0 || rowBytes <= 0) return;
    const int32_t rows = std::min(srcRows, destRows);
    const size_t bytes = size_t(std::min(rowBytes, destStride));
    for (int32_t y = 0; y < rows; ++y) {
        const int32_t destRow = bottomUp ? destRows - 1 - y : y;
        uint8_t* out = dest + size_t(destRow) * size_t(destStride);
        const uint8_t* in = src + size_t(y) * size_t(srcStride);
        if (!opaque) {
            std::memcpy(out, in, bytes);
            continue;
        }
        // Whole pixels with the alpha set, then what is left of a row that ends inside a pixel.
        const size_t pixels = bytes / 4;
        CopyRGB32Row(in, int32_t(pixels), 1, out);
        std::memcpy(out + 4 * pixels, in + 4 * pixels, bytes - 4 * pixels);
    }
}

std::string TQZCodecInstance::MakeLabelText() const {
    const TFileTimeFields local = DecodeFileTime(UTCTimeToLocalFileTime(m_imageTime));
    char clock[16];
    std::snprintf(clock, sizeof(clock), "%02d:%02d:%02d", int(local.Hour), int(local.Minute),
                  int(local.Second));
    return FormatDateByPattern(GetShortYearMonthDayFormat(), local) + " " + clock + "\n\r" + m_siteName +
           "/" + m_cameraName;
}

TQZCodecInstance::TQZCodecInstance(uint32_t mode) : m_mode(mode) {
    m_showLabel = g_defaultShowLabel.load();
    // The configure form shows its tray icon at once while the switch is on; else it is made when first
    // needed (the popup), so that a host that never shows one pays nothing for it.
    if (CreateTrayIconOnLoad())
        if (TQZCodecConfigureForm* form = EnsureConfigureForm()) form->ShowTrayIcon();
    OutputDebugString("CreateInstance from: " + std::to_string(GetCurrentThreadID()));
    // No detectors yet: this switches nothing on, the reading when the first detectors appear does.
    if (IsDecompressor()) LoadSettings();
}

TQZCodecInstance::~TQZCodecInstance() {
    if (IsDecompressor() && !m_settingsSaved) SaveSettings();
    // Normally gone already (freed with the device resources on the runner); a form must die on its thread.
    if (m_configureForm) {
        m_configureForm->HideTrayIcon();
        if (QThread::currentThread() == m_configureForm->thread())
            m_configureForm.reset();
        else
            m_configureForm.release()->deleteLater();
    }
    m_reference.reset();
    OutputDebugString("DestroyInstance from: " + std::to_string(GetCurrentThreadID()));
}

void TQZCodecInstance::SetRaiseOnMessage(uint32_t message) {
    m_raiseOn.store(message);
}

void TQZCodecInstance::RaiseForTest(uint32_t message) const {
    if (message != 0 && m_raiseOn.load() == message) throw Exception("Raised for a test.");
}

void TQZCodecInstance::ReleaseRenderTarget() {
    m_renderTarget = 0;
    // The device's surface is released on the runner thread, the only one that uses the device.
    if (m_rtSurface < 0 && m_pictureSurface < 0) return;
    try {
        if (TQZInstanceMgr* instanceMgr = GetInstanceMgr()) instanceMgr->ReleaseDeviceResources(*this);
    } catch (const std::exception& e) {
        // A stopping runner frees the device and every instance's surfaces with it.
        OutputDebugString("Error in ReleaseRenderTarget: " + ExceptionMsg(e));
    }
}

void TQZCodecInstance::ReleaseDeviceResources(bool overlays) {
    if (m_rtSurface >= 0 && QZDirectXResources) QZDirectXResources->ReleaseSurface(m_rtSurface);
    m_rtSurface = -1;
    m_rtSize = QSize();
    if (m_pictureSurface >= 0 && QZDirectXResources) QZDirectXResources->ReleaseSurface(m_pictureSurface);
    m_pictureSurface = -1;
    m_pictureSize = QSize();
    if (overlays) {
        // The instance ends: its overlay choices go to the settings file while its detectors are known.
        if (IsDecompressor() && !m_settingsSaved) {
            m_settingsSaved = true;
            SaveSettings();
        }
        if (m_configureForm) {
            m_configureForm->HideTrayIcon();
            m_configureForm.reset();
        }
        m_displayDetectors.clear();
        m_displayDetectorIDs.clear();
        m_directX = nullptr;
    }
}

intptr_t TQZCodecInstance::DecompressQuery(const BITMAPINFOHEADER* input, const BITMAPINFOHEADER* output) {
    if (!input || input->biPlanes != 1 || input->biCompression != kQRV1) return ICERR_BADFORMAT;
    if (output && (output->biPlanes != 1 || OutputRefused(*input, *output))) return ICERR_BADFORMAT;
    return ICERR_OK;
}

intptr_t TQZCodecInstance::DecompressBegin(const BITMAPINFOHEADER* input, const BITMAPINFOHEADER* output) {
    if (!input || input->biCompression != kQRV1 || !output || OutputRefused(*input, *output))
        return ICERR_BADFORMAT;
    if (BeginCount.load() >= 1) return ICERR_OK;
    try {
        RaiseForTest(ICM_DECOMPRESS_BEGIN);
        if (g_forceSoftware.load()) m_softwareMode = true;
        if (output->biBitCount == 32 && YUY2Conversion() && !m_softwareMode) {
            if (IsDecompressor()) {
                m_bytesPerPixel = 4;
                try {
                    // The render target of the input's size; the rendering device makes it once rendering
                    // exists.
                    m_renderTarget = ++m_renderTargetsMade;
                } catch (const std::exception&) {
                    OutputDebugString("Error");
                }
            }
        } else {
            // The popup's "In sofware mode, motioninfos are not supported !" comes with the popup.
            m_softwareMode = true;
            OutputDebugString("SOFTWARE MODE ACTIVATED");
        }
    } catch (const std::exception& e) {
        OutputDebugString("Error in DecompressBegin: " + ExceptionMsg(e));
        return ICERR_BADFORMAT;
    }
    BeginCount.fetch_add(1);
    return ICERR_OK;
}

intptr_t TQZCodecInstance::DecompressEnd() {
    if (BeginCount.load() != 0) {
        if (IsDecompressor()) ReleaseRenderTarget();
        BeginCount.fetch_sub(1);
    }
    return ICERR_OK;
}

intptr_t TQZCodecInstance::Decompress(const ICDECOMPRESS* params) {
    if (!params || !params->lpbiInput || !params->lpbiOutput) return ICERR_DONTDRAW;
    const BITMAPINFOHEADER& input = *params->lpbiInput;
    const BITMAPINFOHEADER& output = *params->lpbiOutput;
    if (input.biCompression != kQRV1 || OutputRefused(input, output) || BeginCount.load() == 0)
        return ICERR_DONTDRAW;
    std::lock_guard guard(m_decompressLock);
    try {
        m_hurry = false;
        const uint32_t flags = params->dwFlags;
        const uint32_t size = params->lpInput ? input.biSizeImage : 0;
        const auto* data = static_cast<const uint8_t*>(params->lpInput);
        // Only the first flag present counts.
        if (flags & ICDECOMPRESS_PREROLL) {
            // Read so that the reference chain stays complete; nothing is shown.
            ReadFrameRecord(data, size);
            m_preroll = true;
            return ICERR_OK;
        }
        if (flags & ICDECOMPRESS_HURRYUP) {
            OutputDebugString("HURRY UP");
            m_hurry = true;
        } else if (flags & ICDECOMPRESS_NULLFRAME) {
            OutputDebugString("NULLFRAME");
            return ICERR_OK;
        } else if (flags & ICDECOMPRESS_UPDATE) {
            OutputDebugString("UPDATE");
        }
        RaiseForTest(ICM_DECOMPRESS);
        bool reuse = size <= kTimeOnlyRecordSize;
        IQZVideoFramePtr frame;
        if (size == 0 && m_lastFrame && !m_keyFrameOnly) {
            // A zero-length frame after the last one flushes a decoder with delay: each shows the next
            // picture the last frame's decoder still holds (B-frames), in display order; with none left it
            // repeats the last picture, as a null frame does.
            if (m_streamEndOf != m_lastFrame) {
                m_streamEndOf = m_lastFrame;
                m_streamEnd = CreateStreamEndFrames(m_lastFrame);
                m_streamEndShown = 0;
            }
            if (m_streamEndShown < m_streamEnd.size()) {
                frame = m_streamEnd[m_streamEndShown++];
                reuse = false;
            }
        } else {
            frame = ReadFrameRecord(data, size);
        }
        if (!frame || (!frame->IsKeyFrame() && m_keyFrameOnly)) reuse = true;
        if (reuse) frame = m_lastFrame;
        // The time of the picture shown: a record written ahead names it; a repeat keeps the last one's.
        TUTCTime shownTime = 0;
        if (reuse)
            shownTime = m_shownTime;
        else if (size > 0 && m_presentedTime != 0)
            shownTime = m_presentedTime;
        m_shownTime = shownTime;

        TQZDecompressParams render;
        render.Output = params->lpOutput;
        render.Width = input.biWidth;
        render.Frame = frame;
        render.Height = input.biHeight;
        render.BottomUp = output.biHeight > 0;
        render.Reuse = reuse;
        render.ImageTime = shownTime;
        render.UseHardware = YUY2Conversion() && !m_softwareMode;
        if (Rendering()) PostRender(render);
        return ICERR_OK;
    } catch (const std::exception& e) {
        OutputDebugString("Error in Decompress: " + ExceptionMsg(e));
        return ICERR_ERROR;
    }
}

IQZVideoFramePtr TQZCodecInstance::ReadFrameRecord(const uint8_t* data, uint32_t size) {
    std::vector<uint8_t> plain(data && size > 0 ? data : nullptr, data && size > 0 ? data + size : nullptr);
    ApplyFrameCipher(plain.data(), plain.size());
    IQZDataPtr tree = CreateQZData();
    bool parsed = false;
    try {
        tree->LoadFromBytes(std::span<const uint8_t>(plain.data(), plain.size()));
        parsed = true;
    } catch (const std::exception&) {
        OutputDebugString("Exception in CreateQZDataFromStream()");
    }
    // The item stream of a parsed tree is the record itself.
    const uint32_t streamSize = parsed ? uint32_t(plain.size()) : uint32_t(tree->GetStreamSize());
    if (streamSize <= kTimeOnlyRecordSize) {
        ReadTimeOnlyRecord(tree);
        return nullptr;
    }

    if (tree->Exists("KeyFrameData")) {
        try {
            if (IQZVideoFramePtr key = ReadAndDecode(tree->GetAsQZData("KeyFrameData"), nullptr))
                m_reference = key;
        } catch (const std::exception& e) {
            OutputDebugString("Error in KeyFrameData: " + ExceptionMsg(e));
        }
    }
    m_imageTime = tree->GetUTCTime("ImageTime", 0);
    // A stream with B-frames is written ahead (the client's export): the frames of the record let out the
    // picture of an earlier one, whose time the record names. The label and the time shown follow it.
    m_presentedTime = tree->GetUTCTime("PresentedTime", 0);
    if (m_presentedTime != 0) m_imageTime = m_presentedTime;
    m_siteName = tree->GetString("SiteName", "Unknown site");
    m_cameraName = tree->GetString("CameraName", "Unknown camera");
    const bool key = tree->GetBoolean("KeyFrame", false);
    const TUTCTime ref = tree->GetUTCTime("ReferenceFrameTime", 0);
    const IQZVideoFramePtr previousLast = m_lastFrame, previousReference = m_reference;
    // Playback continues from the previous AVI frame.
    if (!key && ref != 0 && m_lastFrame && m_lastFrame->GetImageTime() == ref) m_reference = m_lastFrame;
    // A reference given up lets its picture go before the decoder takes a buffer for the new one: else the
    // decoder's pictures take turns in one buffer more than it needs (three for two), colder in the caches.
    LetPicturesGo({previousReference});
    IQZVideoFramePtr decodedBefore = m_lastFrame;
    if (tree->Exists("FramesForDecode"))
        if (const IQZVideoFramePtr before = ReadFramesForDecode(tree->GetAsQZData("FramesForDecode"))) {
            decodedBefore = before;
            // The record's frame goes on from the last frame decoded for it when it names that one.
            if (!key && ref != 0 && before->GetImageTime() == ref && before != m_reference) {
                const IQZVideoFramePtr replaced = m_reference;
                m_reference = before;
                LetPicturesGo({replaced});
            }
        }

    IQZVideoFramePtr frame;
    try {
        // A key frame is read with the frame decoded before it (the last of the record's frames for
        // decoding, else the last frame read), the stream's frame before it: a decoder that holds pictures
        // back (B-frames) goes on across the key frame.
        frame = ReadAndDecode(tree, key && decodedBefore ? decodedBefore : m_reference);
    } catch (const std::exception& e) {
        // Broken data or a missing reference: no frame, the last picture is shown again.
        OutputDebugString("Error in ReadVideoFrameFromStream: " + ExceptionMsg(e));
        return nullptr;
    }
    if (frame) {
        m_lastFrame = frame;
        if (frame->IsKeyFrame()) {
            m_reference = frame;
            m_keyFrameOnly = DecompressKeyFrameOnly();
        }
    }
    LetPicturesGo({previousLast, previousReference});
    return frame;
}

// Every frame keeps the frame it is predicted from alive, back to its key frame, and with them the pictures
// decoded on the way: a group of pictures would hold one picture per frame. Pictures of frames that are
// neither shown, nor the last read, nor the reference, nor a key frame (the key-frame-only display shows it)
// are let go; the decoder goes on from its own state, not from them.
void TQZCodecInstance::LetPicturesGo(std::initializer_list<IQZVideoFramePtr> frames) {
    for (const IQZVideoFramePtr& frame : frames)
        if (frame && frame != m_lastFrame && frame != m_reference && frame != m_shownFrame &&
            !frame->IsKeyFrame())
            frame->ReleaseImages();
}

IQZVideoFramePtr TQZCodecInstance::ReadFramesForDecode(const IQZDataPtr& frames) {
    // Each decoded frame is kept alive until the whole record has been read.
    std::vector<IQZVideoFramePtr> keep;
    // The frame decoded last, in the file's decoding order: a frame naming it as its reference is predicted
    // from it. A frame decoded against an earlier one (the key frame) comes out garbled when the decoder's
    // state went on past it.
    IQZVideoFramePtr decodedBefore = m_lastFrame;
    for (int32_t i = 0; i < frames->GetCount(); ++i) {
        try {
            const IQZDataPtr record = frames->GetQZDataByIndex(i);
            const bool key = record->GetBoolean("KeyFrame", false);
            if (key)
                m_keyFrameOnly = DecompressKeyFrameOnly();
            else if (m_keyFrameOnly)
                continue; // not decoded at all: key-frame-only needs no intermediate frame
            const TUTCTime named = record->GetUTCTime("ReferenceFrameTime", 0);
            if (!key && named != 0 && decodedBefore && decodedBefore->GetImageTime() == named &&
                decodedBefore != m_reference) {
                const IQZVideoFramePtr replaced = m_reference;
                m_reference = decodedBefore;
                LetPicturesGo({replaced});
            }
            // A key frame is read with the frame decoded just before it, the stream's frame before it, as
            // the record's own (a decoder with B-frames goes on across it).
            IQZVideoFramePtr frame =
                ReadAndDecode(record, key && decodedBefore ? decodedBefore : m_reference);
            if (!frame) continue;
            keep.push_back(frame);
            decodedBefore = frame;
            // The list runs in decoding order. A frame that names its own time as its reference, and a
            // reference frame predicted from the one before it (as the client's export writes them: the
            // reference time is that of the frame it depends on), is the reference of the next one, the
            // last one of the record's own frame. Kept on the key frame, every frame after the second was
            // decoded against the wrong picture and the record's frame came out garbled.
            const TUTCTime ref = record->GetUTCTime("ReferenceFrameTime", 0);
            const IQZVideoFramePtr previousReference = m_reference;
            if (key ||
                (ref != 0 && (frame->GetImageTime() == ref || record->GetBoolean("ReferenceFrame", false))))
                m_reference = frame;
            LetPicturesGo({previousReference});
        } catch (const std::exception& e) {
            // Only this record is skipped.
            OutputDebugString("Error in FramesForDecode: " + ExceptionMsg(e));
        }
    }
    return decodedBefore == m_lastFrame ? nullptr : decodedBefore;
}

IQZVideoFramePtr TQZCodecInstance::ReadAndDecode(const IQZDataPtr& record,
                                                 const IQZVideoFramePtr& reference) {
    TGUID siteID, cameraID;
    IQZVideoFramePtr frame = ReadVideoFrameFromStream(record, siteID, cameraID, reference, 0, 0, 0);
    // The picture is decoded at once (at the driver's scale-down, in the format the render step takes): a
    // frame that does not decode is no frame, and the next difference frame finds its reference decoded.
    if (IsImageWithPicture(frame)) {
        const int32_t scale = DecompressScale();
        const int32_t pixelFormat = DecodePixelFormat();
        // The software path's pictures stay decoded but unconverted until the render step converts the one it
        // shows straight into the output: the frames a difference frame is predicted from are never
        // converted.
        TQZDeferredConversionScope deferred(pixelFormat == kPixelFormatRGB32);
        if (!frame->GetImage(scale != 0 ? scale : 1, pixelFormat, true))
            throw EQZVideoDecoder("DecodeImage: No image decoded");
    }
    return frame;
}

// The hardware path converts YUYV on the device; the software path takes the 32-bit B, G, R pictures every
// decoder makes, faster than YUYV and a conversion of our own (the FFmpeg decoders' straight into the
// output).
int32_t TQZCodecInstance::DecodePixelFormat() const {
    return YUY2Conversion() && !m_softwareMode ? kPixelFormatYUYV : kPixelFormatRGB32;
}

void TQZCodecInstance::ReadTimeOnlyRecord(const IQZDataPtr& tree) {
    try {
        m_imageTime = tree->GetUTCTimeByIndex(0);
    } catch (const std::exception&) {
        m_imageTime = m_lastFrame ? m_lastFrame->GetImageTime() : m_imageTime;
    }
}

void TQZCodecInstance::PostRender(const TQZDecompressParams& params) {
    TQZInstanceMgr* instanceMgr = GetInstanceMgr();
    if (!instanceMgr) return;
    if (params.UseHardware)
        instanceMgr->PostRender(*this, params);
    else
        instanceMgr->RenderOnCaller(*this, params);
}

void TQZCodecInstance::Render(const TQZDecompressParams& params) {
    if (!params.Reuse && params.Frame) {
        const IQZVideoFramePtr previous = std::exchange(m_shownFrame, params.Frame);
        LetPicturesGo({previous});
    }
    TQZRenderHook hook;
    {
        std::lock_guard guard(g_hookLock);
        hook = g_renderHook;
    }
    if (hook) hook(*this, params, m_shownFrame);
    if (params.UseHardware)
        RenderHardware(params);
    else
        RenderSoftware(params);
}

void TQZCodecInstance::RenderHardware(const TQZDecompressParams& params) {
    TQZInstanceMgr* instanceMgr = GetInstanceMgr();
    m_directX = instanceMgr ? instanceMgr->DirectX() : nullptr;
    if (!m_directX || !QZDirectXResources) return;
    int surfaceId = -1;
    try {
        if (params.Reuse && !m_preroll) {
            CopyRenderTargetToOutput(params, true);
            return;
        }
        m_preroll = false;
        const int32_t width = params.Width;
        const int32_t height = std::abs(params.Height);
        if (!IsImageWithPicture(params.Frame) || width <= 0 || height <= 0)
            throw Exception("No picture to render");
        const int32_t scale = m_hurry ? 2 : (DecompressScale() != 0 ? DecompressScale() : 1);
        const IQZImagePtr picture = params.Frame->GetImage(scale, kPixelFormatYUYV, true);
        if (!picture) throw Exception("No picture decoded");
        // The render target: made here, on the runner thread that owns the device, at the input's size.
        if (m_rtSurface < 0 || m_rtSize != QSize(width, height)) {
            ReleaseDeviceResources();
            int id = -1;
            if (qzgl::Failed(QZDirectXResources->CreateRenderTarget(
                    m_directX, uint32_t(width), uint32_t(height), qzgl::D3DFMT_X8R8G8B8, 0, 0, false, id)) ||
                id < 0)
                throw Exception("CreateRenderTarget failed");
            m_rtSurface = id;
            m_rtSize = QSize(width, height);
        }
        surfaceId = UploadPicture(picture);
        if (surfaceId < 0) throw Exception("CreateSurfaceFromQZImage failed");
        UpdateDisplayDetectors(params.Frame);
        if (m_loadSettingsPending && !m_displayDetectors.empty()) {
            m_loadSettingsPending = false;
            LoadSettings();
        }
        // The conversion draws into the render target while it is the device's target, so that the overlays
        // follow it in the same pass.
        m_directX->BeginRenderToSurface(m_rtSurface, false);
        if (qzgl::Failed(m_directX->StretchSurfaceToSurface(surfaceId, nullptr, m_rtSurface, nullptr,
                                                            qzgl::D3DTEXF_LINEAR))) {
            m_directX->EndRenderToSurface();
            throw Exception("StretchSurfaceToSurface failed");
        }
        TQZGLDevice* device = m_directX->GetDevice();
        const bool scene = device && !qzgl::Failed(device->BeginScene());
        RenderDetectors(TQZFloatRect::Create(0, 0, float(width), float(height)));
        if (scene) device->EndScene();
        m_directX->EndRenderToSurface();
        if (surfaceId != m_pictureSurface) QZDirectXResources->ReleaseSurface(surfaceId);
        CopyRenderTargetToOutput(params, false);
    } catch (const std::exception&) {
        if (surfaceId >= 0 && surfaceId != m_pictureSurface) QZDirectXResources->ReleaseSurface(surfaceId);
        OutputDebugString("Error");
    }
}

// The decoded picture on the device. The surface of the picture's size is kept from frame to frame and its
// rows uploaded straight from the picture; a picture whose rows cannot be uploaded so gets a surface of its
// own for this frame (the caller releases any id but the kept one).
int TQZCodecInstance::UploadPicture(const IQZImagePtr& picture) {
    const int32_t width = picture->GetDxInPixels(), height = picture->GetDyInPixels();
    const int32_t rowBytes = picture->GetScanlineSize();
    const bool direct =
        width > 0 && height > 0 && rowBytes > 0 && rowBytes % 4 == 0 &&
        YUVSurfaceFormat == qzgl::D3DFMT_YUY2 &&
        (height == 1 || picture->GetPtrOfPixelRow(1) == picture->GetPtrOfPixelRow(0) + rowBytes);
    if (!direct) return m_directX->CreateSurfaceFromQZImage(picture);
    if (m_pictureSurface >= 0 && m_pictureSize != QSize(width, height)) {
        QZDirectXResources->ReleaseSurface(m_pictureSurface);
        m_pictureSurface = -1;
    }
    if (m_pictureSurface < 0) {
        int id = -1;
        if (qzgl::Failed(QZDirectXResources->CreateOffscreenPlainSurface(
                m_directX, uint32_t(width), uint32_t(height), YUVSurfaceFormat, qzgl::D3DPOOL_DEFAULT, id)) ||
            id < 0)
            return -1;
        m_pictureSurface = id;
        m_pictureSize = QSize(width, height);
    }
    TQZDirectXSurface* surface = QZDirectXResources->GetSurface(m_pictureSurface);
    if (!surface || !surface->Surface ||
        qzgl::Failed(surface->Surface->WriteRows(picture->GetPtrOfPixelRow(0), height, rowBytes)))
        return -1;
    return m_pictureSurface;
}

void TQZCodecInstance::CopyRenderTargetToOutput(const TQZDecompressParams& params, bool reuse) {
    const int32_t width = params.Width;
    const int32_t height = std::abs(params.Height);
    if (!params.Output || width <= 0 || height <= 0) return;
    if (m_readbackSize != QSize(width, height)) {
        m_readback = QImage();
        m_readbackSize = QSize();
        QImage surface(width, height, QImage::Format_RGB32);
        if (surface.isNull()) {
            OutputDebugString("Error");
            return;
        }
        surface.fill(Qt::black);
        m_readback = surface;
        m_readbackSize = QSize(width, height);
        m_labelText.clear();
        m_labelBitmap = QImage();
        // A repeat before any picture of this size has been read back has nothing to show: the output keeps
        // what it holds instead of receiving an empty picture.
        if (reuse) return;
    }
    if (!reuse) {
        TQZDirectXSurface* target =
            QZDirectXResources ? QZDirectXResources->GetSurface(m_rtSurface) : nullptr;
        if (!target || !target->Surface || !m_directX || !m_directX->GetDevice()) {
            OutputDebugString("Error");
            return;
        }
        // The render target's rows read back (glReadPixels) straight into the system-memory surface, in the
        // target's own B, G, R order: no conversion and no copy on the way. The alpha bytes (which the
        // overlays' blending may leave below 0xFF; nothing here reads them) are set on the copy into the
        // output.
        if (int32_t(target->Surface->Width()) != width || int32_t(target->Surface->Height()) != height ||
            !m_directX->GetDevice()->ReadSurfaceRows(target->Surface, m_readback.bits(),
                                                     int32_t(m_readback.bytesPerLine()), false)) {
            OutputDebugString("Error");
            return;
        }
    }
    if (m_showLabel) DrawHardwareLabel(reuse);
    CopyRows(static_cast<uint8_t*>(params.Output), width * m_bytesPerPixel, height, m_readback.constBits(),
             int32_t(m_readback.bytesPerLine()), height, width * 4, params.BottomUp, true);
}

void TQZCodecInstance::DrawHardwareLabel(bool reuse) {
    const std::string text = MakeLabelText();
    if (reuse && text == m_labelText) return;
    m_labelText = text;
    QFont font(QString::fromUtf8(kQZSansFontFamily));
    font.setPointSize(14);
    font.setBold(true);
    QString label = QString::fromUtf8(text.c_str(), qsizetype(text.size()));
    label.remove(QLatin1Char('\r'));
    const QRect area(0, 0, m_readback.width(), m_readback.height() + 1);
    constexpr int kAlign = Qt::AlignLeft | Qt::AlignBottom;
    QPainter painter(&m_readback);
    painter.setFont(font);
    const QRect box = painter.boundingRect(area, kAlign, label).intersected(m_readback.rect());
    // A re-used picture still carries the old label: its background goes back first.
    if (reuse && !m_labelBitmap.isNull()) painter.drawImage(m_labelRect.topLeft(), m_labelBitmap);
    m_labelRect = box;
    m_labelBitmap = m_readback.copy(box);
    painter.fillRect(box, QColor(32, 32, 32, 160));
    painter.setPen(QColor(92, 92, 92));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(box.adjusted(0, 0, -1, -1));
    painter.setPen(Qt::white);
    painter.drawText(area, kAlign, label);
}

void TQZCodecInstance::RenderSoftware(const TQZDecompressParams& params) {
    // A repeat shows the picture shown last, as the hardware path's copy of its render target does (the
    // request's frame is the last one read, with key-frame-only a difference frame not to be shown); after
    // a preroll the frame read last is drawn.
    const bool repeat = params.Reuse && !m_preroll && m_shownFrame;
    m_preroll = false;
    try {
        if (std::find(m_displayDetectorIDs.begin(), m_displayDetectorIDs.end(), PrivacyMasksDetectorID) !=
            m_displayDetectorIDs.end())
            return;
        const IQZVideoFramePtr frame = repeat || !params.Frame ? m_shownFrame : params.Frame;
        if (!params.Output || !IsImageWithPicture(frame)) return;
        const int32_t width = params.Width;
        const int32_t height = std::abs(params.Height);
        if (width <= 0 || height <= 0) return;
        // The picture the decompress step decoded (32-bit B, G, R on this path, cached on the frame) is
        // written here: asking the frame for another format or size would decode the whole reference chain
        // again.
        const int32_t decodeScale = DecompressScale() != 0 ? DecompressScale() : 1;
        IQZImagePtr picture;
        {
            TQZDeferredConversionScope deferred;
            picture = frame->GetImage(decodeScale, kPixelFormatRGB32, true);
        }
        if (!picture) return;
        const int32_t step = m_hurry ? 2 : 1;
        const int32_t pictureWidth = picture->GetDxInPixels() / step;
        const int32_t pictureHeight = picture->GetDyInPixels() / step;
        if (pictureWidth <= 0 || pictureHeight <= 0) return;
        // The rows go straight into the output (upright from a bottom-up buffer), the label's rows over the
        // picture's bottom rows on the way: no picture of our own in between. As many rows and row bytes as
        // both the picture and the output hold.
        const QImage* label = nullptr;
        if (m_showLabel && qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            // Made again only when its text or the output size changed (the text changes once a second).
            const std::string text = MakeLabelText();
            if (m_softwareLabel.isNull() || text != m_softwareLabelText ||
                m_softwareLabelSize != QSize(width, height)) {
                m_softwareLabel = SoftwareLabel(text, width, height);
                m_softwareLabelText = text;
                m_softwareLabelSize = QSize(width, height);
            }
            if (!m_softwareLabel.isNull()) label = &m_softwareLabel;
        }
        const int32_t destStride = width * m_bytesPerPixel;
        const int32_t rows = std::min(pictureHeight, height);
        const int32_t columns = std::min(pictureWidth, destStride / 4);
        if (rows <= 0 || columns <= 0) return;
        // Clipped to the picture: a long label on a small frame writes no row past its end.
        const int32_t labelRows = label ? std::min(label->height(), pictureHeight) : 0;
        const int32_t labelColumns = label ? std::min({label->width(), pictureWidth, columns}) : 0;
        auto* output = static_cast<uint8_t*>(params.Output);
        // A picture of the output's size not converted yet goes straight into the output, upright through a
        // negative row distance; then only the label's rows are written over it.
        const bool whole =
            step == 1 && pictureWidth == width && pictureHeight == height && destStride == width * 4;
        if (whole && ConvertDeferredImage(
                         picture, params.BottomUp ? output + size_t(height - 1) * size_t(destStride) : output,
                         params.BottomUp ? -destStride : destStride)) {
            for (int32_t labelRow = 0; labelColumns > 0 && labelRow < labelRows; ++labelRow) {
                const int32_t y = pictureHeight - labelRows + labelRow;
                std::memcpy(output + size_t(params.BottomUp ? height - 1 - y : y) * size_t(destStride),
                            label->constScanLine(label->height() - labelRows + labelRow),
                            size_t(labelColumns) * 4);
            }
            return;
        }
        // The picture's rows are evenly spaced: two library calls find them all, not one call per row.
        const uint8_t* firstRow = picture->GetPtrOfPixelRow(0);
        const ptrdiff_t rowDistance =
            picture->GetDyInPixels() > 1 ? picture->GetPtrOfPixelRow(1) - firstRow : 0;
        for (int32_t y = 0; y < rows; ++y) {
            uint8_t* out = output + size_t(params.BottomUp ? height - 1 - y : y) * size_t(destStride);
            const uint8_t* in = firstRow + ptrdiff_t(y) * step * rowDistance;
            CopyRGB32Row(in, columns, step, out);
            const int32_t labelRow = y - (pictureHeight - labelRows);
            if (labelRow >= 0 && labelColumns > 0)
                std::memcpy(out, label->constScanLine(label->height() - labelRows + labelRow),
                            size_t(labelColumns) * 4);
        }
    } catch (const std::exception& e) {
        OutputDebugString("Error in RenderSoftware: " + ExceptionMsg(e));
    }
}

void TQZCodecInstance::UpdateDisplayDetectors(const IQZVideoFramePtr& frame) {
    try {
        if (!frame) return;
        const TQZVideoFrameMotionInfos infos = frame->GetMotionInfos();
        const int32_t count = infos.GetCount();
        std::vector<TGUID> ids;
        for (int32_t i = 0; i < count; ++i)
            ids.push_back(infos.GetDetectorID(i));
        for (TDisplayDetector& d : m_displayDetectors)
            if (std::find(ids.begin(), ids.end(), d.DetectorID) == ids.end()) d.HasInfo = false;
        // The frame's second-generation tracker, which the tracker-based kinds take their figures from.
        std::shared_ptr<TQZTalvorTrackerInfo> tracker;
        if (IQZDataPtr trackerRecord = infos.GetDataByID(TalvorTrackerDetectorID))
            tracker = std::dynamic_pointer_cast<TQZTalvorTrackerInfo>(
                CreateTalvorMotionInfo(trackerRecord, nullptr));
        for (int32_t i = 0; i < count; ++i) {
            const TGUID id = ids[size_t(i)];
            const IQZDataPtr record = infos.GetData(i);
            const bool empty = record ? record->GetBoolean("Empty", false) : true;
            auto found = std::find_if(m_displayDetectors.begin(), m_displayDetectors.end(),
                                      [&](const TDisplayDetector& d) { return d.DetectorID == id; });
            // The information of the record: the on-screen display's own kind, a second-generation one, or a
            // first-generation one as the client makes it.
            std::shared_ptr<TQZTalvorOSDInfo> osd;
            TQZTalvorMotionInfoPtr info;
            IQZMotionInfoPtr firstGen;
            std::string kind;
            if (record && !empty) {
                kind = record->GetString("Class", "");
                if (kind == kTalvorOSDKindName)
                    osd = CreateCodecMotionInfo(record);
                else if (id == TalvorTrackerDetectorID && tracker)
                    info = tracker;
                else
                    info = CreateTalvorMotionInfo(record, tracker.get());
                if (!osd && !info) firstGen = CreateCodecFirstGenMotionInfo(record, frame);
                if (info) kind = info->GetKindName();
                if (firstGen) kind = firstGen->GetKindName();
            }
            if (found == m_displayDetectors.end()) {
                if (!osd && !info && !firstGen) continue;
                TDisplayDetector d;
                d.DetectorID = id;
                d.KindName = kind;
                d.DisplayName =
                    record ? record->GetString("DisplayName", "Unknown detector") : "Unknown detector";
                if (firstGen)
                    d.Detector = std::make_unique<TQZCodecFirstGenDisplayDetector>(id, firstGen, m_directX);
                else
                    d.Detector = CreateCodecDisplayDetector(id, kind, info, m_directX);
                if (auto* o = dynamic_cast<TQZCodecOSDDisplayDetector*>(d.Detector.get())) o->OSD.Info = osd;
                d.HasInfo = true;
                m_displayDetectors.push_back(std::move(d));
                m_displayDetectorIDs.push_back(id);
                continue;
            }
            if (empty || (!osd && !info && !firstGen)) {
                found->HasInfo = false;
                continue;
            }
            if (auto* o = dynamic_cast<TQZCodecOSDDisplayDetector*>(found->Detector.get()))
                o->OSD.Info = osd;
            else if (auto* f = dynamic_cast<TQZCodecFirstGenDisplayDetector*>(found->Detector.get()))
                f->UpdateFirstGen(firstGen);
            else if (found->Detector)
                found->Detector->Update(info);
            found->HasInfo = true;
        }
    } catch (const std::exception&) {
        OutputDebugString("Error");
    }
}

TQZCodecDisplayDetectorSettings* TQZCodecInstance::DetectorSettings(const TGUID& detectorID) const {
    for (const auto& [id, settings] : m_detectorSettings)
        if (id == detectorID) return settings.get();
    return nullptr;
}

bool TQZCodecInstance::HasDetectorSettings(const TGUID& detectorID) const {
    return std::any_of(m_detectorSettings.begin(), m_detectorSettings.end(),
                       [&](const auto& entry) { return entry.first == detectorID; });
}

void TQZCodecInstance::RenderDetectors(const TQZFloatRect& rect) {
    try {
        for (TDisplayDetector& d : m_displayDetectors) {
            if (!d.HasInfo || !d.Detector) continue;
            // Every kind of the driver can be switched off: it draws only while it has a settings entry.
            if (!HasDetectorSettings(d.DetectorID)) continue;
            TQZRenderData data;
            data.DestRect = rect;
            data.ZoomWindow = TQZFloatRect::Create(0, 0, 1, 1);
            d.Detector->DoRender(m_directX, data, DetectorSettings(d.DetectorID));
        }
    } catch (const std::exception&) {
        OutputDebugString("Error");
    }
}

IQZDataPtr TQZCodecInstance::SaveSettingsToQZData() const {
    IQZDataPtr tree = CreateQZData();
    try {
        IQZDataPtr states = tree->GetQZData("DetectorStates");
        for (const TDisplayDetector& d : m_displayDetectors) {
            if (!HasDetectorSettings(d.DetectorID)) continue;
            TQZCodecDisplayDetectorSettings* settings = DetectorSettings(d.DetectorID);
            IQZDataPtr value = settings ? settings->SaveToQZData() : nullptr;
            states->SetQZData(GUIDToName(d.DetectorID), value ? value : CreateQZData());
        }
    } catch (const std::exception&) {
        OutputDebugString("Error");
    }
    return tree;
}

void TQZCodecInstance::LoadSettingsFromQZData(const IQZDataPtr& tree) {
    if (!tree) return;
    try {
        if (tree->IndexOfName("DetectorStates") < 0) return;
        IQZDataPtr states = tree->GetQZData("DetectorStates");
        for (int32_t i = 0; i < states->GetCount(); ++i) {
            TGUID id{};
            if (!TryStrToGUID(states->GetName(i), id)) continue;
            SetDetectorSettings(id, true, states->GetQZDataByIndex(i), true);
        }
    } catch (const std::exception&) {
        OutputDebugString("Error");
    }
}

void TQZCodecInstance::SaveSettings() const {
    try {
        WriteCodecSettingsFile(SaveSettingsToQZData());
    } catch (const std::exception&) {
        OutputDebugString("Error");
    }
}

void TQZCodecInstance::LoadSettings() {
    try {
        if (IQZDataPtr tree = ReadCodecSettingsFile()) LoadSettingsFromQZData(tree);
    } catch (const std::exception&) {
        OutputDebugString("Error");
    }
}

void TQZCodecInstance::SetDetectorSettings(const TGUID& detectorID, bool on, const IQZDataPtr& tree,
                                           bool apply) {
    if (!apply) return;
    if (on) {
        if (HasDetectorSettings(detectorID)) return;
        auto d = std::find_if(m_displayDetectors.begin(), m_displayDetectors.end(),
                              [&](const TDisplayDetector& x) { return x.DetectorID == detectorID; });
        if (d == m_displayDetectors.end()) return;
        std::unique_ptr<TQZCodecDisplayDetectorSettings> settings =
            CreateCodecDisplayDetectorSettingsClass(d->KindName);
        if (!settings) return;
        if (tree) settings->LoadFromQZData(tree);
        m_detectorSettings.emplace_back(detectorID, std::move(settings));
    } else {
        std::erase_if(m_detectorSettings, [&](const auto& entry) { return entry.first == detectorID; });
    }
}

void TQZCodecInstance::OnDetectorItemClick(const IQZPopUpItemPtr& item) {
    if (!item) return;
    const int32_t index = item->GetData();
    if (index < 0 || size_t(index) >= m_displayDetectors.size()) return;
    const TGUID id = m_displayDetectors[size_t(index)].DetectorID;
    const bool on = !HasDetectorSettings(id);
    item->SetChecked(on);
    SetDetectorSettings(id, on, nullptr, true);
}

TQZCodecConfigureForm* TQZCodecInstance::EnsureConfigureForm() {
    if (!m_configureForm && IsDecompressor() && CodecOwnsGui() && !m_settingsSaved) {
        try {
            m_configureForm = CreateConfigureForm(this);
        } catch (const std::exception& e) {
            OutputDebugString("Error in CreateConfigureForm: " + ExceptionMsg(e));
        }
    }
    return m_configureForm.get();
}

void TQZCodecInstance::ShowPopup(int32_t x, int32_t y) {
    try {
        if (TQZCodecConfigureForm* form = EnsureConfigureForm()) form->ShowPopup(x, y);
    } catch (const std::exception&) {
        OutputDebugString("Error");
    }
}

TQZPopUpManager* TQZCodecInstance::PopupManager() const {
    return m_configureForm ? m_configureForm->PopupManager() : nullptr;
}

void TQZCodecInstance::BuildPopup(TQZPopUpManager& popupManager, const std::string& parentCaption) {
    try {
        if (!IsDecompressor()) return;
        if (!m_popupRoot) m_popupRoot = CreateQZPopUpItem("Detector Infos", 0, false, nullptr, nullptr);
        m_popupRoot->ClearChildren();
        if (m_softwareMode) {
            m_popupRoot->SetCaption("In sofware mode, motioninfos are not supported !");
            m_popupRoot->SetEnabled(false);
            popupManager.AddItem(parentCaption, m_popupRoot);
            return;
        }
        m_popupRoot->SetCaption("Detector Infos");
        const auto onClick = [this](const IQZPopUpItemPtr& item) { OnDetectorItemClick(item); };
        for (size_t i = 0; i < m_displayDetectors.size(); ++i) {
            TDisplayDetector& d = m_displayDetectors[i];
            if (d.DisplayName.empty()) continue;
            const bool on = HasDetectorSettings(d.DetectorID);
            IQZPopUpItemPtr item = m_popupRoot->AddChild(d.DisplayName, int32_t(i), on, onClick);
            item->SetData(int32_t(i));
            item->SetEnabled(!d.Detector || d.Detector->CanRender());
            if (on && d.Detector && d.Detector->HasMenuItems()) {
                item->SetOnClick(nullptr);
                d.Detector->AddMenuItems(item, DetectorSettings(d.DetectorID), onClick);
            }
        }
        m_popupRoot->SetEnabled(!m_displayDetectors.empty());
        popupManager.AddItem(parentCaption, m_popupRoot);
    } catch (const std::exception&) {
        OutputDebugString("Error");
    }
}

intptr_t DecompressMessage(TQZCodecInstance* instance, uint32_t message, intptr_t param1, intptr_t param2) {
    const auto* input = reinterpret_cast<const BITMAPINFOHEADER*>(param1);
    switch (message) {
    case ICM_DECOMPRESS_GET_FORMAT: {
        auto* output = reinterpret_cast<BITMAPINFOHEADER*>(param2);
        if (!output) return sizeof(BITMAPINFOHEADER);
        if (!input) return ICERR_BADFORMAT;
        const int32_t pelsPerMeter = output->biXPelsPerMeter;
        output->biSize = sizeof(BITMAPINFOHEADER);
        output->biWidth = input->biWidth;
        output->biHeight = input->biHeight;
        output->biPlanes = 1;
        output->biBitCount = 32;
        output->biCompression = BI_RGB;
        output->biSizeImage = input->biSizeImage;
        output->biYPelsPerMeter = pelsPerMeter;
        output->biClrUsed = 0;
        output->biClrImportant = 0;
        return ICERR_OK;
    }
    case ICM_DECOMPRESS_QUERY:
        return TQZCodecInstance::DecompressQuery(input, reinterpret_cast<const BITMAPINFOHEADER*>(param2));
    case ICM_DECOMPRESS_BEGIN:
        if (!instance) return ICERR_BADFORMAT;
        return instance->DecompressBegin(input, reinterpret_cast<const BITMAPINFOHEADER*>(param2));
    case ICM_DECOMPRESS:
        if (!instance) return ICERR_DONTDRAW;
        return instance->Decompress(reinterpret_cast<const ICDECOMPRESS*>(param1));
    case ICM_DECOMPRESS_END:
        return instance ? instance->DecompressEnd() : ICERR_OK;
    case ICM_DECOMPRESS_SET_PALETTE:
    case ICM_DECOMPRESS_GET_PALETTE:
        return ICERR_UNSUPPORTED;
    default:
        return ICERR_CUSTOM;
    }
}

bool YUY2Conversion() {
    const TQZInstanceMgr* instanceMgr = GetInstanceMgr();
    return instanceMgr && instanceMgr->YUY2Conversion();
}

TQZScopedRenderHook::TQZScopedRenderHook(TQZRenderHook hook) {
    m_previous = ExchangeRenderHook(std::move(hook));
}

TQZScopedRenderHook::~TQZScopedRenderHook() {
    ExchangeRenderHook(std::move(m_previous));
}

extern "C" void QZCodecSetRenderDefaultsForTest(int32_t showLabel, int32_t forceSoftware) {
    g_defaultShowLabel.store(showLabel != 0);
    g_forceSoftware.store(forceSoftware != 0);
}

// A host holds no object of the library across dlopen, so the exported sink is put in and taken out by
// calls, a null sink taking it out.
extern "C" void QZCodecSetRenderSinkForTest(TQZRenderSinkForTest sink, void* context) {
    if (!sink) {
        ExchangeRenderHook(nullptr);
        return;
    }
    ExchangeRenderHook(
        [sink, context](TQZCodecInstance&, const TQZDecompressParams& params, const IQZVideoFramePtr& shown) {
            IQZImagePtr image;
            if (IsImageWithPicture(shown)) {
                const int32_t scale = DecompressScale();
                image = shown->GetImage(scale != 0 ? scale : 1, kPixelFormatYUYV, true);
            }
            if (image)
                sink(context, image->GetPtrOfPixelRow(0), image->GetDxInPixels(), image->GetDyInPixels(),
                     image->GetScanlineSize(), params.Reuse,
                     params.ImageTime != 0 ? params.ImageTime : shown->GetImageTime());
            else
                sink(context, nullptr, 0, 0, 0, params.Reuse,
                     params.ImageTime != 0 ? params.ImageTime
                     : shown               ? shown->GetImageTime()
                                           : 0);
        });
}
