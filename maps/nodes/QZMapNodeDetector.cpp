/*
 * Keeps map nodes that stand for alarm detectors: which detector a node represents, its
 * configuration, and the hand-over of live data to a receiver. A node is built from its record:
 * the factory checks the class, the load fills ID, class and configuration, and AfterLoad starts
 * the node with no receiver set. While the node is started, data passes through DeliverData to
 * whatever SetOnDetectorData installed. One mutex guards ID and class, another the receiver, and
 * neither is held while the configuration methods or the receiver run.
 */
#include "maps/nodes/QZMapNodeDetector.h"

#include <utility>

#include "maps/model/QZMap.h"
#include "maps/nodes/QZMapNodeRadarDetector.h"
#include "maps/nodes/QZMapRadarConfigForm.h"

namespace {

// A null record is accepted as well as a missing name, so lookups can be chained through several
// levels without checks in between.
IQZDataPtr ChildOrNull(const IQZDataPtr& data, std::string_view name) {
    return data && data->Exists(name) ? data->GetQZData(name) : nullptr;
}

} // namespace

// ---- detector node

TGUID TQZMapNodeDetector::GetDetectorID() const {
    std::lock_guard guard(Lock);
    return DetectorID;
}

std::string TQZMapNodeDetector::GetDetectorClass() const {
    std::lock_guard guard(Lock);
    return DetectorClass;
}

// ID and class change under one lock, so a save sees a matching pair; separate calls to the two
// getters may fall on either side of a change.
void TQZMapNodeDetector::SetDetector(const TGUID& detectorID, std::string_view detectorClass) {
    std::lock_guard guard(Lock);
    DetectorID = detectorID;
    DetectorClass = detectorClass;
}

void TQZMapNodeDetector::SetOnDetectorData(TQZMapDetectorDataProc proc) {
    std::lock_guard guard(ReceiverLock);
    OnDetectorData = std::move(proc);
}

void TQZMapNodeDetector::DeliverData(const IQZDataPtr& data) {
    if (!Started) return;
    // The receiver is copied under its lock and called after the lock is released, so it may
    // itself call SetOnDetectorData without deadlock. A delivery already past the copy can still
    // reach a receiver that has just been cleared.
    TQZMapDetectorDataProc proc;
    {
        std::lock_guard guard(ReceiverLock);
        proc = OnDetectorData;
    }
    if (proc) proc(std::static_pointer_cast<TQZMapNodeDetector>(shared_from_this()), data);
}

void TQZMapNodeDetector::SaveNodeData(IQZDataPtr& data) const {
    TQZMapNode::SaveNodeData(data);
    IQZDataPtr detector = ChildOrNull(data, "DetectorData");
    if (!detector) detector = data->SetNewQZData("DetectorData");
    {
        std::lock_guard guard(Lock);
        detector->SetGUID("ID", DetectorID);
        detector->SetString("Class", DetectorClass);
    }
    // GetConfig runs outside the lock; a null result is stored as an empty record, so "Config" is
    // written either way.
    IQZDataPtr config = GetConfig();
    detector->SetQZData("Config", config ? config : CreateQZData());
}

void TQZMapNodeDetector::LoadNodeData(const IQZDataPtr& data) {
    TQZMapNode::LoadNodeData(data);
    IQZDataPtr detector = ChildOrNull(data, "DetectorData");
    // Without "DetectorData" an empty record stands in, so the old ID, class and configuration are
    // overwritten with defaults instead of surviving the load.
    if (!detector) detector = CreateQZData();
    {
        std::lock_guard guard(Lock);
        DetectorID = detector->GetGUIDOrNull("ID");
        DetectorClass = detector->GetString("Class", "");
    }
    IQZDataPtr config = ChildOrNull(detector, "Config");
    SetConfig(config ? config : CreateQZData());
}

void TQZMapNodeDetector::AfterLoad() {
    Started = true;
    SetOnDetectorData(nullptr);
}

// ---- radar detector node

IQZDataPtr TQZMapNodeRadarDetector::GetConfig() const {
    IQZDataPtr config = CreateQZData();
    config->SetDouble("AzimuthOffset", AzimuthOffset.load());
    return config;
}

void TQZMapNodeRadarDetector::SetConfig(const IQZDataPtr& config) {
    AzimuthOffset = config && config->Exists("AzimuthOffset") ? config->GetDouble("AzimuthOffset", 0.0) : 0.0;
}

void TQZMapNodeRadarDetector::ApplyConfiguration(const IQZDataPtr& config) {
    SetConfig(config);
    if (TConfigAppliedProc proc = OnConfigApplied)
        proc(std::static_pointer_cast<TQZMapNodeRadarDetector>(shared_from_this()), config);
}

void TQZMapNodeRadarDetector::Configure(std::function<void()> onApplied) {
    OnConfigApplied = [onApplied](const TQZMapNodeRadarDetectorPtr&, const IQZDataPtr&) {
        if (onApplied) onApplied();
    };
    // Clears the receiver on every way out, including the early return and an exception, so
    // onApplied hears of configurations applied while RadarConfig is running and of none after it.
    struct TClear {
        TQZMapNodeRadarDetector* Node;
        ~TClear() { Node->OnConfigApplied = nullptr; }
    } clear{this};
    std::weak_ptr<TQZMapNode> weak = weak_from_this();
    const TQZMapDialogsPtr dialogs = MapDialogsOf(GetMap());
    if (!dialogs || !dialogs->RadarConfig) return;
    dialogs->RadarConfig(GetConfig(), [weak](const IQZDataPtr& config) {
        if (auto self = weak.lock()) self->ApplyConfiguration(config);
    });
}

IQZMapNodeRendererPtr TQZMapNodeRadarDetector::CreateRenderer(const IQZMapNodeRendererHostPtr& view) {
    return TQZMapNodeRenderer::Create<TQZMapNodeRadarDetectorRenderer>(view, shared_from_this());
}

bool ExecuteMapRadarConfigDialog(const IQZDataPtr& config,
                                 const std::function<void(const IQZDataPtr&)>& apply) {
    return ExecuteMapRadarConfigForm(config, apply);
}

void TQZMapNodeRadarDetector::AfterLoad() {
    TQZMapNodeDetector::AfterLoad();
    OnConfigApplied = nullptr;
}

// ---- factory

TQZMapNodeRadarDetectorPtr CreateRadarDetectorMapNode(const IQZMapNodeHostPtr& map,
                                                      const IQZDataPtr& record) {
    return TQZMapNode::CreateFromData<TQZMapNodeRadarDetector>(map, record);
}

TQZMapNodeDetectorPtr CreateMapNodeDetector(const IQZMapNodeHostPtr& map, const IQZDataPtr& record) {
    const IQZDataPtr detector = ChildOrNull(ChildOrNull(record, "NodeData"), "DetectorData");
    const std::string detectorClass = detector ? detector->GetString("Class", "") : std::string();
    // A missing "NodeData", "DetectorData" or "Class" ends up as an empty string and is refused
    // like a foreign class.
    if (detectorClass != kMapRadarDetectorClass) throw EQZMapNodeError("Invalid type of detector!");
    return CreateRadarDetectorMapNode(map, record);
}

TQZMapNodeDetectorPtr CreateMapNodeDetector(const IQZMapNodeHostPtr& map, const TGUID& detectorID,
                                            std::string_view detectorClass, std::string_view displayName,
                                            const D3DXVECTOR3& position, const TGUID& meshID) {
    // A new node takes the same record path as a loaded one, so the class check applies here too;
    // with no "Config" added, a radar starts at offset 0.
    IQZDataPtr record = BuildNodeCreateData(mntDetector, position, displayName, meshID);
    IQZDataPtr detector = record->GetQZData("NodeData")->SetNewQZData("DetectorData");
    detector->SetGUID("ID", detectorID);
    detector->SetString("Class", detectorClass);
    return CreateMapNodeDetector(map, record);
}

TQZUndoProc InstallMapNodeDetector() {
    TQZUndoList undo;
    undo.SetAt(&SetMapNodeReader, mntDetector,
               [](const IQZMapNodeHostPtr& map, const IQZDataPtr& record) -> TQZMapNodePtr {
                   return CreateMapNodeDetector(map, record);
               });
    return undo.Release();
}
