// The debug options' settings tree: one named group per group of the "Debug" section, each holding value
// holders bound to the fields of the process-wide record. No locks (SynchronType 0): the record is
// written once at start-up, before the worker threads start.
#include "foundation/QZDebugLogOptions.h"

#include <memory>

#include "foundation/QZClasses.h"

namespace {

using TMembers = std::initializer_list<IQZSynchronizedCustomQZDataObjectPtr>;

IQZSynchronizedCustomQZDataObjectPtr Key(bool& field, const char* name) {
    return std::make_shared<TQZTSBooleanRef>(field, 0, name);
}
IQZSynchronizedCustomQZDataObjectPtr Key(int32_t& field, const char* name) {
    return std::make_shared<TQZTSIntegerRef>(field, 0, name);
}
IQZSynchronizedCustomQZDataObjectPtr Key(std::string& field, const char* name) {
    return std::make_shared<TQZTSStringRef>(field, 0, name);
}

IQZSynchronizedCustomQZDataObjectPtr Group(const char* name, TMembers members) {
    auto group = std::make_shared<TQZPackedQZDataObject>(0, name);
    group->AddMemberArray(members);
    return group;
}

std::shared_ptr<TQZPackedCustomQZDataObject> CreateDebugOptionsTree(TQZDebugOptions& o) {
    auto root = std::make_shared<TQZPackedCustomQZDataObject>(0);
    root->AddMemberArray({
        Group("OutputDebugString", {Key(o.OutputDebugString.Enabled, "Enabled")}),
        Group("DebugMessagesLogFile", {Key(o.DebugMessagesLogFile.Enabled, "Enabled"),
                                       Key(o.DebugMessagesLogFile.FileName, "FileName")}),
        Group("Dialogs",
              {Key(o.Dialogs.ShowErrorDialogOnUnknownException, "ShowErrorDialogOnUnknownException")}),
        Group("CameraLog",
              {Key(o.CameraLog.Enabled, "Enabled"), Key(o.CameraLog.LogFileSizeInMBs, "LogFileSizeInMBs")}),
        Group("CameraFramesLog", {Key(o.CameraFramesLog.Enabled, "Enabled"),
                                  Key(o.CameraFramesLog.MaxFileNumber, "MaxFileNumber"),
                                  Key(o.CameraFramesLog.RemoveFrameFromFrame, "RemoveFrameFromFrame")}),
        Group("CameraTest", {Key(o.CameraTest.TestSetVideoAdjustment, "TestSetVideoAdjustment")}),
        Group("FrameRateGuard", {Key(o.FrameRateGuard.Enabled, "Enabled"),
                                 Key(o.FrameRateGuard.WatchIntervalInMSecs, "WatchIntervalInMSecs"),
                                 Key(o.FrameRateGuard.MinFrameCountInInterval, "MinFrameCountInInterval")}),
        Group("CommunicationLog",
              {Key(o.CommunicationLog.Enabled, "Enabled"), Key(o.CommunicationLog.LogDir, "LogDir"),
               Key(o.CommunicationLog.MaxFileNumber, "MaxFileNumber"),
               Key(o.CommunicationLog.LogRequests, "LogRequests"),
               Key(o.CommunicationLog.LogResponses, "LogResponses"),
               Key(o.CommunicationLog.LogEventReads, "LogEventReads"),
               Key(o.CommunicationLog.LogTestSignals, "LogTestSignals"),
               Key(o.CommunicationLog.DeleteLogFilesOnStartup, "DeleteLogFilesOnStartup"),
               Key(o.CommunicationLog.DeleteLogFilesOnShutdown, "DeleteLogFilesOnShutdown"),
               Key(o.CommunicationLog.AutoOpenCommandDataRequest, "AutoOpenCommandDataRequest"),
               Key(o.CommunicationLog.AutoOpenCommandDataResponse, "AutoOpenCommandDataResponse"),
               Key(o.CommunicationLog.AutoOpenCommandDataEvent, "AutoOpenCommandDataEvent")}),
        Group("AlarmManagerLog", {Key(o.AlarmManagerLog.StoreEventsInEventLog, "StoreEventsInEventLog"),
                                  Key(o.AlarmManagerLog.OnlyAlarm, "OnlyAlarm")}),
        Group("SiteManagerLog", {Key(o.SiteManagerLog.Enabled, "Enabled"),
                                 Key(o.SiteManagerLog.MaxListLength, "MaxListLength")}),
        Group("DomainManagerLog", {Key(o.DomainManagerLog.Enabled, "Enabled"),
                                   Key(o.DomainManagerLog.MaxListLength, "MaxListLength")}),
        Group("Client", {Key(o.Client.EnableSecurityRightsPage, "EnableSecurityRightsPage"),
                         Key(o.Client.RealTimeLPRQueryFilter, "RealTimeLPRQueryFilter"),
                         Key(o.Client.ShowUnsupportedDetectors, "ShowUnsupportedDetectors"),
                         Key(o.Client.ShowDetectorsUnsupportedByServer, "ShowDetectorsUnsupportedByServer"),
                         Key(o.Client.ShowDebugFrameInfo, "ShowDebugFrameInfo"),
                         Key(o.Client.ShowDisableRenderingOptions, "ShowDisableRenderingOptions"),
                         Key(o.Client.DontPaintLabelToExportedImages, "DontPaintLabelToExportedImages")}),
        Group("Server", {Key(o.Server.StartupTab, "StartupTab")}),
    });
    return root;
}

} // namespace

void LoadDebugOptions(IQZData& section) {
    const auto tree = CreateDebugOptionsTree(QZDebugOptions);
    tree->LoadFromQZData(section);
    UpdateDebugOptionsCameraLogSize();
    // Written back before ApplyDebugOptions fills the empty folder defaults: the stored section keeps them
    // empty, so that a moved program still finds its files beside itself.
    tree->WriteToQZData(section);
    ApplyDebugOptions();
}
