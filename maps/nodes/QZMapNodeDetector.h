#pragma once
// Detector nodes: one of the site's alarm detectors placed on a site or floor map. The node records which
// detector it stands for ("DetectorData" {"ID", "Class", "Config"} after the common keys, in that order),
// holds the kind's map-side configuration and passes on the live data the map's sessions deliver for the
// detector while it is started. The only class maps accept is "AlarmDetectorRadar"
// (`TQZMapNodeRadarDetector`).
//
// The detector ID and class sit behind the node's lock (a delivery may come from any thread; the map's come
// from the UI thread); the started flag and the data receiver are safe to use from any thread. The receiver
// is called on the thread that delivers the data and must hand it over itself.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/QZGuid.h"
#include "foundation/QZUndo.h"
#include "maps/model/QZMapDialogs.h"
#include "maps/model/QZMapNode.h"

// {F55A53BB-8140-440D-9C80-AD2CF7F9F2B9}
inline constexpr TGUID IID_IQZMapNodeDetector{
    0xF55A53BB, 0x8140, 0x440D, {0x9C, 0x80, 0xAD, 0x2C, 0xF7, 0xF9, 0xF2, 0xB9}};
// {B6D70B2A-8A97-422F-A78A-F401F99D63B7}
inline constexpr TGUID IID_IQZMapNodeRadarDetector{
    0xB6D70B2A, 0x8A97, 0x422F, {0xA7, 0x8A, 0xF4, 0x01, 0xF9, 0x9D, 0x63, 0xB7}};

// The one detector class maps accept.
inline constexpr const char* kMapRadarDetectorClass = "AlarmDetectorRadar";

class TQZMapNodeDetector;
using TQZMapNodeDetectorPtr = std::shared_ptr<TQZMapNodeDetector>;
// The receiver of a detector node's data: the node and the data record.
using TQZMapDetectorDataProc = std::function<void(const TQZMapNodeDetectorPtr& node, const IQZDataPtr& data)>;

class TQZMapNodeDetector : public TQZMapNode {
  public:
    TGUID GetDetectorID() const override;
    std::string GetDetectorClass() const;
    // The detector dialog passes the null GUID and an empty class when no detector is chosen.
    void SetDetector(const TGUID& detectorID, std::string_view detectorClass);

    // The kind's configuration as a record, and setting it from one.
    virtual IQZDataPtr GetConfig() const = 0;
    virtual void SetConfig(const IQZDataPtr& config) = 0;
    // The detector class the kind serves.
    virtual std::string GetDetectorClassName() const = 0;

    // An empty receiver clears it.
    void SetOnDetectorData(TQZMapDetectorDataProc proc);
    bool IsStarted() const { return Started.load(); }
    // Local only: nothing goes to the server.
    virtual void Start() { Started = true; }
    virtual void Stop() { Started = false; }
    // Passes the data to the receiver while started; dropped otherwise.
    virtual void DeliverData(const IQZDataPtr& data);
    void ReceiveDetectorData(const IQZDataPtr& data) override { DeliverData(data); }

    void SaveNodeData(IQZDataPtr& data) const override;
    void LoadNodeData(const IQZDataPtr& data) override;

  protected:
    TQZMapNodeDetector() = default;
    void AfterLoad() override;

  private:
    mutable std::mutex Lock;
    TGUID DetectorID{};
    std::string DetectorClass;
    std::atomic<bool> Started{false};
    mutable std::mutex ReceiverLock;
    TQZMapDetectorDataProc OnDetectorData;
};

// Radar configuration: {"AzimuthOffset": degrees added to every reported azimuth}.
class TQZMapNodeRadarDetector : public TQZMapNodeDetector {
  public:
    // Told after each applied configuration (the node and the record); empty clears it.
    using TConfigAppliedProc =
        std::function<void(const std::shared_ptr<TQZMapNodeRadarDetector>& node, const IQZDataPtr& config)>;

    double GetAzimuthOffset() const { return AzimuthOffset.load(); }
    IQZDataPtr GetConfig() const override;
    // AzimuthOffset := "AzimuthOffset", 0 when absent.
    void SetConfig(const IQZDataPtr& config) override;
    std::string GetDetectorClassName() const override { return kMapRadarDetectorClass; }
    // SetConfig, then the applied receiver when one is set.
    void ApplyConfiguration(const IQZDataPtr& config) override;
    void SetOnConfigApplied(TConfigAppliedProc proc) { OnConfigApplied = std::move(proc); }
    // Runs the configuration dialog of its map's dialogs with onApplied told after each applied
    // configuration; nothing opens while the map has none.
    void Configure(std::function<void()> onApplied) override;
    IQZMapNodeRendererPtr CreateRenderer(const IQZMapNodeRendererHostPtr& view) override;

  protected:
    friend class TQZMapNode;
    TQZMapNodeRadarDetector() = default;
    void AfterLoad() override;

  private:
    std::atomic<double> AzimuthOffset{0.0};
    TConfigAppliedProc OnConfigApplied;
};
using TQZMapNodeRadarDetectorPtr = std::shared_ptr<TQZMapNodeRadarDetector>;

// The radar's configuration dialog (`TQZMapRadarConfigForm`, modal): shows the configuration and calls apply
// with each applied one (also once when it closes); true only when it ends with OK. The program's map dialogs
// open it (`TQZMapDialogs::RadarConfig`).
bool ExecuteMapRadarConfigDialog(const IQZDataPtr& config,
                                 const std::function<void(const IQZDataPtr&)>& apply);

// A detector node from its node record; raises EQZMapNodeError "Invalid type of detector!" unless
// "NodeData"/"DetectorData"/"Class" is exactly "AlarmDetectorRadar".
TQZMapNodeDetectorPtr CreateMapNodeDetector(const IQZMapNodeHostPtr& map, const IQZDataPtr& record);
// A new detector node for that alarm detector (its display name becomes the node's).
TQZMapNodeDetectorPtr CreateMapNodeDetector(const IQZMapNodeHostPtr& map, const TGUID& detectorID,
                                            std::string_view detectorClass, std::string_view displayName,
                                            const D3DXVECTOR3& position, const TGUID& meshID);
TQZMapNodeRadarDetectorPtr CreateRadarDetectorMapNode(const IQZMapNodeHostPtr& map, const IQZDataPtr& record);

// Makes the node model read detector records as these classes and the radar nodes open their configuration
// dialog (the maps module; tests too). The returned procedure puts the reader and the dialog it replaced
// back.
TQZUndoProc InstallMapNodeDetector();
