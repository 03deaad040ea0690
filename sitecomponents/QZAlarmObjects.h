#pragma once
// The alarm objects of a site as the client holds them: detectors (what raises events), partitions (which
// route a detector's events to actions and to the people to notify) and actions (what a server does on an
// event), with the class descriptors of detector and action classes. All are settings-tree groups whose
// members load from and write to one flat record; a descriptor inside a detector or action has no key of its
// own, so its members lie in the object's record and re-loading a record updates everything in place.
//
// The client's class tables (QZAlarmClasses.h) give the display texts; a record's "ClassDisplayName" and
// "ClassDescription" serve only for classes the tables do not know.
//
// Also here: the registry of supported action classes. The alarm configuration registers the settings page of
// every action class it can edit when the program starts; an action class counts as supported exactly when
// it is registered.
#include <any>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/QZClasses.h"
#include "foundation/QZExceptions.h"
#include "sitecomponents/QZAlarmEvent.h"

QZ_EXCEPTION_CLASS(EQZAlarmActionFrameRegistry, QZException)

// ---------------------------------------------------------------------------------------------------------
// Supported-action registry

// The settings page class of an action class, as the alarm configuration knows it (its own frame factory).
using TQZAlarmActionFrameClass = std::any;

// "Cannot register frame class." for an empty name or a missing class; "Frame already registered (%s)." for
// a name registered already. Names are case-sensitive. The new entry's index in name order.
int32_t RegisterAlarmActionFrameClass(const std::string& actionClassName,
                                      TQZAlarmActionFrameClass frameClass);
// The registered class, empty when none.
TQZAlarmActionFrameClass FindAlarmActionFrameClass(const std::string& actionClassName);
// Takes a registration back (tests; pages that go away).
void UnregisterAlarmActionFrameClass(const std::string& actionClassName);
bool SupportedActionClass(const std::string& actionClassName);

// ---------------------------------------------------------------------------------------------------------
// Class descriptors

// {383C083A-B7A3-419E-833C-5FDE5B17EA0D}
inline constexpr TGUID IID_IQZAlarmObjectClassDescriptor{
    0x383C083A, 0xB7A3, 0x419E, {0x83, 0x3C, 0x5F, 0xDE, 0x5B, 0x17, 0xEA, 0x0D}};

class IQZAlarmObjectClassDescriptor : public virtual IQZPackedCustomQZDataObject {
  public:
    // The object model's class-name query answers the alarm class name for descriptors.
    using IQZInterface::GetClassName;
    virtual bool GetSupported() = 0;
    // The DetectorClass or ActionClass.
    virtual std::string GetClassName() = 0;
    virtual int32_t GetClassVersion() = 0;
    virtual std::string GetClassDisplayName() = 0;
    virtual std::string GetClassDescription() = 0;
    // The display name again.
    virtual std::string GetClassCaption() = 0;
};
using IQZAlarmObjectClassDescriptorPtr = std::shared_ptr<IQZAlarmObjectClassDescriptor>;

// {AD85C5E8-1F45-45AD-B13E-5F0A6D0098E2}
inline constexpr TGUID IID_IQZAlarmDetectorClassDescriptor{
    0xAD85C5E8, 0x1F45, 0x45AD, {0xB1, 0x3E, 0x5F, 0x0A, 0x6D, 0x00, 0x98, 0xE2}};

class IQZAlarmDetectorClassDescriptor : public virtual IQZAlarmObjectClassDescriptor {
  public:
    // The group 0..7 of the detector class table; 0 for a class in no row.
    virtual uint8_t GetClassification() = 0;
    // dcMiscellaneous when empty.
    virtual TQZAlarmDetectorCategory GetCategory() = 0;
    // The ordinal; -1 when empty.
    virtual TQZAlarmDetectorClassType GetDetectorClassType() = 0;
    virtual TQZAlarmDetectorLocationType GetLocationType() = 0;
    // The descriptor's own table, not a copy.
    virtual IQZAlarmEventMessagesPtr GetEventMessages() = 0;
};
using IQZAlarmDetectorClassDescriptorPtr = std::shared_ptr<IQZAlarmDetectorClassDescriptor>;
using TQZAlarmDetectorClassDescriptorArray = std::vector<IQZAlarmDetectorClassDescriptorPtr>;

// {CF19F225-A868-4F38-883E-09738686E42C}
inline constexpr TGUID IID_IQZAlarmActionClassDescriptor{
    0xCF19F225, 0xA868, 0x4F38, {0x88, 0x3E, 0x09, 0x73, 0x86, 0x86, 0xE4, 0x2C}};

class IQZAlarmActionClassDescriptor : public virtual IQZAlarmObjectClassDescriptor {
  public:
    // acMiscellaneous when empty.
    virtual TQZAlarmActionCategory GetCategory() = 0;
};
using IQZAlarmActionClassDescriptorPtr = std::shared_ptr<IQZAlarmActionClassDescriptor>;
using TQZAlarmActionClassDescriptorArray = std::vector<IQZAlarmActionClassDescriptorPtr>;

// Lock kind 3 for the groups, 1 for their value holders.
class TQZAlarmObjectClassDescriptor : public TQZPackedCustomQZDataObject,
                                      public virtual IQZAlarmObjectClassDescriptor {
  public:
    TQZAlarmObjectClassDescriptor() : TQZPackedCustomQZDataObject(3) {}

    void GetClassName(std::string& name) override { name = GetClassName(); }
    bool GetSupported() override { return m_supported->GetValue(); }
    std::string GetClassName() override { return m_className->GetValue(); }
    int32_t GetClassVersion() override { return m_version->GetValue(); }
    std::string GetClassDisplayName() override { return m_classDisplayName->GetValue(); }
    std::string GetClassDescription() override { return m_classDescription->GetValue(); }
    std::string GetClassCaption() override { return GetClassDisplayName(); }

    // The members, then the record's "ClassDisplayName" and "ClassDescription" where the client's table left
    // them empty.
    void LoadFromQZDataOrDefault(IQZData& data) override;

  protected:
    // Creates the two class texts (never members: they are not written).
    void CreateMembers() override;
    // The class-name member: its change handler fills the class texts (and whatever else the class derives
    // from its name) whenever a new name is stored, also while a record loads.
    std::shared_ptr<TQZTSString> CreateClassNameMember(const std::string& key);
    virtual void ClassNameChanged(const std::string& className) = 0;

    std::shared_ptr<TQZTSBoolean> m_supported;
    std::shared_ptr<TQZTSString> m_className;
    std::shared_ptr<TQZTSVersion> m_version;
    std::shared_ptr<TQZTSEnum> m_category;
    std::shared_ptr<TQZTSString> m_classDisplayName;
    std::shared_ptr<TQZTSString> m_classDescription;
};

// Members: "Supported", "DetectorClass", "DetectorVersion", "Category", "DetectorClassType", "LocationType";
// then "EventMessages" (read as a list of records, written keyed by event code).
class TQZAlarmDetectorClassDescriptor : public TQZAlarmObjectClassDescriptor,
                                        public virtual IQZAlarmDetectorClassDescriptor {
  public:
    uint8_t GetClassification() override;
    TQZAlarmDetectorCategory GetCategory() override;
    TQZAlarmDetectorClassType GetDetectorClassType() override;
    TQZAlarmDetectorLocationType GetLocationType() override;
    IQZAlarmEventMessagesPtr GetEventMessages() override { return m_eventMessages; }

    void CreateMembers() override;
    // The class information, then the event messages of the record (an absent list empties them).
    void LoadFromQZDataOrDefault(IQZData& data) override;
    // The members, then "EventMessages"; the class texts and the classification are never written.
    void WriteToQZData(IQZData& data) override;

  protected:
    void ClassNameChanged(const std::string& className) override;

  private:
    std::shared_ptr<TQZTSEnum> m_detectorClassType;
    std::shared_ptr<TQZTSEnum> m_locationType;
    std::atomic<uint8_t> m_classification{0};
    IQZAlarmEventMessagesPtr m_eventMessages = std::make_shared<TQZAlarmEventMessages>();
};

// Members: "ActionClass", "ActionVersion", "Category". Supported is computed from the registry when the
// class name changes and is never loaded or written.
class TQZAlarmActionClassDescriptor : public TQZAlarmObjectClassDescriptor,
                                      public virtual IQZAlarmActionClassDescriptor {
  public:
    TQZAlarmActionCategory GetCategory() override;
    void CreateMembers() override;

  protected:
    void ClassNameChanged(const std::string& className) override;
};

// ---------------------------------------------------------------------------------------------------------
// Objects

// {D183E74E-81C8-4CB9-AFFA-CEC78E0AFA9F}
inline constexpr TGUID IID_IQZAlarmObject{
    0xD183E74E, 0x81C8, 0x4CB9, {0xAF, 0xFA, 0xCE, 0xC7, 0x8E, 0x0A, 0xFA, 0x9F}};

class IQZAlarmObject : public virtual IQZPackedCustomQZDataObject {
  public:
    virtual TGUID GetID() = 0;
    virtual std::string GetDisplayName() = 0;
    virtual std::string GetDescription() = 0;
    virtual bool GetEnabled() = 0;
};
using IQZAlarmObjectPtr = std::shared_ptr<IQZAlarmObject>;

// {7FFECBFC-689B-41A1-80AD-8943E18404EB}
inline constexpr TGUID IID_IQZAlarmDetector{
    0x7FFECBFC, 0x689B, 0x41A1, {0x80, 0xAD, 0x89, 0x43, 0xE1, 0x84, 0x04, 0xEB}};

class IQZAlarmDetector : public virtual IQZAlarmObject {
  public:
    virtual std::string GetDetectorClass() = 0;
    virtual int32_t GetDetectorVersion() = 0;
    virtual std::string GetClassDisplayName() = 0;
    virtual std::string GetClassDescription() = 0;
    virtual uint8_t GetClassification() = 0;
    virtual TQZAlarmDetectorClassType GetDetectorClassType() = 0;
    virtual TQZAlarmDetectorCategory GetCategory() = 0;
    virtual TQZAlarmDetectorLocationType GetLocationType() = 0;
    // The ordinal of TQZAlarmDetectorState; -1 when empty.
    virtual int GetState() = 0;
    virtual std::vector<TGUID> GetPartitions() = 0;
    virtual TGUID GetDeviceID() = 0;
    virtual TGUID GetCameraID() = 0;
    // The detector's class descriptor (its event messages).
    virtual IQZAlarmDetectorClassDescriptorPtr GetClassDescriptor() = 0;
};
using IQZAlarmDetectorPtr = std::shared_ptr<IQZAlarmDetector>;
using TQZAlarmDetectorArray = std::vector<IQZAlarmDetectorPtr>;

// {9225C00D-5443-47D0-986D-8A96CE4116D8}
inline constexpr TGUID IID_IQZAlarmPartition{
    0x9225C00D, 0x5443, 0x47D0, {0x98, 0x6D, 0x8A, 0x96, 0xCE, 0x41, 0x16, 0xD8}};

class IQZAlarmPartition : public virtual IQZAlarmObject {
  public:
    virtual bool GetArmed() = 0;
    virtual std::vector<TGUID> GetActions() = 0;
    virtual std::vector<TGUID> GetNotifyUserIDs() = 0;
    virtual std::vector<TGUID> GetNotifyRoleIDs() = 0;
};
using IQZAlarmPartitionPtr = std::shared_ptr<IQZAlarmPartition>;
using TQZAlarmPartitionArray = std::vector<IQZAlarmPartitionPtr>;

// {5CDA3364-3F49-4378-A83C-DB5BFBD346F2}
inline constexpr TGUID IID_IQZAlarmAction{
    0x5CDA3364, 0x3F49, 0x4378, {0xA8, 0x3C, 0xDB, 0x5B, 0xFB, 0xD3, 0x46, 0xF2}};

class IQZAlarmAction : public virtual IQZAlarmObject {
  public:
    virtual std::string GetActionClass() = 0;
    virtual std::string GetClassDisplayName() = 0;
    virtual std::string GetClassDescription() = 0;
    virtual int32_t GetActionVersion() = 0;
    virtual bool GetValid() = 0;
    virtual TQZAlarmActionCategory GetCategory() = 0;
    virtual TQZActionExecuteServersMode GetExecuteServersMode() = 0;
    virtual std::vector<TGUID> GetExecuteServerIDs() = 0;
    virtual int32_t GetLiveReferences() = 0;
    virtual int32_t GetAllReferences() = 0;
    // Supported when a settings page of the action class is registered.
    virtual bool GetSupported() = 0;
};
using IQZAlarmActionPtr = std::shared_ptr<IQZAlarmAction>;
using TQZAlarmActionArray = std::vector<IQZAlarmActionPtr>;

// Members: the ID under GetIDName, "DisplayName", "Description", "Enabled".
class TQZAlarmObject : public TQZPackedCustomQZDataObject, public virtual IQZAlarmObject {
  public:
    TQZAlarmObject() : TQZPackedCustomQZDataObject(3) {}

    TGUID GetID() override { return m_id->GetValue(); }
    std::string GetDisplayName() override { return m_displayName->GetValue(); }
    std::string GetDescription() override { return m_description->GetValue(); }
    bool GetEnabled() override { return m_enabled->GetValue(); }

    // The key of the ID: "DetectorID", "PartitionID" or "ActionID".
    virtual std::string GetIDName() const = 0;
    void CreateMembers() override;

  private:
    std::shared_ptr<TQZTSGUID> m_id;
    std::shared_ptr<TQZTSString> m_displayName;
    std::shared_ptr<TQZTSString> m_description;
    std::shared_ptr<TQZTSBoolean> m_enabled;
};

class TQZAlarmDetector : public TQZAlarmObject, public virtual IQZAlarmDetector {
  public:
    static constexpr const char* kIDName = "DetectorID";
    std::string GetIDName() const override { return kIDName; }
    void CreateMembers() override;

    std::string GetDetectorClass() override { return m_class->GetClassName(); }
    int32_t GetDetectorVersion() override { return m_class->GetClassVersion(); }
    std::string GetClassDisplayName() override { return m_class->GetClassDisplayName(); }
    std::string GetClassDescription() override { return m_class->GetClassDescription(); }
    uint8_t GetClassification() override { return m_class->GetClassification(); }
    TQZAlarmDetectorClassType GetDetectorClassType() override { return m_class->GetDetectorClassType(); }
    TQZAlarmDetectorCategory GetCategory() override { return m_class->GetCategory(); }
    TQZAlarmDetectorLocationType GetLocationType() override { return m_class->GetLocationType(); }
    int GetState() override { return m_state->GetValue(); }
    std::vector<TGUID> GetPartitions() override { return m_partitions->GetValue(); }
    TGUID GetDeviceID() override { return m_deviceID->GetValue(); }
    TGUID GetCameraID() override { return m_cameraID->GetValue(); }
    IQZAlarmDetectorClassDescriptorPtr GetClassDescriptor() override { return m_class; }

  private:
    std::shared_ptr<TQZAlarmDetectorClassDescriptor> m_class;
    std::shared_ptr<TQZTSEnum> m_state;
    std::shared_ptr<TQZTSGUIDArray> m_partitions;
    std::shared_ptr<TQZTSGUID> m_deviceID;
    std::shared_ptr<TQZTSGUID> m_cameraID;
};

class TQZAlarmPartition : public TQZAlarmObject, public virtual IQZAlarmPartition {
  public:
    static constexpr const char* kIDName = "PartitionID";
    std::string GetIDName() const override { return kIDName; }
    void CreateMembers() override;

    bool GetArmed() override { return m_armed->GetValue(); }
    std::vector<TGUID> GetActions() override { return m_actions->GetValue(); }
    std::vector<TGUID> GetNotifyUserIDs() override { return m_notifyUserIDs->GetValue(); }
    std::vector<TGUID> GetNotifyRoleIDs() override { return m_notifyRoleIDs->GetValue(); }

  private:
    std::shared_ptr<TQZTSBoolean> m_armed;
    std::shared_ptr<TQZTSGUIDArray> m_actions;
    std::shared_ptr<TQZTSGUIDArray> m_notifyUserIDs;
    std::shared_ptr<TQZTSGUIDArray> m_notifyRoleIDs;
};

class TQZAlarmAction : public TQZAlarmObject, public virtual IQZAlarmAction {
  public:
    static constexpr const char* kIDName = "ActionID";
    std::string GetIDName() const override { return kIDName; }
    void CreateMembers() override;
    // The members, then the execute servers: the flat "Mode" and "ServerIDs", or, when the record has
    // neither, the nested "Servers" {Mode, ServerIDs} the alarm configuration writes. Never written.
    void LoadFromQZDataOrDefault(IQZData& data) override;

    std::string GetActionClass() override { return m_class->GetClassName(); }
    std::string GetClassDisplayName() override { return m_class->GetClassDisplayName(); }
    std::string GetClassDescription() override { return m_class->GetClassDescription(); }
    int32_t GetActionVersion() override { return m_class->GetClassVersion(); }
    bool GetValid() override { return m_valid->GetValue(); }
    TQZAlarmActionCategory GetCategory() override { return m_class->GetCategory(); }
    TQZActionExecuteServersMode GetExecuteServersMode() override;
    std::vector<TGUID> GetExecuteServerIDs() override;
    int32_t GetLiveReferences() override { return m_liveReferences->GetValue(); }
    int32_t GetAllReferences() override { return m_allReferences->GetValue(); }
    bool GetSupported() override { return m_class->GetSupported(); }

  private:
    std::shared_ptr<TQZAlarmActionClassDescriptor> m_class;
    std::shared_ptr<TQZTSBoolean> m_valid;
    std::shared_ptr<TQZTSInteger> m_liveReferences;
    std::shared_ptr<TQZTSInteger> m_allReferences;
    std::mutex m_executeServersLock;
    TQZActionExecuteServers m_executeServers;
};
