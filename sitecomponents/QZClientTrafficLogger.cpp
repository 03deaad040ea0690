/*
 * Converts traffic logger records between data trees and device objects, and fetches a site's
 * logger records. A baud rate is text in a record but a table index in the object, so loading and
 * saving both pass through the lookup functions here. One process-wide source supplies the
 * connection for port queries, while GetTrafficLoggerModules uses the connection its caller
 * passes.
 */
#include "sitecomponents/QZClientTrafficLogger.h"

#include "comm/QZSiteConnection.h"

namespace {
TQZAccessorySiteSource& LoggerSource() {
    static TQZAccessorySiteSource source;
    return source;
}

bool InTable(int32_t index) {
    // -1 and 16 are both outside. The negative test has to stay, because callers cast the index to
    // size_t.
    return index >= 0 && index < int32_t(kBaudRates.size());
}
} // namespace

int32_t BaudRateIndexOf(std::string_view identifier) {
    for (size_t i = 0; i < kBaudRates.size(); ++i)
        if (kBaudRates[i].Identifier == identifier) return int32_t(i);
    // The result is the same as for "brCustom" itself: "br19200" gives 9, "19200" gives 0.
    return kBaudRateCustom;
}

std::string BaudRateIdentifier(int32_t index) {
    return std::string(kBaudRates[size_t(InTable(index) ? index : kBaudRateCustom)].Identifier);
}

std::string BaudRateDisplay(int32_t index) {
    return std::string(kBaudRates[size_t(InTable(index) ? index : kBaudRateCustom)].Display);
}

void SetTrafficLoggerSiteSource(TQZAccessorySiteSource source) {
    LoggerSource() = std::move(source);
}

IQZSiteConnectionPtr TrafficLoggerSiteConnection() {
    // Gives null until a source is set, since calling an empty std::function would throw.
    return LoggerSource() ? LoggerSource()() : nullptr;
}

TQZTrafficLoggerDevice::TQZTrafficLoggerDevice(const IQZDataPtr& record) {
    if (!record) return;
    LoadFromQZData(record);
    LoadAvailableCOMPorts();
}

void TQZTrafficLoggerDevice::LoadFromQZData(const IQZDataPtr& record) {
    TrafficLoggerModuleID = record->GetGUIDOrNull("TrafficLoggerModuleID");
    LoadCommon(record);
    BaudRate = BaudRateIndexOf(record->GetString("BaudRate", ""));
}

IQZDataPtr TQZTrafficLoggerDevice::SaveToQZData() const {
    IQZDataPtr record = CreateQZData();
    record->SetGUID("TrafficLoggerModuleID", TrafficLoggerModuleID);
    record->SetGUID("ServerID", ServerID);
    record->SetString("COMPort", COMPort);
    record->SetString("DisplayName", DisplayName);
    record->SetString("Description", Description);
    // An identifier outside the table was loaded as index 0, so it is written back as "brCustom",
    // not as its old text.
    record->SetString("BaudRate", BaudRateIdentifier(BaudRate));
    return record;
}

bool TQZTrafficLoggerDevice::Equals(const TQZClientSerialDevice& other) const {
    const auto* logger = dynamic_cast<const TQZTrafficLoggerDevice*>(&other);
    return logger && SameCommon(other) && BaudRate == logger->BaudRate;
}

void TQZTrafficLoggerDevice::Assign(const TQZClientSerialDevice& other) {
    const auto* logger = dynamic_cast<const TQZTrafficLoggerDevice*>(&other);
    if (!logger) return;
    AssignCommon(other);
    TrafficLoggerModuleID = logger->TrafficLoggerModuleID;
    BaudRate = logger->BaudRate;
}

std::vector<IQZDataPtr> GetTrafficLoggerModules(const IQZSiteConnectionPtr& site) {
    if (!site) throw EQZSiteConnection("Client disconnected.");
    const IQZDataPtr answer = site->CallComponentProc(kTrafficLoggerComponent, "GetTrafficLoggerModules",
                                                      nullptr, kAccessoryCallTimeout);
    if (!answer || !answer->Exists("Modules")) return {};
    IQZDataPtr modules;
    try {
        modules = answer->GetAsQZData("Modules");
    } catch (const std::exception&) {
        // Only reading the list is guarded; a failed call still raises to the caller.
        return {};
    }
    return AccessoryRecordsOf(modules);
}
