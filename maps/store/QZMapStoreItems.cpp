#include "maps/store/QZMapStoreItems.h"

#include <atomic>

#include <QSize>
#include <cmath>
#include <cstring>

#include "foundation/QZDataRead.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZFormat.h"

// ---------------------------------------------------------------------------------------------------------
// Helpers

int32_t IfNullThen(int32_t a, int32_t b) {
    return a != 0 ? a : b;
}

bool IsPointEqual(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
    return D3DXVec3Length(a - b) < 0.0001f;
}

void WriteVector(const D3DXVECTOR3& v, IQZDataPtr& data) {
    data = CreateQZData();
    data->SetDouble("X", v.x);
    data->SetDouble("Y", v.y);
    data->SetDouble("Z", v.z);
}

IQZDataPtr WriteVector(const D3DXVECTOR3& v) {
    IQZDataPtr data;
    WriteVector(v, data);
    return data;
}

D3DXVECTOR3 ReadVector(const IQZDataPtr& data, float def) {
    if (!data) return {def, def, def};
    return {float(data->GetDouble("X", def)), float(data->GetDouble("Y", def)),
            float(data->GetDouble("Z", def))};
}

QSize GetCutCount(const QSize& size) {
    auto count = [](int32_t length) {
        if (length <= 0) return 0;
        const int32_t n = length / kMapTileSize + (length % kMapTileSize != 0 ? 1 : 0);
        return n > 0xFFFF ? 0 : n;
    };
    return {count(size.width()), count(size.height())};
}

namespace {

// A raw item of exactly 20 bytes; anything else reads as zeros.
TQZMapHash ReadHash(const IQZDataPtr& data, std::string_view name) {
    TQZMapHash hash{};
    const int32_t index = data->IndexOfName(name);
    if (index < 0 || data->GetDataTypeByIndex(index) != dtRawData) return hash;
    if (data->GetRawDataSizeByIndex(index) != int32_t(hash.size())) return hash;
    data->ReadRawDataByIndex(index, hash.data(), int32_t(hash.size()));
    return hash;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Store item

TQZMapStoreItem::TQZMapStoreItem() : LastReference(GetUTCNow()) {}

bool TQZMapStoreItem::CompareHash(const TQZMapHash& hash) {
    const bool equal = hash == Hash;
    State = equal ? sisConfirmed : sisOutdated;
    return equal;
}

void TQZMapStoreItem::Touch() {
    LastReference = GetUTCNow();
}

void TQZMapStoreItem::SaveHeader(bool hashOnly, IQZDataPtr& data) const {
    data = CreateQZData();
    data->SetEnum("Type", TypeInfo_TQZMapStoreType, ItemType);
    data->SetInt64("Size", Size);
    data->SetRawDataFromBuffer("Hash", Hash.data(), int32_t(Hash.size()));
    data->SetBoolean("HashOnly", hashOnly);
    data->SetUTCTime("LastReference", LastReference);
}

void TQZMapStoreItem::SaveToQZData(IQZDataPtr& data) const {
    SaveHeader(false, data);
}

void TQZMapStoreItem::LoadFromQZData(const IQZDataPtr& data) {
    NeedsWrite = false;
    ItemType = TQZMapStoreType(data->GetEnumSafe("Type", TypeInfo_TQZMapStoreType, stImage));
    HashOnly = data->GetBoolean("HashOnly", false);
    Hash = ReadHash(data, "Hash");
    const int64_t size = data->GetInt64("Size", 0);
    if (size < 0 || size > kMapStoreItemMaxSize)
        throw EQZDataException(Format("Map store item of size %d refused", {size}));
    Size = size;
    LastReference = data->GetUTCTime("LastReference", 0);
}

// ---------------------------------------------------------------------------------------------------------
// Calibration

TQZMapImageInfo CreateEmptyMapImageInfo() {
    return TQZMapImageInfo{};
}

TQZMapImageInfo CreateMapImageInfo(const D3DXVECTOR3& p1, const D3DXVECTOR3& p2,
                                   const D3DXVECTOR3& calibPoint1, double distance,
                                   const D3DXVECTOR3& calibPoint2, bool calibPointsValid,
                                   const D3DXVECTOR3& scale, const D3DXVECTOR3& translation) {
    TQZMapImageInfo info;
    info.Valid = true;
    info.P1 = p1;
    info.P2 = p2;
    info.CalibPoints = {calibPoint1, calibPoint2};
    info.CalibPointsValid = calibPointsValid;
    info.Scale = D3DXVec3Length(scale) < 0.001f ? D3DXVECTOR3{1, 1, 1} : scale;
    info.Translation = translation;
    info.Distance = distance;
    info.FixPoint = p1;
    // A measured line of no length in metres gives no scale rather than an infinite one.
    const double aspect = D3DXVec3Length(p2 - p1) / distance;
    info.PixelAspect = std::isfinite(aspect) ? aspect : 0;
    return info;
}

bool IsEqualMapCalibration(const TQZMapImageInfo& a, const TQZMapImageInfo& b) {
    return a.Valid == b.Valid && IsPointEqual(a.P1, b.P1) && IsPointEqual(a.P2, b.P2) &&
           IsPointEqual(a.FixPoint, b.FixPoint) && std::fabs(a.Distance - b.Distance) <= 0.001 &&
           std::fabs(a.PixelAspect - b.PixelAspect) <= 0.001;
}

void WriteMapImageInfo(const TQZMapImageInfo& info, IQZDataPtr& data) {
    data = CreateQZData();
    data->SetBoolean("Valid", info.Valid);
    data->SetDouble("PixelAspect", info.PixelAspect);
    data->SetQZData("P1", WriteVector(info.P1));
    data->SetQZData("P2", WriteVector(info.P2));
    data->SetDouble("Distance", info.Distance);
    data->SetQZData("FixPoint", WriteVector(info.FixPoint));
    data->SetQZData("Scale", WriteVector(info.Scale));
    data->SetQZData("Translation", WriteVector(info.Translation));
    data->SetBoolean("CalibPointsValid", info.CalibPointsValid);
    IQZDataPtr points = data->SetNewQZData("CalibPoints");
    points->AddQZData(WriteVector(info.CalibPoints[0]));
    points->AddQZData(WriteVector(info.CalibPoints[1]));
}

void ReadMapImageInfo(const IQZDataPtr& data, TQZMapImageInfo& info) {
    info.Valid = data->GetBoolean("Valid", false);
    info.PixelAspect = data->GetDouble("PixelAspect", 0);
    info.P1 = ReadVector(FindQZData(data, "P1"));
    info.P2 = ReadVector(FindQZData(data, "P2"));
    info.Distance = data->GetDouble("Distance", 0);
    info.FixPoint = ReadVector(FindQZData(data, "FixPoint"));
    info.Scale = ReadVector(FindQZData(data, "Scale"), 1.0f);
    if (D3DXVec3Length(info.Scale) < 0.001f) info.Scale = {1, 1, 1};
    info.Translation = ReadVector(FindQZData(data, "Translation"));
    info.CalibPointsValid = data->GetBoolean("CalibPointsValid", false);
    info.CalibPoints = {D3DXVECTOR3{0, 0, 0}, D3DXVECTOR3{0, 0, 0}};
    const IQZDataPtr points = FindQZData(data, "CalibPoints");
    if (points && points->GetCount() > 1 && info.CalibPointsValid) {
        for (int32_t i = 0; i < 2; ++i)
            if (points->GetDataTypeByIndex(i) == dtQZData)
                info.CalibPoints[i] = ReadVector(points->GetQZDataByIndex(i));
    }
}

double PixelsToMeters(const TQZMapImageInfo& info, double value) {
    if (!info.Valid || info.PixelAspect == 0) return 0;
    return value / info.PixelAspect;
}

double MetersToPixels(const TQZMapImageInfo& info, double value) {
    return info.Valid ? value * info.PixelAspect : 0;
}

D3DXVECTOR3 ImageToMeters(const TQZMapImageInfo& info, const D3DXVECTOR3& p) {
    if (!info.Valid || info.PixelAspect == 0) return {0, 0, 0};
    const double a = info.PixelAspect;
    return {float((p.x - info.FixPoint.x) / a), float((p.y - info.FixPoint.y) / a),
            float((p.z - info.FixPoint.z) / a)};
}

D3DXVECTOR3 MetersToImage(const TQZMapImageInfo& info, const D3DXVECTOR3& p) {
    if (!info.Valid) return {0, 0, 0};
    const double a = info.PixelAspect;
    return {float(info.FixPoint.x + p.x * a), float(info.FixPoint.y + p.y * a),
            float(info.FixPoint.z + p.z * a)};
}

TQZMapImageData CreateMapImageData(const TGUID& id, const TQZMapImageInfo& info) {
    return {id, info};
}

// ---------------------------------------------------------------------------------------------------------
// PTZ calibration

void WriteMapPTZCalibration(const TQZMapPTZCalibration& calibration, IQZDataPtr& data) {
    data = CreateQZData();
    data->SetBoolean("Valid", calibration.Valid);
    if (!calibration.Valid) return;
    data->SetDouble("ViewDistance", calibration.ViewDistance);
    IQZDataPtr mapCamera = data->SetNewQZData("MapCamera");
    mapCamera->SetQZData("Direction", WriteVector(calibration.Direction));
    IQZDataPtr yawPitch = mapCamera->SetNewQZData("YawPitch");
    yawPitch->SetDouble("Yaw", calibration.Yaw);
    yawPitch->SetDouble("Pitch", calibration.Pitch);
    IQZDataPtr ptz = data->SetNewQZData("PTZCamera");
    ptz->SetDouble("Pan", calibration.Pan);
    ptz->SetDouble("Tilt", calibration.Tilt);
    ptz->SetDouble("Zoom", calibration.Zoom);
}

void ReadMapPTZCalibration(const IQZDataPtr& data, TQZMapPTZCalibration& calibration) {
    calibration.Valid = data->GetBoolean("Valid", false);
    if (!calibration.Valid) return;
    calibration.ViewDistance = data->GetDouble("ViewDistance", 0);
    const IQZDataPtr mapCamera = FindQZData(data, "MapCamera");
    calibration.Direction = ReadVector(FindQZData(mapCamera, "Direction"));
    const IQZDataPtr yawPitch = FindQZData(mapCamera, "YawPitch");
    calibration.Yaw = yawPitch ? yawPitch->GetDouble("Yaw", 0) : 0;
    calibration.Pitch = yawPitch ? yawPitch->GetDouble("Pitch", 0) : 0;
    const IQZDataPtr ptz = FindQZData(data, "PTZCamera");
    calibration.Pan = ptz ? ptz->GetDouble("Pan", 0) : 0;
    calibration.Tilt = ptz ? ptz->GetDouble("Tilt", 0) : 0;
    calibration.Zoom = ptz ? ptz->GetDouble("Zoom", 0) : 0;
}

void ClearMapPTZCalibration(TQZMapPTZCalibration& calibration) {
    calibration.Valid = false;
    calibration.ViewDistance = 0;
}

// ---------------------------------------------------------------------------------------------------------
// Caption record

TQZMapCaptionData CreateMapCaptionData(int32_t textureId, const D3DXVECTOR2& size, uint32_t colour,
                                       bool flag) {
    TQZMapCaptionData caption;
    caption.Size = size;
    caption.Flag = flag;
    caption.Colour = colour;
    caption.TextureID = textureId;
    return caption;
}

namespace {
std::atomic<uint64_t> g_mapContentGeneration{0};
} // namespace

uint64_t MapContentGeneration() {
    return g_mapContentGeneration.load(std::memory_order_acquire);
}

void NoteMapContentChanged() {
    g_mapContentGeneration.fetch_add(1, std::memory_order_acq_rel);
}

TQZMapCaptionData CreateMapCaptionData(int32_t textureId, const D3DXVECTOR2& size) {
    return CreateMapCaptionData(textureId, size, kMapDefaultCaptionColour, false);
}

// ---------------------------------------------------------------------------------------------------------
// Position animator

namespace {

class TQZPositionAnimator final : public IQZPositionAnimator {
  public:
    double GetProgress() const override { return Progress; }
    bool GetActive() const override { return Active; }
    D3DXVECTOR3 GetPosition() const override { return Position; }
    D3DXVECTOR3 GetTarget() const override { return Target; }
    D3DXVECTOR3 GetStartPosition() const override { return StartPosition; }

    void Start(const D3DXVECTOR3& from, const D3DXVECTOR3& to, uint32_t startTick,
               uint32_t duration) override {
        Progress = 0.001;
        Speed = 1.0;
        Target = to;
        StartPosition = Position = from;
        Delta = to - from;
        StartTick = startTick;
        Duration = duration;
        Active = true;
    }

    bool Step() override {
        bool finished = false;
        if (Progress < 0.35)
            Speed *= 1.5;
        else if (Progress >= 0.7)
            Speed /= 1.5;
        Progress += Speed / 600;
        if (Progress > 1) {
            Progress = 1;
            Active = false;
            finished = true;
        }
        const float progress = float(Progress);
        Position = StartPosition + Delta * progress;
        return finished;
    }

  private:
    double Speed = 0, Progress = 0;
    D3DXVECTOR3 Target{0, 0, 0}, StartPosition{0, 0, 0}, Position{0, 0, 0}, Delta{0, 0, 0};
    bool Active = false;
    uint32_t StartTick = 0, Duration = 0;
};

} // namespace

IQZPositionAnimatorPtr CreatePositionAnimator() {
    return std::make_shared<TQZPositionAnimator>();
}

// ---------------------------------------------------------------------------------------------------------
// Thumbnails

namespace {

class TQZThumbnailData final : public IQZThumbnailData {
  public:
    TQZThumbnailData(const TGUID& id, const IQZDataPtr& data) : Data(data), ID(id) {
        Category = TQZMapMeshType(data->GetEnumSafe("Category", TypeInfo_TQZMapMeshType, mstNone));
        DisplayName = data->GetString("DisplayName", "");
        Hash = ReadHash(data, "Hash");
        if (Category == mstCamera) {
            const IQZDataPtr additional = FindQZData(data, "Additional");
            IsPTZ = additional && additional->GetBoolean("IsPTZ", false);
        }
        const IQZDataPtr thumbnail = FindQZData(data, "Thumbnail");
        const int32_t index = thumbnail ? thumbnail->IndexOfName("Image") : -1;
        if (index >= 0 && thumbnail->GetDataTypeByIndex(index) == dtRawData) {
            const IQZMemPtr bytes = thumbnail->GetRawDataByIndex(index);
            // The server's bytes are checked by the JPEG reader; a broken picture leaves the model without
            // one.
            try {
                auto picture = std::make_shared<TJPEGImage>();
                picture->LoadFromBytes(bytes->GetMemory(), size_t(bytes->GetSize()));
                Thumbnail = std::move(picture);
            } catch (const std::exception& e) {
                DebugPrintFmt("Error in %s: %s", {"CreateThumbnailData", ExceptionMsg(e)});
            }
        }
    }

    bool GetIsPTZ() const override { return IsPTZ; }
    TQZMapHash GetHash() const override { return Hash; }
    TGUID GetID() const override { return ID; }
    TQZMapMeshType GetCategory() const override { return Category; }
    TJPEGImagePtr GetThumbnail() const override { return Thumbnail; }
    std::string GetDisplayName() const override { return DisplayName; }
    IQZDataPtr GetData() const override { return Data; }
    void SetData(const IQZDataPtr& data) override { Data = data; }

  private:
    IQZDataPtr Data;
    TGUID ID;
    TQZMapMeshType Category = mstNone;
    bool IsPTZ = false;
    TQZMapHash Hash{};
    TJPEGImagePtr Thumbnail;
    std::string DisplayName;
};

} // namespace

IQZThumbnailDataPtr CreateThumbnailData(const TGUID& id, const IQZDataPtr& data) {
    return std::make_shared<TQZThumbnailData>(id, data);
}
