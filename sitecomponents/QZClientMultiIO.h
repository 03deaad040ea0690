#pragma once
// Serial-port accessories of a site's servers, as the client sees them: multi-IO modules (digital inputs and
// outputs, owned by the servers' "MultiIOManager") with their input and output records, and the part every
// serial-port accessory shares (the server it hangs on, its port, names, and the ports its server reports).
// The Multi IOs page and the multi-IO alarm frames read these records; the client never opens a serial port.
//
// The port query of a module goes through the site connection of the page that administers the modules: a
// process-wide source that the page's registration installs (SetMultiIOSiteSource). Without one, or when the
// query fails, the failure is only logged and the module keeps the ports it had. UI thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "comm/QZComponentCallTimeout.h"
#include "foundation/QZData.h"
#include "foundation/QZEnum.h"
#include "foundation/QZExceptions.h"
#include "foundation/QZGuid.h"

class IQZSiteConnection;
using IQZSiteConnectionPtr = std::shared_ptr<IQZSiteConnection>;

QZ_EXCEPTION_CLASS(EMultiIOManager, QZException)

inline constexpr char kMultiIOComponent[] = "MultiIOManager";
inline constexpr char kGetAvailableCOMPortsProc[] = "GetAvailableCOMPorts";
inline constexpr int32_t kAccessoryCallTimeout = kQZComponentCallTimeout;
inline constexpr char kDefaultCOMPort[] = "COM1";

enum TQZIOSignalType : uint8_t { iotImpulse = 0, iotSignal = 1 };
inline constexpr std::string_view kIOSignalTypeNames[] = {"iotImpulse", "iotSignal"};
inline constexpr TQZEnumTypeInfo TypeInfo_TQZIOSignalType{"TQZIOSignalType", kIOSignalTypeNames};
// "Impulse", "Signal" (an ordinal outside the type reads "Impulse").
std::string IOSignalTypeText(int32_t type);
// "Yes", "No".
std::string IOBooleanText(bool value);

// One digital input of a module; read only (the client never writes inputs).
struct TQZClientIOInput {
    bool Enabled = false;
    std::string FactoryName;
    std::string Description;
    void LoadFromQZData(const IQZDataPtr& data);
};

// One digital output of a module.
struct TQZClientIOOutput {
    TQZIOSignalType Type = iotImpulse;
    bool Enabled = false;
    // The impulse length in milliseconds, at least 1.
    int32_t Interval = 100;
    std::string Description;
    std::string FactoryName;

    // A type outside the enumeration reads iotImpulse; a missing interval 100, one below 1 reads 1.
    void LoadFromQZData(const IQZDataPtr& data);
    // {"Enabled", "FactoryName", "Description", "Interval", "Type"}, in this order.
    IQZDataPtr SaveToQZData() const;
    bool Equals(const TQZClientIOOutput& other) const;
};

// What every serial-port accessory of a server holds. ServerName and AvailableCOMPorts are the page's and
// are neither compared nor copied.
class TQZClientSerialDevice {
  public:
    virtual ~TQZClientSerialDevice() = default;

    TGUID ServerID{};
    std::string COMPort = kDefaultCOMPort;
    std::string DisplayName;
    std::string Description;
    std::string ServerName;
    std::vector<std::string> AvailableCOMPorts;

    virtual TGUID GetModuleID() const = 0;
    // Reads the record's keys (missing ones take their defaults).
    virtual void LoadFromQZData(const IQZDataPtr& record) = 0;
    virtual IQZDataPtr SaveToQZData() const = 0;
    // False for an accessory of another kind.
    virtual bool Equals(const TQZClientSerialDevice& other) const = 0;
    // Nothing for an accessory of another kind.
    virtual void Assign(const TQZClientSerialDevice& other) = 0;

    // "GetAvailableCOMPorts" of PortComponent on ServerID (300 s): AvailableCOMPorts := the answer's
    // "COMPorts". A failure is only logged and the list keeps its content.
    void LoadAvailableCOMPorts();

  protected:
    // The component that owns this kind of accessory on the servers.
    virtual std::string PortComponent() const = 0;
    // The connection of the page that administers this kind; nil when there is none.
    virtual IQZSiteConnectionPtr PortSite() const = 0;
    void LoadCommon(const IQZDataPtr& record);
    bool SameCommon(const TQZClientSerialDevice& other) const;
    void AssignCommon(const TQZClientSerialDevice& other);
};

// The source of the site connection the modules' port queries use (the Multi IOs page's); nil removes it.
// The setter returns the source it replaced.
using TQZAccessorySiteSource = std::function<IQZSiteConnectionPtr()>;
TQZAccessorySiteSource SetMultiIOSiteSource(TQZAccessorySiteSource source);
IQZSiteConnectionPtr MultiIOSiteConnection();

// One multi-IO module.
class TQZClientIODevice : public TQZClientSerialDevice {
  public:
    // An empty module (the page's edit backup).
    TQZClientIODevice() = default;
    // Reads the record, then LoadAvailableCOMPorts.
    explicit TQZClientIODevice(const IQZDataPtr& record);

    TGUID MultiIOModuleID{};
    std::vector<TQZClientIOInput> Inputs;
    std::vector<TQZClientIOOutput> Outputs;

    int32_t GetInputCount() const { return int32_t(Inputs.size()); }
    int32_t GetOutputCount() const { return int32_t(Outputs.size()); }
    // Copies; EMultiIOManager "Input not found" / "Output not found" for an index outside the list.
    TQZClientIOInput GetInput(int32_t index) const;
    TQZClientIOOutput GetOutput(int32_t index) const;

    TGUID GetModuleID() const override { return MultiIOModuleID; }
    // Keys "MultiIOModuleID", "ServerID", "COMPort" (default "COM1"), "DisplayName", "Description", "Inputs",
    // "Outputs" (a missing list gives no entries).
    void LoadFromQZData(const IQZDataPtr& record) override;
    // {"ServerID", "MultiIOModuleID", "COMPort", "DisplayName", "Description", "Outputs"}: inputs are never
    // written.
    IQZDataPtr SaveToQZData() const override;
    // The same port, IDs and texts, as many inputs and outputs, and equal outputs index by index.
    bool Equals(const TQZClientSerialDevice& other) const override;
    // Deep copies of everything Equals compares, inputs included.
    void Assign(const TQZClientSerialDevice& other) override;

  protected:
    std::string PortComponent() const override { return kMultiIOComponent; }
    IQZSiteConnectionPtr PortSite() const override { return MultiIOSiteConnection(); }
};

// The records of a list tree's items, read by index; a missing or foreign list gives none.
std::vector<IQZDataPtr> AccessoryRecordsOf(const IQZDataPtr& list);
