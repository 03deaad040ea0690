/*
 * Wraps a detector's configuration as a class name plus a data tree and writes it back as a
 * record, either as stored or run through the conversion registered for its class. Conversions sit
 * in one process-wide list guarded by a mutex. A class without one gets the pass-through function,
 * whose address also serves as the mark for "nothing to convert".
 */
#include "analytics/QZMotionDetectorCommon.h"

#include <mutex>
#include <utility>
#include <vector>

namespace {

std::mutex g_lock;
std::vector<std::pair<std::string, TQZMotionDetectorSettingsDataConvertProc>> g_procs;

class TQZMotionDetectorSettings final : public IQZMotionDetectorSettings {
  public:
    TQZMotionDetectorSettings(std::string className, IQZDataPtr data)
        : m_className(std::move(className)), m_data(std::move(data)) {}
    std::string GetClass() override { return m_className; }
    IQZDataPtr GetData() override { return m_data; }
    void SetData(const IQZDataPtr& data) override { m_data = data; }
    IQZDataPtr SaveToQZData() override { return Record(m_data); }
    IQZDataPtr SaveConvertedToQZData() override {
        TQZMotionDetectorSettingsDataConvertProc proc = GetMotionDetectorSettingsDataConvertProc(m_className);
        // Function addresses are compared here because the pass-through returns the bare data:
        // unwrapping it below would look for a "Config" child that stored data need not have.
        if (proc == DefaultMotionDetectorSettingsDataConvertProc) return SaveToQZData();
        IQZDataPtr converted = proc(m_data);
        // A nil result, or one without "Config", gives a record holding "Class" alone; the
        // unconverted data is not used as a substitute.
        return Record(converted && converted->Exists("Config") ? converted->GetQZData("Config") : nullptr);
    }

  private:
    IQZDataPtr Record(const IQZDataPtr& data) const {
        IQZDataPtr record = CreateQZData();
        record->SetString("Class", m_className);
        if (data) record->SetQZData("Data", data);
        return record;
    }
    std::string m_className;
    IQZDataPtr m_data;
};

} // namespace

IQZMotionDetectorSettingsPtr CreateMotionDetectorSettings(const IQZDataPtr& record,
                                                          const std::string& defaultClass) {
    // A nil record is read as an empty one, so the class becomes defaultClass.
    IQZDataPtr source = record ? record : CreateQZData();
    return std::make_shared<TQZMotionDetectorSettings>(source->GetString("Class", defaultClass),
                                                       source->GetQZData("Data"));
}

IQZMotionDetectorSettingsPtr CreateMotionDetectorSettingsOfClass(const std::string& className,
                                                                 const IQZDataPtr& data) {
    return std::make_shared<TQZMotionDetectorSettings>(className, data);
}

void RegisterMotionDetectorSettingsDataConvertProc(const std::string& className,
                                                   TQZMotionDetectorSettingsDataConvertProc proc) {
    std::lock_guard guard(g_lock);
    g_procs.emplace_back(className, proc);
}

TQZMotionDetectorSettingsDataConvertProc
GetMotionDetectorSettingsDataConvertProc(const std::string& className) {
    std::lock_guard guard(g_lock);
    // A nil registration is passed over, so a later one under the same name can still answer.
    for (const auto& [name, proc] : g_procs)
        if (name == className && proc) return proc;
    return DefaultMotionDetectorSettingsDataConvertProc;
}

IQZDataPtr DefaultMotionDetectorSettingsDataConvertProc(const IQZDataPtr& data) {
    return data;
}

void DoneMotionDetectorSettingsDataConvertProcs() {
    std::lock_guard guard(g_lock);
    g_procs.clear();
}
