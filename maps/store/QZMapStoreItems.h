#pragma once
// The common records of the map unit: the enumerations, the store item (a picture or a 3D model of a map's
// item store, with its size, SHA-1 hash and time of last use, in a full and a short data-tree form), a
// picture's calibration record and its conversions between picture units and metres, the PTZ calibration
// record, the picture layers of the calibration wizard, the caption record, the position animator of the
// floor and building renderers and the model thumbnail record.
//
// Items, animators and thumbnails are used on the UI thread and on the item store's loader thread; they take
// no locks themselves.
#include <QSize>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZEnum.h"
#include "foundation/QZGuid.h"
#include "foundation/UTCTime.h"
#include "platform/gl/QZGLMath.h"
#include "shell/display/QZMapTypes.h"
#include "video/QZDirectXTypes.h"

// ---- Enumerations (stored as identifier text)

enum TQZMapStoreType { stImage, stModel };
inline constexpr std::string_view kMapStoreTypeNames[] = {"stImage", "stModel"};
inline constexpr TQZEnumTypeInfo TypeInfo_TQZMapStoreType{"TQZMapStoreType", kMapStoreTypeNames};

enum TQZMapMeshType { mstNone, mstSite, mstBuilding, mstCamera, mstDetector };
inline constexpr std::string_view kMapMeshTypeNames[] = {"mstNone", "mstSite", "mstBuilding", "mstCamera",
                                                         "mstDetector"};
inline constexpr TQZEnumTypeInfo TypeInfo_TQZMapMeshType{"TQZMapMeshType", kMapMeshTypeNames};

enum TQZMapRadarTrackClass {
    mrtReserved1,
    mrtReserved2,
    mrtUnclassified,
    mrtHuman,
    mrtCar,
    mrtVehicle,
    mrtHelicopter,
    mrtShip
};
inline constexpr std::string_view kMapRadarTrackClassNames[] = {
    "mrtReserved1", "mrtReserved2", "mrtUnclassified", "mrtHuman",
    "mrtCar",       "mrtVehicle",   "mrtHelicopter",   "mrtShip"};
inline constexpr TQZEnumTypeInfo TypeInfo_TQZMapRadarTrackClass{"TQZMapRadarTrackClass",
                                                                kMapRadarTrackClassNames};

// What is known of a store item against the server.
enum TQZMapStoreItemState : uint8_t {
    sisOutdated = 0,  // the server's hash differs from Hash
    sisConfirmed = 1, // the server's hash equals Hash
    sisLoaded = 2,    // an image whose whole content is in memory
    sisHashOnly = 3,  // only the header is known, or nothing has been compared yet
};

using TQZMapHash = std::array<uint8_t, 20>;

// ---- Small helpers

// a when it is not 0, else b.
int32_t IfNullThen(int32_t a, int32_t b);
// True when the two points lie less than 0.0001 apart.
bool IsPointEqual(const D3DXVECTOR3& a, const D3DXVECTOR3& b);
// {"X", "Y", "Z"} as doubles; reading takes def for an absent component.
void WriteVector(const D3DXVECTOR3& v, IQZDataPtr& data);
IQZDataPtr WriteVector(const D3DXVECTOR3& v);
D3DXVECTOR3 ReadVector(const IQZDataPtr& data, float def = 0);

// Tile columns and rows of a picture (1024-pixel tiles, the last ones narrower): Width div 1024, plus one for
// a remainder; likewise rows. A size outside 0..65535 * 1024 gives 0 (the counts are 16-bit).
constexpr int32_t kMapTileSize = 1024;
// The largest "Size" an item may claim (1 TiB): far beyond any picture or model, and 2^23 items of it still
// sum within int64.
constexpr int64_t kMapStoreItemMaxSize = int64_t(1) << 40;
QSize GetCutCount(const QSize& size);

// ---- The store item

// {19735D08-7F72-44B3-8737-33C9A9D48BAE}
inline constexpr TGUID IID_IQZMapStoreItem{
    0x19735D08, 0x7F72, 0x44B3, {0x87, 0x37, 0x33, 0xC9, 0xA9, 0xD4, 0x8B, 0xAE}};

class IQZMapStoreItem {
  public:
    virtual ~IQZMapStoreItem() = default;
    virtual TQZMapStoreType GetItemType() const = 0;
    virtual bool GetHashOnly() const = 0;
    virtual int64_t GetSize() const = 0;
    virtual TQZMapHash GetHash() const = 0;
    virtual TQZMapStoreItemState GetState() const = 0;
    // State := confirmed when the bytes equal Hash (true), else outdated.
    virtual bool CompareHash(const TQZMapHash& hash) = 0;
    virtual bool GetNeedsWrite() const = 0;
    virtual void SetNeedsWrite() = 0;
    virtual void ClearNeedsWrite() = 0;
    virtual TUTCTime GetLastReference() const = 0;
    virtual void Touch() = 0;
    // The short form: "Type", "Size", "Hash", "HashOnly" (the argument), "LastReference".
    virtual void SaveHeader(bool hashOnly, IQZDataPtr& data) const = 0;
    virtual void SaveToQZData(IQZDataPtr& data) const = 0;
    virtual void LoadFromQZData(const IQZDataPtr& data) = 0;
};
using IQZMapStoreItemPtr = std::shared_ptr<IQZMapStoreItem>;

class TQZMapStoreItem : public virtual IQZMapStoreItem {
  public:
    // State 3, NeedsWrite and HashOnly true, Size 0, LastReference now.
    TQZMapStoreItem();

    TQZMapStoreType GetItemType() const override { return ItemType; }
    bool GetHashOnly() const override { return HashOnly; }
    int64_t GetSize() const override { return Size; }
    TQZMapHash GetHash() const override { return Hash; }
    TQZMapStoreItemState GetState() const override { return State; }
    bool CompareHash(const TQZMapHash& hash) override;
    bool GetNeedsWrite() const override { return NeedsWrite; }
    void SetNeedsWrite() override { NeedsWrite = true; }
    void ClearNeedsWrite() override { NeedsWrite = false; }
    TUTCTime GetLastReference() const override { return LastReference; }
    void Touch() override;
    void SaveHeader(bool hashOnly, IQZDataPtr& data) const override;
    // The base's full form is its short form with "HashOnly" false.
    void SaveToQZData(IQZDataPtr& data) const override;
    // NeedsWrite := false; "Type" (default stImage), "HashOnly" (false), "Hash" (20 bytes, else zeros),
    // "Size" (0), "LastReference" (0). A "Size" below 0 or above kMapStoreItemMaxSize raises
    // EQZDataException: the store's eviction counts on it.
    void LoadFromQZData(const IQZDataPtr& data) override;

  protected:
    TQZMapHash Hash{};
    TQZMapStoreType ItemType = stImage;
    TQZMapStoreItemState State = sisHashOnly;
    bool NeedsWrite = true;
    bool HashOnly = true;
    int64_t Size = 0;
    TUTCTime LastReference = 0;
};

// ---- Calibration of a picture

// The record itself (`TQZMapImageInfo`) is shared with the shell (shell/display/QZMapTypes.h).
TQZMapImageInfo CreateEmptyMapImageInfo();
// A calibrated record: FixPoint := P1, Scale (1, 1, 1) when shorter than 0.001, PixelAspect := |P2 - P1| /
// Distance (0 for a distance of 0 or one that is not finite).
TQZMapImageInfo CreateMapImageInfo(const D3DXVECTOR3& p1, const D3DXVECTOR3& p2,
                                   const D3DXVECTOR3& calibPoint1, double distance,
                                   const D3DXVECTOR3& calibPoint2, bool calibPointsValid,
                                   const D3DXVECTOR3& scale, const D3DXVECTOR3& translation);
// Same Valid, P1, P2 and FixPoint, Distance and PixelAspect within 0.001; the rest is not compared.
bool IsEqualMapCalibration(const TQZMapImageInfo& a, const TQZMapImageInfo& b);
// The "ImageData" tree.
void WriteMapImageInfo(const TQZMapImageInfo& info, IQZDataPtr& data);
void ReadMapImageInfo(const IQZDataPtr& data, TQZMapImageInfo& info);

// Conversions by a calibration; all 0 when it is not valid (or its PixelAspect is 0 where it divides).
double PixelsToMeters(const TQZMapImageInfo& info, double value);
double MetersToPixels(const TQZMapImageInfo& info, double value);
D3DXVECTOR3 ImageToMeters(const TQZMapImageInfo& info, const D3DXVECTOR3& p);
D3DXVECTOR3 MetersToImage(const TQZMapImageInfo& info, const D3DXVECTOR3& p);

TQZMapImageData CreateMapImageData(const TGUID& id, const TQZMapImageInfo& info);

// One picture layer of the image calibration.
struct TQZImageLayerRenderData {
    int32_t Alpha = 255;
    TQZFloatRect Rect;
    bool Visible = false;
    TGUID ID{};
    bool Modified = false;
    D3DXVECTOR3 Scale{1, 1, 1}, Translation{0, 0, 0};
    bool Point1Set = false, Point2Set = false;
    D3DXVECTOR3 Point1{0, 0, 0}, Point2{0, 0, 0};
};
using TQZImageLayerRenderDataArray = std::vector<TQZImageLayerRenderData>;

// ---- PTZ calibration

struct TQZMapPTZCalibration {
    bool Valid = false;
    double Pan = 0, Tilt = 0, Zoom = 0;
    D3DXVECTOR3 Direction{0, 0, 0};
    double Yaw = 0, Pitch = 0;
    double ViewDistance = 0;
};
// "Valid" alone when not valid; else "Valid", "ViewDistance", "MapCamera" {"Direction", "YawPitch"},
// "PTZCamera" {"Pan", "Tilt", "Zoom"}.
void WriteMapPTZCalibration(const TQZMapPTZCalibration& calibration, IQZDataPtr& data);
// "Valid" (default false); the other values only when it is true, else the record keeps them.
void ReadMapPTZCalibration(const IQZDataPtr& data, TQZMapPTZCalibration& calibration);
void ClearMapPTZCalibration(TQZMapPTZCalibration& calibration);

// ---- Caption record

// The caption colour of the map when a node renderer names none.
constexpr uint32_t kMapDefaultCaptionColour = 0xFFFFFFFF;

struct TQZMapCaptionData {
    D3DXVECTOR2 Size{0, 0};
    bool Flag = false;
    uint32_t Colour = kMapDefaultCaptionColour;
    int32_t TextureID = -1;
};
TQZMapCaptionData CreateMapCaptionData(int32_t textureId, const D3DXVECTOR2& size, uint32_t colour,
                                       bool flag);
TQZMapCaptionData CreateMapCaptionData(int32_t textureId, const D3DXVECTOR2& size);

// A count that grows whenever something a map view shows changed without the view being told: an item of a
// store loaded, replaced or removed, a node moved by the server, detector data. Map views compare it at each
// tick instead of drawing on a timer. Any thread.
uint64_t MapContentGeneration();
void NoteMapContentChanged();

// ---- Position animator

// {319E89B8-6C17-468A-B8A4-D523D83E4375}
inline constexpr TGUID IID_IQZPositionAnimator{
    0x319E89B8, 0x6C17, 0x468A, {0xB8, 0xA4, 0xD5, 0x23, 0xD8, 0x3E, 0x43, 0x75}};

// An eased move stepped once a frame: it speeds up by half each step up to a third of the way, cruises to
// seven tenths and slows down again; it does not depend on time (the start tick and duration are kept only).
class IQZPositionAnimator {
  public:
    virtual ~IQZPositionAnimator() = default;
    virtual double GetProgress() const = 0;
    virtual bool GetActive() const = 0;
    virtual D3DXVECTOR3 GetPosition() const = 0;
    virtual D3DXVECTOR3 GetTarget() const = 0;
    virtual D3DXVECTOR3 GetStartPosition() const = 0;
    virtual void Start(const D3DXVECTOR3& from, const D3DXVECTOR3& to, uint32_t startTick,
                       uint32_t duration) = 0;
    // True in the step that finishes the move.
    virtual bool Step() = 0;
};
using IQZPositionAnimatorPtr = std::shared_ptr<IQZPositionAnimator>;
IQZPositionAnimatorPtr CreatePositionAnimator();

// ---- Model thumbnails

// {5DC22767-0A5B-4DEC-983D-006702B73761}
inline constexpr TGUID IID_IQZThumbnailData{
    0x5DC22767, 0x0A5B, 0x4DEC, {0x98, 0x3D, 0x00, 0x67, 0x02, 0xB7, 0x37, 0x61}};

class IQZThumbnailData {
  public:
    virtual ~IQZThumbnailData() = default;
    virtual bool GetIsPTZ() const = 0;
    virtual TQZMapHash GetHash() const = 0;
    virtual TGUID GetID() const = 0;
    virtual TQZMapMeshType GetCategory() const = 0;
    // The JPEG picture; none when the tree had none or its bytes were no JPEG file.
    virtual TJPEGImagePtr GetThumbnail() const = 0;
    virtual std::string GetDisplayName() const = 0;
    virtual IQZDataPtr GetData() const = 0;
    virtual void SetData(const IQZDataPtr& data) = 0;
};
using IQZThumbnailDataPtr = std::shared_ptr<IQZThumbnailData>;
// "Category" (default mstNone), "DisplayName", "Hash", "Additional"."IsPTZ" (cameras only),
// "Thumbnail"."Image".
IQZThumbnailDataPtr CreateThumbnailData(const TGUID& id, const IQZDataPtr& data);
