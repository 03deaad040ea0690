// The value holders of the object model (the TQZTS family).
#include <algorithm>
#include <atomic>

#include "foundation/QZClasses.h"
#include "foundation/UTCTime.h"

// The high 16 bits are the major number, the low 16 the minor. The minor is padded to four digits
// and then loses its trailing zeros, so it reads like a decimal fraction: 0x00020064 has minor
// 100, "0100", and gives "v2.01"; minor 10 gives "001". The last digit is never removed, so
// 0x00010000 gives "v1.0". Going through uint32_t keeps the shift free of sign extension.
std::string VersionToStr(int32_t version) {
    const uint32_t bits = uint32_t(version);
    std::string minor = Format("%.4d", {int(bits & 0xFFFF)});
    while (minor.size() > 1 && minor.back() == '0')
        minor.pop_back();
    return Format("v%d.%s", {int(bits >> 16), minor});
}

// ---- TQZTSString ----------------------------------------------------------------------------------------

int32_t TQZTSString::GetLength() {
    // Held until the return, so the size is read under the holder's read lock.
    ReadLock lock(*this);
    return int32_t(m_target->size());
}

void TQZTSString::SetLength(int32_t length) {
    // A negative length counts as 0; cast directly to size_t it would become a huge size. Growing
    // the text fills it with zero characters.
    m_target->resize(size_t(std::max(length, 0)));
}

// ---- TQZTSInteger, TQZTSInt64
// ------------------------------------------------------------------------------

int32_t TQZTSInteger::Exchange(int32_t value) {
    // The swap is one atomic step on the held integer and returns the value from before it,
    // whereas Increment and Decrement return the value after their step.
    return std::atomic_ref<int32_t>(*m_target).exchange(value);
}
int32_t TQZTSInteger::Increment() {
    return ++std::atomic_ref<int32_t>(*m_target);
}
int32_t TQZTSInteger::Decrement() {
    return --std::atomic_ref<int32_t>(*m_target);
}

namespace {

// Reads the value once and calls SetValue only when it lies outside the range: with 1..10, 15
// becomes 10, while 5 causes no write. The lower bound is tested first, so it wins if min is
// greater than max.
template <class Holder, class T> void EnsureRangeOf(Holder& holder, T min, T max) {
    const T value = holder.GetValue();
    if (value < min)
        holder.SetValue(min);
    else if (value > max)
        holder.SetValue(max);
}

// Both bounds belong to the range; with min greater than max nothing is in it.
template <class Holder, class T> bool InRangeOf(Holder& holder, T min, T max) {
    const T value = holder.GetValue();
    return value >= min && value <= max;
}

} // namespace

void TQZTSInteger::EnsureRange(int32_t min, int32_t max) {
    EnsureRangeOf(*this, min, max);
}
bool TQZTSInteger::InRange(int32_t min, int32_t max) {
    return InRangeOf(*this, min, max);
}
void TQZTSInt64::EnsureRange(int64_t min, int64_t max) {
    EnsureRangeOf(*this, min, max);
}
bool TQZTSInt64::InRange(int64_t min, int64_t max) {
    return InRangeOf(*this, min, max);
}

// ---- TQZTSUTCTime
// ------------------------------------------------------------------------------------------

void TQZTSUTCTime::SetNow() {
    SetValue(GetUTCNow());
}

void TQZTSUTCTime::LoadFromQZDataOrNow(IQZData& data) {
    if (!LoadFromQZData(data)) SetNow();
}

// The holder keeps UTC. Local time exists only at this getter and its setter, which convert in
// opposite directions.
TDateTime TQZTSUTCTime::GetLocalTime() {
    return UTCTimeToLocalTime(GetValue());
}
void TQZTSUTCTime::SetLocalTime(TDateTime value) {
    SetValue(LocalTimeToUTCTime(value));
}
std::string TQZTSUTCTime::GetAsString() {
    return UTCTimeToStr(GetValue());
}

// ---- TQZTSQZData
// -------------------------------------------------------------------------------------------

void TQZTSQZData::ClearData() {
    // Empties the held tree in place and keeps the pointer, so whoever shares that tree sees it
    // emptied too.
    if (*m_target) (*m_target)->Clear();
}

bool TQZTSQZData::Exists(std::string_view name) {
    // The local pointer keeps the tree alive for the call even if the holder is given another one
    // meanwhile. No tree means the name does not exist; the count and stream size below are then
    // 0.
    const IQZDataPtr data = GetValue();
    return data && data->Exists(name);
}

int32_t TQZTSQZData::GetCount() {
    const IQZDataPtr data = GetValue();
    return data ? data->GetCount() : 0;
}

int32_t TQZTSQZData::GetStreamSize() {
    const IQZDataPtr data = GetValue();
    return data ? data->GetStreamSize() : 0;
}

// ---- TQZTSGUIDArray
// ----------------------------------------------------------------------------------------

namespace {

bool ContainsGUID(const std::vector<TGUID>& guids, const TGUID& guid) {
    return std::find(guids.begin(), guids.end(), guid) != guids.end();
}

// Order does not matter, the lengths do: [A, B] equals [B, A] but not [A, B, B]. Repeats are not
// counted one by one, so [A, A, B] equals [A, B, B]. Both directions are needed, as [A, A] lies
// within [A, B] but not the reverse.
bool SameGUIDArrays(const std::vector<TGUID>& a, const std::vector<TGUID>& b) {
    if (a.size() != b.size()) return false;
    return std::all_of(a.begin(), a.end(), [&](const TGUID& g) { return ContainsGUID(b, g); }) &&
           std::all_of(b.begin(), b.end(), [&](const TGUID& g) { return ContainsGUID(a, g); });
}

} // namespace

int32_t TQZTSGUIDArray::GetCount() {
    ReadLock lock(*this);
    return int32_t(m_target->size());
}

bool TQZTSGUIDArray::Contains(const TGUID& guid) {
    ReadLock lock(*this);
    return ContainsGUID(*m_target, guid);
}

// Duplicates are kept here; AddDistinct is the variant that skips a GUID already held.
void TQZTSGUIDArray::Add(const TGUID& guid) {
    m_target->push_back(guid);
}

void TQZTSGUIDArray::AddDistinct(const TGUID& guid) {
    if (!ContainsGUID(*m_target, guid)) m_target->push_back(guid);
}

// Each GUID is checked against the array as grown so far, so one repeated within guids is also
// added only once.
void TQZTSGUIDArray::AddDistinctArray(const std::vector<TGUID>& guids) {
    for (const TGUID& guid : guids)
        AddDistinct(guid);
}

void TQZTSGUIDArray::Remove(const TGUID& guid) {
    // Removes every equal entry, not just the first; an absent GUID changes nothing.
    std::erase(*m_target, guid);
}

void TQZTSGUIDArray::RemoveArray(const std::vector<TGUID>& guids) {
    for (const TGUID& guid : guids)
        Remove(guid);
}

// The cast is unchecked: value must point to a std::vector<TGUID>.
bool TQZTSGUIDArray::DoSameValue(const void* value) {
    return SameGUIDArrays(*m_target, *static_cast<const std::vector<TGUID>*>(value));
}

void TQZTSGUIDArray::ReadItem(IQZData& data, int32_t index) {
    SetValue(data.GetQZDataByIndex(index)->GetGUIDs());
}

// The array is stored as a nested tree under name holding the GUIDs, the form that ReadItem and
// SameItem read back.
void TQZTSGUIDArray::WriteItem(IQZData& data, std::string_view name) {
    const std::vector<TGUID> guids = GetValue();
    data.SetNewQZData(name)->AddGUIDs(guids);
}

bool TQZTSGUIDArray::SameItem(IQZData& data, std::string_view name) {
    return SameValue(data.GetQZData(name)->GetGUIDs());
}

// ---- TQZTSInterface
// ----------------------------------------------------------------------------------------

IInterfacePtr TQZTSInterface::GetValue() {
    IInterfacePtr value;
    ReadValue(&value);
    return value;
}

std::string TQZTSInterface::GetAsString() {
    // The text is the object's address in hex with at least eight digits, so it shows identity,
    // not content; nil gives "00000000".
    return Format("%.8X", {uint64_t(uintptr_t(GetValue().get()))});
}
