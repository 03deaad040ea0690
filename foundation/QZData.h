#pragma once
// The data tree: an ordered list of named, typed values, where a value may itself be a tree. Every
// request, response, event, settings section, stored record and dump of the system is one.
//
// Builds: the client's build knows the twelve kinds of TQZDataType. The codec driver's build (compile
// definition QZ_CODEC_DRIVER, target foundation_codec) adds 8- and 16-bit integers, wide strings,
// small-integer arrays and items of unrecognised type that it keeps byte for byte. Their value types and
// accessors are declared in both builds, so that this header (and every unit including it) compiles alike
// and is compiled once for both libraries; only the codec driver's reader makes such values from a stream
// (QZDataBinary.cpp), the client's skips those items as before.
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "foundation/QZBaseException.h"
#include "foundation/QZDataException.h"
#include "foundation/QZEnum.h"
#include "foundation/QZFormat.h"
#include "foundation/QZGuid.h"
#include "foundation/QZMem.h"
#include "foundation/QZStreams.h"
#include "foundation/UTCTime.h"

QZ_EXCEPTION_CLASS(EJPEG, Exception)
QZ_EXCEPTION_CLASS(EZDecompressionError, Exception)

class IQZData;
struct TQZCrypKey;
using IQZDataPtr = std::shared_ptr<IQZData>;
using TBytes = std::vector<uint8_t>;

// ---- value kinds ---------------------------------------------------------------------------------

enum TQZDataType {
    dtBoolean,
    dtInteger,
    dtInt64,
    dtDouble,
    dtDateTime,
    dtUTCTime,
    dtString,
    dtGUID,
    dtVarArray,
    dtJPEGImage,
    dtRawData,
    dtQZData
};
extern const TQZEnumTypeInfo TypeInfo_TQZDataType;

// Distinct wrappers, so that a date-time is not a double and a UTC time is not an Int64 to the tree.
struct TQZDateTimeValue {
    TDateTime Value = 0;
    friend bool operator==(const TQZDateTimeValue&, const TQZDateTimeValue&) = default;
};
struct TQZUTCTimeValue {
    TUTCTime Value = 0;
    friend bool operator==(const TQZUTCTimeValue&, const TQZUTCTimeValue&) = default;
};
struct TQZNullValue {
    friend bool operator==(const TQZNullValue&, const TQZNullValue&) = default;
};

// A complete JPEG file held as its bytes; loading checks the marker structure and reads the frame size.
class TJPEGImage {
  public:
    // Raises EJPEG "JPEG error #%d" for bytes that are not a JPEG image.
    void LoadFromBytes(const uint8_t* data, size_t size);
    void Assign(const TJPEGImage& source) { *this = source; }
    const TBytes& Bytes() const { return m_bytes; }
    bool Empty() const { return m_bytes.empty(); }
    int Width() const { return m_width; }
    int Height() const { return m_height; }

  private:
    TBytes m_bytes;
    int m_width = 0;
    int m_height = 0;
};
// Copies of a JPEG value share the image; the last copy to go frees it.
using TJPEGImagePtr = std::shared_ptr<TJPEGImage>;

// ---- argument arrays (the tagged argument list of a formatted message) ----------------------------

enum TVarRecTag : uint8_t {
    vtInteger = 0,
    vtBoolean = 1,
    vtChar = 2,
    vtExtended = 3,
    vtString = 4,
    vtPointer = 5,
    vtPChar = 6,
    vtObject = 7,
    vtClass = 8,
    vtWideChar = 9,
    vtPWideChar = 10,
    vtAnsiString = 11,
    vtCurrency = 12,
    vtVariant = 13,
    vtInterface = 14,
    vtWideString = 15,
    vtInt64 = 16
};

// One argument as a caller gives it ("array of const").
struct TVarRecArg {
    uint8_t VType = vtInteger;
    int32_t VInteger = 0;           // integer, Boolean, character, wide character
    long double VExtended = 0;      // extended
    int64_t VInt64 = 0;             // Int64; currency scaled by 10000
    std::string VString;            // short string, C string, long string
    bool VNil = false;              // a C string or long string given as nil
    const void* VPointer = nullptr; // pointer, object, class, wide C string, variant, interface, wide string

    TVarRecArg(int v) : VType(vtInteger), VInteger(v) {}
    TVarRecArg(bool v) : VType(vtBoolean), VInteger(v ? 1 : 0) {}
    TVarRecArg(char v) : VType(vtChar), VInteger(uint8_t(v)) {}
    TVarRecArg(double v) : VType(vtExtended), VExtended(v) {}
    TVarRecArg(long double v) : VType(vtExtended), VExtended(v) {}
    TVarRecArg(long v) : VType(vtInt64), VInt64(v) {}
    TVarRecArg(long long v) : VType(vtInt64), VInt64(v) {}
    TVarRecArg(std::string v) : VType(vtAnsiString), VString(std::move(v)) {}
    TVarRecArg(std::string_view v) : VType(vtAnsiString), VString(v) {}
    TVarRecArg(const char* v) : VType(vtPChar), VString(v ? v : ""), VNil(v == nullptr) {}

    static TVarRecArg ShortString(std::string_view v);
    static TVarRecArg Currency(int64_t scaledBy10000);
    static TVarRecArg Pointer(uint8_t tag, const void* p); // vtPointer, vtObject, vtClass, vtPWideChar ...
    static TVarRecArg NilString() { return TVarRecArg(static_cast<const char*>(nullptr)); }
};

// Storage kinds of an element, as the binary form writes them.
enum TVarRecStorage : int16_t { vsInline = 0, vsBuffer = 1, vsString = 2, vsNone = -1 };

struct TVarRecElement {
    uint8_t VType = vtInteger;
    int16_t Storage = vsInline;
    int32_t Value = 0;             // the inline value, the buffer offset or the string index
    const void* Pointer = nullptr; // referenced, never copied nor written
};

// The element array, value buffer and string list of an argument array. Copies share all three.
struct TVarRecDynArrayData {
    std::vector<TVarRecElement> Elements;
    TBytes Buffer;
    std::vector<std::string> Strings;
};

class TVarRecDynArray {
  public:
    TVarRecDynArray() = default;
    explicit TVarRecDynArray(std::shared_ptr<const TVarRecDynArrayData> data) : m_data(std::move(data)) {}

    int Count() const { return m_data ? int(m_data->Elements.size()) : 0; }
    bool Empty() const { return Count() == 0; }
    const TVarRecDynArrayData* Data() const { return m_data.get(); }
    const TVarRecElement& Element(int index) const { return m_data->Elements.at(size_t(index)); }
    uint8_t Tag(int index) const { return Element(index).VType; }

    // Element values; a value of another tag or with no storage reads as 0 or empty.
    int32_t AsInteger(int index) const;
    int64_t AsInt64(int index) const; // also currency (scaled by 10000)
    long double AsExtended(int index) const;
    std::string AsString(int index) const; // short string, C string, long string, character
    // The arguments as the formatter takes them (characters and strings as text, numbers as numbers).
    std::vector<TQZFormatArg> ToFormatArgs() const;

    friend bool operator==(const TVarRecDynArray& a, const TVarRecDynArray& b) {
        return a.m_data == b.m_data;
    }

  private:
    std::shared_ptr<const TVarRecDynArrayData> m_data;
};

// A small-integer array of the codec driver's build: 8-bit (element code 2) or 16-bit (code 3) elements.
struct TQZSmallIntArray {
    int ItemType = 2;
    std::vector<int16_t> Items;
    friend bool operator==(const TQZSmallIntArray&, const TQZSmallIntArray&) = default;
};
// An item of a type this build does not decode, kept so that it is written back unchanged.
struct TQZUnknownItem {
    char TypeChar = 0;
    TBytes Bytes;
    friend bool operator==(const TQZUnknownItem&, const TQZUnknownItem&) = default;
};

// A value of the tree. std::monostate is the unassigned value; a GUID is held by value (copies are
// independent); JPEG images, memory blocks, argument arrays and nested trees are shared by copies.
using TQZVariant =
    std::variant<std::monostate, TQZNullValue, bool, int32_t, int64_t, double, TQZDateTimeValue,
                 TQZUTCTimeValue, std::string, TGUID, TVarRecDynArray, TJPEGImagePtr, IQZMemPtr, IQZDataPtr,
                 int8_t, int16_t, std::u16string, TQZSmallIntArray, TQZUnknownItem>;

// Variant type codes as the type texts name them; the five custom kinds are registered from 272 on.
enum : int {
    varEmpty = 0,
    varNull = 1,
    varSmallint = 2,
    varInteger = 3,
    varDouble = 5,
    varDate = 7,
    varOleStr = 8,
    varBoolean = 11,
    varUnknown = 13,
    varShortInt = 16,
    varInt64 = 20,
    varString = 256,
    varVarRecDynArray = 272,
    varJPEGImage = 273,
    varRawData = 274,
    varUTCTime = 275,
    varGUID = 276,
    varSmallIntArray = 277, // codec driver's build
    varUnknownItem = 278,   // codec driver's build
};

int VarType(const TQZVariant& value);
std::string GetVariantTypeText(const TQZVariant& value);
std::string GetVariantDataTypeText(int varType);

TQZVariant CreateUTCTimeVariant(TUTCTime value);
TQZVariant CreateGUIDVariant(const TGUID& guid);
TQZVariant CreateJPEGImageVariant(const TJPEGImage& graphic);
TQZVariant CreateRawDataVariant(TStream& stream, int32_t size);
TQZVariant CreateRawDataVariant(const void* buffer, int32_t size);
TQZVariant CreateRawDataVariant(IQZMemPtr mem);
TQZVariant CreateVarRecDynArrayVariant(std::initializer_list<TVarRecArg> args);
TVarRecDynArray CreateVarRecDynArray(std::span<const TVarRecArg> args);
// Decodes an argument array kept in the binary value form of an `A` item.
TQZVariant VarRecArrayLoadFromBuffer(const void* buffer, int32_t size);

// ---- the tree ---------------------------------------------------------------------------------------

// {C5453168-0AC8-4EA0-9E56-8C1DC6361BB7}
inline constexpr TGUID IID_IQZData{
    0xC5453168, 0x0AC8, 0x4EA0, {0x9E, 0x56, 0x8C, 0x1D, 0xC6, 0x36, 0x1B, 0xB7}};

// Items never exceed this count.
inline constexpr int32_t kQZDataMaxCapacity = 32768;

class IQZData {
  public:
    virtual ~IQZData() = default;

    virtual int32_t GetStreamSize() = 0;
    virtual int32_t GetCount() = 0;
    virtual std::string GetName(int32_t index) = 0;
    virtual std::vector<std::string> GetNames() = 0;
    virtual TQZVariant GetVariant(std::string_view name) = 0;
    virtual TQZVariant GetVariantByIndex(int32_t index) = 0;
    virtual TQZDataType GetDataTypeByName(std::string_view name) = 0;
    virtual TQZDataType GetDataTypeByIndex(int32_t index) = 0;
    virtual int32_t GetRawDataSize(std::string_view name) = 0;
    virtual int32_t GetRawDataSizeByIndex(int32_t index) = 0;

    // Typed reads by index: the stored kind must be the expected one; nothing converts.
    virtual bool GetBooleanByIndex(int32_t index) = 0;
    virtual int32_t GetIntegerByIndex(int32_t index) = 0;
    virtual int64_t GetInt64ByIndex(int32_t index) = 0;
    virtual double GetDoubleByIndex(int32_t index) = 0;
    virtual TDateTime GetDateTimeByIndex(int32_t index) = 0;
    virtual TUTCTime GetUTCTimeByIndex(int32_t index) = 0;
    virtual std::string GetStringByIndex(int32_t index) = 0;
    virtual TGUID GetGUIDByIndex(int32_t index) = 0;
    virtual int GetEnumByIndex(int32_t index, const TQZEnumTypeInfo& typeInfo) = 0;
    virtual int GetEnumByIndexDef(int32_t index, const TQZEnumTypeInfo& typeInfo, int def) = 0;
    virtual TVarRecDynArray GetVarArrayByIndex(int32_t index) = 0;
    virtual TJPEGImagePtr GetJPEGImageByIndex(int32_t index) = 0;
    virtual void AssignJPEGImageByIndex(int32_t index, TJPEGImage& graphic) = 0;
    virtual IQZDataPtr GetQZDataByIndex(int32_t index) = 0;
    virtual IQZMemPtr GetRawDataByIndex(int32_t index) = 0;
    virtual void SaveRawDataToStreamByIndex(int32_t index, TStream& stream) = 0;
    virtual int32_t ReadRawDataByIndex(int32_t index, void* buffer, int32_t length) = 0;

    // Plural reads: every item must hold that kind.
    virtual std::vector<bool> GetBooleans() = 0;
    virtual std::vector<int32_t> GetIntegers() = 0;
    virtual std::vector<int64_t> GetInt64s() = 0;
    virtual std::vector<double> GetDoubles() = 0;
    virtual std::vector<std::string> GetStrings() = 0;
    virtual std::vector<TGUID> GetGUIDs() = 0;
    virtual std::vector<IQZDataPtr> GetQZDatas() = 0;

    // Typed writes by index: replace the value whatever kind it held; the name stays.
    virtual void SetBooleanByIndex(int32_t index, bool value) = 0;
    virtual void SetIntegerByIndex(int32_t index, int32_t value) = 0;
    virtual void SetInt64ByIndex(int32_t index, int64_t value) = 0;
    virtual void SetDoubleByIndex(int32_t index, double value) = 0;
    virtual void SetDateTimeByIndex(int32_t index, TDateTime value) = 0;
    virtual void SetUTCTimeByIndex(int32_t index, TUTCTime value) = 0;
    virtual void SetStringByIndex(int32_t index, std::string_view value) = 0;
    virtual void SetGUIDByIndex(int32_t index, const TGUID& value) = 0;
    virtual void SetEnumByIndex(int32_t index, const TQZEnumTypeInfo& typeInfo, int ordinal) = 0;
    virtual void SetVarArrayByIndex(int32_t index, std::initializer_list<TVarRecArg> args) = 0;
    virtual void SetJPEGImageByIndex(int32_t index, const TJPEGImage& graphic) = 0;
    virtual void SetQZDataByIndex(int32_t index, IQZDataPtr value) = 0;
    virtual void SetRawDataByIndex(int32_t index, IQZMemPtr value) = 0;

    // Reads by name with the kind's zero as the default.
    virtual bool GetAsBoolean(std::string_view name) = 0;
    virtual int32_t GetAsInteger(std::string_view name) = 0;
    virtual int64_t GetAsInt64(std::string_view name) = 0;
    virtual double GetAsDouble(std::string_view name) = 0;
    virtual TDateTime GetAsDateTime(std::string_view name) = 0;
    virtual TUTCTime GetAsUTCTime(std::string_view name) = 0;
    virtual std::string GetAsString(std::string_view name) = 0;
    virtual TGUID GetAsGUID(std::string_view name) = 0;
    virtual int GetAsEnum(std::string_view name, const TQZEnumTypeInfo& typeInfo) = 0;
    virtual TVarRecDynArray GetAsVarArray(std::string_view name) = 0;
    virtual TJPEGImagePtr GetAsJPEGImage(std::string_view name) = 0;
    virtual IQZDataPtr GetAsQZData(std::string_view name) = 0;
    virtual IQZMemPtr GetAsRawData(std::string_view name) = 0;

    // Appends of unnamed items; each returns the (first) new index.
    virtual int32_t AddBoolean(bool value) = 0;
    virtual int32_t AddBooleans(std::span<const bool> values) = 0;
    virtual int32_t AddInteger(int32_t value) = 0;
    virtual int32_t AddIntegers(std::span<const int32_t> values) = 0;
    virtual int32_t AddInt64(int64_t value) = 0;
    virtual int32_t AddInt64s(std::span<const int64_t> values) = 0;
    virtual int32_t AddDouble(double value) = 0;
    virtual int32_t AddDoubles(std::span<const double> values) = 0;
    virtual int32_t AddDateTime(TDateTime value) = 0;
    virtual int32_t AddUTCTime(TUTCTime value) = 0;
    virtual int32_t AddString(std::string_view value) = 0;
    virtual int32_t AddStrings(std::span<const std::string> values) = 0;
    virtual int32_t AddGUID(const TGUID& value) = 0;
    virtual int32_t AddGUIDs(std::span<const TGUID> values) = 0;
    virtual int32_t AddEnum(const TQZEnumTypeInfo& typeInfo, int ordinal) = 0;
    virtual int32_t AddVarArray(std::initializer_list<TVarRecArg> args) = 0;
    virtual int32_t AddJPEGImage(const TJPEGImage& graphic) = 0;
    virtual int32_t AddRawDataFromStream(TStream& stream) = 0;
    virtual int32_t AddRawDataFromBuffer(const void* buffer, int32_t size) = 0;
    // A nil tree appends a new empty one; `tree` receives the tree appended.
    virtual int32_t AddQZData(IQZDataPtr value, IQZDataPtr* tree = nullptr) = 0;
    virtual int32_t AddNewQZData(IQZDataPtr& tree) = 0;
    virtual int32_t AddQZDataArray(std::span<const IQZDataPtr> values) = 0;
    virtual int32_t AddRawData(IQZMemPtr value) = 0;

    // Reads by name with a default: an absent name gives the default, another kind raises the type error.
    virtual bool GetBoolean(std::string_view name, bool def) = 0;
    virtual int32_t GetInteger(std::string_view name, int32_t def) = 0;
    virtual int64_t GetInt64(std::string_view name, int64_t def) = 0;
    virtual double GetDouble(std::string_view name, double def) = 0;
    virtual TDateTime GetDateTime(std::string_view name, TDateTime def) = 0;
    virtual TUTCTime GetUTCTime(std::string_view name, TUTCTime def) = 0;
    virtual TUTCTime GetUTCTimeOrNow(std::string_view name) = 0;
    virtual std::string GetString(std::string_view name, std::string_view def) = 0;
    virtual TGUID GetGUIDOrNull(std::string_view name) = 0;
    virtual TGUID GetGUID(std::string_view name, const TGUID& def) = 0;
    virtual int GetEnumOrNone(std::string_view name, const TQZEnumTypeInfo& typeInfo) = 0;
    // Default when absent, -1 when the text is no identifier of the enumeration.
    virtual int GetEnum(std::string_view name, const TQZEnumTypeInfo& typeInfo, int def) = 0;
    // Default in both cases.
    virtual int GetEnumSafe(std::string_view name, const TQZEnumTypeInfo& typeInfo, int def) = 0;
    virtual TVarRecDynArray GetVarArray(std::string_view name) = 0;
    virtual TJPEGImagePtr GetJPEGImage(std::string_view name) = 0;
    virtual void AssignJPEGImage(std::string_view name, TJPEGImage& graphic) = 0;
    virtual int32_t SaveRawDataToStream(std::string_view name, TStream& stream) = 0;
    virtual int32_t ReadRawData(std::string_view name, void* buffer, int32_t length) = 0;
    // Absent names are created: a new empty tree or block is appended under the name.
    virtual IQZDataPtr GetQZData(std::string_view name) = 0;
    virtual IQZMemPtr GetRawData(std::string_view name) = 0;

    // Writes by name: the found item's value is replaced (its stored name stays), else (name, value) is
    // appended.
    virtual void SetBoolean(std::string_view name, bool value) = 0;
    virtual void SetInteger(std::string_view name, int32_t value) = 0;
    virtual void SetInt64(std::string_view name, int64_t value) = 0;
    virtual void SetDouble(std::string_view name, double value) = 0;
    virtual void SetDateTime(std::string_view name, TDateTime value) = 0;
    virtual void SetUTCTime(std::string_view name, TUTCTime value) = 0;
    virtual void SetString(std::string_view name, std::string_view value) = 0;
    virtual void SetGUID(std::string_view name, const TGUID& value) = 0;
    virtual void SetEnum(std::string_view name, const TQZEnumTypeInfo& typeInfo, int ordinal) = 0;
    virtual void SetVarArray(std::string_view name, std::initializer_list<TVarRecArg> args) = 0;
    virtual void SetVarArrayValue(std::string_view name, const TVarRecDynArray& value) = 0;
    virtual void SetJPEGImage(std::string_view name, const TJPEGImage& graphic) = 0;
    virtual void SetRawDataFromStream(std::string_view name, TStream& stream) = 0;
    virtual void SetRawDataFromBuffer(std::string_view name, const void* buffer, int32_t size) = 0;
    // nil removes the item.
    virtual void SetQZData(std::string_view name, IQZDataPtr value) = 0;
    virtual IQZDataPtr SetNewQZData(std::string_view name) = 0;
    // nil removes the item.
    virtual void SetRawData(std::string_view name, IQZMemPtr value) = 0;
    virtual IQZMemPtr SetNewRawData(std::string_view name) = 0;

    virtual int32_t IndexOfGUID(const TGUID& value) = 0;
    virtual int32_t IndexOfInteger(int32_t value) = 0;
    virtual int32_t IndexOfInt64(int64_t value) = 0;
    virtual int32_t IndexOfString(std::string_view value) = 0;
    virtual bool Exists(std::string_view name) = 0;
    // Exact, case-sensitive match first; then a match ignoring ASCII case; -1 when none.
    virtual int32_t IndexOfName(std::string_view name) = 0;
    virtual void Rename(int32_t index, std::string_view newName) = 0;
    virtual bool RenameByName(std::string_view oldName, std::string_view newName) = 0;
    virtual void Merge(const IQZDataPtr& source) = 0;
    virtual void Assign(const IQZDataPtr& source) = 0;
    virtual void Clear() = 0;
    virtual IQZDataPtr SelectItem(std::string_view name) = 0;
    virtual IQZDataPtr SelectItems(std::span<const std::string> names) = 0;
    virtual int32_t Remove(std::string_view name) = 0;
    virtual void Delete(int32_t index) = 0;
    virtual bool SameGUIDs(std::span<const TGUID> guids) = 0;

    // The binary form.
    virtual void LoadFromFile(const std::string& fileName) = 0;
    virtual void LoadFromStream(TStream& stream) = 0;
    virtual void LoadFromString(std::string_view data) = 0;
    virtual void LoadFromBytes(std::span<const uint8_t> bytes) = 0;
    virtual void LoadFromBuffer(const void* buffer, int32_t size) = 0;
    virtual void LoadFromMem(const IQZMemPtr& mem) = 0;
    virtual void SaveToFile(const std::string& fileName) = 0;
    virtual void SaveToStream(TStream& stream) = 0;
    virtual std::string SaveToString() = 0;
    virtual TBytes SaveToBytes() = 0;
    virtual IQZMemPtr SaveToMem() = 0;

    // The encrypted file form ("EQZD" container, QZKeys.h). Every reading failure raises
    // EQZDataException "Error loading encrypted file.".
    virtual void SaveToEncryptedFile(const std::string& fileName, const TQZCrypKey& key) = 0;
    virtual void SaveToEncryptedStream(TStream& stream, const TQZCrypKey& key, uint16_t pad1Length,
                                       uint16_t pad2Length) = 0;
    virtual void LoadFromEncryptedFile(const std::string& fileName, const TQZCrypKey& key) = 0;
    virtual void LoadFromEncryptedStream(TStream& stream, const TQZCrypKey& key) = 0;

    virtual void LoadFromStreamAsUnknown(TStream& stream) = 0;
    virtual int8_t GetShortIntByIndex(int32_t index) = 0;
    virtual int16_t GetSmallIntByIndex(int32_t index) = 0;
    virtual std::u16string GetWideStringByIndex(int32_t index) = 0;
    virtual TQZSmallIntArray GetSmallIntArrayByIndex(int32_t index) = 0;
    virtual int8_t GetShortInt(std::string_view name, int8_t def) = 0;
    virtual int16_t GetSmallInt(std::string_view name, int16_t def) = 0;
    virtual void SetShortInt(std::string_view name, int8_t value) = 0;
    virtual void SetSmallInt(std::string_view name, int16_t value) = 0;
    virtual void SetWideString(std::string_view name, std::u16string_view value) = 0;
    virtual void SetSmallIntArray(std::string_view name, const TQZSmallIntArray& value) = 0;

    // Enumerated variables (the "Var" forms): the ordinal of the variable is what is stored.
    template <typename E> void SetEnumVar(std::string_view name, const TQZEnumTypeInfo& typeInfo, E value) {
        SetEnum(name, typeInfo, static_cast<int>(value));
    }
    template <typename E> E GetEnumVar(std::string_view name, const TQZEnumTypeInfo& typeInfo, E def) {
        return static_cast<E>(GetEnum(name, typeInfo, static_cast<int>(def)));
    }
    template <typename E> E GetEnumSafeVar(std::string_view name, const TQZEnumTypeInfo& typeInfo, E def) {
        return static_cast<E>(GetEnumSafe(name, typeInfo, static_cast<int>(def)));
    }
    template <typename E> void SetEnumByIndexVar(int32_t index, const TQZEnumTypeInfo& typeInfo, E value) {
        SetEnumByIndex(index, typeInfo, static_cast<int>(value));
    }
    template <typename E> int32_t AddEnumVar(const TQZEnumTypeInfo& typeInfo, E value) {
        return AddEnum(typeInfo, static_cast<int>(value));
    }
    // The default (the variable's value) when the item's text is no identifier of the enumeration.
    template <typename E> E GetEnumByIndexVar(int32_t index, const TQZEnumTypeInfo& typeInfo, E def) {
        return static_cast<E>(GetEnumByIndexDef(index, typeInfo, static_cast<int>(def)));
    }
};

struct TQZDataItem {
    std::string Name;
    TQZVariant Value;
};

// The one implementation of IQZData. Its internal operations are public for the foundation's own use.
class TQZData final : public IQZData, public std::enable_shared_from_this<TQZData> {
  public:
    ~TQZData() override = default;

    int32_t GetStreamSize() override;
    int32_t GetCount() override;
    std::string GetName(int32_t index) override;
    std::vector<std::string> GetNames() override;
    TQZVariant GetVariant(std::string_view name) override;
    TQZVariant GetVariantByIndex(int32_t index) override;
    TQZDataType GetDataTypeByName(std::string_view name) override;
    TQZDataType GetDataTypeByIndex(int32_t index) override;
    int32_t GetRawDataSize(std::string_view name) override;
    int32_t GetRawDataSizeByIndex(int32_t index) override;
    bool GetBooleanByIndex(int32_t index) override;
    int32_t GetIntegerByIndex(int32_t index) override;
    int64_t GetInt64ByIndex(int32_t index) override;
    double GetDoubleByIndex(int32_t index) override;
    TDateTime GetDateTimeByIndex(int32_t index) override;
    TUTCTime GetUTCTimeByIndex(int32_t index) override;
    std::string GetStringByIndex(int32_t index) override;
    TGUID GetGUIDByIndex(int32_t index) override;
    int GetEnumByIndex(int32_t index, const TQZEnumTypeInfo& typeInfo) override;
    int GetEnumByIndexDef(int32_t index, const TQZEnumTypeInfo& typeInfo, int def) override;
    TVarRecDynArray GetVarArrayByIndex(int32_t index) override;
    TJPEGImagePtr GetJPEGImageByIndex(int32_t index) override;
    void AssignJPEGImageByIndex(int32_t index, TJPEGImage& graphic) override;
    IQZDataPtr GetQZDataByIndex(int32_t index) override;
    IQZMemPtr GetRawDataByIndex(int32_t index) override;
    void SaveRawDataToStreamByIndex(int32_t index, TStream& stream) override;
    int32_t ReadRawDataByIndex(int32_t index, void* buffer, int32_t length) override;
    std::vector<bool> GetBooleans() override;
    std::vector<int32_t> GetIntegers() override;
    std::vector<int64_t> GetInt64s() override;
    std::vector<double> GetDoubles() override;
    std::vector<std::string> GetStrings() override;
    std::vector<TGUID> GetGUIDs() override;
    std::vector<IQZDataPtr> GetQZDatas() override;
    void SetBooleanByIndex(int32_t index, bool value) override;
    void SetIntegerByIndex(int32_t index, int32_t value) override;
    void SetInt64ByIndex(int32_t index, int64_t value) override;
    void SetDoubleByIndex(int32_t index, double value) override;
    void SetDateTimeByIndex(int32_t index, TDateTime value) override;
    void SetUTCTimeByIndex(int32_t index, TUTCTime value) override;
    void SetStringByIndex(int32_t index, std::string_view value) override;
    void SetGUIDByIndex(int32_t index, const TGUID& value) override;
    void SetEnumByIndex(int32_t index, const TQZEnumTypeInfo& typeInfo, int ordinal) override;
    void SetVarArrayByIndex(int32_t index, std::initializer_list<TVarRecArg> args) override;
    void SetJPEGImageByIndex(int32_t index, const TJPEGImage& graphic) override;
    void SetQZDataByIndex(int32_t index, IQZDataPtr value) override;
    void SetRawDataByIndex(int32_t index, IQZMemPtr value) override;
    bool GetAsBoolean(std::string_view name) override;
    int32_t GetAsInteger(std::string_view name) override;
    int64_t GetAsInt64(std::string_view name) override;
    double GetAsDouble(std::string_view name) override;
    TDateTime GetAsDateTime(std::string_view name) override;
    TUTCTime GetAsUTCTime(std::string_view name) override;
    std::string GetAsString(std::string_view name) override;
    TGUID GetAsGUID(std::string_view name) override;
    int GetAsEnum(std::string_view name, const TQZEnumTypeInfo& typeInfo) override;
    TVarRecDynArray GetAsVarArray(std::string_view name) override;
    TJPEGImagePtr GetAsJPEGImage(std::string_view name) override;
    IQZDataPtr GetAsQZData(std::string_view name) override;
    IQZMemPtr GetAsRawData(std::string_view name) override;
    int32_t AddBoolean(bool value) override;
    int32_t AddBooleans(std::span<const bool> values) override;
    int32_t AddInteger(int32_t value) override;
    int32_t AddIntegers(std::span<const int32_t> values) override;
    int32_t AddInt64(int64_t value) override;
    int32_t AddInt64s(std::span<const int64_t> values) override;
    int32_t AddDouble(double value) override;
    int32_t AddDoubles(std::span<const double> values) override;
    int32_t AddDateTime(TDateTime value) override;
    int32_t AddUTCTime(TUTCTime value) override;
    int32_t AddString(std::string_view value) override;
    int32_t AddStrings(std::span<const std::string> values) override;
    int32_t AddGUID(const TGUID& value) override;
    int32_t AddGUIDs(std::span<const TGUID> values) override;
    int32_t AddEnum(const TQZEnumTypeInfo& typeInfo, int ordinal) override;
    int32_t AddVarArray(std::initializer_list<TVarRecArg> args) override;
    int32_t AddJPEGImage(const TJPEGImage& graphic) override;
    int32_t AddRawDataFromStream(TStream& stream) override;
    int32_t AddRawDataFromBuffer(const void* buffer, int32_t size) override;
    int32_t AddQZData(IQZDataPtr value, IQZDataPtr* tree) override;
    int32_t AddNewQZData(IQZDataPtr& tree) override;
    int32_t AddQZDataArray(std::span<const IQZDataPtr> values) override;
    int32_t AddRawData(IQZMemPtr value) override;
    bool GetBoolean(std::string_view name, bool def) override;
    int32_t GetInteger(std::string_view name, int32_t def) override;
    int64_t GetInt64(std::string_view name, int64_t def) override;
    double GetDouble(std::string_view name, double def) override;
    TDateTime GetDateTime(std::string_view name, TDateTime def) override;
    TUTCTime GetUTCTime(std::string_view name, TUTCTime def) override;
    TUTCTime GetUTCTimeOrNow(std::string_view name) override;
    std::string GetString(std::string_view name, std::string_view def) override;
    TGUID GetGUIDOrNull(std::string_view name) override;
    TGUID GetGUID(std::string_view name, const TGUID& def) override;
    int GetEnumOrNone(std::string_view name, const TQZEnumTypeInfo& typeInfo) override;
    int GetEnum(std::string_view name, const TQZEnumTypeInfo& typeInfo, int def) override;
    int GetEnumSafe(std::string_view name, const TQZEnumTypeInfo& typeInfo, int def) override;
    TVarRecDynArray GetVarArray(std::string_view name) override;
    TJPEGImagePtr GetJPEGImage(std::string_view name) override;
    void AssignJPEGImage(std::string_view name, TJPEGImage& graphic) override;
    int32_t SaveRawDataToStream(std::string_view name, TStream& stream) override;
    int32_t ReadRawData(std::string_view name, void* buffer, int32_t length) override;
    IQZDataPtr GetQZData(std::string_view name) override;
    IQZMemPtr GetRawData(std::string_view name) override;
    void SetBoolean(std::string_view name, bool value) override;
    void SetInteger(std::string_view name, int32_t value) override;
    void SetInt64(std::string_view name, int64_t value) override;
    void SetDouble(std::string_view name, double value) override;
    void SetDateTime(std::string_view name, TDateTime value) override;
    void SetUTCTime(std::string_view name, TUTCTime value) override;
    void SetString(std::string_view name, std::string_view value) override;
    void SetGUID(std::string_view name, const TGUID& value) override;
    void SetEnum(std::string_view name, const TQZEnumTypeInfo& typeInfo, int ordinal) override;
    void SetVarArray(std::string_view name, std::initializer_list<TVarRecArg> args) override;
    void SetVarArrayValue(std::string_view name, const TVarRecDynArray& value) override;
    void SetJPEGImage(std::string_view name, const TJPEGImage& graphic) override;
    void SetRawDataFromStream(std::string_view name, TStream& stream) override;
    void SetRawDataFromBuffer(std::string_view name, const void* buffer, int32_t size) override;
    void SetQZData(std::string_view name, IQZDataPtr value) override;
    IQZDataPtr SetNewQZData(std::string_view name) override;
    void SetRawData(std::string_view name, IQZMemPtr value) override;
    IQZMemPtr SetNewRawData(std::string_view name) override;
    int32_t IndexOfGUID(const TGUID& value) override;
    int32_t IndexOfInteger(int32_t value) override;
    int32_t IndexOfInt64(int64_t value) override;
    int32_t IndexOfString(std::string_view value) override;
    bool Exists(std::string_view name) override;
    int32_t IndexOfName(std::string_view name) override;
    void Rename(int32_t index, std::string_view newName) override;
    bool RenameByName(std::string_view oldName, std::string_view newName) override;
    void Merge(const IQZDataPtr& source) override;
    void Assign(const IQZDataPtr& source) override;
    void Clear() override;
    IQZDataPtr SelectItem(std::string_view name) override;
    IQZDataPtr SelectItems(std::span<const std::string> names) override;
    int32_t Remove(std::string_view name) override;
    void Delete(int32_t index) override;
    bool SameGUIDs(std::span<const TGUID> guids) override;
    void LoadFromFile(const std::string& fileName) override;
    void LoadFromStream(TStream& stream) override;
    void LoadFromString(std::string_view data) override;
    void LoadFromBytes(std::span<const uint8_t> bytes) override;
    void LoadFromBuffer(const void* buffer, int32_t size) override;
    void LoadFromMem(const IQZMemPtr& mem) override;
    void SaveToFile(const std::string& fileName) override;
    void SaveToStream(TStream& stream) override;
    std::string SaveToString() override;
    TBytes SaveToBytes() override;
    IQZMemPtr SaveToMem() override;
    void SaveToEncryptedFile(const std::string& fileName, const TQZCrypKey& key) override;
    void SaveToEncryptedStream(TStream& stream, const TQZCrypKey& key, uint16_t pad1Length,
                               uint16_t pad2Length) override;
    void LoadFromEncryptedFile(const std::string& fileName, const TQZCrypKey& key) override;
    void LoadFromEncryptedStream(TStream& stream, const TQZCrypKey& key) override;
    void LoadFromStreamAsUnknown(TStream& stream) override;
    int8_t GetShortIntByIndex(int32_t index) override;
    int16_t GetSmallIntByIndex(int32_t index) override;
    std::u16string GetWideStringByIndex(int32_t index) override;
    TQZSmallIntArray GetSmallIntArrayByIndex(int32_t index) override;
    int8_t GetShortInt(std::string_view name, int8_t def) override;
    int16_t GetSmallInt(std::string_view name, int16_t def) override;
    void SetShortInt(std::string_view name, int8_t value) override;
    void SetSmallInt(std::string_view name, int16_t value) override;
    void SetWideString(std::string_view name, std::u16string_view value) override;
    void SetSmallIntArray(std::string_view name, const TQZSmallIntArray& value) override;

    int32_t GetCapacity() const { return m_capacity; }
    // The checks and loading of LoadFromFile over a file's bytes already in memory.
    void LoadFromFileBytes(const uint8_t* bytes, size_t size);
    int32_t AppendItem(std::string_view name, TQZVariant value);
    int32_t AppendValue(TQZVariant value) { return AppendItem({}, std::move(value)); }
    int32_t SetVariant(std::string_view name, TQZVariant value);
    void SetVariantByIndex(int32_t index, TQZVariant value);
    // Count := Count + n, the new items empty; returns the old count.
    int32_t ExtendBy(int32_t n);
    void SetCapacity(int32_t capacity);
    void SetCount(int32_t count);
    const TQZDataItem& Item(int32_t index) const { return m_items[size_t(index)]; }
    TQZDataItem& Item(int32_t index) { return m_items[size_t(index)]; }

  private:
    void Grow();
    void CheckIndex(int32_t index, const char* proc) const;
    const TQZVariant& Checked(int32_t index, int expectedVarType, const char* proc) const;
    void LoadItems(TStream& stream, bool asUnknown);

    std::vector<TQZDataItem> m_items; // size() == Capacity; items at Count and beyond are empty
    int32_t m_count = 0;
    int32_t m_capacity = 0;

    friend class TQZDataReader;
};

IQZDataPtr CreateQZData();
IQZDataPtr CreateQZDataFromFile(const std::string& fileName);
IQZDataPtr CreateQZDataFromStream(TStream& stream);
IQZDataPtr CreateQZDataFromBytes(std::span<const uint8_t> bytes);
IQZDataPtr CreateQZDataFromEncryptedFile(const std::string& fileName, const TQZCrypKey& key);

// ---- compressed responses ----------------------------------------------------------------------------

// Process-wide; off by default (compression on).
extern std::atomic<bool> ClientCompressionDisabled;
// The most bytes one compressed response may inflate to (256 MiB unless the caller gives a limit): a few MB
// of compressed zeros from a peer would otherwise become gigabytes.
constexpr int64_t kClientDefaultDecompressionLimit = int64_t(256) << 20;
// Unless switched off: creates the request when nil and sets "__Compressions" to a tree holding the
// unnamed string "ZLib".
void ClientSetCompressionForRequest(IQZDataPtr& request);
// When "__Compression" is exactly "ZLib": inflates the raw item "Data" and replaces the response by the
// tree read from it. On failure the response keeps the compressed tree and the error propagates; a stream
// that inflates past Limit fails with EZDecompressionError "Decompressed data too large".
void ClientDecompressResponse(IQZDataPtr& response, int64_t limit = kClientDefaultDecompressionLimit);
