/*
 * Ties alarm settings pages to the definition record they edit and to the wire class names they
 * are looked up by. Each family constructor takes its ID out of the record, and the stored-config
 * reader and the definition writer of a family use the same key path, so what a page writes is
 * what a page made from that record later reads. Registration for detectors and actions runs
 * through one checking function over the abstract registry; only the storage behind it differs.
 * Pages must be registered before a lookup can find them, and an empty page class is the answer
 * for an unknown name.
 */
#include "alarms/QZAlarmBaseFrames.h"

#include "alarms/QZAlarmDetectorFrames.h"

#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWidget>

#include <mutex>
#include <utility>
#include <vector>

namespace {

// A field that is missing and a field of another data type both give the null GUID, so a page can
// still be constructed from an incomplete record.
TGUID DefinitionGUID(const IQZDataPtr& definition, const char* key) {
    const int32_t index = definition->IndexOfName(key);
    if (index < 0 || definition->GetDataTypeByIndex(index) != dtGUID) return TGUID{};
    return definition->GetGUIDByIndex(index);
}

// The detector registry: a list of (name, class) in registration order; it never owns pages, only classes.
class TDetectorFrameRegistry : public TQZAlarmFrameRegistry {
  public:
    // Does not look for duplicates; RegisterAlarmBaseFrameClass does that first. The first entry
    // gets 1 - 1 = 0. The index is a position, not a lasting handle: with three entries at 0, 1
    // and 2, removing the first moves the last to 1.
    int32_t Add(const std::string& className, const TQZAlarmSettingsFrameClass& frameClass) override {
        std::lock_guard guard(m_lock);
        m_entries.emplace_back(className, frameClass);
        return int32_t(m_entries.size()) - 1;
    }
    // Returns a copy, so the result stays usable after the lock is released and the list changes.
    TQZAlarmSettingsFrameClass Find(const std::string& className) override {
        std::lock_guard guard(m_lock);
        for (const auto& [name, frameClass] : m_entries)
            if (name == className) return frameClass;
        return {};
    }
    void Remove(const std::string& className) {
        std::lock_guard guard(m_lock);
        std::erase_if(m_entries, [&](const auto& entry) { return entry.first == className; });
    }

  private:
    // Not recursive: a method holding it must not call another method of this class that locks.
    std::mutex m_lock;
    std::vector<std::pair<std::string, TQZAlarmSettingsFrameClass>> m_entries;
};

// The action registry over the supported-action registry of sitecomponents.
class TActionFrameRegistry : public TQZAlarmFrameRegistry {
  public:
    int32_t Add(const std::string& className, const TQZAlarmSettingsFrameClass& frameClass) override {
        try {
            // The explicit conversion selects the sitecomponents overload. Passing frameClass as
            // it is would select this unit's own overload, which comes back here through the
            // registry and would recurse without end.
            return RegisterAlarmActionFrameClass(className, TQZAlarmActionFrameClass(frameClass));
        } catch (const EQZAlarmActionFrameRegistry& e) {
            // Rethrown under the pages' base exception, so callers handle a refusal the same way
            // for both registries.
            throw EQZAlarmBaseSettingsFrame(e.what());
        }
    }
    TQZAlarmSettingsFrameClass Find(const std::string& className) override {
        const TQZAlarmActionFrameClass found = FindAlarmActionFrameClass(className);
        // The pointer form of any_cast gives nullptr on a type mismatch instead of throwing, so a
        // class registered with another shape looks unregistered here.
        if (const auto* frameClass = std::any_cast<TQZAlarmSettingsFrameClass>(&found)) return *frameClass;
        return {};
    }
};

// Returns the concrete type because Remove is not part of the abstract interface.
TDetectorFrameRegistry& DetectorRegistry() {
    static TDetectorFrameRegistry registry;
    return registry;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Families

TQZAlarmDetectorSettingsFrame::TQZAlarmDetectorSettingsFrame(const TQZAlarmSettingsFrameArgs& args)
    : TQZAlarmBaseSettingsFrame(args), DetectorID(DefinitionGUID(DefinitionData, "DetectorID")) {}

IQZDataPtr TQZAlarmDetectorSettingsFrame::GetStoredConfig() {
    return NestedTree(NestedTree(DefinitionData, "Parameters"), "Config");
}

// Adds the extra level detectors need: an edited config {a: 1} becomes {"Config": {a: 1}}, which
// WriteToDefinition then stores as "Parameters"/"Config"/a, the path GetStoredConfig reads.
IQZDataPtr TQZAlarmDetectorSettingsFrame::GetSettingsData() {
    IQZDataPtr data = CreateQZData();
    data->SetQZData("Config", GuardedEditedConfig());
    return data;
}

void TQZAlarmDetectorSettingsFrame::WriteToDefinition(const IQZDataPtr& target) {
    // The settings are built before the target is touched, so an exception while building them
    // leaves the target as it was.
    target->SetQZData("Parameters", GetSettingsData());
}

// The base constructor runs first, so DefinitionData is already set when the ID is read from it.
TQZAlarmOnBoardDetectorSettingsFrame::TQZAlarmOnBoardDetectorSettingsFrame(
    const TQZAlarmSettingsFrameArgs& args)
    : TQZAlarmDetectorSettingsFrame(args), DeviceID(DefinitionGUID(DefinitionData, "DeviceID")) {}

TQZAlarmOnBoardCameraDetectorSettingsFrame::TQZAlarmOnBoardCameraDetectorSettingsFrame(
    const TQZAlarmSettingsFrameArgs& args)
    : TQZAlarmOnBoardDetectorSettingsFrame(args), CameraID(DefinitionGUID(DefinitionData, "CameraID")) {}

void TQZAlarmOnBoardCameraDetectorSettingsFrame::RaiseCameraNotAssigned() {
    throw EQZAlarmOnBoardCameraDetectorSettingsFrame("Camera unavailable.");
}

TQZAlarmActionSettingsFrame::TQZAlarmActionSettingsFrame(const TQZAlarmSettingsFrameArgs& args)
    : TQZAlarmBaseSettingsFrame(args), ActionID(DefinitionGUID(DefinitionData, "ActionID")) {}

IQZDataPtr TQZAlarmActionSettingsFrame::GetStoredConfig() {
    return NestedTree(DefinitionData, "Config");
}

IQZDataPtr TQZAlarmActionSettingsFrame::GetSettingsData() {
    return GuardedEditedConfig();
}

// One level shallower than for detectors: the edited config sits directly under "Config", with no
// "Parameters" around it.
void TQZAlarmActionSettingsFrame::WriteToDefinition(const IQZDataPtr& target) {
    target->SetQZData("Config", GetSettingsData());
}

// ---------------------------------------------------------------------------------------------------------
// Registries

TQZAlarmFrameRegistry& AlarmDetectorFrameRegistry() {
    return DetectorRegistry();
}

TQZAlarmFrameRegistry& AlarmActionFrameRegistry() {
    // Holds no entries itself; it only adapts the sitecomponents registry to the abstract
    // interface.
    static TActionFrameRegistry registry;
    return registry;
}

int32_t RegisterAlarmBaseFrameClass(const std::string& className, TQZAlarmFrameRegistry& registry,
                                    const TQZAlarmSettingsFrameClass& frameClass) {
    // An empty class has to be refused because Find uses an empty result to mean "not registered";
    // such an entry could not be told from a missing one.
    if (className.empty() || !frameClass) throw EQZAlarmBaseSettingsFrame("Cannot register frame class.");
    if (registry.Find(className))
        throw EQZAlarmBaseSettingsFrame("Frame already registered (%s).", {className});
    return registry.Add(className, frameClass);
}

TQZAlarmSettingsFrameClass GetAlarmBaseFrameClass(const std::string& className,
                                                  TQZAlarmFrameRegistry& registry) {
    return registry.Find(className);
}

int32_t RegisterAlarmDetectorFrameClass(const std::string& className,
                                        const TQZAlarmSettingsFrameClass& frameClass) {
    return RegisterAlarmBaseFrameClass(className, AlarmDetectorFrameRegistry(), frameClass);
}

// As the list is shared, a name taken by a page of any detector family is refused here too.
int32_t RegisterAlarmOnBoardDetectorFrameClass(const std::string& className,
                                               const TQZAlarmSettingsFrameClass& frameClass) {
    return RegisterAlarmDetectorFrameClass(className, frameClass);
}

int32_t RegisterAlarmOnBoardCameraDetectorFrameClass(const std::string& className,
                                                     const TQZAlarmSettingsFrameClass& frameClass) {
    return RegisterAlarmDetectorFrameClass(className, frameClass);
}

TQZAlarmSettingsFrameClass GetAlarmDetectorFrameClass(const std::string& className) {
    return GetAlarmBaseFrameClass(className, AlarmDetectorFrameRegistry());
}

void UnregisterAlarmDetectorFrameClass(const std::string& className) {
    DetectorRegistry().Remove(className);
}

int32_t RegisterAlarmActionFrameClass(const std::string& className,
                                      const TQZAlarmSettingsFrameClass& frameClass) {
    return RegisterAlarmBaseFrameClass(className, AlarmActionFrameRegistry(), frameClass);
}

TQZAlarmSettingsFrameClass GetAlarmActionFrameClass(const std::string& className) {
    return GetAlarmBaseFrameClass(className, AlarmActionFrameRegistry());
}

TQZUndoProc RegisterAlarmFrames() {
    // The kind pages register here, each under its wire class name with its family's procedure; a name
    // registered already keeps its page. The control centre's alarm slot is the "alarms" module's.
    return RegisterAlarmKindFrames();
}

// The widgets must not be null. They become children of the row, so they are destroyed with it.
// The zero margins keep nested rows from being indented, and the trailing stretch takes the spare
// width so the widgets stay together at the start of the row.
QWidget* AddAlarmWidgetRow(QWidget* parent, QVBoxLayout* body, std::initializer_list<QWidget*> widgets) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget* widget : widgets) {
        widget->setParent(row);
        layout->addWidget(widget);
    }
    layout->addStretch();
    body->addWidget(row);
    return row;
}

// Made without a parent: the caller owns the spin box until it is placed in a row or given another
// parent.
QDoubleSpinBox* NewAlarmDoubleSpin(const char* name, double maximum, int decimals) {
    auto* spin = new QDoubleSpinBox();
    spin->setObjectName(name);
    spin->setRange(0.0, maximum);
    spin->setDecimals(decimals);
    return spin;
}

// Both ends are included, so a maximum of 10 accepts 0 to 10. Ownership is as for
// NewAlarmDoubleSpin.
QSpinBox* NewAlarmSpin(const char* name, int maximum) {
    auto* spin = new QSpinBox();
    spin->setObjectName(name);
    spin->setRange(0, maximum);
    return spin;
}

#include "moc_QZAlarmBaseFrames.cpp"
