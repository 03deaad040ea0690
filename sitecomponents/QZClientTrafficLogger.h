#pragma once
// Traffic loggers (roadside counting devices on a serial port of one of the site's servers, owned by the
// servers' "TrafficLoggerMgr"): the logger record, the table of baud rates a logger's port may run at, and
// the call that lists a site's loggers, which the Traffic Logger page and the loop detector frame use.
// The client opens no serial port. UI thread only.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "sitecomponents/QZClientMultiIO.h"

inline constexpr char kTrafficLoggerComponent[] = "TrafficLoggerMgr";

// The baud rates by index: the identifier a record stores and the name the lists show. Index 0 ("brCustom")
// stands for a missing identifier and for one outside the table.
struct TQZBaudRate {
    std::string_view Identifier;
    std::string_view Display;
};
inline constexpr std::array<TQZBaudRate, 16> kBaudRates{{{"brCustom", "Custom"},
                                                         {"br110", "110"},
                                                         {"br300", "300"},
                                                         {"br600", "600"},
                                                         {"br1200", "1200"},
                                                         {"br2400", "2400"},
                                                         {"br4800", "4800"},
                                                         {"br9600", "9600"},
                                                         {"br14400", "14400"},
                                                         {"br19200", "19200"},
                                                         {"br38400", "38400"},
                                                         {"br56000", "56000"},
                                                         {"br57600", "57600"},
                                                         {"br115200", "115200"},
                                                         {"br128000", "128000"},
                                                         {"br256000", "256000"}}};
inline constexpr int32_t kBaudRateCustom = 0;
// The add dialog's preset (19200).
inline constexpr int32_t kDefaultBaudRateIndex = 9;
// The index of an identifier (exact text); 0 for an unknown one.
int32_t BaudRateIndexOf(std::string_view identifier);
// The identifier and the name of an index; those of index 0 outside the table.
std::string BaudRateIdentifier(int32_t index);
std::string BaudRateDisplay(int32_t index);

// The process-wide source of the loggers' port queries (the Traffic Logger page's connection).
void SetTrafficLoggerSiteSource(TQZAccessorySiteSource source);
IQZSiteConnectionPtr TrafficLoggerSiteConnection();

class TQZTrafficLoggerDevice : public TQZClientSerialDevice {
  public:
    TQZTrafficLoggerDevice() = default;
    // Reads the record, then LoadAvailableCOMPorts.
    explicit TQZTrafficLoggerDevice(const IQZDataPtr& record);

    TGUID TrafficLoggerModuleID{};
    // An index of kBaudRates.
    int32_t BaudRate = kBaudRateCustom;

    TGUID GetModuleID() const override { return TrafficLoggerModuleID; }
    // "TrafficLoggerModuleID", "ServerID", "COMPort" (default "COM1"), "DisplayName", "Description",
    // "BaudRate" (index 0 when missing or unknown).
    void LoadFromQZData(const IQZDataPtr& record) override;
    // {"TrafficLoggerModuleID", "ServerID", "COMPort", "DisplayName", "Description", "BaudRate"}.
    IQZDataPtr SaveToQZData() const override;
    bool Equals(const TQZClientSerialDevice& other) const override;
    void Assign(const TQZClientSerialDevice& other) override;

  protected:
    std::string PortComponent() const override { return kTrafficLoggerComponent; }
    IQZSiteConnectionPtr PortSite() const override { return TrafficLoggerSiteConnection(); }
};

// "GetTrafficLoggerModules" of "TrafficLoggerMgr" through the site connection (300 s): the records of the
// answer's "Modules" list, in order. Raises as the call does.
std::vector<IQZDataPtr> GetTrafficLoggerModules(const IQZSiteConnectionPtr& site);
