#pragma once
// The detector-kind framework: a frame's "MotionInfos" records ({"Class", "Data"} per detector GUID) become
// information objects through the kind registry, and panes keep one display detector per detector across
// frames, drawn through a render data record.
//
// Kinds register through RegisterDetectorKinds (one explicit list run at start-up, no static
// initialisation). What the original asked of a class reference (kind name, interface GUID, CanRender,
// HasFigures) is a per-kind descriptor, TQZMotionInfoClass.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "foundation/QZUndo.h"
#include "video/QZAnalyticsServices.h"
#include "video/QZPopUpManager.h"
#include "video/core/QZMotionInfo.h"
#include "video/core/QZVideoFrame.h"

class TQZDirectX;
class TQZMotionInfo;
class TQZBaseDisplayDetector;
class TQZBaseDisplayDetectorSettings;

// {05972ECA-F370-4A80-BC6B-FB504D1DE0E5}
inline constexpr TGUID IID_IQZMotionInfo{
    0x05972ECA, 0xF370, 0x4A80, {0xBC, 0x6B, 0xFB, 0x50, 0x4D, 0x1D, 0xE0, 0xE5}};

// The kind names the client knows and the GUIDs of their own interfaces, in table order.
struct TQZDetectorKind {
    const char* KindName;
    TGUID InterfaceID;
};
inline constexpr int kDetectorKindCount = 20;
extern const TQZDetectorKind DetectorKinds[kDetectorKindCount];
// Exact, case-sensitive; false for a name that is not in the table.
bool GetDetectorKindInterfaceID(const std::string& kindName, TGUID& interfaceID);

// The class-level operations of one kind.
struct TQZMotionInfoClass {
    using TCreate = std::function<std::shared_ptr<TQZMotionInfo>(
        const TQZMotionInfoClass& infoClass, const IQZDataPtr& data, const IQZVideoFramePtr& frame)>;
    std::string KindName;
    TGUID InterfaceID{};
    // Unset: the renderer feature "Draw Detector Infos" (block motion asks "Draw Motioninfos").
    std::function<bool()> CanRender;
    bool HasFigures = false;
    TCreate Create;

    bool GetCanRender() const;
};

// The parsed "Data" of one record.
class TQZMotionInfoData {
  public:
    virtual ~TQZMotionInfoData() = default;
    virtual std::string GetKindName() const = 0;
};

// Base of the information objects: one per detector record of one frame. A kind's own interface derives
// virtually from IQZMotionInfo (class IQZTrackerInfo : public virtual IQZMotionInfo), so that its object
// holds one IQZMotionInfo whose methods this base implements.
class TQZMotionInfo : public virtual IQZMotionInfo, public std::enable_shared_from_this<TQZMotionInfo> {
  public:
    // data: the record {"Class", "Data"}; frame: the frame carrying it (kept weakly: the frame owns this).
    TQZMotionInfo(const TQZMotionInfoClass& infoClass, const IQZDataPtr& data, const IQZVideoFramePtr& frame);

    IQZDataPtr GetData() override { return Record; }
    void SetAlpha(double value) override { Alpha = value; }
    bool CanDisable() override { return true; }
    std::string GetKindName() override { return Class->KindName; }
    int32_t GetTextureID() override { return TextureID; }
    void SetTextureID(int32_t textureID) override { TextureID = textureID; }

    const TQZMotionInfoClass& GetClass() const { return *Class; }
    TGUID GetInterfaceID() const { return Class->InterfaceID; }
    // This object when it answers iid (IQZMotionInfo or the kind's own interface), else nil.
    virtual IQZMotionInfoPtr QueryInterface(const TGUID& iid);
    IQZVideoFramePtr GetFrame() const { return Frame.lock(); }

    double Alpha = 1.0;
    int32_t TextureID = -1;

  protected:
    const TQZMotionInfoClass* Class;
    IQZDataPtr Record;
    std::weak_ptr<IQZVideoFrame> Frame;
};

// The descriptor of a kind whose information object is a TInfo made from the class, the record and the frame.
template <class TInfo> TQZMotionInfoClass MotionInfoClassOf(const char* kindName, bool hasFigures) {
    TQZMotionInfoClass infoClass;
    infoClass.KindName = kindName;
    GetDetectorKindInterfaceID(kindName, infoClass.InterfaceID);
    infoClass.HasFigures = hasFigures;
    infoClass.Create = [](const TQZMotionInfoClass& c, const IQZDataPtr& data,
                          const IQZVideoFramePtr& frame) {
        return std::shared_ptr<TQZMotionInfo>(std::make_shared<TInfo>(c, data, frame));
    };
    return infoClass;
}

// ---- the kind registry ----

void InitMotionInfoClassLists();
// Frees the registry and the display tables (tests start over with it).
void DoneMotionInfoClassLists();
// Appends the kind; a second class under the same name is kept, lookups find the first.
void RegisterMotionInfoClass(const TQZMotionInfoClass& infoClass);
const TQZMotionInfoClass* GetMotionInfoClass(const std::string& kindName);
bool CheckMotionInfoClass(const std::string& kindName);

// The record's "Class" looked up and constructed; answers the kind's own interface. An unknown or missing
// class leaves motionInfo as it was.
void CreateMotionInfo(const IQZDataPtr& data, const IQZVideoFramePtr& frame, IQZMotionInfoPtr& motionInfo);

// Display detectors and display settings of the kinds, found by the comparison lists of CreateDisplayDetector
// and CreateDisplayDetectorSettingsClass.
using TQZDisplayDetectorCreate =
    std::function<std::unique_ptr<TQZBaseDisplayDetector>(const TGUID& detectorID, TQZDirectX* directX)>;
using TQZDisplayDetectorSettingsCreate = std::function<std::unique_ptr<TQZBaseDisplayDetectorSettings>()>;
void RegisterDisplayDetectorClass(const std::string& kindName, TQZDisplayDetectorCreate create);
void RegisterDisplayDetectorSettingsClass(const std::string& kindName,
                                          TQZDisplayDetectorSettingsCreate create);

// The start-up list: every kind's registration function in order, then the frame record's factory hook.
using TQZKindRegistration = void (*)();
void RegisterDetectorKinds();
// The same with a given list (tests).
void RegisterDetectorKinds(const std::vector<TQZKindRegistration>& registrations);
// The program's detector kinds (its "analytics" module): every kind of the start-up list registered once in
// the registry's life (a second install finds them there: the kinds stay, since every record drawn from a
// kind points at its descriptor) and the frame record's factory hook installed. The returned procedure puts
// the factory it replaced back.
TQZUndoProc InstallDetectorKinds();

// ---- display detectors ----

// Per-pane display switches of one detector.
class TQZBaseDisplayDetectorSettings {
  public:
    virtual ~TQZBaseDisplayDetectorSettings() = default;
    // The base writes an empty tree.
    virtual IQZDataPtr SaveToQZData();
    // The base reads nothing.
    virtual void LoadFromQZData(const IQZDataPtr& data);
};

// A pane's renderer of one detector, kept across frames.
class TQZBaseDisplayDetector : public TQZOverlayRenderer {
  public:
    TQZBaseDisplayDetector(const TGUID& detectorID, TQZDirectX* directX);

    virtual bool HasMenuItems() const { return false; }
    // The base draws through the information's own Render and ignores settings.
    void DoRender(TQZDirectX* directX, const TQZRenderData& renderData,
                  TQZBaseDisplayDetectorSettings* settings) override;
    virtual void Update(const IQZMotionInfoPtr& motionInfo, int32_t textureID);
    // The base adds one checked "Enabled" carrying item's data; a click runs onClick (switches it off).
    virtual void AddMenuItems(const IQZPopUpItemPtr& item, TQZBaseDisplayDetectorSettings* settings,
                              TQZPopUpItemEvent onClick);

    void Render(const TQZRenderData& renderData, TQZBaseDisplayDetectorSettings* settings) {
        DoRender(DirectX, renderData, settings);
    }
    static bool CanDrawMotionInfos();

    int32_t MissedFrames = 0;
    std::string KindName;
    TQZDirectX* DirectX = nullptr;
    TGUID DetectorID{};
    IQZMotionInfoPtr MotionInfo;
};

// The display detector of the information's kind (the base for other kinds), already updated with it.
std::unique_ptr<TQZBaseDisplayDetector> CreateDisplayDetector(const TGUID& detectorID,
                                                              const IQZMotionInfoPtr& motionInfo,
                                                              int32_t textureID, TQZDirectX* directX);
// The kind's settings with their defaults; the base for other names, never nil.
std::unique_ptr<TQZBaseDisplayDetectorSettings>
CreateDisplayDetectorSettingsClass(const std::string& kindName);

// Whole picture, no picture size.
TQZRenderData CreateRenderData(const TQZFloatRect& destRect, bool hideFigures);
