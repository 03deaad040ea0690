// The debug options' settings tree: one named group per group of the "Debug" section, each holding a value
// holder per field of the process-wide record. No locks (SynchronType 0): the tree is made, loaded and
// written by one call; the fields it fills are safe to change while other threads read them.
#include "foundation/QZDebugLogOptions.h"

#include <functional>
#include <memory>
#include <vector>

#include "foundation/QZClasses.h"

namespace {

using TMembers = std::initializer_list<IQZSynchronizedCustomQZDataObjectPtr>;

// The options' fields are shared values rather than variables a holder could be bound to: each holder keeps
// a value of its own, made from its field, and Store copies the loaded values back into the fields.
class TDebugOptionsBinder {
  public:
    IQZSynchronizedCustomQZDataObjectPtr Key(TQZDebugOption<bool>& field, const char* name) {
        return Bind<TQZTSBoolean>(field, name);
    }
    IQZSynchronizedCustomQZDataObjectPtr Key(TQZDebugOption<int32_t>& field, const char* name) {
        return Bind<TQZTSInteger>(field, name);
    }
    IQZSynchronizedCustomQZDataObjectPtr Key(TQZDebugOption<std::string>& field, const char* name) {
        return Bind<TQZTSString>(field, name);
    }
    void Store() const {
        for (const auto& store : m_stores)
            store();
    }

  private:
    template <class THolder, class T>
    IQZSynchronizedCustomQZDataObjectPtr Bind(TQZDebugOption<T>& field, const char* name) {
        auto holder = std::make_shared<THolder>(field.Get(), 0, name);
        m_stores.push_back([&field, holder] { field = holder->GetValue(); });
        return holder;
    }

    std::vector<std::function<void()>> m_stores;
};

IQZSynchronizedCustomQZDataObjectPtr Group(const char* name, TMembers members) {
    auto group = std::make_shared<TQZPackedQZDataObject>(0, name);
    group->AddMemberArray(members);
    return group;
}

std::shared_ptr<TQZPackedCustomQZDataObject> CreateDebugOptionsTree(TQZDebugOptions& o,
                                                                    TDebugOptionsBinder& b) {
    auto root = std::make_shared<TQZPackedCustomQZDataObject>(0);
    root->AddMemberArray({
        Group("OutputDebugString", {b.Key(o.OutputDebugString.Enabled, "Enabled")}),
        Group("DebugMessagesLogFile", {b.Key(o.DebugMessagesLogFile.Enabled, "Enabled"),
                                       b.Key(o.DebugMessagesLogFile.FileName, "FileName")}),
        Group("Dialogs",
              {b.Key(o.Dialogs.ShowErrorDialogOnUnknownException, "ShowErrorDialogOnUnknownException")}),
        Group("CameraLog", {b.Key(o.CameraLog.Enabled, "Enabled"),
                            b.Key(o.CameraLog.LogFileSizeInMBs, "LogFileSizeInMBs")}),
        Group("CameraFramesLog", {b.Key(o.CameraFramesLog.Enabled, "Enabled"),
                                  b.Key(o.CameraFramesLog.MaxFileNumber, "MaxFileNumber"),
                                  b.Key(o.CameraFramesLog.RemoveFrameFromFrame, "RemoveFrameFromFrame")}),
        Group("CameraTest", {b.Key(o.CameraTest.TestSetVideoAdjustment, "TestSetVideoAdjustment")}),
        Group("FrameRateGuard", {b.Key(o.FrameRateGuard.Enabled, "Enabled"),
                                 b.Key(o.FrameRateGuard.WatchIntervalInMSecs, "WatchIntervalInMSecs"),
                                 b.Key(o.FrameRateGuard.MinFrameCountInInterval, "MinFrameCountInInterval")}),
        Group("CommunicationLog",
              {b.Key(o.CommunicationLog.Enabled, "Enabled"), b.Key(o.CommunicationLog.LogDir, "LogDir"),
               b.Key(o.CommunicationLog.MaxFileNumber, "MaxFileNumber"),
               b.Key(o.CommunicationLog.LogRequests, "LogRequests"),
               b.Key(o.CommunicationLog.LogResponses, "LogResponses"),
               b.Key(o.CommunicationLog.LogEventReads, "LogEventReads"),
               b.Key(o.CommunicationLog.LogTestSignals, "LogTestSignals"),
               b.Key(o.CommunicationLog.DeleteLogFilesOnStartup, "DeleteLogFilesOnStartup"),
               b.Key(o.CommunicationLog.DeleteLogFilesOnShutdown, "DeleteLogFilesOnShutdown"),
               b.Key(o.CommunicationLog.AutoOpenCommandDataRequest, "AutoOpenCommandDataRequest"),
               b.Key(o.CommunicationLog.AutoOpenCommandDataResponse, "AutoOpenCommandDataResponse"),
               b.Key(o.CommunicationLog.AutoOpenCommandDataEvent, "AutoOpenCommandDataEvent")}),
        Group("AlarmManagerLog", {b.Key(o.AlarmManagerLog.StoreEventsInEventLog, "StoreEventsInEventLog"),
                                  b.Key(o.AlarmManagerLog.OnlyAlarm, "OnlyAlarm")}),
        Group("SiteManagerLog", {b.Key(o.SiteManagerLog.Enabled, "Enabled"),
                                 b.Key(o.SiteManagerLog.MaxListLength, "MaxListLength")}),
        Group("DomainManagerLog", {b.Key(o.DomainManagerLog.Enabled, "Enabled"),
                                   b.Key(o.DomainManagerLog.MaxListLength, "MaxListLength")}),
        Group("Client", {b.Key(o.Client.EnableSecurityRightsPage, "EnableSecurityRightsPage"),
                         b.Key(o.Client.RealTimeLPRQueryFilter, "RealTimeLPRQueryFilter"),
                         b.Key(o.Client.ShowUnsupportedDetectors, "ShowUnsupportedDetectors"),
                         b.Key(o.Client.ShowDetectorsUnsupportedByServer, "ShowDetectorsUnsupportedByServer"),
                         b.Key(o.Client.ShowDebugFrameInfo, "ShowDebugFrameInfo"),
                         b.Key(o.Client.ShowDisableRenderingOptions, "ShowDisableRenderingOptions"),
                         b.Key(o.Client.DontPaintLabelToExportedImages, "DontPaintLabelToExportedImages")}),
        Group("Server", {b.Key(o.Server.StartupTab, "StartupTab")}),
    });
    return root;
}

} // namespace

void LoadDebugOptions(IQZData& section) {
    TDebugOptionsBinder binder;
    const auto tree = CreateDebugOptionsTree(QZDebugOptions, binder);
    tree->LoadFromQZData(section);
    binder.Store();
    UpdateDebugOptionsCameraLogSize();
    // Written back before ApplyDebugOptions fills the empty folder defaults: the stored section keeps them
    // empty, so that a moved program still finds its files beside itself.
    tree->WriteToQZData(section);
    ApplyDebugOptions();
}
