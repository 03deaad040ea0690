/*
 * Shows detected motion as a grid of coloured blocks over the video, and converts the detector's
 * settings into the form with rasterised masks. An information object holds the grid as an image
 * with one byte per block. On Update the display detector makes a texture of the grid's size and
 * lets the information fill it, one texel per block; DoRender later stretches that texture over
 * the picture. The conversion is separate from this path and draws each mask's polygons into an
 * image of ones and zeros. Registration ties all three parts to one kind name.
 */
#include "analytics/QZBlockMotionInfo.h"

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstring>

#include "analytics/QZDetectorInfoCommon.h"
#include "analytics/QZMotionDetectorCommon.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZFormat.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"
#include "video/QZVideoCardValidation.h"

using namespace qzgl;

namespace {
const char* const kBlockMotionKind = "AlarmDetectorMotion";
} // namespace

// Image stays nil when the key is missing or loading fails. The grid methods then report size 0
// and a motion ratio of 0, and FillTexture does nothing.
TQZBlockMotionInfoData::TQZBlockMotionInfoData(const IQZDataPtr& data) {
    if (!data || !data->Exists("Image")) return;
    try {
        Image = CreateQZImageFromQZMem(data->GetRawData("Image"));
    } catch (const std::exception& e) {
        // A grid that does not load is shown as no grid.
        DebugPrintProcException(e);
        Image = nullptr;
    }
}

TQZBlockMotionInfo::TQZBlockMotionInfo(const TQZMotionInfoClass& infoClass, const IQZDataPtr& data,
                                       const IQZVideoFramePtr& frame)
    : TQZMotionInfo(infoClass, data, frame) {
    IQZDataPtr content = data && data->Exists("Data") ? data->GetQZData("Data") : nullptr;
    m_data = std::make_unique<TQZBlockMotionInfoData>(content);
}

int32_t TQZBlockMotionInfo::GetGridWidth() {
    return m_data->Image ? std::max(m_data->Image->GetDxInPixels(), 0) : 0;
}

int32_t TQZBlockMotionInfo::GetGridHeight() {
    return m_data->Image ? std::max(m_data->Image->GetDyInPixels(), 0) : 0;
}

// The share of non-zero blocks, from 0 to 1: 3 moving blocks in a 4 x 3 grid give 3 / 12 = 0.25.
// An empty grid returns early, which avoids dividing by zero.
float TQZBlockMotionInfo::GetMotionRatio() {
    int32_t width = GetGridWidth(), height = GetGridHeight();
    if (width == 0 || height == 0) return 0;
    int64_t moving = 0;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = m_data->Image->GetPtrOfPixelRow(y);
        moving += std::count_if(row, row + width, [](uint8_t block) { return block != 0; });
    }
    return float(double(moving) / (double(width) * height));
}

void TQZBlockMotionInfo::FillTexture(TQZGLTexture* texture, uint32_t color) {
    if (!m_data->Image || !texture) return;
    TQZLockedRect locked;
    if (texture->LockRect(0, locked) != D3D_OK || !locked.Bits) return;
    // The smaller of grid and texture size is used, so neither the image row nor the locked
    // texture row is overrun when they differ.
    int32_t width = std::min<int32_t>(GetGridWidth(), int32_t(texture->LevelWidth(0)));
    int32_t height = std::min<int32_t>(GetGridHeight(), int32_t(texture->LevelHeight(0)));
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* blocks = m_data->Image->GetPtrOfPixelRow(y);
        // Pitch counts bytes and may exceed the width of the texels, so the row offset is added to
        // the byte pointer before the cast.
        auto* texels = reinterpret_cast<uint32_t*>(locked.Bits + ptrdiff_t(y) * locked.Pitch);
        for (int32_t x = 0; x < width; ++x)
            texels[x] = blocks[x] ? color : 0;
    }
    texture->UnlockRect(0);
}

// ---- display detector ----

TQZBlockMotionDisplayDetector::~TQZBlockMotionDisplayDetector() {
    // The global resource manager may already be gone when a detector is destroyed, hence the
    // second test.
    if (TextureRes >= 0 && QZDirectXResources) QZDirectXResources->ReleaseTexture(TextureRes);
}

void TQZBlockMotionDisplayDetector::Update(const IQZMotionInfoPtr& motionInfo, int32_t textureID) {
    TQZBaseDisplayDetector::Update(motionInfo, textureID);
    auto info = std::dynamic_pointer_cast<IQZBlockMotionInfo>(MotionInfo);
    // Returning here leaves the previous texture as it was; it is replaced only when there is
    // block motion information to draw.
    if (!CanDrawMotionInfos() || !info || !QZDirectXResources) return;
    QZDirectXResources->ReleaseTexture(TextureRes);
    // Marks that no texture is held. If the new grid is empty none is created, and DoRender draws
    // nothing instead of using the released number.
    TextureRes = -1;
    if (info->GetGridWidth() > 0 && info->GetGridHeight() > 0)
        QZDirectXResources->CreateTexture(DirectX, uint32_t(info->GetGridWidth()),
                                          uint32_t(info->GetGridHeight()), 1, 0, D3DFMT_A8R8G8B8,
                                          D3DPOOL_MANAGED, TextureRes);
    TQZDirectXTexture* texture = TextureRes >= 0 ? QZDirectXResources->GetTexture(TextureRes) : nullptr;
    if (texture && texture->Texture) info->FillTexture(texture->Texture.get(), kBlockMotionColor);
}

void TQZBlockMotionDisplayDetector::DoRender(TQZDirectX* directX, const TQZRenderData& renderData,
                                             TQZBaseDisplayDetectorSettings*) {
    if (TextureRes < 0 || !directX) return;
    try {
        // With one texel per block, linear filtering would blur neighbouring blocks into each
        // other when stretched.
        directX->SetLinearFiltering(false);
        directX->SetTexture(TextureRes);
        directX->SetAlphaTest(false);
        directX->SetAlphaBlending(true);
        directX->SetDestBlend(DestBlendFactor);
        directX->SetTextureAddressMode(D3DTADDRESS_CLAMP);
        // The source colour is added at full strength, not scaled by its alpha; DestBlendFactor
        // alone decides how much of the picture remains.
        if (TQZGLDevice* device = directX->GetDevice()) device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
        directX->DrawQuadTexCoords(renderData.DestRect, renderData.ZoomWindow, kBlockMotionModulation);
    } catch (...) {
        // Later drawing uses the same device, so filtering, addressing and blending are put back
        // before the exception goes on.
        directX->SetLinearFiltering(true);
        directX->SetTextureAddressMode(D3DTADDRESS_WRAP);
        directX->SetAlphaBlending(false);
        throw;
    }
    directX->SetLinearFiltering(true);
    directX->SetTextureAddressMode(D3DTADDRESS_WRAP);
    directX->SetTexture(-1);
    directX->SetAlphaBlending(false);
}

// ---- configuration conversion ----

namespace {

// One mask as an image of pixel format 0: 1 inside the areas (everywhere without areas), 0 elsewhere.
IQZMemPtr BuildMask(const IQZDataPtr& areas, int32_t width, int32_t height) {
    if (width < 0 || height < 0)
        throw EQZImageException(Format("Invalid image size (%d x %d).", {width, height}));
    IQZImagePtr image = CreateQZImageBySizeInPixels(0, width, height);
    // A QImage without width or height is null and cannot be painted on, so an empty mask is saved
    // directly.
    if (width == 0 || height == 0) return image->SaveToQZMem();
    QImage bitmap(width, height, QImage::Format_ARGB32);
    TQZMask mask;
    LoadMaskFromQZData(areas, mask);
    if (mask.empty()) {
        bitmap.fill(Qt::white);
    } else {
        bitmap.fill(Qt::transparent);
        QPainter painter(&bitmap);
        // Every non-zero pixel counts as inside below, so half-transparent edge pixels would
        // enlarge the mask. An outline pen could do the same, hence no pen.
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        for (const TPoints& area : mask) {
            QPolygon polygon;
            for (QPoint point : area)
                polygon << VirtualToPixel(point, width);
            painter.drawPolygon(polygon);
        }
    }
    for (int32_t y = 0; y < height; ++y) {
        const auto* source = reinterpret_cast<const uint32_t*>(bitmap.constScanLine(y));
        uint8_t* row = image->GetPtrOfPixelRow(y);
        // White is 0xFFFFFFFF and transparent is 0 in this format, so a test of the whole pixel is
        // enough.
        for (int32_t x = 0; x < width; ++x)
            row[x] = source[x] != 0 ? 1 : 0;
    }
    return image->SaveToQZMem();
}

// A child tree when present, without creating it.
IQZDataPtr BlockMotionChild(const IQZDataPtr& data, const char* name) {
    return data && data->Exists(name) ? data->GetQZData(name) : nullptr;
}

} // namespace

// Builds a new tree and leaves the given one unchanged. Missing parts become defaults: nil data
// yields ImageScaledown 3, size 0 x 0 and an empty Masks list.
IQZDataPtr ConvertBlockMotionDetectorSettingsData(const IQZDataPtr& data) {
    IQZDataPtr config = BlockMotionChild(data, "Config");
    IQZDataPtr inner = BlockMotionChild(BlockMotionChild(config, "InnerCFG"), "Data");
    IQZDataPtr result = CreateQZData();
    IQZDataPtr outConfig = result->SetNewQZData("Config");
    outConfig->SetInteger("ImageScaledown", config ? config->GetInteger("ImageScaledown", 3) : 3);
    outConfig->SetBoolean("ShutdownAtLowBrightness",
                          config ? config->GetBoolean("ShutdownAtLowBrightness", false) : false);
    IQZDataPtr outInner = outConfig->SetNewQZData("InnerCFG")->SetNewQZData("Data");
    // Read before the masks, because every mask is drawn at this one grid size.
    int32_t width = inner ? inner->GetInteger("Width", 0) : 0,
            height = inner ? inner->GetInteger("Height", 0) : 0;
    outInner->SetInteger("Width", width);
    outInner->SetInteger("Height", height);
    IQZDataPtr outMasks = outInner->SetNewQZData("Masks");
    if (IQZDataPtr masks = BlockMotionChild(inner, "Masks"))
        for (const IQZDataPtr& mask : masks->GetQZDatas()) {
            IQZDataPtr outMask;
            // The new entry is already part of outMasks when it comes back through outMask, so the
            // values set below land in the result.
            outMasks->AddNewQZData(outMask);
            outMask->SetInteger("BlockDeltaThreshold", mask->GetInteger("BlockDeltaThreshold", 0));
            outMask->SetDouble("BlockPercentThreshold", mask->GetDouble("BlockPercentThreshold", 0));
            outMask->SetRawData("Mask", BuildMask(BlockMotionChild(mask, "Areas"), width, height));
        }
    return result;
}

void RegisterBlockMotionKind() {
    TQZMotionInfoClass infoClass;
    infoClass.KindName = kBlockMotionKind;
    GetDetectorKindInterfaceID(kBlockMotionKind, infoClass.InterfaceID);
    // Given as a function, so the drawing switch is read when asked and not fixed at registration.
    infoClass.CanRender = [] { return TQZBaseDisplayDetector::CanDrawMotionInfos(); };
    infoClass.HasFigures = false;
    infoClass.Create = [](const TQZMotionInfoClass& c, const IQZDataPtr& data,
                          const IQZVideoFramePtr& frame) {
        return std::make_shared<TQZBlockMotionInfo>(c, data, frame);
    };
    RegisterMotionInfoClass(infoClass);
    RegisterDisplayDetectorClass(kBlockMotionKind, [](const TGUID& id, TQZDirectX* directX) {
        return std::make_unique<TQZBlockMotionDisplayDetector>(id, directX);
    });
    RegisterMotionDetectorSettingsDataConvertProc(kBlockMotionKind, ConvertBlockMotionDetectorSettingsData);
}
