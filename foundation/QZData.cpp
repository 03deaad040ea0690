// The data tree: items, lookup, typed reads and writes, merge and assign.
// The value kinds live in QZDataValues.cpp, the binary form and .qzd files in QZDataBinary.cpp.
#include "foundation/QZData.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

constexpr std::string_view kDataTypeNames[] = {"dtBoolean",  "dtInteger",   "dtInt64",   "dtDouble",
                                               "dtDateTime", "dtUTCTime",   "dtString",  "dtGUID",
                                               "dtVarArray", "dtJPEGImage", "dtRawData", "dtQZData"};

// Only a to z are shifted, so 'a' (97) becomes 'A' (65). Bytes outside ASCII stay as they are,
// which makes accented letters compare case-sensitively.
char UpperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? char(c - 32) : c;
}

bool SameTextAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
    return true;
}

std::string Proc(const char* name) {
    return std::string("TQZData.") + name;
}

// It has to be noreturn: ValueAs calls it as its last statement and has no value to return after
// it.
[[noreturn]] void RaiseDataTypeError(const char* proc, const TQZVariant& value, int expected) {
    throw EQZDataException(Proc(proc) + ": " +
                           Format("Invalid data type (%s, the expected type is %s)",
                                  {GetVariantTypeText(value), GetVariantDataTypeText(expected)}));
}

// The variant type a value of type T has.
template <typename T> constexpr int VarTypeFor();
// These constants only supply the expected type for the error text; the test itself is std::get_if
// on T. There is no entry for nested trees, because GetQZDataByIndex and GetQZDatas do their own
// check.
template <> constexpr int VarTypeFor<bool>() {
    return varBoolean;
}
template <> constexpr int VarTypeFor<int32_t>() {
    return varInteger;
}
template <> constexpr int VarTypeFor<int64_t>() {
    return varInt64;
}
template <> constexpr int VarTypeFor<double>() {
    return varDouble;
}
// Dates and UTC times have wrapper types of their own, so a stored date is not accepted by a read
// that asks for a plain double.
template <> constexpr int VarTypeFor<TQZDateTimeValue>() {
    return varDate;
}
template <> constexpr int VarTypeFor<TQZUTCTimeValue>() {
    return varUTCTime;
}
template <> constexpr int VarTypeFor<std::string>() {
    return varString;
}
template <> constexpr int VarTypeFor<TGUID>() {
    return varGUID;
}
template <> constexpr int VarTypeFor<TVarRecDynArray>() {
    return varVarRecDynArray;
}
template <> constexpr int VarTypeFor<TJPEGImagePtr>() {
    return varJPEGImage;
}
template <> constexpr int VarTypeFor<IQZMemPtr>() {
    return varRawData;
}
template <> constexpr int VarTypeFor<int8_t>() {
    return varShortInt;
}
template <> constexpr int VarTypeFor<int16_t>() {
    return varSmallint;
}
template <> constexpr int VarTypeFor<std::u16string>() {
    return varOleStr;
}
template <> constexpr int VarTypeFor<TQZSmallIntArray>() {
    return varSmallIntArray;
}

// The stored value as T, or the type error naming proc.
template <typename T> const T& ValueAs(const TQZVariant& value, const char* proc) {
    // The match is exact and nothing is converted: an int32_t item read as int64_t raises, even
    // though the number would fit. The returned reference points into the variant and is good only
    // while that item stays unchanged.
    if (const T* v = std::get_if<T>(&value)) return *v;
    RaiseDataTypeError(proc, value, VarTypeFor<T>());
}

// Naming the alternative by T stops the variant from choosing one through an implicit conversion.
// The stored kind is therefore exactly the type of the argument, and changing a setter's parameter
// type changes what is stored.
template <typename T> TQZVariant MakeValue(T value) {
    return TQZVariant(std::in_place_type<T>, std::move(value));
}

// Assign calls this again for every nested tree, so the whole depth is copied. A tree must not
// contain itself, directly or through a child, or the recursion would not end. A null source gives
// an empty tree.
IQZDataPtr DeepCopy(const IQZDataPtr& source) {
    auto copy = CreateQZData();
    if (source) copy->Assign(source);
    return copy;
}

} // namespace

const TQZEnumTypeInfo TypeInfo_TQZDataType{"TQZDataType", kDataTypeNames};

IQZDataPtr CreateQZData() {
    return std::make_shared<TQZData>();
}

// This and the two creators below return the tree only after loading has finished. If the load
// raises, the caller gets the exception and no half-filled tree.
IQZDataPtr CreateQZDataFromFile(const std::string& fileName) {
    auto data = CreateQZData();
    data->LoadFromFile(fileName);
    return data;
}

IQZDataPtr CreateQZDataFromStream(TStream& stream) {
    auto data = CreateQZData();
    data->LoadFromStream(stream);
    return data;
}

IQZDataPtr CreateQZDataFromBytes(std::span<const uint8_t> bytes) {
    auto data = CreateQZData();
    data->LoadFromBytes(bytes);
    return data;
}

// ---- capacity and count -----------------------------------------------------------------------------

void TQZData::SetCapacity(int32_t capacity) {
    // m_items.size() equals m_capacity at all times, and the slots from m_count onwards are blank
    // spares. Going below m_count is refused because it would cut off live items. Resizing can
    // move the items, so references into m_items do not survive it.
    if (capacity < m_count || capacity > kQZDataMaxCapacity)
        throw EQZDataException("TQZData.SetCapacity: " +
                               Format("List capacity out of bounds (%d)", {capacity}));
    m_items.resize(size_t(capacity));
    m_capacity = capacity;
}

void TQZData::SetCount(int32_t count) {
    if (count < 0 || count > kQZDataMaxCapacity)
        throw EQZDataException("TQZData.SetCount: " + Format("List count out of bounds (%d)", {count}));
    // Growing goes straight to the wanted count, without the slack that Grow adds.
    if (count > m_capacity) SetCapacity(count);
    // Dropped items are reset at once. This frees what they held and keeps the spare slots blank,
    // so a later growth exposes empty items and not old ones. Going from 5 to 3 resets slots 3 and
    // 4; when growing, the loop does not run.
    for (int32_t i = count; i < m_count; ++i)
        m_items[size_t(i)] = TQZDataItem{};
    m_count = count;
}

void TQZData::Grow() {
    // Small lists grow in fixed steps and larger ones by a quarter. From empty, the capacities are
    // 4, 8, 12, 28, 44, 60, 76, 95 and so on.
    int32_t delta = m_capacity > 64 ? m_capacity / 4 : (m_capacity > 8 ? 16 : 4);
    // The last step stops at the bound, so every count up to it can be reached (and loaded back); only a list
    // already at the bound fails to grow.
    int32_t capacity = m_capacity + delta;
    if (m_capacity < kQZDataMaxCapacity && capacity > kQZDataMaxCapacity) capacity = kQZDataMaxCapacity;
    SetCapacity(capacity);
}

int32_t TQZData::ExtendBy(int32_t n) {
    // The old count is the index of the first new item. The new items have an empty name and an
    // unset value until the caller fills them.
    int32_t first = m_count;
    SetCount(m_count + n);
    return first;
}

int32_t TQZData::AppendItem(std::string_view name, TQZVariant value) {
    // No lookup is made, so a name that is already present gets a second item. Callers that need
    // unique names search first, as SetVariant does. The count is raised last, so the tree keeps
    // its old count if growing raises.
    if (m_count == m_capacity) Grow();
    TQZDataItem& item = m_items[size_t(m_count)];
    item.Name.assign(name);
    item.Value = std::move(value);
    return m_count++;
}

int32_t TQZData::SetVariant(std::string_view name, TQZVariant value) {
    // Replacing keeps the item's position and the spelling of its stored name: writing "SIZE" over
    // an item named "Size" leaves "Size". An empty name matches the first unnamed item and
    // overwrites it, so code that wants another unnamed item must append.
    int32_t index = IndexOfName(name);
    if (index >= 0) {
        m_items[size_t(index)].Value = std::move(value);
        return index;
    }
    return AppendItem(name, std::move(value));
}

void TQZData::SetVariantByIndex(int32_t index, TQZVariant value) {
    CheckIndex(index, "SetVariantByIndex");
    m_items[size_t(index)].Value = std::move(value);
}

void TQZData::CheckIndex(int32_t index, const char* proc) const {
    // The bound is m_count and not the size of m_items, since the blank spare slots behind the
    // count must not be reachable.
    if (index < 0 || index >= m_count)
        throw EQZDataException(Proc(proc) + ": " + Format("List index out of bounds (%d)", {index}));
}

const TQZVariant& TQZData::Checked(int32_t index, int expectedVarType, const char* proc) const {
    CheckIndex(index, proc);
    const TQZVariant& value = m_items[size_t(index)].Value;
    if (VarType(value) != expectedVarType) RaiseDataTypeError(proc, value, expectedVarType);
    return value;
}

void TQZData::Clear() {
    // The item storage stays allocated (Capacity reads 0): a tree loaded again and again reuses it.
    m_items.clear();
    // The capacity has to drop to 0 together with the vector's size. Otherwise the next AppendItem
    // would see room and write to a slot that no longer exists.
    m_count = 0;
    m_capacity = 0;
}

void TQZData::Delete(int32_t index) {
    CheckIndex(index, "Delete");
    // Later items move down one place, so order is kept but their indexes change. With four items,
    // deleting index 1 moves 2 and 3 to 1 and 2, then blanks slot 3. For the last item the moved
    // range is empty.
    std::move(m_items.begin() + index + 1, m_items.begin() + m_count, m_items.begin() + index);
    m_items[size_t(m_count - 1)] = TQZDataItem{};
    --m_count;
}

// ---- lookup -------------------------------------------------------------------------------------------

int32_t TQZData::IndexOfName(std::string_view name) {
    // A linear search, which a miss among several items walks twice. With one item a single
    // comparison settles both the exact and the case-blind match. Given "abc" and "ABC", looking
    // up "ABC" returns 1, while "Abc" has no exact match and returns 0.
    if (m_count == 0) return -1;
    if (m_count == 1) {
        const std::string& only = m_items[0].Name;
        if (only.size() != name.size()) return -1;
        return (only == name || SameTextAscii(only, name)) ? 0 : -1;
    }
    // An exact match anywhere wins over an earlier one that differs only in letter case.
    for (int32_t i = 0; i < m_count; ++i)
        if (m_items[size_t(i)].Name == name) return i;
    for (int32_t i = 0; i < m_count; ++i)
        if (SameTextAscii(m_items[size_t(i)].Name, name)) return i;
    return -1;
}

bool TQZData::Exists(std::string_view name) {
    return IndexOfName(name) >= 0;
}

int32_t TQZData::GetCount() {
    return m_count;
}

std::string TQZData::GetName(int32_t index) {
    CheckIndex(index, "GetName");
    return m_items[size_t(index)].Name;
}

std::vector<std::string> TQZData::GetNames() {
    std::vector<std::string> names;
    names.reserve(size_t(m_count));
    for (int32_t i = 0; i < m_count; ++i)
        names.push_back(m_items[size_t(i)].Name);
    return names;
}

TQZVariant TQZData::GetVariant(std::string_view name) {
    // A missing name gives an unset variant and no error. The result is a copy, but a nested tree
    // inside it is a pointer to the same tree, so changes made through it show here as well.
    int32_t index = IndexOfName(name);
    return index >= 0 ? m_items[size_t(index)].Value : TQZVariant{};
}

TQZVariant TQZData::GetVariantByIndex(int32_t index) {
    CheckIndex(index, "GetVariantByIndex");
    return m_items[size_t(index)].Value;
}

TQZDataType TQZData::GetDataTypeByName(std::string_view name) {
    int32_t index = IndexOfName(name);
    // Checked here so that the error names the missing entry; passing -1 on would only report a
    // bad index.
    if (index < 0) throw EQZDataException(Format("TQZData.GetDataTypeByName: No value (%s)", {name}));
    return GetDataTypeByIndex(index);
}

TQZDataType TQZData::GetDataTypeByIndex(int32_t index) {
    CheckIndex(index, "GetDataTypeByIndex");
    int varType = VarType(m_items[size_t(index)].Value);
    // int8_t, int16_t, wide string and small-integer array values can be stored and read, but they
    // have no TQZDataType. They reach the default branch and raise.
    switch (varType) {
    case varBoolean:
        return dtBoolean;
    case varInteger:
        return dtInteger;
    case varInt64:
        return dtInt64;
    case varDouble:
        return dtDouble;
    case varDate:
        return dtDateTime;
    case varUTCTime:
        return dtUTCTime;
    case varString:
        return dtString;
    case varGUID:
        return dtGUID;
    case varVarRecDynArray:
        return dtVarArray;
    case varJPEGImage:
        return dtJPEGImage;
    case varRawData:
        return dtRawData;
    case varUnknown:
        return dtQZData;
    default:
        throw EQZDataException(Format("TQZData.GetDataTypeByIndex: Unknown data type (%d)", {varType}));
    }
}

// This and the three searches below look at values, not names, and return the first match or -1.
// Items of another kind are passed over without an error, so IndexOfInteger does not find an
// int64_t item with the same number. IndexOfString is case-sensitive, unlike the lookup by name.
int32_t TQZData::IndexOfGUID(const TGUID& value) {
    for (int32_t i = 0; i < m_count; ++i)
        if (auto* v = std::get_if<TGUID>(&m_items[size_t(i)].Value); v && *v == value) return i;
    return -1;
}

int32_t TQZData::IndexOfInteger(int32_t value) {
    for (int32_t i = 0; i < m_count; ++i)
        if (auto* v = std::get_if<int32_t>(&m_items[size_t(i)].Value); v && *v == value) return i;
    return -1;
}

int32_t TQZData::IndexOfInt64(int64_t value) {
    for (int32_t i = 0; i < m_count; ++i)
        if (auto* v = std::get_if<int64_t>(&m_items[size_t(i)].Value); v && *v == value) return i;
    return -1;
}

int32_t TQZData::IndexOfString(std::string_view value) {
    for (int32_t i = 0; i < m_count; ++i)
        if (auto* v = std::get_if<std::string>(&m_items[size_t(i)].Value); v && *v == value) return i;
    return -1;
}

// ---- typed reads by index -------------------------------------------------------------------------------

#define QZ_CHECKED(T, proc) ValueAs<T>((CheckIndex(index, proc), m_items[size_t(index)].Value), proc)

// The comma expression in the macro runs CheckIndex before the item is touched, and ValueAs then
// checks the kind. There is no default here: a bad index or another kind raises, naming the
// calling method.
bool TQZData::GetBooleanByIndex(int32_t index) {
    return QZ_CHECKED(bool, "GetBooleanByIndex");
}
int32_t TQZData::GetIntegerByIndex(int32_t index) {
    return QZ_CHECKED(int32_t, "GetIntegerByIndex");
}
int64_t TQZData::GetInt64ByIndex(int32_t index) {
    return QZ_CHECKED(int64_t, "GetInt64ByIndex");
}
double TQZData::GetDoubleByIndex(int32_t index) {
    return QZ_CHECKED(double, "GetDoubleByIndex");
}
TDateTime TQZData::GetDateTimeByIndex(int32_t index) {
    return QZ_CHECKED(TQZDateTimeValue, "GetDateTimeByIndex").Value;
}
TUTCTime TQZData::GetUTCTimeByIndex(int32_t index) {
    return QZ_CHECKED(TQZUTCTimeValue, "GetUTCTimeByIndex").Value;
}
std::string TQZData::GetStringByIndex(int32_t index) {
    return QZ_CHECKED(std::string, "GetStringByIndex");
}
TGUID TQZData::GetGUIDByIndex(int32_t index) {
    return QZ_CHECKED(TGUID, "GetGUIDByIndex");
}
TVarRecDynArray TQZData::GetVarArrayByIndex(int32_t index) {
    return QZ_CHECKED(TVarRecDynArray, "GetVarArrayByIndex");
}
TJPEGImagePtr TQZData::GetJPEGImageByIndex(int32_t index) {
    return QZ_CHECKED(TJPEGImagePtr, "GetJPEGImageByIndex");
}
IQZMemPtr TQZData::GetRawDataByIndex(int32_t index) {
    return QZ_CHECKED(IQZMemPtr, "GetRawDataByIndex");
}

int TQZData::GetEnumByIndex(int32_t index, const TQZEnumTypeInfo& typeInfo) {
    // Enumerations are stored as the text of their name, so a stored integer raises here. A text
    // that typeInfo does not know gives a negative ordinal, which the Def form below replaces by
    // def.
    return GetEnumValue(typeInfo, QZ_CHECKED(std::string, "GetEnumByIndex"));
}

int TQZData::GetEnumByIndexDef(int32_t index, const TQZEnumTypeInfo& typeInfo, int def) {
    int ordinal = GetEnumValue(typeInfo, QZ_CHECKED(std::string, "GetEnumByIndexDef"));
    return ordinal < 0 ? def : ordinal;
}

void TQZData::AssignJPEGImageByIndex(int32_t index, TJPEGImage& graphic) {
    const TJPEGImagePtr& image = QZ_CHECKED(TJPEGImagePtr, "AssignJPEGImageByIndex");
    // The picture is copied into the caller's object. A null pointer leaves that object an empty
    // image, so no earlier picture remains in it.
    graphic = image ? *image : TJPEGImage{};
}

int32_t TQZData::GetRawDataSizeByIndex(int32_t index) {
    const IQZMemPtr& mem = QZ_CHECKED(IQZMemPtr, "GetRawDataSizeByIndex");
    return mem ? mem->GetSize() : 0;
}

void TQZData::SaveRawDataToStreamByIndex(int32_t index, TStream& stream) {
    const IQZMemPtr& mem = QZ_CHECKED(IQZMemPtr, "SaveRawDataToStreamByIndex");
    if (mem) stream.WriteBuffer(mem->GetPtr(), mem->GetSize());
}

int32_t TQZData::ReadRawDataByIndex(int32_t index, void* buffer, int32_t length) {
    const IQZMemPtr& mem = QZ_CHECKED(IQZMemPtr, "ReadRawDataByIndex");
    // Copies as much as both sides allow: a block of 10 bytes read with length 4 copies and
    // returns 4. A null block counts as size 0, and a negative length also ends at the next test,
    // before it could turn into a huge size_t.
    int32_t n = std::min(length, mem ? mem->GetSize() : 0);
    if (n <= 0) return 0;
    std::memcpy(buffer, mem->GetPtr(), size_t(n));
    return n;
}

IQZDataPtr TQZData::GetQZDataByIndex(int32_t index) {
    CheckIndex(index, "GetQZDataByIndex");
    const TQZDataItem& item = m_items[size_t(index)];
    // A null pointer is refused just like another kind, so the caller can use the result without a
    // null test. The tree is returned shared, not copied: edits to it change this tree.
    auto* tree = std::get_if<IQZDataPtr>(&item.Value);
    if (!tree || !*tree)
        throw EQZDataException(Proc("GetQZDataByIndex") + Format("[%s(%d.)]: ", {item.Name, index}) +
                               Format("Invalid data type (%s, the expected type is %s)",
                                      {GetVariantTypeText(item.Value), "QZData"}));
    return *tree;
}

#undef QZ_CHECKED

template <typename T, typename R>
static std::vector<R> AllOf(const TQZData& data, int32_t count, const char* proc) {
    // All or nothing: the first item of another kind raises and the values gathered so far are
    // dropped. Names are ignored and the order is that of the items.
    std::vector<R> result;
    result.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i)
        result.push_back(R(ValueAs<T>(data.Item(i).Value, proc)));
    return result;
}

std::vector<bool> TQZData::GetBooleans() {
    return AllOf<bool, bool>(*this, m_count, "GetBooleans");
}
std::vector<int32_t> TQZData::GetIntegers() {
    return AllOf<int32_t, int32_t>(*this, m_count, "GetIntegers");
}
std::vector<int64_t> TQZData::GetInt64s() {
    return AllOf<int64_t, int64_t>(*this, m_count, "GetInt64s");
}
std::vector<double> TQZData::GetDoubles() {
    return AllOf<double, double>(*this, m_count, "GetDoubles");
}
std::vector<std::string> TQZData::GetStrings() {
    return AllOf<std::string, std::string>(*this, m_count, "GetStrings");
}
std::vector<TGUID> TQZData::GetGUIDs() {
    return AllOf<TGUID, TGUID>(*this, m_count, "GetGUIDs");
}

std::vector<IQZDataPtr> TQZData::GetQZDatas() {
    // Has its own loop because a null tree must fail too, which ValueAs would let through. The
    // trees in the result are shared with this one.
    std::vector<IQZDataPtr> result;
    result.reserve(size_t(m_count));
    for (int32_t i = 0; i < m_count; ++i) {
        const TQZDataItem& item = m_items[size_t(i)];
        auto* tree = std::get_if<IQZDataPtr>(&item.Value);
        if (!tree || !*tree)
            throw EQZDataException(Proc("GetQZDatas") + Format("[%s(%d.)]: ", {item.Name, i}) +
                                   "Invalid data type");
        result.push_back(*tree);
    }
    return result;
}

// ---- typed writes by index ------------------------------------------------------------------------------

void TQZData::SetBooleanByIndex(int32_t index, bool value) {
    // The writers by index replace the value and keep the name. The new value may be of another
    // kind than the old one, and an index outside the count raises, so they cannot append.
    SetVariantByIndex(index, MakeValue(value));
}
void TQZData::SetIntegerByIndex(int32_t index, int32_t value) {
    SetVariantByIndex(index, MakeValue(value));
}
void TQZData::SetInt64ByIndex(int32_t index, int64_t value) {
    SetVariantByIndex(index, MakeValue(value));
}
void TQZData::SetDoubleByIndex(int32_t index, double value) {
    SetVariantByIndex(index, MakeValue(value));
}
void TQZData::SetDateTimeByIndex(int32_t index, TDateTime value) {
    SetVariantByIndex(index, MakeValue(TQZDateTimeValue{value}));
}
void TQZData::SetUTCTimeByIndex(int32_t index, TUTCTime value) {
    SetVariantByIndex(index, CreateUTCTimeVariant(value));
}
void TQZData::SetStringByIndex(int32_t index, std::string_view value) {
    SetVariantByIndex(index, MakeValue(std::string(value)));
}
void TQZData::SetGUIDByIndex(int32_t index, const TGUID& value) {
    SetVariantByIndex(index, CreateGUIDVariant(value));
}
void TQZData::SetEnumByIndex(int32_t index, const TQZEnumTypeInfo& typeInfo, int ordinal) {
    // What is kept is the name, not the number, so the ordinals may be renumbered without harming
    // stored trees, while renaming a value makes the old text unknown.
    SetVariantByIndex(index, MakeValue(EnumToString(typeInfo, ordinal)));
}
void TQZData::SetVarArrayByIndex(int32_t index, std::initializer_list<TVarRecArg> args) {
    SetVariantByIndex(index, CreateVarRecDynArrayVariant(args));
}
void TQZData::SetJPEGImageByIndex(int32_t index, const TJPEGImage& graphic) {
    SetVariantByIndex(index, CreateJPEGImageVariant(graphic));
}
void TQZData::SetQZDataByIndex(int32_t index, IQZDataPtr value) {
    // A null tree is stored as null here, and GetQZDataByIndex then raises for that item.
    // SetQZData by name treats null as a removal instead.
    SetVariantByIndex(index, MakeValue(std::move(value)));
}
void TQZData::SetRawDataByIndex(int32_t index, IQZMemPtr value) {
    SetVariantByIndex(index, CreateRawDataVariant(std::move(value)));
}

// ---- reads by name ------------------------------------------------------------------------------------

template <typename T> static const T* FindValue(TQZData& data, std::string_view name, const char* proc) {
    // Null means only that the name is missing; an item of another kind raises. The pointer leads
    // into the item itself, so it must be used before the tree is changed.
    int32_t index = data.IndexOfName(name);
    if (index < 0) return nullptr;
    return &ValueAs<T>(data.Item(index).Value, proc);
}

bool TQZData::GetBoolean(std::string_view name, bool def) {
    // As in the readers that follow, def covers a missing name only. A stored value of the wrong
    // kind raises and is not hidden behind the default.
    auto* v = FindValue<bool>(*this, name, "GetBoolean");
    return v ? *v : def;
}
int32_t TQZData::GetInteger(std::string_view name, int32_t def) {
    auto* v = FindValue<int32_t>(*this, name, "GetInteger");
    return v ? *v : def;
}
int64_t TQZData::GetInt64(std::string_view name, int64_t def) {
    auto* v = FindValue<int64_t>(*this, name, "GetInt64");
    return v ? *v : def;
}
double TQZData::GetDouble(std::string_view name, double def) {
    auto* v = FindValue<double>(*this, name, "GetDouble");
    return v ? *v : def;
}
TDateTime TQZData::GetDateTime(std::string_view name, TDateTime def) {
    auto* v = FindValue<TQZDateTimeValue>(*this, name, "GetDateTime");
    return v ? v->Value : def;
}
TUTCTime TQZData::GetUTCTime(std::string_view name, TUTCTime def) {
    auto* v = FindValue<TQZUTCTimeValue>(*this, name, "GetUTCTime");
    return v ? v->Value : def;
}
TUTCTime TQZData::GetUTCTimeOrNow(std::string_view name) {
    auto* v = FindValue<TQZUTCTimeValue>(*this, name, "GetUTCTimeOrNow");
    // The clock is read only when the name is missing, and the time is not stored, so two such
    // calls can return different times.
    return v ? v->Value : GetUTCNow();
}
std::string TQZData::GetString(std::string_view name, std::string_view def) {
    auto* v = FindValue<std::string>(*this, name, "GetString");
    return v ? *v : std::string(def);
}
TGUID TQZData::GetGUID(std::string_view name, const TGUID& def) {
    auto* v = FindValue<TGUID>(*this, name, "GetGUID");
    return v ? *v : def;
}
TGUID TQZData::GetGUIDOrNull(std::string_view name) {
    auto* v = FindValue<TGUID>(*this, name, "GetGUIDOrNull");
    return v ? *v : GUID_NULL;
}
int TQZData::GetEnumOrNone(std::string_view name, const TQZEnumTypeInfo& typeInfo) {
    auto* v = FindValue<std::string>(*this, name, "GetEnumOrNone");
    // Missing gives -1. A stored text that is not a name of the type goes through GetEnumValue and
    // is negative as well.
    return v ? GetEnumValue(typeInfo, *v) : -1;
}
int TQZData::GetEnum(std::string_view name, const TQZEnumTypeInfo& typeInfo, int def) {
    auto* v = FindValue<std::string>(*this, name, "GetEnum");
    // def stands in for a missing name only. With def 2 and an unknown text stored, this returns a
    // negative ordinal, while GetEnumSafe returns 2.
    return v ? GetEnumValue(typeInfo, *v) : def;
}
int TQZData::GetEnumSafe(std::string_view name, const TQZEnumTypeInfo& typeInfo, int def) {
    auto* v = FindValue<std::string>(*this, name, "GetEnumSafe");
    int ordinal = v ? GetEnumValue(typeInfo, *v) : -1;
    return ordinal < 0 ? def : ordinal;
}
TVarRecDynArray TQZData::GetVarArray(std::string_view name) {
    auto* v = FindValue<TVarRecDynArray>(*this, name, "GetVarArray");
    return v ? *v : TVarRecDynArray{};
}
TJPEGImagePtr TQZData::GetJPEGImage(std::string_view name) {
    auto* v = FindValue<TJPEGImagePtr>(*this, name, "GetJPEGImage");
    return v ? *v : nullptr;
}
void TQZData::AssignJPEGImage(std::string_view name, TJPEGImage& graphic) {
    auto* v = FindValue<TJPEGImagePtr>(*this, name, "AssignJPEGImage");
    // A missing name and a null image both clear the caller's object.
    graphic = (v && *v) ? **v : TJPEGImage{};
}
int32_t TQZData::GetRawDataSize(std::string_view name) {
    auto* v = FindValue<IQZMemPtr>(*this, name, "GetRawDataSize");
    return (v && *v) ? (*v)->GetSize() : 0;
}
int32_t TQZData::SaveRawDataToStream(std::string_view name, TStream& stream) {
    auto* v = FindValue<IQZMemPtr>(*this, name, "SaveRawDataToStream");
    // The return value is the number of bytes written, so 0 can mean a missing name, a null block
    // or an empty one.
    if (!v || !*v) return 0;
    stream.WriteBuffer((*v)->GetPtr(), (*v)->GetSize());
    return (*v)->GetSize();
}
int32_t TQZData::ReadRawData(std::string_view name, void* buffer, int32_t length) {
    int32_t index = IndexOfName(name);
    return index < 0 ? 0 : ReadRawDataByIndex(index, buffer, length);
}

IQZDataPtr TQZData::GetQZData(std::string_view name) {
    // This read can change the tree: a missing name is added with a new empty tree, shared between
    // the item and the caller. That lets GetQZData("a")->SetInteger("b", 1) build both levels. Use
    // Exists first where the lookup must leave the tree alone. Appending directly is right, since
    // the search has just failed.
    int32_t index = IndexOfName(name);
    if (index >= 0) return GetQZDataByIndex(index);
    auto tree = CreateQZData();
    AppendItem(name, MakeValue(tree));
    return tree;
}

IQZMemPtr TQZData::GetRawData(std::string_view name) {
    // Creates a missing block in the same way as GetQZData. Unlike there, a null pointer that is
    // already stored is returned as it is.
    int32_t index = IndexOfName(name);
    if (index >= 0) return GetRawDataByIndex(index);
    auto mem = CreateQZMem();
    AppendItem(name, MakeValue(mem));
    return mem;
}

// The GetAs readers fix the default of the plain ones: false, zero, empty or null. GetAsQZData and
// GetAsRawData are the exception, since they add the missing item.
bool TQZData::GetAsBoolean(std::string_view name) {
    return GetBoolean(name, false);
}
int32_t TQZData::GetAsInteger(std::string_view name) {
    return GetInteger(name, 0);
}
int64_t TQZData::GetAsInt64(std::string_view name) {
    return GetInt64(name, 0);
}
double TQZData::GetAsDouble(std::string_view name) {
    return GetDouble(name, 0);
}
TDateTime TQZData::GetAsDateTime(std::string_view name) {
    return GetDateTime(name, 0);
}
TUTCTime TQZData::GetAsUTCTime(std::string_view name) {
    return GetUTCTime(name, 0);
}
std::string TQZData::GetAsString(std::string_view name) {
    return GetString(name, {});
}
TGUID TQZData::GetAsGUID(std::string_view name) {
    return GetGUIDOrNull(name);
}
int TQZData::GetAsEnum(std::string_view name, const TQZEnumTypeInfo& typeInfo) {
    return GetEnumOrNone(name, typeInfo);
}
TVarRecDynArray TQZData::GetAsVarArray(std::string_view name) {
    return GetVarArray(name);
}
TJPEGImagePtr TQZData::GetAsJPEGImage(std::string_view name) {
    return GetJPEGImage(name);
}
IQZDataPtr TQZData::GetAsQZData(std::string_view name) {
    return GetQZData(name);
}
IQZMemPtr TQZData::GetAsRawData(std::string_view name) {
    return GetRawData(name);
}

// ---- appends ----------------------------------------------------------------------------------------------

template <typename T, typename U> static int32_t AppendAll(TQZData& data, std::span<const U> values) {
    // Room for all values is made once, so the list is resized at most one time. The items get no
    // name. For an empty span the returned index equals the count, and no item is there.
    int32_t first = data.ExtendBy(int32_t(values.size()));
    for (size_t i = 0; i < values.size(); ++i)
        data.Item(first + int32_t(i)).Value = MakeValue(T(values[i]));
    return first;
}

int32_t TQZData::AddBoolean(bool value) {
    return AppendValue(MakeValue(value));
}
int32_t TQZData::AddBooleans(std::span<const bool> values) {
    return AppendAll<bool>(*this, values);
}
int32_t TQZData::AddInteger(int32_t value) {
    return AppendValue(MakeValue(value));
}
int32_t TQZData::AddIntegers(std::span<const int32_t> values) {
    return AppendAll<int32_t>(*this, values);
}
int32_t TQZData::AddInt64(int64_t value) {
    return AppendValue(MakeValue(value));
}
int32_t TQZData::AddInt64s(std::span<const int64_t> values) {
    return AppendAll<int64_t>(*this, values);
}
int32_t TQZData::AddDouble(double value) {
    return AppendValue(MakeValue(value));
}
int32_t TQZData::AddDoubles(std::span<const double> values) {
    return AppendAll<double>(*this, values);
}
int32_t TQZData::AddDateTime(TDateTime value) {
    return AppendValue(MakeValue(TQZDateTimeValue{value}));
}
int32_t TQZData::AddUTCTime(TUTCTime value) {
    return AppendValue(CreateUTCTimeVariant(value));
}
int32_t TQZData::AddString(std::string_view value) {
    return AppendValue(MakeValue(std::string(value)));
}
int32_t TQZData::AddStrings(std::span<const std::string> values) {
    return AppendAll<std::string>(*this, values);
}
int32_t TQZData::AddGUID(const TGUID& value) {
    return AppendValue(CreateGUIDVariant(value));
}
int32_t TQZData::AddGUIDs(std::span<const TGUID> values) {
    return AppendAll<TGUID>(*this, values);
}
int32_t TQZData::AddEnum(const TQZEnumTypeInfo& typeInfo, int ordinal) {
    return AppendValue(MakeValue(EnumToString(typeInfo, ordinal)));
}
int32_t TQZData::AddVarArray(std::initializer_list<TVarRecArg> args) {
    return AppendValue(CreateVarRecDynArrayVariant(args));
}
int32_t TQZData::AddJPEGImage(const TJPEGImage& graphic) {
    return AppendValue(CreateJPEGImageVariant(graphic));
}
int32_t TQZData::AddRawDataFromStream(TStream& stream) {
    // Takes what is left from the stream's present position to its end. A negative remainder is
    // raised to 0 and so asks for an empty block.
    return AppendValue(CreateRawDataVariant(stream, int32_t(std::max<int64_t>(stream.Remaining(), 0))));
}
int32_t TQZData::AddRawDataFromBuffer(const void* buffer, int32_t size) {
    return AppendValue(CreateRawDataVariant(buffer, size));
}
int32_t TQZData::AddQZData(IQZDataPtr value, IQZDataPtr* tree) {
    // Null asks for a new empty tree. The out parameter must be filled before the move, because
    // value is empty afterwards. Item and caller then share one tree, which can be filled after it
    // was added.
    if (!value) value = CreateQZData();
    if (tree) *tree = value;
    return AppendValue(MakeValue(std::move(value)));
}
int32_t TQZData::AddNewQZData(IQZDataPtr& tree) {
    return AddQZData(nullptr, &tree);
}
int32_t TQZData::AddQZDataArray(std::span<const IQZDataPtr> values) {
    // The pointers are stored as given, without copying the trees. A null entry stays null, where
    // AddQZData would put an empty tree.
    return AppendAll<IQZDataPtr>(*this, values);
}
int32_t TQZData::AddRawData(IQZMemPtr value) {
    return AppendValue(CreateRawDataVariant(std::move(value)));
}

// ---- writes by name ----------------------------------------------------------------------------------

void TQZData::SetBoolean(std::string_view name, bool value) {
    // The writers by name go through SetVariant: an existing item is overwritten, whatever its
    // kind, and a missing one is appended.
    SetVariant(name, MakeValue(value));
}
void TQZData::SetInteger(std::string_view name, int32_t value) {
    SetVariant(name, MakeValue(value));
}
void TQZData::SetInt64(std::string_view name, int64_t value) {
    SetVariant(name, MakeValue(value));
}
void TQZData::SetDouble(std::string_view name, double value) {
    SetVariant(name, MakeValue(value));
}
void TQZData::SetDateTime(std::string_view name, TDateTime value) {
    SetVariant(name, MakeValue(TQZDateTimeValue{value}));
}
void TQZData::SetUTCTime(std::string_view name, TUTCTime value) {
    SetVariant(name, CreateUTCTimeVariant(value));
}
void TQZData::SetString(std::string_view name, std::string_view value) {
    SetVariant(name, MakeValue(std::string(value)));
}
void TQZData::SetGUID(std::string_view name, const TGUID& value) {
    SetVariant(name, CreateGUIDVariant(value));
}
void TQZData::SetEnum(std::string_view name, const TQZEnumTypeInfo& typeInfo, int ordinal) {
    SetVariant(name, MakeValue(EnumToString(typeInfo, ordinal)));
}
void TQZData::SetVarArray(std::string_view name, std::initializer_list<TVarRecArg> args) {
    SetVariant(name, CreateVarRecDynArrayVariant(args));
}
void TQZData::SetVarArrayValue(std::string_view name, const TVarRecDynArray& value) {
    SetVariant(name, MakeValue(value));
}
void TQZData::SetJPEGImage(std::string_view name, const TJPEGImage& graphic) {
    SetVariant(name, CreateJPEGImageVariant(graphic));
}
void TQZData::SetRawDataFromStream(std::string_view name, TStream& stream) {
    SetVariant(name, CreateRawDataVariant(stream, int32_t(std::max<int64_t>(stream.Remaining(), 0))));
}
void TQZData::SetRawDataFromBuffer(std::string_view name, const void* buffer, int32_t size) {
    SetVariant(name, CreateRawDataVariant(buffer, size));
}
void TQZData::SetQZData(std::string_view name, IQZDataPtr value) {
    // Null removes the item, so a tree set by name is not null when it is read back. Any other
    // tree is stored shared, and the caller's later edits to it show here.
    if (!value) {
        Remove(name);
        return;
    }
    SetVariant(name, MakeValue(std::move(value)));
}
IQZDataPtr TQZData::SetNewQZData(std::string_view name) {
    // Replaces what the name held by an empty tree, whereas GetQZData would return the existing
    // one.
    auto tree = CreateQZData();
    SetVariant(name, MakeValue(tree));
    return tree;
}
void TQZData::SetRawData(std::string_view name, IQZMemPtr value) {
    // Follows the rule of SetQZData: null removes the item, and a block is shared with the caller.
    if (!value) {
        Remove(name);
        return;
    }
    SetVariant(name, MakeValue(std::move(value)));
}
IQZMemPtr TQZData::SetNewRawData(std::string_view name) {
    auto mem = CreateQZMem();
    SetVariant(name, MakeValue(mem));
    return mem;
}

// ---- whole-tree operations ------------------------------------------------------------------------------

void TQZData::Rename(int32_t index, std::string_view newName) {
    CheckIndex(index, "Rename");
    // Any number of items may be unnamed, so an empty name skips the clash test. The search
    // ignores letter case, and a hit on the item itself is allowed so that "size" can become
    // "Size".
    if (!newName.empty()) {
        int32_t other = IndexOfName(newName);
        if (other >= 0 && other != index)
            throw EQZDataException(Format("TQZData.Rename: An entry named %s already exists", {newName}));
    }
    m_items[size_t(index)].Name.assign(newName);
}

bool TQZData::RenameByName(std::string_view oldName, std::string_view newName) {
    if (oldName == newName) return false;
    int32_t index = IndexOfName(oldName);
    if (index < 0) return false;
    // The search has to come before the assignment, or it could find the item just renamed. The
    // renamed item wins: with a=1 and b=2, renaming a to b leaves b=1. Deleting comes last because
    // it shifts the indexes. A change of letter case alone finds the item itself and deletes
    // nothing.
    int32_t other = IndexOfName(newName);
    m_items[size_t(index)].Name.assign(newName);
    if (other >= 0 && other != index) Delete(other);
    return true;
}

void TQZData::Merge(const IQZDataPtr& source) {
    if (!source) return;
    // Index-based over a fixed count, so merging a tree into itself terminates.
    int32_t count = source->GetCount();
    for (int32_t i = 0; i < count; ++i) {
        // Name and value are taken as copies because source may be this very tree, whose items can
        // move when AppendItem grows the list.
        std::string name = source->GetName(i);
        TQZVariant value = source->GetVariantByIndex(i);
        if (auto* tree = std::get_if<IQZDataPtr>(&value); tree && *tree) {
            // A nested tree replaces the target's tree of that name as a whole; the two are not
            // merged. Merging x={a} into x={b} leaves x={a}. The deep copy keeps later edits of
            // one side from showing in the other.
            auto copy = DeepCopy(*tree);
            if (name.empty())
                AppendItem(name, MakeValue(copy));
            else
                SetQZData(name, copy);
            continue;
        }
        // Unnamed items are always appended. Looked up by their empty name they would overwrite
        // the first unnamed item here. Merging the unnamed values 1 and 2 into a list holding 3
        // gives 3, 1, 2.
        int32_t index = name.empty() ? -1 : IndexOfName(name);
        if (index < 0)
            AppendItem(name, std::move(value));
        else
            m_items[size_t(index)].Value = std::move(value);
    }
}

void TQZData::Assign(const IQZDataPtr& source) {
    // Assigning a tree to itself keeps it as it is (clearing first would lose every item).
    if (source.get() == this) return;
    Clear();
    if (!source) return;
    int32_t count = source->GetCount();
    // The exact size is reserved up front, so the appends below never call Grow and the capacity
    // ends equal to the count.
    SetCapacity(count);
    for (int32_t i = 0; i < count; ++i) {
        TQZVariant value = source->GetVariantByIndex(i);
        // Nested trees are copied in depth, and a null one stays null. Raw data and images are
        // copied as pointers only.
        if (auto* tree = std::get_if<IQZDataPtr>(&value); tree && *tree) value = MakeValue(DeepCopy(*tree));
        // Appending without a lookup keeps repeated and empty names in their original order.
        AppendItem(source->GetName(i), std::move(value));
    }
}

IQZDataPtr TQZData::SelectItem(std::string_view name) {
    auto result = std::make_shared<TQZData>();
    int32_t index = IndexOfName(name);
    // The copy carries the spelling that was asked for, not the stored one, and a nested tree in
    // it is shared with this tree. A missing name gives an empty tree, not null.
    if (index >= 0) result->AppendItem(name, m_items[size_t(index)].Value);
    return result;
}

IQZDataPtr TQZData::SelectItems(std::span<const std::string> names) {
    auto result = std::make_shared<TQZData>();
    for (const std::string& name : names) {
        int32_t index = IndexOfName(name);
        // The result follows the order of names, and missing ones are left out. SetVariant keeps a
        // name that is listed twice, or in two spellings, from producing two items.
        if (index >= 0) result->SetVariant(name, m_items[size_t(index)].Value);
    }
    return result;
}

int32_t TQZData::Remove(std::string_view name) {
    int32_t index = IndexOfName(name);
    // Only the match found by IndexOfName goes; a second item of that name stays. The result is
    // the index the item had, or -1, and the items behind it have moved down by one.
    if (index >= 0) Delete(index);
    return index;
}

bool TQZData::SameGUIDs(std::span<const TGUID> guids) {
    // The order of the GUIDs plays no part, as each one is searched for among the values. The
    // count test turns down a tree that has more or fewer items than the list.
    if (size_t(m_count) != guids.size()) return false;
    for (const TGUID& guid : guids)
        if (IndexOfGUID(guid) < 0) return false;
    return true;
}

int8_t TQZData::GetShortIntByIndex(int32_t index) {
    // This and the three readers below serve the kinds that GetDataTypeByIndex does not know, with
    // the same exact match of type.
    CheckIndex(index, "GetShortIntByIndex");
    return ValueAs<int8_t>(m_items[size_t(index)].Value, "GetShortIntByIndex");
}
int16_t TQZData::GetSmallIntByIndex(int32_t index) {
    CheckIndex(index, "GetSmallIntByIndex");
    return ValueAs<int16_t>(m_items[size_t(index)].Value, "GetSmallIntByIndex");
}
std::u16string TQZData::GetWideStringByIndex(int32_t index) {
    CheckIndex(index, "GetWideStringByIndex");
    return ValueAs<std::u16string>(m_items[size_t(index)].Value, "GetWideStringByIndex");
}
TQZSmallIntArray TQZData::GetSmallIntArrayByIndex(int32_t index) {
    CheckIndex(index, "GetSmallIntArrayByIndex");
    return ValueAs<TQZSmallIntArray>(m_items[size_t(index)].Value, "GetSmallIntArrayByIndex");
}
int8_t TQZData::GetShortInt(std::string_view name, int8_t def) {
    // The width counts as well: a value stored by SetInteger raises here, even when it would fit
    // into 8 bits.
    auto* v = FindValue<int8_t>(*this, name, "GetShortInt");
    return v ? *v : def;
}
int16_t TQZData::GetSmallInt(std::string_view name, int16_t def) {
    auto* v = FindValue<int16_t>(*this, name, "GetSmallInt");
    return v ? *v : def;
}
void TQZData::SetShortInt(std::string_view name, int8_t value) {
    // The int8_t parameter is what makes MakeValue store an 8-bit value; a wider parameter would
    // store another kind, and GetShortInt would then raise.
    SetVariant(name, MakeValue(value));
}
void TQZData::SetSmallInt(std::string_view name, int16_t value) {
    SetVariant(name, MakeValue(value));
}
void TQZData::SetWideString(std::string_view name, std::u16string_view value) {
    // The text is copied into a string of the item's own, so the caller's buffer need not outlive
    // the call.
    SetVariant(name, MakeValue(std::u16string(value)));
}
void TQZData::SetSmallIntArray(std::string_view name, const TQZSmallIntArray& value) {
    SetVariant(name, MakeValue(value));
}
