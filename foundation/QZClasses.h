#pragma once
// The object model: the plain root object, the reference-counted root handed out as interfaces, and the
// lockable object that guards one value and reports every real change of it. On top of it, the value
// holders (the TQZTS family) and the groups that map a tree of them onto a data tree: settings, records
// and their class descriptors are built from these.
//
// Interfaces are abstract classes shared through std::shared_ptr; each interface derives virtually from
// its parent, so that a class implementing a derived interface and inheriting the implementation of the
// parent from its base class has exactly one copy of every method.
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "foundation/QZBaseException.h"
#include "foundation/QZData.h"
#include "foundation/QZEnum.h"
#include "foundation/QZGuid.h"
#include "foundation/QZSyncObjs.h"

// The name of a class as the logs and dumps print it: the unqualified name of its most derived type.
std::string QZClassName(const std::type_info& type);

// ---------------------------------------------------------------------------------------------------------
// Plain objects

class TQZObject {
  public:
    virtual ~TQZObject() = default;

    std::string ClassName() const { return QZClassName(typeid(*this)); }
    // One log line: the class name, "." and the name of the calling procedure.
    virtual void DebugPrintCaller(std::source_location loc = std::source_location::current());
    // A new tree holding "ClassName"; descendants add their own items.
    virtual void GetDebugInfo(IQZDataPtr& data);
};

// ---------------------------------------------------------------------------------------------------------
// Reference-counted objects

// {101BE88B-4028-46BC-8F0F-57128F39FF86}
inline constexpr TGUID IID_IQZInterface{
    0x101BE88B, 0x4028, 0x46BC, {0x8F, 0x0F, 0x57, 0x12, 0x8F, 0x39, 0xFF, 0x86}};

// Whichever interface a caller holds, it can ask for the class name and the diagnostic dump.
class IQZInterface {
  public:
    virtual ~IQZInterface() = default;
    virtual void GetClassName(std::string& name) = 0;
    virtual void GetDebugInfo(IQZDataPtr& data) = 0;
};
using IQZInterfacePtr = std::shared_ptr<IQZInterface>;

class TQZInterfacedObject : public virtual IQZInterface {
  public:
    QZ_EXCEPTION_CLASS(EQZInterfacedObject, Exception)

    std::string ClassName() const { return QZClassName(typeid(*this)); }
    void GetClassName(std::string& name) override { name = ClassName(); }
    virtual void DebugPrintCaller(std::source_location loc = std::source_location::current());
    void GetDebugInfo(IQZDataPtr& data) override;
};

// ---------------------------------------------------------------------------------------------------------
// Lockable objects

class IQZSynchronizedObject;
// The change handler: called after a real change, outside the object's lock, on the writer's thread.
using TQZChangeEvent = std::function<void(IQZSynchronizedObject& sender)>;

// {103E7108-7657-4FBB-91B5-C0F53A43A9C0}
inline constexpr TGUID IID_IQZSynchronizedObject{
    0x103E7108, 0x7657, 0x4FBB, {0x91, 0xB5, 0xC0, 0xF5, 0x3A, 0x43, 0xA9, 0xC0}};

class IQZSynchronizedObject : public virtual IQZInterface {
  public:
    virtual std::string GetAsString() = 0;
    virtual bool IsEmpty() = 0;
    virtual void Clear() = 0;
    virtual void GetSynchronizer(IQZUniversalSynchronizerPtr& synchronizer) = 0;
    // The four entry points, so that a caller can hold the object's lock around a sequence of calls or
    // lock several objects that share one lock.
    virtual void GetLockMethods(TQZLockMethod& beginRead, TQZLockMethod& endRead, TQZLockMethod& beginWrite,
                                TQZLockMethod& endWrite) = 0;
    virtual void GetOnChange(TQZChangeEvent& handler) = 0;
    virtual void SetOnChange(TQZChangeEvent handler) = 0;
};
using IQZSynchronizedObjectPtr = std::shared_ptr<IQZSynchronizedObject>;

// SynchronType, the lock an object chooses when it is built:
//   0 none (the entry points do nothing; the caller is responsible for exclusion)
//   1 TQZNonRecursiveCriticalSection         2 TQZUnlimitedReadExclusiveWriteSynchronizer
//   3 TQZCriticalSection (no logging flags)  4 TQZMREWSynchronizer (no logging flags)
// Any other value raises Exception "Invalid SynchronType".
class TQZSynchronizedObject : public TQZInterfacedObject, public virtual IQZSynchronizedObject {
  public:
    explicit TQZSynchronizedObject(uint8_t synchronType);

    bool IsEmpty() override { return ReadIsEmpty(); }
    void GetSynchronizer(IQZUniversalSynchronizerPtr& synchronizer) override {
        synchronizer = m_synchronizer;
    }
    void GetLockMethods(TQZLockMethod& beginRead, TQZLockMethod& endRead, TQZLockMethod& beginWrite,
                        TQZLockMethod& endWrite) override;
    void GetOnChange(TQZChangeEvent& handler) override;
    void SetOnChange(TQZChangeEvent handler) override;

    // Descendants that hold member values create them here. The base constructor cannot reach a
    // descendant's override, so CreateSynchronizedObject runs it right after construction, before the object
    // is handed out; members made there must not take the owner's lock while it runs.
    virtual void CreateMembers() {}

    // The raw value operations: they never lock, the caller holds the lock. The value is untyped; its type
    // is the value type of the concrete class.
    virtual bool DoIsEmpty() = 0;
    virtual bool DoSameValue(const void* value) = 0;
    virtual void DoGetValue(void* value) = 0;
    virtual void DoSetValue(const void* value) = 0;

    // Under the read lock, released also when the Do operation raises.
    bool ReadIsEmpty();
    bool ReadSameValue(const void* value);
    void ReadValue(void* value);
    // Under the write lock: an equal value is neither stored nor reported; a stored one is reported to the
    // change handler once the lock is released.
    void WriteValue(const void* value);

  protected:
    void SetSynchronizer(IQZUniversalSynchronizerPtr synchronizer);
    void SetNoLock();
    void SetLock(IQZNonRecursiveCriticalSectionPtr lock);
    void SetLock(IQZUnlimitedReadExclusiveWriteSynchronizerPtr lock);
    void SetLock(IQZCriticalSectionPtr lock);
    void SetLock(IQZMREWSynchronizerPtr lock);

    void BeginRead() { m_beginRead(); }
    void EndRead() { m_endRead(); }
    void BeginWrite() { m_beginWrite(); }
    void EndWrite() { m_endWrite(); }
    // Calls the change handler, when one is set, with this object.
    void Changed();

    // Scoped forms of the entry points.
    class ReadLock {
      public:
        explicit ReadLock(TQZSynchronizedObject& o) : m_o(o) { m_o.BeginRead(); }
        ~ReadLock() { m_o.EndRead(); }
        ReadLock(const ReadLock&) = delete;
        ReadLock& operator=(const ReadLock&) = delete;

      private:
        TQZSynchronizedObject& m_o;
    };
    class WriteLock {
      public:
        explicit WriteLock(TQZSynchronizedObject& o) : m_o(o) { m_o.BeginWrite(); }
        ~WriteLock() { m_o.EndWrite(); }
        WriteLock(const WriteLock&) = delete;
        WriteLock& operator=(const WriteLock&) = delete;

      private:
        TQZSynchronizedObject& m_o;
    };

  private:
    IQZUniversalSynchronizerPtr m_synchronizer;
    // Set and cleared from any thread while writers call it: replaced as a whole.
    std::atomic<std::shared_ptr<const TQZChangeEvent>> m_onChange;
    TQZLockMethod m_beginRead = kEmptyLockMethod, m_endRead = kEmptyLockMethod,
                  m_beginWrite = kEmptyLockMethod, m_endWrite = kEmptyLockMethod;
};

// Builds T with the given arguments and runs its CreateMembers before handing it out.
template <class T, class... Args> std::shared_ptr<T> CreateSynchronizedObject(Args&&... args) {
    auto object = std::make_shared<T>(std::forward<Args>(args)...);
    object->CreateMembers();
    return object;
}

// ---------------------------------------------------------------------------------------------------------
// Objects that map themselves onto a data tree

// {6ED8903E-D022-40BD-A0B1-C8DC85004BE4}
inline constexpr TGUID IID_IQZSynchronizedCustomQZDataObject{
    0x6ED8903E, 0xD022, 0x40BD, {0xA0, 0xB1, 0xC8, 0xDC, 0x85, 0x00, 0x4B, 0xE4}};

class IQZSynchronizedCustomQZDataObject : public virtual IQZSynchronizedObject {
  public:
    // True when the tree held the value; otherwise the value stays as it was.
    virtual bool LoadFromQZData(IQZData& data) = 0;
    // As LoadFromQZData, but an absent value is cleared.
    virtual void LoadFromQZDataOrDefault(IQZData& data) = 0;
    // A new tree filled by WriteToQZData.
    virtual void SaveToQZData(IQZDataPtr& data) = 0;
    virtual void WriteToQZData(IQZData& data) = 0;
    virtual bool SameAsQZData(IQZData& data) = 0;
};
using IQZSynchronizedCustomQZDataObjectPtr = std::shared_ptr<IQZSynchronizedCustomQZDataObject>;

class TQZSynchronizedCustomQZDataObject : public TQZSynchronizedObject,
                                          public virtual IQZSynchronizedCustomQZDataObject {
  public:
    using TQZSynchronizedObject::TQZSynchronizedObject;

    void SaveToQZData(IQZDataPtr& data) override;
    // The inherited dump plus the nested tree "SaveToQZData".
    void GetDebugInfo(IQZDataPtr& data) override;
};

// Records built from server data: T built with the arguments, its members created, then loaded from the
// tree (absent values cleared).
template <class T, class... Args> std::shared_ptr<T> CreateFromQZData(IQZData& data, Args&&... args) {
    auto object = CreateSynchronizedObject<T>(std::forward<Args>(args)...);
    object->LoadFromQZDataOrDefault(data);
    return object;
}

// {82CDC7F0-BDB7-4399-B88F-C42731062691}
inline constexpr TGUID IID_IQZSynchronizedQZDataObject{
    0x82CDC7F0, 0xBDB7, 0x4399, {0xB8, 0x8F, 0xC4, 0x27, 0x31, 0x06, 0x26, 0x91}};

class IQZSynchronizedQZDataObject : public virtual IQZSynchronizedCustomQZDataObject {
  public:
    virtual void GetName(std::string& name) = 0;
    virtual void SetName(const std::string& name) = 0;
};
using IQZSynchronizedQZDataObjectPtr = std::shared_ptr<IQZSynchronizedQZDataObject>;

// One value stored as the item Name.
class TQZSynchronizedQZDataObject : public TQZSynchronizedCustomQZDataObject,
                                    public virtual IQZSynchronizedQZDataObject {
  public:
    TQZSynchronizedQZDataObject(uint8_t synchronType, std::string name);

    void GetName(std::string& name) override { name = m_name; }
    void SetName(const std::string& name) override { m_name = name; }
    const std::string& Name() const { return m_name; }

    // The item Name is looked up exactly first, then ignoring case.
    bool LoadFromQZData(IQZData& data) override;
    void LoadFromQZDataOrDefault(IQZData& data) override;
    void WriteToQZData(IQZData& data) override { WriteItem(data, m_name); }
    bool SameAsQZData(IQZData& data) override { return SameItem(data, m_name); }

    // Reads item Index and stores it through WriteValue (a change is reported). An item of another type
    // raises the tree's invalid-type error.
    virtual void ReadItem(IQZData& data, int32_t index) = 0;
    // Replaces the item Name, else appends it.
    virtual void WriteItem(IQZData& data, std::string_view name) = 0;
    // Compares with item Name; an absent item reads as the type's default.
    virtual bool SameItem(IQZData& data, std::string_view name) = 0;

  protected:
    std::string m_name;
};

// ---------------------------------------------------------------------------------------------------------
// Groups

using TQZSynchronizedObjArray = std::vector<IQZSynchronizedCustomQZDataObjectPtr>;

// {BD7305DA-4A2F-49F6-821F-9CD2C8E35443}
inline constexpr TGUID IID_IQZPackedCustomQZDataObject{
    0xBD7305DA, 0x4A2F, 0x49F6, {0x82, 0x1F, 0x9C, 0xD2, 0xC8, 0xE3, 0x54, 0x43}};

class IQZPackedCustomQZDataObject : public virtual IQZSynchronizedCustomQZDataObject {
  public:
    virtual void AddMembers(IQZSynchronizedCustomQZDataObjectPtr member1,
                            IQZSynchronizedCustomQZDataObjectPtr member2 = nullptr) = 0;
    virtual void AddMemberArray(const TQZSynchronizedObjArray& members) = 0;
};
using IQZPackedCustomQZDataObjectPtr = std::shared_ptr<IQZPackedCustomQZDataObject>;

// A group whose members live at the level of the tree the group is given. The group's lock is taken
// around the loop over the members, each member takes its own inside: always group first, member second.
class TQZPackedCustomQZDataObject : public TQZSynchronizedCustomQZDataObject,
                                    public virtual IQZPackedCustomQZDataObject {
  public:
    explicit TQZPackedCustomQZDataObject(uint8_t synchronType);
    ~TQZPackedCustomQZDataObject() override;

    // Appends the members (member2 when set). A member without a change handler gets the group's
    // MemberChanged, so that its changes bubble up. The group's lock is not taken.
    void AddMembers(IQZSynchronizedCustomQZDataObjectPtr member1,
                    IQZSynchronizedCustomQZDataObjectPtr member2 = nullptr) override;
    // On a group with members, every element goes through AddMembers; on an empty group the array becomes
    // the member list as it is, and no handler is set on its elements.
    void AddMemberArray(const TQZSynchronizedObjArray& members) override;
    const TQZSynchronizedObjArray& Members() const { return m_members; }

    // Reports a change of a member as a change of the group.
    virtual void MemberChanged();

    bool LoadFromQZData(IQZData& data) override;
    void LoadFromQZDataOrDefault(IQZData& data) override;
    void WriteToQZData(IQZData& data) override;
    bool SameAsQZData(IQZData& data) override;
    void Clear() override;
    std::string GetAsString() override { return {}; }

    bool DoIsEmpty() override;
    // A group has no single value: these raise Exception "Forbidden".
    bool DoSameValue(const void* value) override;
    void DoGetValue(void* value) override;
    void DoSetValue(const void* value) override;

  private:
    TQZSynchronizedObjArray m_members;
    // What the members' handlers reach the group through: cleared when the group goes, so that a member
    // that outlives its group no longer calls into it.
    std::shared_ptr<std::atomic<TQZPackedCustomQZDataObject*>> m_self;
};

// {FF10AD33-32C9-425E-A018-A4AE80A3691F}
inline constexpr TGUID IID_IQZPackedQZDataObject{
    0xFF10AD33, 0x32C9, 0x425E, {0xA0, 0x18, 0xA4, 0xAE, 0x80, 0xA3, 0x69, 0x1F}};

class IQZPackedQZDataObject : public virtual IQZPackedCustomQZDataObject {
  public:
    virtual void GetName(std::string& name) = 0;
    virtual void SetName(const std::string& name) = 0;
};
using IQZPackedQZDataObjectPtr = std::shared_ptr<IQZPackedQZDataObject>;

// A group stored as the nested tree Name.
class TQZPackedQZDataObject : public TQZPackedCustomQZDataObject, public virtual IQZPackedQZDataObject {
  public:
    TQZPackedQZDataObject(uint8_t synchronType, std::string name);

    void GetName(std::string& name) override { name = m_name; }
    void SetName(const std::string& name) override { m_name = name; }

    // False, and nothing changes, when the tree has no item Name; the item must be a nested tree.
    bool LoadFromQZData(IQZData& data) override;
    // Works on the nested tree Name, created empty when absent.
    void LoadFromQZDataOrDefault(IQZData& data) override;
    // A new nested tree replaces any item Name.
    void WriteToQZData(IQZData& data) override;
    // Works on the nested tree Name, created empty when absent.
    bool SameAsQZData(IQZData& data) override;

  private:
    std::string m_name;
};

// ---------------------------------------------------------------------------------------------------------
// Value holders

// "v%d.%s": the major number (high 16 bits), then the minor number (low 16 bits) written with four digits
// and stripped of trailing zeros down to one digit: major 3, minor 1200 gives "v3.12".
std::string VersionToStr(int32_t version);

// The typed accessors every holder interface carries.
template <class T> class IQZTSTyped {
  public:
    virtual ~IQZTSTyped() = default;
    virtual bool SameValue(const T& value) = 0;
    virtual T GetValue() = 0;
    virtual void SetValue(const T& value) = 0;
};

// The common body of the holders: the value (or, for the Ref variants, the caller's variable it is bound
// to) and the typed forms of the lockable object's operations.
template <class T, class I> class TQZTSValue : public TQZSynchronizedQZDataObject, public virtual I {
  public:
    TQZTSValue(T value, uint8_t synchronType, std::string name)
        : TQZSynchronizedQZDataObject(synchronType, std::move(name)), m_value(std::move(value)) {}

    bool SameValue(const T& value) override { return ReadSameValue(&value); }
    T GetValue() override {
        T value{};
        ReadValue(&value);
        return value;
    }
    void SetValue(const T& value) override { WriteValue(&value); }
    // LoadFromQZData; SetValue(def) when the tree lacks the item. Overrides the method of the holder
    // interfaces that declare it.
    void LoadFromQZDataDef(IQZData& data, const T& def) {
        if (!LoadFromQZData(data)) SetValue(def);
    }
    // Stores the empty value through WriteValue: reported when the value was not empty.
    void Clear() override {
        const T empty = EmptyValue();
        WriteValue(&empty);
    }

    bool DoIsEmpty() override { return *m_target == EmptyValue(); }
    bool DoSameValue(const void* value) override { return *m_target == *static_cast<const T*>(value); }
    void DoGetValue(void* value) override { *static_cast<T*>(value) = *m_target; }
    void DoSetValue(const void* value) override { *m_target = *static_cast<const T*>(value); }

  protected:
    virtual T EmptyValue() const { return T{}; }

    T m_value;
    T* m_target = &m_value;
};

// A holder interface: the named-value interface, the typed accessors, then the holder's own methods.
#define QZ_TS_INTERFACE(Name, T, ...)                                                                        \
    class Name : public virtual IQZSynchronizedQZDataObject, public virtual IQZTSTyped<T> {                  \
      public:                                                                                                \
        __VA_ARGS__                                                                                          \
    };                                                                                                       \
    using Name##Ptr = std::shared_ptr<Name>;

// {4DA0C9F8-D25D-4AF4-9561-53AFA00D0FB1}
inline constexpr TGUID IID_IQZTSGUID{
    0x4DA0C9F8, 0xD25D, 0x4AF4, {0x95, 0x61, 0x53, 0xAF, 0xA0, 0x0D, 0x0F, 0xB1}};
QZ_TS_INTERFACE(IQZTSGUID, TGUID, virtual void NewValue() = 0;
                virtual void LoadFromQZDataDef(IQZData& data, const TGUID& def) = 0;)

class TQZTSGUID : public TQZTSValue<TGUID, IQZTSGUID> {
  public:
    TQZTSGUID(const TGUID& value, uint8_t synchronType, std::string name)
        : TQZTSValue(value, synchronType, std::move(name)) {}
    TQZTSGUID(uint8_t synchronType, std::string name)
        : TQZTSValue(GUID_NULL, synchronType, std::move(name)) {}
    // Stores a newly made GUID.
    void NewValue() override { SetValue(CreateNewGUID()); }
    std::string GetAsString() override { return GUIDToName(GetValue()); }
    void ReadItem(IQZData& data, int32_t index) override { SetValue(data.GetGUIDByIndex(index)); }
    void WriteItem(IQZData& data, std::string_view name) override { data.SetGUID(name, GetValue()); }
    bool SameItem(IQZData& data, std::string_view name) override {
        return SameValue(data.GetGUIDOrNull(name));
    }
};

class TQZTSGUIDRef : public TQZTSGUID {
  public:
    // Binds the variable; its current content is the initial value.
    TQZTSGUIDRef(TGUID& target, uint8_t synchronType, std::string name)
        : TQZTSGUID(target, synchronType, std::move(name)) {
        m_target = &target;
    }
};

// {2419941B-92FD-4F21-8B96-95A6A2E2B4D0}
inline constexpr TGUID IID_IQZTSString{
    0x2419941B, 0x92FD, 0x4F21, {0x8B, 0x96, 0x95, 0xA6, 0xA2, 0xE2, 0xB4, 0xD0}};
QZ_TS_INTERFACE(IQZTSString, std::string, virtual int32_t GetLength() = 0;
                virtual void SetLength(int32_t length) = 0;
                virtual void LoadFromQZDataDef(IQZData& data, const std::string& def) = 0;)

class TQZTSString : public TQZTSValue<std::string, IQZTSString> {
  public:
    TQZTSString(std::string value, uint8_t synchronType, std::string name)
        : TQZTSValue(std::move(value), synchronType, std::move(name)) {}
    TQZTSString(uint8_t synchronType, std::string name) : TQZTSValue({}, synchronType, std::move(name)) {}
    int32_t GetLength() override;
    // Changes the held text directly: no lock of the holder, no report.
    void SetLength(int32_t length) override;
    std::string GetAsString() override { return GetValue(); }
    void ReadItem(IQZData& data, int32_t index) override { SetValue(data.GetStringByIndex(index)); }
    void WriteItem(IQZData& data, std::string_view name) override { data.SetString(name, GetValue()); }
    bool SameItem(IQZData& data, std::string_view name) override { return SameValue(data.GetAsString(name)); }
};

class TQZTSStringRef : public TQZTSString {
  public:
    TQZTSStringRef(std::string& target, uint8_t synchronType, std::string name)
        : TQZTSString(target, synchronType, std::move(name)) {
        m_target = &target;
    }
};

// {0A6655BA-4BE9-4C7D-A52A-D83389EECCC4}
inline constexpr TGUID IID_IQZTSInteger{
    0x0A6655BA, 0x4BE9, 0x4C7D, {0xA5, 0x2A, 0xD8, 0x33, 0x89, 0xEE, 0xCC, 0xC4}};
QZ_TS_INTERFACE(IQZTSInteger, int32_t, virtual int32_t Exchange(int32_t value) = 0;
                virtual int32_t Increment() = 0; virtual int32_t Decrement() = 0;
                virtual void EnsureRange(int32_t min, int32_t max) = 0;
                virtual bool InRange(int32_t min, int32_t max) = 0;
                virtual void LoadFromQZDataDef(IQZData& data, const int32_t& def) = 0;)

class TQZTSInteger : public TQZTSValue<int32_t, IQZTSInteger> {
  public:
    TQZTSInteger(int32_t value, uint8_t synchronType, std::string name)
        : TQZTSValue(value, synchronType, std::move(name)) {}
    TQZTSInteger(uint8_t synchronType, std::string name) : TQZTSValue(0, synchronType, std::move(name)) {}
    // Atomic operations on the value; they report no change. Exchange gives the previous value, Increment
    // and Decrement the new one.
    int32_t Exchange(int32_t value) override;
    int32_t Increment() override;
    int32_t Decrement() override;
    // Stores min when the value is below it, else max when above it; nothing when it lies within.
    void EnsureRange(int32_t min, int32_t max) override;
    bool InRange(int32_t min, int32_t max) override;
    std::string GetAsString() override { return std::to_string(GetValue()); }
    void ReadItem(IQZData& data, int32_t index) override { SetValue(data.GetIntegerByIndex(index)); }
    void WriteItem(IQZData& data, std::string_view name) override { data.SetInteger(name, GetValue()); }
    bool SameItem(IQZData& data, std::string_view name) override {
        return SameValue(data.GetAsInteger(name));
    }
};

class TQZTSIntegerRef : public TQZTSInteger {
  public:
    TQZTSIntegerRef(int32_t& target, uint8_t synchronType, std::string name)
        : TQZTSInteger(target, synchronType, std::move(name)) {
        m_target = &target;
    }
};

// {30DCB10D-0263-4F30-9CDB-83545D739242}
inline constexpr TGUID IID_IQZTSInt64{
    0x30DCB10D, 0x0263, 0x4F30, {0x9C, 0xDB, 0x83, 0x54, 0x5D, 0x73, 0x92, 0x42}};
QZ_TS_INTERFACE(IQZTSInt64, int64_t, virtual void EnsureRange(int64_t min, int64_t max) = 0;
                virtual bool InRange(int64_t min, int64_t max) = 0;
                virtual void LoadFromQZDataDef(IQZData& data, const int64_t& def) = 0;)

class TQZTSInt64 : public TQZTSValue<int64_t, IQZTSInt64> {
  public:
    TQZTSInt64(int64_t value, uint8_t synchronType, std::string name)
        : TQZTSValue(value, synchronType, std::move(name)) {}
    TQZTSInt64(uint8_t synchronType, std::string name) : TQZTSValue(0, synchronType, std::move(name)) {}
    void EnsureRange(int64_t min, int64_t max) override;
    bool InRange(int64_t min, int64_t max) override;
    std::string GetAsString() override { return std::to_string(GetValue()); }
    void ReadItem(IQZData& data, int32_t index) override { SetValue(data.GetInt64ByIndex(index)); }
    void WriteItem(IQZData& data, std::string_view name) override { data.SetInt64(name, GetValue()); }
    bool SameItem(IQZData& data, std::string_view name) override { return SameValue(data.GetAsInt64(name)); }
};

// {EDA9A6EC-A9E0-4101-B868-B1AFDA8FAAA0}
inline constexpr TGUID IID_IQZTSUTCTime{
    0xEDA9A6EC, 0xA9E0, 0x4101, {0xB8, 0x68, 0xB1, 0xAF, 0xDA, 0x8F, 0xAA, 0xA0}};
QZ_TS_INTERFACE(IQZTSUTCTime, TUTCTime, virtual void SetNow() = 0;
                virtual void LoadFromQZDataDef(IQZData& data, const TUTCTime& def) = 0;
                virtual void LoadFromQZDataOrNow(IQZData& data) = 0; virtual TDateTime GetLocalTime() = 0;
                virtual void SetLocalTime(TDateTime value) = 0;)

class TQZTSUTCTime : public TQZTSValue<TUTCTime, IQZTSUTCTime> {
  public:
    TQZTSUTCTime(TUTCTime value, uint8_t synchronType, std::string name)
        : TQZTSValue(value, synchronType, std::move(name)) {}
    TQZTSUTCTime(uint8_t synchronType, std::string name) : TQZTSValue(0, synchronType, std::move(name)) {}
    void SetNow() override;
    // LoadFromQZData; SetNow when the tree lacks the item.
    void LoadFromQZDataOrNow(IQZData& data) override;
    TDateTime GetLocalTime() override;
    void SetLocalTime(TDateTime value) override;
    std::string GetAsString() override;
    void ReadItem(IQZData& data, int32_t index) override { SetValue(data.GetUTCTimeByIndex(index)); }
    void WriteItem(IQZData& data, std::string_view name) override { data.SetUTCTime(name, GetValue()); }
    bool SameItem(IQZData& data, std::string_view name) override {
        return SameValue(data.GetAsUTCTime(name));
    }
};

// {48F024AD-43EC-476B-BE05-7EC11180B46F}
inline constexpr TGUID IID_IQZTSBoolean{
    0x48F024AD, 0x43EC, 0x476B, {0xBE, 0x05, 0x7E, 0xC1, 0x11, 0x80, 0xB4, 0x6F}};
QZ_TS_INTERFACE(IQZTSBoolean, bool, virtual void LoadFromQZDataDef(IQZData& data, const bool& def) = 0;)

class TQZTSBoolean : public TQZTSValue<bool, IQZTSBoolean> {
  public:
    TQZTSBoolean(bool value, uint8_t synchronType, std::string name)
        : TQZTSValue(value, synchronType, std::move(name)) {}
    TQZTSBoolean(uint8_t synchronType, std::string name) : TQZTSValue(false, synchronType, std::move(name)) {}
    std::string GetAsString() override { return GetValue() ? "True" : "False"; }
    void ReadItem(IQZData& data, int32_t index) override { SetValue(data.GetBooleanByIndex(index)); }
    void WriteItem(IQZData& data, std::string_view name) override { data.SetBoolean(name, GetValue()); }
    bool SameItem(IQZData& data, std::string_view name) override {
        return SameValue(data.GetAsBoolean(name));
    }
};

class TQZTSBooleanRef : public TQZTSBoolean {
  public:
    TQZTSBooleanRef(bool& target, uint8_t synchronType, std::string name)
        : TQZTSBoolean(target, synchronType, std::move(name)) {
        m_target = &target;
    }
};

// {9BE6F277-7573-4AF2-B8AF-5E609C239435}
inline constexpr TGUID IID_IQZTSVersion{
    0x9BE6F277, 0x7573, 0x4AF2, {0xB8, 0xAF, 0x5E, 0x60, 0x9C, 0x23, 0x94, 0x35}};
QZ_TS_INTERFACE(IQZTSVersion, int32_t, )

// High 16 bits major, low 16 bits minor; stored as an Integer item.
class TQZTSVersion : public TQZTSValue<int32_t, IQZTSVersion> {
  public:
    TQZTSVersion(int32_t value, uint8_t synchronType, std::string name)
        : TQZTSValue(value, synchronType, std::move(name)) {}
    TQZTSVersion(uint8_t synchronType, std::string name) : TQZTSValue(0, synchronType, std::move(name)) {}
    std::string GetAsString() override { return VersionToStr(GetValue()); }
    void ReadItem(IQZData& data, int32_t index) override { SetValue(data.GetIntegerByIndex(index)); }
    void WriteItem(IQZData& data, std::string_view name) override { data.SetInteger(name, GetValue()); }
    bool SameItem(IQZData& data, std::string_view name) override {
        return SameValue(data.GetAsInteger(name));
    }
};

// {B5E7BF5D-B5E0-420F-B5E6-7B04EA9BD0DA}
inline constexpr TGUID IID_IQZTSEnum{
    0xB5E7BF5D, 0xB5E0, 0x420F, {0xB5, 0xE6, 0x7B, 0x04, 0xEA, 0x9B, 0xD0, 0xDA}};
QZ_TS_INTERFACE(
    IQZTSEnum, int, virtual const TQZEnumTypeInfo& GetTypeInfo() = 0;
    virtual void SetTypeInfo(const TQZEnumTypeInfo& typeInfo) = 0;
    // The ordinal of an enumerated variable of the type.
    template <class E> void SetValueVar(E value) { SetValue(static_cast<int>(value)); })

// The ordinal of an enumeration, stored as its identifier; negative is empty (Clear stores -1, a new
// holder holds 0).
class TQZTSEnum : public TQZTSValue<int, IQZTSEnum> {
  public:
    TQZTSEnum(const TQZEnumTypeInfo& typeInfo, uint8_t synchronType, std::string name)
        : TQZTSValue(0, synchronType, std::move(name)), m_typeInfo(&typeInfo) {}
    const TQZEnumTypeInfo& GetTypeInfo() override { return *m_typeInfo; }
    void SetTypeInfo(const TQZEnumTypeInfo& typeInfo) override { m_typeInfo = &typeInfo; }
    bool DoIsEmpty() override { return *m_target < 0; }
    // The identifier; empty when the ordinal lies outside the enumeration.
    std::string GetAsString() override { return EnumToString(*m_typeInfo, GetValue()); }
    // An identifier the type lacks reads as -1.
    void ReadItem(IQZData& data, int32_t index) override {
        SetValue(data.GetEnumByIndex(index, *m_typeInfo));
    }
    void WriteItem(IQZData& data, std::string_view name) override {
        data.SetEnum(name, *m_typeInfo, GetValue());
    }
    bool SameItem(IQZData& data, std::string_view name) override {
        return SameValue(data.GetEnum(name, *m_typeInfo, -1));
    }

  protected:
    int EmptyValue() const override { return -1; }

  private:
    const TQZEnumTypeInfo* m_typeInfo;
};

// {C68931E5-E71B-4B2D-AD02-DB73FAEE3B81}
inline constexpr TGUID IID_IQZTSQZData{
    0xC68931E5, 0xE71B, 0x4B2D, {0xAD, 0x02, 0xDB, 0x73, 0xFA, 0xEE, 0x3B, 0x81}};
QZ_TS_INTERFACE(IQZTSQZData, IQZDataPtr, virtual void ClearData() = 0;
                virtual bool Exists(std::string_view name) = 0; virtual int32_t GetCount() = 0;
                virtual int32_t GetStreamSize() = 0;)

// A data tree shared with whoever gave it. It never counts as equal: every write stores and reports.
class TQZTSQZData : public TQZTSValue<IQZDataPtr, IQZTSQZData> {
  public:
    TQZTSQZData(IQZDataPtr value, uint8_t synchronType, std::string name)
        : TQZTSValue(std::move(value), synchronType, std::move(name)) {}
    TQZTSQZData(uint8_t synchronType, std::string name)
        : TQZTSValue(nullptr, synchronType, std::move(name)) {}
    // Clears the held tree's items directly: no lock of the holder, no report.
    void ClearData() override;
    bool Exists(std::string_view name) override;
    int32_t GetCount() override;
    int32_t GetStreamSize() override;
    bool DoIsEmpty() override { return !*m_target || (*m_target)->GetCount() == 0; }
    bool DoSameValue(const void*) override { return false; }
    std::string GetAsString() override { return {}; }
    // The nested tree itself is taken and stored: holder and tree share it. A nil value removes the item.
    void ReadItem(IQZData& data, int32_t index) override { SetValue(data.GetQZDataByIndex(index)); }
    void WriteItem(IQZData& data, std::string_view name) override { data.SetQZData(name, GetValue()); }
    bool SameItem(IQZData& data, std::string_view name) override { return SameValue(data.GetQZData(name)); }

  protected:
    IQZDataPtr EmptyValue() const override { return CreateQZData(); }
};

// {FAACF461-97F6-402A-8C41-F40F2F2CC58B}
inline constexpr TGUID IID_IQZTSGUIDArray{
    0xFAACF461, 0x97F6, 0x402A, {0x8C, 0x41, 0xF4, 0x0F, 0x2F, 0x2C, 0xC5, 0x8B}};
QZ_TS_INTERFACE(IQZTSGUIDArray, std::vector<TGUID>, virtual int32_t GetCount() = 0;
                virtual bool Contains(const TGUID& guid) = 0; virtual void Add(const TGUID& guid) = 0;
                virtual void AddDistinct(const TGUID& guid) = 0;
                virtual void AddDistinctArray(const std::vector<TGUID>& guids) = 0;
                virtual void Remove(const TGUID& guid) = 0;
                virtual void RemoveArray(const std::vector<TGUID>& guids) = 0;)

// Copied on get and set. Two arrays are equal when they have the same length and every GUID of one is
// in the other (order ignored). The in-place operations (Add ... RemoveArray) take no lock of the holder
// and report no change: a caller sharing the holder between threads holds its write lock around them.
class TQZTSGUIDArray : public TQZTSValue<std::vector<TGUID>, IQZTSGUIDArray> {
  public:
    TQZTSGUIDArray(std::vector<TGUID> value, uint8_t synchronType, std::string name)
        : TQZTSValue(std::move(value), synchronType, std::move(name)) {}
    TQZTSGUIDArray(uint8_t synchronType, std::string name) : TQZTSValue({}, synchronType, std::move(name)) {}
    int32_t GetCount() override;
    bool Contains(const TGUID& guid) override;
    void Add(const TGUID& guid) override;
    void AddDistinct(const TGUID& guid) override;
    void AddDistinctArray(const std::vector<TGUID>& guids) override;
    // Every occurrence.
    void Remove(const TGUID& guid) override;
    void RemoveArray(const std::vector<TGUID>& guids) override;
    bool DoSameValue(const void* value) override;
    std::string GetAsString() override { return {}; }
    // A nested tree of unnamed GUID items.
    void ReadItem(IQZData& data, int32_t index) override;
    void WriteItem(IQZData& data, std::string_view name) override;
    bool SameItem(IQZData& data, std::string_view name) override;
};

// {0B1F3F8F-69B3-4026-9950-398E1A45264B}
inline constexpr TGUID IID_IQZTSInterface{
    0x0B1F3F8F, 0x69B3, 0x4026, {0x99, 0x50, 0x39, 0x8E, 0x1A, 0x45, 0x26, 0x4B}};

// Any counted reference.
using IInterfacePtr = std::shared_ptr<void>;

class IQZTSInterface : public virtual IQZSynchronizedObject, public virtual IQZTSTyped<IInterfacePtr> {};
using IQZTSInterfacePtr = std::shared_ptr<IQZTSInterface>;

// A counted reference, compared by identity. Not a data object.
class TQZTSInterface : public TQZSynchronizedObject, public virtual IQZTSInterface {
  public:
    TQZTSInterface(IInterfacePtr value, uint8_t synchronType)
        : TQZSynchronizedObject(synchronType), m_value(std::move(value)) {}
    bool SameValue(const IInterfacePtr& value) override { return ReadSameValue(&value); }
    IInterfacePtr GetValue() override;
    void SetValue(const IInterfacePtr& value) override { WriteValue(&value); }
    void Clear() override { SetValue(nullptr); }
    // The pointer as (at least) 8 hexadecimal digits.
    std::string GetAsString() override;

    bool DoIsEmpty() override { return !m_value; }
    bool DoSameValue(const void* value) override {
        return m_value == *static_cast<const IInterfacePtr*>(value);
    }
    void DoGetValue(void* value) override { *static_cast<IInterfacePtr*>(value) = m_value; }
    void DoSetValue(const void* value) override { m_value = *static_cast<const IInterfacePtr*>(value); }

  private:
    IInterfacePtr m_value;
};

#undef QZ_TS_INTERFACE
