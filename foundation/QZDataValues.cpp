// The value kinds of the data tree: type codes and texts, the custom kinds (UTC time, GUID, JPEG image,
// raw data, argument array) and the compressed responses negotiated with servers.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZInflateStream.h"
#include "foundation/QZMem.h"

namespace {

// Merges a set of lambdas into one callable whose overloads std::visit picks from by the type
// held.
template <class... Ts> struct OverloadedDataValues : Ts... { using Ts::operator()...; };
template <class... Ts> OverloadedDataValues(Ts...) -> OverloadedDataValues<Ts...>;

// The 80-bit extended float is the first 10 bytes of long double on x86-64.
static_assert(std::numeric_limits<long double>::digits == 64, "extended floats need the x87 80-bit format");

// Starts from the top byte p[7] and shifts down to p[0], so the result does not depend on the
// machine's byte order or on p's alignment.
int64_t ReadInt64LE(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return int64_t(v);
}

// Works on the unsigned form so that negative values shift as plain bits; 258 is written as 2, 1
// and six zeros.
void WriteInt64LE(uint8_t* p, int64_t value) {
    auto v = uint64_t(value);
    for (int i = 0; i < 8; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// The buffer bytes of a buffer-held element, or nullptr when the element's storage cannot hold width bytes.
const uint8_t* BufferBytes(const TVarRecDynArrayData* data, const TVarRecElement& e, size_t width) {
    if (!data || e.Storage != vsBuffer || e.Value < 0) return nullptr;
    // The range must end within the buffer: offset 10 with width 8 needs at least 18 bytes.
    if (size_t(e.Value) + width > data->Buffer.size()) return nullptr;
    return data->Buffer.data() + e.Value;
}

} // namespace

// ---- type codes -----------------------------------------------------------------------------------------

int VarType(const TQZVariant& value) {
    // The code depends only on the alternative held, so a nil tree still reports varUnknown. The
    // small integer kinds need their own lambdas: without them int8_t and int16_t would promote to
    // int32_t and report varInteger.
    return std::visit(OverloadedDataValues{
                          [](const std::monostate&) { return int(varEmpty); },
                          [](const TQZNullValue&) { return int(varNull); },
                          [](const bool&) { return int(varBoolean); },
                          [](const int32_t&) { return int(varInteger); },
                          [](const int64_t&) { return int(varInt64); },
                          [](const double&) { return int(varDouble); },
                          [](const TQZDateTimeValue&) { return int(varDate); },
                          [](const TQZUTCTimeValue&) { return int(varUTCTime); },
                          [](const std::string&) { return int(varString); },
                          [](const TGUID&) { return int(varGUID); },
                          [](const TVarRecDynArray&) { return int(varVarRecDynArray); },
                          [](const TJPEGImagePtr&) { return int(varJPEGImage); },
                          [](const IQZMemPtr&) { return int(varRawData); },
                          [](const IQZDataPtr&) { return int(varUnknown); },
                          [](const int8_t&) { return int(varShortInt); },
                          [](const int16_t&) { return int(varSmallint); },
                          [](const std::u16string&) { return int(varOleStr); },
                          [](const TQZSmallIntArray&) { return int(varSmallIntArray); },
                          [](const TQZUnknownItem&) { return int(varUnknownItem); },
                      },
                      value);
}

// Matches whole codes only and does not split off flag bits: 8192 gives "Array", but 8195 gives
// "Unrecognized(8195)".
std::string GetVariantDataTypeText(int varType) {
    static const char* const kBasic[] = {"Empty",  "Null",     "Smallint", "Integer", "Single",
                                         "Double", "Currency", "Date",     "OleStr",  "Dispatch",
                                         "Error",  "Boolean",  "Variant",  "Unknown"};
    // The table is indexed by the code itself, so its order must stay as it is; 14 and 15 have no
    // entry and end up as unrecognized.
    if (varType >= 0 && varType <= 13) return kBasic[varType];
    switch (varType) {
    case 16:
        return "ShortInt";
    case 17:
        return "Byte";
    case 18:
        return "Word";
    case 19:
        return "LongWord";
    case 20:
        return "Int64";
    case 72:
        return "StrArg";
    case 256:
        return "String";
    case 257:
        return "Any";
    case 4095:
        return "TypeMask";
    case 8192:
        return "Array";
    case 16384:
        return "ByRef";
    default:
        break;
    }
    // 300 gives "Custom(300)", while 271 lies just below the range and gives "Unrecognized(271)".
    if (varType >= 272 && varType <= 2047) return Format("Custom(%d)", {varType});
    return Format("Unrecognized(%d)", {varType});
}

std::string GetVariantTypeText(const TQZVariant& value) {
    return GetVariantDataTypeText(VarType(value));
}

// ---- custom kinds ---------------------------------------------------------------------------------------

TQZVariant CreateUTCTimeVariant(TUTCTime value) {
    // Naming the alternative outright keeps the variant from choosing one by conversion; the other
    // creators here do the same.
    return TQZVariant(std::in_place_type<TQZUTCTimeValue>, TQZUTCTimeValue{value});
}

TQZVariant CreateGUIDVariant(const TGUID& guid) {
    return TQZVariant(std::in_place_type<TGUID>, guid);
}

// The image is copied into a shared object, so later changes to the caller's graphic do not reach
// the variant.
TQZVariant CreateJPEGImageVariant(const TJPEGImage& graphic) {
    return TQZVariant(std::in_place_type<TJPEGImagePtr>, std::make_shared<TJPEGImage>(graphic));
}

TQZVariant CreateRawDataVariant(TStream& stream, int32_t size) {
    IQZMemPtr mem = CreateQZMemSized(std::max(size, 0));
    int32_t read = size > 0 ? stream.Read(mem->GetMemory(), size) : 0;
    // Cuts the block to the count that Read returned, so a stream that ends early leaves no
    // unfilled tail. A zero or negative size reads nothing and gives an empty block.
    mem->SetSize(read);
    return TQZVariant(std::in_place_type<IQZMemPtr>, std::move(mem));
}

// Copies the bytes, so the caller may release the buffer afterwards. With a size of zero or less
// the buffer is not touched.
TQZVariant CreateRawDataVariant(const void* buffer, int32_t size) {
    IQZMemPtr mem = CreateQZMemSized(std::max(size, 0));
    if (size > 0) std::memcpy(mem->GetMemory(), buffer, size_t(size));
    return TQZVariant(std::in_place_type<IQZMemPtr>, std::move(mem));
}

// Takes over the given block without copying its contents; nil becomes an empty block, so the
// variant never holds a nil one.
TQZVariant CreateRawDataVariant(IQZMemPtr mem) {
    if (!mem) mem = CreateQZMem();
    return TQZVariant(std::in_place_type<IQZMemPtr>, std::move(mem));
}

// ---- JPEG images ------------------------------------------------------------------------------------------

void TJPEGImage::LoadFromBytes(const uint8_t* data, size_t size) {
    // Walks the marker segments up to the frame header: enough to refuse what is not a JPEG file and to
    // know the picture's size; the pixels are decoded where they are drawn.
    auto be16 = [&](size_t at) { return int(data[at]) << 8 | int(data[at + 1]); };
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) throw EJPEG("JPEG error #1: not a JPEG image");
    size_t pos = 2;
    while (true) {
        if (pos + 2 > size) throw EJPEG("JPEG error #2: unexpected end of data");
        if (data[pos] != 0xFF) throw EJPEG("JPEG error #3: invalid marker");
        uint8_t marker = data[pos + 1];
        // Any number of 0xFF bytes may precede a marker code, so advance by one and look at the
        // same code again.
        if (marker == 0xFF) { // fill byte
            ++pos;
            continue;
        }
        // These carry no length field; reading one would take the bytes of the next marker for a
        // length.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) { // markers without a segment
            pos += 2;
            continue;
        }
        // The image ended or its scan data began before any frame header, and scan data cannot be
        // walked as segments.
        if (marker == 0xD9 || marker == 0xDA) throw EJPEG("JPEG error #4: no frame header");
        if (pos + 4 > size) throw EJPEG("JPEG error #2: unexpected end of data");
        size_t length = size_t(be16(pos + 2));
        // The length counts its own two bytes but not the marker, so less than 2 is impossible and
        // the segment ends at pos + 2 + length.
        if (length < 2 || pos + 2 + length > size) throw EJPEG("JPEG error #2: unexpected end of data");
        // The three codes left out lie in the frame range but do not start a frame, so they are
        // skipped like other segments.
        bool isFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (isFrame) {
            // Eight bytes are the length, the sample precision, the height, the width and the
            // component count, which keeps the reads at pos + 5 and pos + 7 inside the segment.
            if (length < 8) throw EJPEG("JPEG error #5: invalid frame header");
            m_height = be16(pos + 5);
            m_width = be16(pos + 7);
            // The members are set only once a frame header is found, so a refused file leaves the
            // previous picture in place.
            m_bytes.assign(data, data + size);
            return;
        }
        // Steps over the marker and its segment: with a length of 16 the next marker is 18 bytes
        // on.
        pos += 2 + length;
    }
}

// ---- argument arrays
// ----------------------------------------------------------------------------------------

TVarRecArg TVarRecArg::ShortString(std::string_view v) {
    // The length must fit in the single byte that leads the stored form, so a text of 300
    // characters keeps its first 255.
    TVarRecArg arg(std::string(v.substr(0, 255)));
    arg.VType = vtString;
    return arg;
}

// The value is already multiplied by 10000: 1.5 is passed as 15000. Only the tag sets it apart
// from a plain 64-bit integer.
TVarRecArg TVarRecArg::Currency(int64_t scaledBy10000) {
    TVarRecArg arg(static_cast<long long>(scaledBy10000));
    arg.VType = vtCurrency;
    return arg;
}

// Keeps the address alone, so whatever it points to must live as long as anything reads it through
// the argument.
TVarRecArg TVarRecArg::Pointer(uint8_t tag, const void* p) {
    TVarRecArg arg(0);
    arg.VType = tag;
    arg.VPointer = p;
    return arg;
}

// Packs the arguments into one self-contained block: small values sit in the element, wide ones in
// a shared byte buffer, long texts in a string list. Elements refer to the last two by offset or
// index. An extended, a short string and an Int64 land at offsets 0, 10 and 266 in a buffer of 274
// bytes.
TVarRecDynArray CreateVarRecDynArray(std::span<const TVarRecArg> args) {
    auto data = std::make_shared<TVarRecDynArrayData>();
    // Size the buffer and the string list first, then copy every element in order.
    size_t bufferSize = 0, stringCount = 0;
    // This pass must count the same bytes for each tag as the copying pass uses, or the copies
    // below would run past the buffer.
    for (const TVarRecArg& a : args) {
        switch (a.VType) {
        case vtExtended:
            bufferSize += 10;
            break;
        case vtString:
            bufferSize += 256;
            break;
        case vtCurrency:
        case vtInt64:
            bufferSize += 8;
            break;
        case vtPChar:
        case vtAnsiString:
            stringCount += a.VNil ? 0 : 1;
            break;
        default:
            break;
        }
    }
    data->Buffer.assign(bufferSize, 0);
    data->Strings.reserve(stringCount);
    data->Elements.reserve(args.size());
    int32_t offset = 0;
    for (const TVarRecArg& a : args) {
        TVarRecElement e;
        e.VType = a.VType;
        switch (a.VType) {
        case vtInteger:
        case vtBoolean:
        case vtChar:
        case vtWideChar:
            e.Value = a.VInteger;
            break;
        case vtExtended:
            e.Storage = vsBuffer;
            e.Value = offset;
            // Only the ten value bytes are copied; the rest of a long double is padding.
            std::memcpy(&data->Buffer[size_t(offset)], &a.VExtended, 10);
            offset += 10;
            break;
        case vtString: {
            e.Storage = vsBuffer;
            e.Value = offset;
            // Each short string takes a fixed slot of 256 bytes, a length byte and up to 255
            // characters; the unused part stays zero from the assign above.
            size_t n = std::min<size_t>(a.VString.size(), 255);
            data->Buffer[size_t(offset)] = uint8_t(n);
            std::memcpy(&data->Buffer[size_t(offset) + 1], a.VString.data(), n);
            offset += 256;
            break;
        }
        case vtCurrency:
        case vtInt64:
            e.Storage = vsBuffer;
            e.Value = offset;
            WriteInt64LE(&data->Buffer[size_t(offset)], a.VInt64);
            offset += 8;
            break;
        case vtPChar:
        case vtAnsiString:
            // A nil text adds no string and keeps the element's initial storage, so AsString reads
            // it as empty.
            if (!a.VNil) {
                e.Storage = vsString;
                e.Value = int32_t(data->Strings.size());
                data->Strings.push_back(a.VString);
            }
            break;
        default:
            e.Pointer = a.VPointer;
            break; // referenced, not copied
        }
        data->Elements.push_back(e);
    }
    return TVarRecDynArray(std::move(data));
}

TQZVariant CreateVarRecDynArrayVariant(std::initializer_list<TVarRecArg> args) {
    return TQZVariant(std::in_place_type<TVarRecDynArray>,
                      CreateVarRecDynArray(std::span<const TVarRecArg>(args.begin(), args.size())));
}

// Elements held in the buffer or the string list give 0 here, since their Value is an offset or an
// index, not a number to hand out.
int32_t TVarRecDynArray::AsInteger(int index) const {
    const TVarRecElement& e = Element(index);
    return e.Storage == vsInline ? e.Value : 0;
}

int64_t TVarRecDynArray::AsInt64(int index) const {
    const TVarRecElement& e = Element(index);
    // Narrower kinds are widened through AsInteger, so a caller can read any integer argument with
    // this one method. Currency comes back still scaled by 10000.
    if (e.VType != vtInt64 && e.VType != vtCurrency) return AsInteger(index);
    const uint8_t* p = BufferBytes(m_data.get(), e, 8);
    return p ? ReadInt64LE(p) : 0;
}

long double TVarRecDynArray::AsExtended(int index) const {
    const TVarRecElement& e = Element(index);
    const uint8_t* p = e.VType == vtExtended ? BufferBytes(m_data.get(), e, 10) : nullptr;
    if (!p) return 0;
    long double value = 0;
    std::memcpy(&value, p, 10);
    return value;
}

// Gives text for the character and string tags and an empty string for the rest; numbers are not
// formatted.
std::string TVarRecDynArray::AsString(int index) const {
    const TVarRecElement& e = Element(index);
    switch (e.VType) {
    case vtChar:
        return std::string(1, char(e.Value));
    case vtString: {
        const uint8_t* p = BufferBytes(m_data.get(), e, 1);
        // Two steps, as the width is known only from the length byte: first that byte is checked,
        // then the whole text, so a length of 5 needs 6 bytes.
        if (!p || !BufferBytes(m_data.get(), e, 1 + size_t(p[0]))) return {};
        return std::string(reinterpret_cast<const char*>(p + 1), p[0]);
    }
    case vtPChar:
    case vtAnsiString:
        if (e.Storage == vsString && e.Value >= 0 && size_t(e.Value) < m_data->Strings.size())
            return m_data->Strings[size_t(e.Value)];
        return {};
    default:
        return {};
    }
}

// Turns each element into one format argument, in order, so the positions in a format string match
// those in the array.
std::vector<TQZFormatArg> TVarRecDynArray::ToFormatArgs() const {
    std::vector<TQZFormatArg> result;
    for (int i = 0; i < Count(); ++i) {
        switch (Tag(i)) {
        case vtInteger:
            result.emplace_back(AsInteger(i));
            break;
        case vtBoolean:
            result.emplace_back(AsInteger(i) != 0);
            break;
        case vtInt64:
            result.emplace_back(static_cast<long long>(AsInt64(i)));
            break;
        case vtCurrency:
            // Undoes the scaling: a stored 15000 is formatted as 1.5.
            result.emplace_back(double(AsInt64(i)) / 10000.0);
            break;
        case vtExtended:
            result.emplace_back(double(AsExtended(i)));
            break;
        case vtChar:
        case vtString:
        case vtPChar:
        case vtAnsiString:
            result.emplace_back(AsString(i));
            break;
        default:
            result.emplace_back(Element(i).Pointer);
            break;
        }
    }
    return result;
}

// ---- compressed responses
// ----------------------------------------------------------------------------------

std::atomic<bool> ClientCompressionDisabled{false};

// Lists the accepted methods in the request. A nil request is replaced by a new tree in the
// caller's variable, but stays nil when compression is switched off.
void ClientSetCompressionForRequest(IQZDataPtr& request) {
    // Relaxed order is enough, because the flag guards no other data.
    if (ClientCompressionDisabled.load(std::memory_order_relaxed)) return;
    if (!request) request = CreateQZData();
    auto methods = CreateQZData();
    methods->AddString("ZLib");
    request->SetQZData("__Compressions", methods);
}

// Replaces a compressed response with the tree unpacked from its "Data" item. A response that is
// nil, or whose method is missing, not a string or not "ZLib", is left as it is.
void ClientDecompressResponse(IQZDataPtr& response, int64_t limit) {
    if (!response) return;
    TQZVariant method = response->GetVariant("__Compression");
    auto* text = std::get_if<std::string>(&method);
    if (!text || *text != "ZLib") return;

    // Held in a local for the whole call, because the stream is given only a pointer into this
    // block.
    IQZMemPtr compressed = response->GetRawData("Data");
    TInflateStream stream(compressed->GetPtr(), compressed->GetSize(),
                          std::clamp<int64_t>(limit, 0, std::numeric_limits<int32_t>::max() - 1));
    auto inner = CreateQZData();
    try {
        inner->LoadFromStream(stream);
    } catch (const EQZDataException&) {
        // A stream that is broken or too large is reported as such, even where the tree read from it broke
        // off first.
        stream.Drain();
        throw;
    }
    // The tree can end before the compressed data does, so the rest is read too, and an error
    // there surfaces before the response is replaced.
    stream.Drain();
    // Comes last, so that after any exception the caller still has the response it passed in.
    response = std::move(inner);
}
