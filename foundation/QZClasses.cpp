/*
 * Gives objects a class name for debug output, a selectable lock, change notification, and saving
 * to and loading from data records. Value access takes the lock in the base class and hands over
 * to the Do methods of the derived class. Groups pass loading, writing, comparing and clearing on
 * to their members, and a member that had no change handler when AddMembers took it in reports its
 * changes to the group. The named group does the same in a nested record kept under its name,
 * while the unnamed one works directly in the record it is given.
 */
#include "foundation/QZClasses.h"

#include <cxxabi.h>

#include <cstdlib>

#include "foundation/QZDebugLog.h"

std::string QZClassName(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    std::string name = status == 0 && demangled ? std::string(demangled.get()) : std::string(type.name());
    // Template arguments may hold "::" too: only the part before them names the scope.
    const size_t templateStart = name.find('<');
    // The search runs backwards from the first '<', or from the end when there is none:
    // "a::TList<b::TItem>" becomes "TList<b::TItem>", with the argument's own scope kept.
    const size_t scopeEnd = name.rfind("::", templateStart);
    if (scopeEnd != std::string::npos) name.erase(0, scopeEnd + 2);
    return name;
}

namespace {

void PrintCaller(const std::string& className, const std::source_location& loc) {
    DebugPrint(className + "." + ProcName(loc));
}

IQZDataPtr ClassNameDebugInfo(const std::string& className) {
    IQZDataPtr data = CreateQZData();
    data->SetString("ClassName", className);
    return data;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// TQZObject, TQZInterfacedObject

void TQZObject::DebugPrintCaller(std::source_location loc) {
    PrintCaller(ClassName(), loc);
}
void TQZObject::GetDebugInfo(IQZDataPtr& data) {
    data = ClassNameDebugInfo(ClassName());
}

void TQZInterfacedObject::DebugPrintCaller(std::source_location loc) {
    PrintCaller(ClassName(), loc);
}
void TQZInterfacedObject::GetDebugInfo(IQZDataPtr& data) {
    data = ClassNameDebugInfo(ClassName());
}

// ---------------------------------------------------------------------------------------------------------
// TQZSynchronizedObject

TQZSynchronizedObject::TQZSynchronizedObject(uint8_t synchronType) {
    // Each accepted code ends in SetSynchronizer, so a constructed object has its four lock
    // methods set; other codes throw instead of leaving them empty.
    switch (synchronType) {
    case 0:
        SetNoLock();
        break;
    case 1:
        SetLock(IQZNonRecursiveCriticalSectionPtr(std::make_shared<TQZNonRecursiveCriticalSection>()));
        break;
    case 2:
        SetLock(IQZUnlimitedReadExclusiveWriteSynchronizerPtr(
            std::make_shared<TQZUnlimitedReadExclusiveWriteSynchronizer>()));
        break;
    case 3:
        SetLock(IQZCriticalSectionPtr(std::make_shared<TQZCriticalSection>()));
        break;
    case 4:
        SetLock(IQZMREWSynchronizerPtr(std::make_shared<TQZMREWSynchronizer>()));
        break;
    default:
        throw Exception("Invalid SynchronType");
    }
}

void TQZSynchronizedObject::SetSynchronizer(IQZUniversalSynchronizerPtr synchronizer) {
    // The four methods are kept beside their synchronizer and have to be exchanged together with
    // it. A null synchronizer is not allowed, since it is used at once.
    m_synchronizer = std::move(synchronizer);
    m_synchronizer->GetLockMethods(m_beginRead, m_endRead, m_beginWrite, m_endWrite);
}

void TQZSynchronizedObject::SetNoLock() {
    SetSynchronizer(std::make_shared<TQZUniversalSynchronizer>());
}
void TQZSynchronizedObject::SetLock(IQZNonRecursiveCriticalSectionPtr lock) {
    SetSynchronizer(std::make_shared<TQZUniversalSynchronizer>(std::move(lock)));
}
void TQZSynchronizedObject::SetLock(IQZUnlimitedReadExclusiveWriteSynchronizerPtr lock) {
    SetSynchronizer(std::make_shared<TQZUniversalSynchronizer>(std::move(lock)));
}
void TQZSynchronizedObject::SetLock(IQZCriticalSectionPtr lock) {
    SetSynchronizer(std::make_shared<TQZUniversalSynchronizer>(std::move(lock)));
}
void TQZSynchronizedObject::SetLock(IQZMREWSynchronizerPtr lock) {
    SetSynchronizer(std::make_shared<TQZUniversalSynchronizer>(std::move(lock)));
}

void TQZSynchronizedObject::GetLockMethods(TQZLockMethod& beginRead, TQZLockMethod& endRead,
                                           TQZLockMethod& beginWrite, TQZLockMethod& endWrite) {
    beginRead = m_beginRead;
    endRead = m_endRead;
    beginWrite = m_beginWrite;
    endWrite = m_endWrite;
}

void TQZSynchronizedObject::GetOnChange(TQZChangeEvent& handler) {
    const auto current = m_onChange.load();
    handler = current ? *current : TQZChangeEvent{};
}

void TQZSynchronizedObject::SetOnChange(TQZChangeEvent handler) {
    // An empty handler is stored as null, so a null test is enough to tell that none is set. A new
    // handler replaces the old object instead of altering it, because Changed may be running the
    // old one.
    m_onChange.store(handler ? std::make_shared<const TQZChangeEvent>(std::move(handler)) : nullptr);
}

void TQZSynchronizedObject::Changed() {
    // The loaded pointer keeps the handler alive for the whole call, even if the handler itself
    // calls SetOnChange.
    if (const auto handler = m_onChange.load()) (*handler)(*this);
}

bool TQZSynchronizedObject::ReadIsEmpty() {
    ReadLock lock(*this);
    return DoIsEmpty();
}

// value is untyped: caller and derived class have to agree on the type behind the pointer, as
// nothing here checks it.
bool TQZSynchronizedObject::ReadSameValue(const void* value) {
    ReadLock lock(*this);
    return DoSameValue(value);
}

void TQZSynchronizedObject::ReadValue(void* value) {
    ReadLock lock(*this);
    DoGetValue(value);
}

void TQZSynchronizedObject::WriteValue(const void* value) {
    {
        WriteLock lock(*this);
        // Writing an equal value, such as 5 over 5, neither stores nor notifies. Comparing and
        // storing share one write lock, so no other writer gets in between.
        if (DoSameValue(value)) return;
        DoSetValue(value);
    }
    // Outside the lock: the handler may read the object again.
    Changed();
}

// ---------------------------------------------------------------------------------------------------------
// Data objects

void TQZSynchronizedCustomQZDataObject::SaveToQZData(IQZDataPtr& data) {
    // A fresh record replaces whatever data held before.
    data = CreateQZData();
    WriteToQZData(*data);
}

void TQZSynchronizedCustomQZDataObject::GetDebugInfo(IQZDataPtr& data) {
    TQZSynchronizedObject::GetDebugInfo(data);
    IQZDataPtr saved;
    SaveToQZData(saved);
    data->SetQZData("SaveToQZData", saved);
}

TQZSynchronizedQZDataObject::TQZSynchronizedQZDataObject(uint8_t synchronType, std::string name)
    : TQZSynchronizedCustomQZDataObject(synchronType), m_name(std::move(name)) {}

bool TQZSynchronizedQZDataObject::LoadFromQZData(IQZData& data) {
    const int32_t index = data.IndexOfName(m_name);
    // A missing item leaves the present value untouched and is reported by the false result.
    if (index >= 0) ReadItem(data, index);
    return index >= 0;
}

void TQZSynchronizedQZDataObject::LoadFromQZDataOrDefault(IQZData& data) {
    if (!LoadFromQZData(data)) Clear();
}

// ---------------------------------------------------------------------------------------------------------
// Groups

TQZPackedCustomQZDataObject::TQZPackedCustomQZDataObject(uint8_t synchronType)
    : TQZSynchronizedCustomQZDataObject(synchronType),
      m_self(std::make_shared<std::atomic<TQZPackedCustomQZDataObject*>>(this)) {}

TQZPackedCustomQZDataObject::~TQZPackedCustomQZDataObject() {
    // Handlers given to members hold a copy of m_self, and shared members can outlive the group.
    // After this store such a handler finds null and does nothing.
    m_self->store(nullptr);
}

void TQZPackedCustomQZDataObject::AddMembers(IQZSynchronizedCustomQZDataObjectPtr member1,
                                             IQZSynchronizedCustomQZDataObjectPtr member2) {
    for (auto* member : {&member1, &member2}) {
        // Null entries are skipped, so a call can add fewer than two members.
        if (!*member) continue;
        TQZChangeEvent handler;
        (*member)->GetOnChange(handler);
        // A member that already has a handler keeps it, and its changes then do not reach this
        // group.
        if (!handler)
            (*member)->SetOnChange([self = m_self](IQZSynchronizedObject&) {
                if (TQZPackedCustomQZDataObject* group = self->load()) group->MemberChanged();
            });
        m_members.push_back(std::move(*member));
    }
}

void TQZPackedCustomQZDataObject::AddMemberArray(const TQZSynchronizedObjArray& members) {
    if (m_members.empty()) {
        m_members = members;
        return;
    }
    for (const auto& member : members)
        AddMembers(member);
}

void TQZPackedCustomQZDataObject::MemberChanged() {
    // When this group is a member of another, its handler may be the one AddMembers installed
    // there, so a change climbs from level to level.
    Changed();
}

bool TQZPackedCustomQZDataObject::LoadFromQZData(IQZData& data) {
    WriteLock lock(*this);
    bool found = false;
    // Every member is asked, also after one found its item.
    for (const auto& member : m_members)
        if (member->LoadFromQZData(data)) found = true;
    // True when at least one member loaded: with three members and one matching item the result is
    // true, and the other two have simply reported false.
    return found;
}

void TQZPackedCustomQZDataObject::LoadFromQZDataOrDefault(IQZData& data) {
    WriteLock lock(*this);
    for (const auto& member : m_members)
        member->LoadFromQZDataOrDefault(data);
}

void TQZPackedCustomQZDataObject::WriteToQZData(IQZData& data) {
    ReadLock lock(*this);
    for (const auto& member : m_members)
        member->WriteToQZData(data);
}

bool TQZPackedCustomQZDataObject::SameAsQZData(IQZData& data) {
    ReadLock lock(*this);
    // The first difference decides; a group without members counts as the same as any record.
    for (const auto& member : m_members)
        if (!member->SameAsQZData(data)) return false;
    return true;
}

void TQZPackedCustomQZDataObject::Clear() {
    WriteLock lock(*this);
    for (const auto& member : m_members)
        member->Clear();
}

bool TQZPackedCustomQZDataObject::DoIsEmpty() {
    // Runs under the read lock that ReadIsEmpty takes; a group without members is empty.
    for (const auto& member : m_members)
        if (!member->IsEmpty()) return false;
    return true;
}

bool TQZPackedCustomQZDataObject::DoSameValue(const void*) {
    // A group has no single value of its own. WriteValue compares first, so it already ends here
    // and never reaches DoSetValue.
    throw Exception("Forbidden");
}
void TQZPackedCustomQZDataObject::DoGetValue(void*) {
    throw Exception("Forbidden");
}
void TQZPackedCustomQZDataObject::DoSetValue(const void*) {
    throw Exception("Forbidden");
}

TQZPackedQZDataObject::TQZPackedQZDataObject(uint8_t synchronType, std::string name)
    : TQZPackedCustomQZDataObject(synchronType), m_name(std::move(name)) {}

bool TQZPackedQZDataObject::LoadFromQZData(IQZData& data) {
    const int32_t index = data.IndexOfName(m_name);
    // Without the nested record no member is asked, so their values stay as they are.
    if (index < 0) return false;
    const IQZDataPtr nested = data.GetQZDataByIndex(index);
    return TQZPackedCustomQZDataObject::LoadFromQZData(*nested);
}

void TQZPackedQZDataObject::LoadFromQZDataOrDefault(IQZData& data) {
    const IQZDataPtr nested = data.GetQZData(m_name);
    // The nested record is used without an index test, so GetQZData has to return one even for an
    // absent name.
    TQZPackedCustomQZDataObject::LoadFromQZDataOrDefault(*nested);
}

void TQZPackedQZDataObject::WriteToQZData(IQZData& data) {
    const IQZDataPtr nested = data.SetNewQZData(m_name);
    // The base class has to be named here: a plain WriteToQZData call is virtual and would come
    // back to this method, nesting records without end.
    TQZPackedCustomQZDataObject::WriteToQZData(*nested);
}

bool TQZPackedQZDataObject::SameAsQZData(IQZData& data) {
    const IQZDataPtr nested = data.GetQZData(m_name);
    return TQZPackedCustomQZDataObject::SameAsQZData(*nested);
}
