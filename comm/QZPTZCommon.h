#pragma once
// The words and records every PTZ user shares: the command types a PTZ command names (sent as identifier
// text), the preset list of a PTZ camera, its guard tours, and the automatic-PTZ calibration of fixed
// cameras against a PTZ camera, with a triangulation over each calibration built by the support library.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZDataRead.h"
#include "foundation/QZEnum.h"
#include "foundation/QZGuid.h"
#include "foundation/QZList.h"

namespace kcr {
class CTriangulation;
}

enum TQZPTZCommandType : int32_t {
    ptzMove,
    ptzStep,
    ptzZoom,
    ptzGetConfig,
    ptzSetConfig,
    ptzCreatePreset,
    ptzLoadPreset,
    ptzRemovePreset,
    ptzRenamePreset,
    ptzPresetChanges,
    ptzSaveFixedPoint,
    ptzMoveToFixedPoint,
    ptzRemoveFixedPoint,
    ptzMoveToPoint,
    ptzSetDefaultPosition,
    ptzAutoMoveToPoint,
    ptzSetAutoPTZState,
    ptzStartGuardTour,
    ptzFocus,
    ptzIris,
    ptzSetPresetIndex,
    ptzGotoPresetIndex,
    ptzEnterOSDMenu,
    ptzSetPosition,
    ptzSelectCenterPoint,
    ptzSelectZoomArea
};
inline constexpr std::string_view kQZPTZCommandTypeNames[] = {"ptzMove",
                                                              "ptzStep",
                                                              "ptzZoom",
                                                              "ptzGetConfig",
                                                              "ptzSetConfig",
                                                              "ptzCreatePreset",
                                                              "ptzLoadPreset",
                                                              "ptzRemovePreset",
                                                              "ptzRenamePreset",
                                                              "ptzPresetChanges",
                                                              "ptzSaveFixedPoint",
                                                              "ptzMoveToFixedPoint",
                                                              "ptzRemoveFixedPoint",
                                                              "ptzMoveToPoint",
                                                              "ptzSetDefaultPosition",
                                                              "ptzAutoMoveToPoint",
                                                              "ptzSetAutoPTZState",
                                                              "ptzStartGuardTour",
                                                              "ptzFocus",
                                                              "ptzIris",
                                                              "ptzSetPresetIndex",
                                                              "ptzGotoPresetIndex",
                                                              "ptzEnterOSDMenu",
                                                              "ptzSetPosition",
                                                              "ptzSelectCenterPoint",
                                                              "ptzSelectZoomArea"};
inline constexpr TQZEnumTypeInfo TypeInfo_TQZPTZCommandType{"TQZPTZCommandType", kQZPTZCommandTypeNames};

enum TQZPanTiltControlMode : int32_t { ptzModeStandard, ptzModeCenterPoint };
inline constexpr std::string_view kQZPanTiltControlModeNames[] = {"ptzModeStandard", "ptzModeCenterPoint"};
inline constexpr TQZEnumTypeInfo TypeInfo_TQZPanTiltControlMode{"TQZPanTiltControlMode",
                                                                kQZPanTiltControlModeNames};

// "Continous" is the identifier the servers know.
enum TQZPTZZoomType : int32_t { ptzZoomStep, ptzZoomContinous };
inline constexpr std::string_view kQZPTZZoomTypeNames[] = {"ptzZoomStep", "ptzZoomContinous"};
inline constexpr TQZEnumTypeInfo TypeInfo_TQZPTZZoomType{"TQZPTZZoomType", kQZPTZZoomTypeNames};

enum TQZPTZStepDirection : int32_t { ptzNone, ptzLeft, ptzRight, ptzUp, ptzDown };
inline constexpr std::string_view kQZPTZStepDirectionNames[] = {"ptzNone", "ptzLeft", "ptzRight", "ptzUp",
                                                                "ptzDown"};
inline constexpr TQZEnumTypeInfo TypeInfo_TQZPTZStepDirection{"TQZPTZStepDirection",
                                                              kQZPTZStepDirectionNames};

enum TQZAutoPTZFollowType : int32_t { ftMove, ftJump };
inline constexpr std::string_view kQZAutoPTZFollowTypeNames[] = {"ftMove", "ftJump"};
inline constexpr TQZEnumTypeInfo TypeInfo_TQZAutoPTZFollowType{"TQZAutoPTZFollowType",
                                                               kQZAutoPTZFollowTypeNames};

// ---------------------------------------------------------------------------------------------------------
// Fixed points and the triangulator

struct TQZPTZRect {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;
    friend bool operator==(const TQZPTZRect&, const TQZPTZRect&) = default;
};

// The PTZ position of a fixed point.
struct TQZPTZPosition {
    double Pan = 0;
    double Tilt = 0;
    double Zoom = 0;
    double CorrigatedZoom = 0;
};

// One calibration point: a PTZ position, the matching point in the fixed camera's image, and a person framed
// in both pictures.
struct TQZPTZFixedPoint {
    double Pan = 0;
    double Tilt = 0;
    double Zoom = 0;
    double CorrigatedZoom = 0;
    int32_t FixPointX = 0;
    int32_t FixPointY = 0;
    TQZPTZRect PTZPeopleRect;
    TQZPTZRect FixedPeopleRect;
    bool UsePTZPeopleRect = false;

    // Absent values read 0 (false).
    void LoadFromQZData(IQZData& data);
    // Pan, Tilt, Zoom, CorrigatedZoom, FixPointX, FixPointY, FixedPeopleRect, UsePTZPeopleRect,
    // PTZPeopleRect.
    void WriteToQZData(IQZData& data) const;
};
using TQZPTZFixedPointArray = std::vector<TQZPTZFixedPoint>;

// The support library's triangulation over the fixed image: per point Pan, Tilt, CorrigatedZoom and the
// fixed people rectangle's width and height. The client builds it and makes no estimate itself.
class TQZPTZTriangulator {
  public:
    static constexpr int32_t ValuesPerPoint = 5;

    // The library's area is the rectangle widened by one pixel on every side.
    explicit TQZPTZTriangulator(const TQZPTZRect& rect);
    ~TQZPTZTriangulator();
    TQZPTZTriangulator(const TQZPTZTriangulator&) = delete;
    TQZPTZTriangulator& operator=(const TQZPTZTriangulator&) = delete;

    void AddPoint(const TQZPTZFixedPoint& point);
    // Finalises the library's triangulation only with more than two points.
    void Finalize();
    int32_t Count() const { return m_count; }
    bool Finalized() const { return m_finalized; }
    // The library object, for the pages that estimate over it.
    kcr::CTriangulation* Handle() const { return m_triangulation; }

  private:
    kcr::CTriangulation* m_triangulation = nullptr;
    int32_t m_count = 0;
    bool m_finalized = false;
};

// ---------------------------------------------------------------------------------------------------------
// Automatic PTZ settings

class TQZAutoPTZSettings {
  public:
    // The calibration of one fixed camera against the PTZ camera.
    class TFixCameraSetting {
      public:
        // Reads the stored form ("Enabled" defaults to true, everything else to 0), then builds the
        // triangulator.
        explicit TFixCameraSetting(IQZData& data);

        TGUID SiteID;
        bool Enabled = true;
        TGUID CameraID;
        TQZPTZFixedPointArray Points;
        int32_t Width = 0;
        int32_t Height = 0;

        const TQZPTZTriangulator& Triangulator() const { return *m_triangulator; }
        // "SiteID", "CameraID", "Enabled", "Width", "Height", "Points".
        void WriteToQZData(IQZData& data) const;
        void BuildTriangulator();

      private:
        std::unique_ptr<TQZPTZTriangulator> m_triangulator;
    };

    TQZAutoPTZSettings();
    ~TQZAutoPTZSettings();

    // The setting or nil.
    TFixCameraSetting* FindFixCamera(const TGUID& cameraID) const;
    bool IsFixCameraEnabled(const TGUID& cameraID) const;
    // The four doubles of point Index; false without a setting or such a point.
    bool GetFixedPointPosition(const TGUID& cameraID, int32_t index, TQZPTZPosition& position) const;
    // Copies; empty without a setting.
    void GetFixedPoints(const TGUID& cameraID, TQZPTZFixedPointArray& points) const;
    // Index-aligned.
    void GetFixCameraIDs(std::vector<TGUID>& cameraIDs, std::vector<TGUID>& siteIDs) const;
    // "FixCameras": one item per fixed camera with at least one point, named by its braced CameraID.
    void SaveToQZData(IQZDataPtr& data) const;
    // Replaces every setting by those of the non-empty items of "FixCameras", each filed under its own
    // CameraID.
    void LoadFromQZData(IQZData& data);

  private:
    std::shared_ptr<TQZGUIDObjectList<TFixCameraSetting>> m_fixCameras;
};
using TFixCameraSetting = TQZAutoPTZSettings::TFixCameraSetting;

// ---------------------------------------------------------------------------------------------------------
// Presets and guard tours

// The preset list of a PTZ camera: names with position numbers, in insertion order.
class TQZPTZSettings {
  public:
    TQZPTZSettings();

    int32_t GetPresetCount() const;
    void GetPresetName(int32_t index, std::string& name) const;
    int32_t GetPresetPosition(int32_t index) const;
    void SetPresetPosition(int32_t index, int32_t position);
    // -1 when absent.
    int32_t IndexOfPreset(const std::string& name) const;
    // Nothing when a preset has the name already.
    void AddPreset(const std::string& name, int32_t position);
    void DeletePreset(const std::string& name);
    TQZAutoPTZSettings& GetAutoPTZSettings() { return m_autoPTZ; }

    // "Presets" (the names) and "Positions" (their numbers, same order). The auto-PTZ settings are stored
    // on their own.
    void SaveToQZData(IQZDataPtr& data) const;
    // Replaces the presets by the names of "Presets" (position 0), then takes position i from item i of
    // "Positions" as far as both lists reach.
    void LoadFromQZData(IQZData& data);

  private:
    std::shared_ptr<TQZStringIntegerList> m_presets;
    TQZAutoPTZSettings m_autoPTZ;
};

// The guard tours of a PTZ camera: tour name -> the presets it visits with their wait times.
class TQZPTZGuardTour {
  public:
    class TGuardTour {
      public:
        TGuardTour();
        bool RandomOrder = false;
        // Preset name -> wait time, in tour order.
        std::shared_ptr<TQZStringIntegerList> Presets;
    };

    TQZPTZGuardTour();
    ~TQZPTZGuardTour();

    // The tour list's lock, for callers that walk the tours.
    void Lock() const { m_tours->Lock(); }
    void Unlock() const { m_tours->Unlock(); }
    TQZStringObjectList<TGuardTour>& Tours() { return *m_tours; }

    // "Tours": one nested tree per tour, named by the tour, {"RandomOrder", "Presets": [{"Name",
    // "WaitTime"}]}.
    void SaveToQZData(IQZDataPtr& data) const;
    // Replaces the tours; absent "RandomOrder" is false, "WaitTime" 0 and "Name" empty.
    void LoadFromQZData(IQZData& data);

  private:
    std::shared_ptr<TQZStringObjectList<TGuardTour>> m_tours;
};
