// The binary item format of data trees (a flat list of self-describing items, nested trees written
// recursively inside their item) and the .qzd file that adds an Adler-32 trailer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "foundation/QZData.h"
#include "foundation/QZInflateStream.h"

namespace {

// Nesting deeper than this is refused: a few bytes per level would otherwise let a hostile input
// exhaust the stack. Real trees nest a handful of levels.
constexpr int kMaxDepth = 256;

// Merges a set of lambdas into one visitor, so that overload resolution picks the lambda for the
// alternative a value holds. The two visits in Writer list the same alternatives; a new one needs
// its line in both.
template <class... Ts> struct Overloaded : Ts... { using Ts::operator()...; };
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

// Stores the low width bytes of v, lowest first, whatever the byte order of the machine: 0x0102
// with width 2 becomes 02 01. The width may be 8 at most, as a shift by 64 or more is undefined.
void PutLE(uint8_t* p, uint64_t v, int width) {
    for (int i = 0; i < width; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// Builds the value from its highest byte down and leaves the upper bits zero. A signed caller gets
// its sign by casting to the matching width: FF FF read with width 2 is 65535, and int16_t of that
// is -1.
uint64_t GetLE(const uint8_t* p, int width) {
    uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Lays a tree out in memory of its own, each item's length filled in once its value is written, and hands
// the whole to the stream in one write: a small tree costs a few appends instead of several stream calls
// and two seeks per item.
class Writer {
  public:
    Writer() { m_out.reserve(256); }
    // The closing 0 sits where the next item's type character would be, which is how a reader
    // finds the end. An empty tree is therefore one byte, not none. Nested trees come through here
    // again, each with its own terminator.
    void WriteList(TQZData& data) {
        for (int32_t i = 0; i < data.GetCount(); ++i)
            WriteItem(data.Item(i));
        WriteByte(0);
    }
    // Runs only after the whole tree is laid out, so an exception from an item, such as a name
    // that is too long, leaves the stream without a partial list.
    void FlushTo(TStream& stream) {
        if (!m_out.empty()) stream.WriteBuffer(m_out.data(), int64_t(m_out.size()));
    }

  private:
    void WriteByte(uint8_t b) { m_out.push_back(b); }
    void WriteLE(uint64_t v, int width) {
        uint8_t bytes[8];
        PutLE(bytes, v, width);
        WriteBytes(bytes, size_t(width));
    }
    // The source must not lie inside m_out, since the insert may move the buffer. A count of 0
    // adds nothing.
    void WriteBytes(const void* p, size_t n) {
        const auto* bytes = static_cast<const uint8_t*>(p);
        m_out.insert(m_out.end(), bytes, bytes + n);
    }

    // The type character of a value; 0 for values that are not written at all.
    static char TypeChar(const TQZVariant& v) {
        // Both string alternatives map to 'S', so a wide string loads back as an 8-bit one. An
        // unknown item answers with the character it was read with, which lets it go out under its
        // old type.
        return std::visit(Overloaded{
                              [](const std::monostate&) { return '\0'; },
                              [](const TQZNullValue&) { return '\0'; },
                              [](const bool&) { return 'B'; },
                              [](const int32_t&) { return 'I'; },
                              [](const int64_t&) { return 'Q'; },
                              [](const double&) { return 'F'; },
                              [](const TQZDateTimeValue&) { return 'D'; },
                              [](const TQZUTCTimeValue&) { return 'T'; },
                              [](const std::string&) { return 'S'; },
                              [](const TGUID&) { return 'G'; },
                              [](const TVarRecDynArray&) { return 'A'; },
                              [](const TJPEGImagePtr& j) { return j ? 'J' : '\0'; },
                              [](const IQZMemPtr&) { return 'X'; },
                              [](const IQZDataPtr&) { return '@'; },
                              [](const int8_t&) { return '1'; },
                              [](const int16_t&) { return '2'; },
                              [](const std::u16string&) { return 'S'; },
                              [](const TQZSmallIntArray&) { return '*'; },
                              [](const TQZUnknownItem& u) { return u.TypeChar; },
                          },
                          v);
    }

    // Writes type, name length, name, four length bytes and value. An int32_t 5 named "a" takes 11
    // bytes: 'I', 1, 'a', then 4 0 0 0, then 5 0 0 0.
    void WriteItem(TQZDataItem& item) {
        char type = TypeChar(item.Value);
        // Must leave before the first byte is written: a type byte of 0 in the output would end
        // the list and hide the items after it.
        if (type == 0) return;
        // The name's length travels in a single byte, so 255 is the longest that can be expressed.
        if (item.Name.size() > 255)
            throw EQZDataException(
                Format("TQZData.SaveToStream: Name too long (%d bytes): %s", {item.Name.size(), item.Name}));
        WriteByte(uint8_t(type));
        WriteByte(uint8_t(item.Name.size()));
        WriteBytes(item.Name.data(), item.Name.size());
        // Kept as an offset, not a pointer, because writing the value can reallocate m_out.
        const size_t lengthAt = m_out.size();
        WriteLE(0, 4);
        const size_t valueStart = m_out.size();
        WriteValue(item.Value);
        // Only now is the length known. For the int32_t named "a", lengthAt is 3, valueStart is 7
        // and the size is 11, so 4 goes into bytes 3 to 6.
        PutLE(m_out.data() + lengthAt, uint64_t(m_out.size() - valueStart), 4);
    }

    // Appends the bare value; type, name and length are WriteItem's work. A change of layout here
    // must be matched in ReadValue, which checks that it consumed exactly the recorded length.
    void WriteValue(const TQZVariant& value) {
        std::visit(Overloaded{
                       [](const std::monostate&) {},
                       [](const TQZNullValue&) {},
                       [&](const bool& v) { WriteByte(v ? 1 : 0); },
                       [&](const int32_t& v) { WriteLE(uint32_t(v), 4); },
                       [&](const int64_t& v) { WriteLE(uint64_t(v), 8); },
                       [&](const double& v) { WriteBytes(&v, 8); },
                       [&](const TQZDateTimeValue& v) { WriteBytes(&v.Value, 8); },
                       [&](const TQZUTCTimeValue& v) { WriteLE(uint64_t(v.Value), 8); },
                       [&](const std::string& v) { WriteBytes(v.data(), v.size()); },
                       [&](const TGUID& v) {
                           uint8_t bytes[16];
                           GUIDToBytes(v, bytes);
                           WriteBytes(bytes, 16);
                       },
                       [&](const TVarRecDynArray& v) { WriteVarArray(v); },
                       [&](const TJPEGImagePtr& v) { WriteBytes(v->Bytes().data(), v->Bytes().size()); },
                       [&](const IQZMemPtr& v) {
                           // The reader runs ReadList over the start of the value, so this
                           // terminator is required even for an empty block. Three raw bytes give
                           // an item length of 4.
                           WriteByte(0); // the leading item list, always empty
                           if (v && v->GetSize() > 0) WriteBytes(v->GetPtr(), size_t(v->GetSize()));
                       },
                       [&](const IQZDataPtr& v) {
                           // A tree of this class is appended straight to m_out by recursion, with
                           // no stream in between.
                           if (auto* tree = dynamic_cast<TQZData*>(v.get())) {
                               WriteList(*tree);
                           } else if (v) {
                               // Another implementation of the interface writes itself to a
                               // scratch stream. Its bytes must form an item list with a
                               // terminator, since '@' is read back with ReadList.
                               TMemoryStream other;
                               v->SaveToStream(other);
                               WriteBytes(other.Memory(), size_t(other.Size()));
                           } else {
                               // A null tree is written as an empty list, so it comes back as an
                               // empty tree and not as null.
                               WriteByte(0);
                           }
                       },
                       [&](const int8_t& v) { WriteByte(uint8_t(v)); },
                       [&](const int16_t& v) { WriteLE(uint16_t(v), 2); },
                       [&](const std::u16string& v) {
                           // Written as an 8-bit string, converted to UTF-8 (the 8-bit form of this system).
                           std::string text;
                           for (size_t i = 0; i < v.size(); ++i) {
                               uint32_t c = v[i];
                               // A high surrogate followed by a low one is joined into one code
                               // point, and the ++i consumes the second half. D83D DE00 gives
                               // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                               if (c >= 0xD800 && c <= 0xDBFF && i + 1 < v.size() && v[i + 1] >= 0xDC00 &&
                                   v[i + 1] <= 0xDFFF)
                                   c = 0x10000 + ((c - 0xD800) << 10) + (v[++i] - 0xDC00);
                               // The value's size picks one to four bytes, the first carrying the
                               // top bits and the others six bits each. 0xE9 becomes C3 A9, 0x20AC
                               // becomes E2 82 AC and 0x1F600 becomes F0 9F 98 80.
                               if (c < 0x80) {
                                   text += char(c);
                               } else if (c < 0x800) {
                                   text += char(0xC0 | (c >> 6));
                                   text += char(0x80 | (c & 0x3F));
                               } else if (c < 0x10000) {
                                   text += char(0xE0 | (c >> 12));
                                   text += char(0x80 | ((c >> 6) & 0x3F));
                                   text += char(0x80 | (c & 0x3F));
                               } else {
                                   text += char(0xF0 | (c >> 18));
                                   text += char(0x80 | ((c >> 12) & 0x3F));
                                   text += char(0x80 | ((c >> 6) & 0x3F));
                                   text += char(0x80 | (c & 0x3F));
                               }
                           }
                           WriteBytes(text.data(), text.size());
                       },
                       [&](const TQZSmallIntArray& v) {
                           // The value opens with a character naming the element type, and the
                           // element count follows from the item length. Items 1 and -1 with
                           // ItemType 3 give '2', 01 00, FF FF: length 5.
                           if (v.ItemType == 2) {
                               WriteByte('1');
                               for (int16_t x : v.Items)
                                   WriteByte(uint8_t(int8_t(x)));
                           } else if (v.ItemType == 3) {
                               WriteByte('2');
                               for (int16_t x : v.Items)
                                   WriteLE(uint16_t(x), 2);
                           } else {
                               // Thrown while the tree is still being laid out in memory, so the
                               // target stream has received nothing of it.
                               throw EQZDataException(Format(
                                   "TArrayVariantType.SaveToStream: Invalid VItemType: %d", {v.ItemType}));
                           }
                       },
                       [&](const TQZUnknownItem& v) { WriteBytes(v.Bytes.data(), v.Bytes.size()); },
                   },
                   value);
    }

    // Three counted sections: the buffer's bytes, the strings with a length each, and the elements
    // as records of 8 bytes. Elements refer to the first two by offset or index, so those must
    // come first for the reader to check them. An empty array is 12 zero bytes.
    void WriteVarArray(const TVarRecDynArray& array) {
        const TVarRecDynArrayData* data = array.Data();
        const TVarRecDynArrayData empty;
        // An array without data is written like one with three empty sections.
        if (!data) data = &empty;
        WriteLE(data->Buffer.size(), 4);
        WriteBytes(data->Buffer.data(), data->Buffer.size());
        WriteLE(data->Strings.size(), 4);
        for (const std::string& s : data->Strings) {
            WriteLE(s.size(), 4);
            WriteBytes(s.data(), s.size());
        }
        WriteLE(data->Elements.size(), 4);
        for (const TVarRecElement& e : data->Elements) {
            // Local copies, because the replacement below must change what is written and not the
            // caller's array.
            int16_t storage = e.Storage;
            int32_t value = e.Value;
            switch (e.VType) {
            // Process addresses mean nothing to a reader, and a wide C string's characters are not
            // carried: all of them travel as an inline 0, never as an address or a dangling offset.
            case vtPointer:
            case vtObject:
            case vtClass:
            case vtPWideChar:
            case vtVariant:
            case vtInterface:
            case vtWideString:
                storage = vsInline;
                value = 0;
                break;
            default:
                break;
            }
            // Record layout: type in byte 0, a zero in byte 1 that the reader ignores, storage in
            // bytes 2 and 3, value in bytes 4 to 7.
            uint8_t bytes[8] = {e.VType, 0};
            PutLE(bytes + 2, uint16_t(storage), 2);
            PutLE(bytes + 4, uint32_t(value), 4);
            WriteBytes(bytes, 8);
        }
    }

    std::vector<uint8_t> m_out;
};

// Reads from a stream while tracking the position and the bytes that remain, so that every length can
// be checked against what is really there before it is used.
// A tree received into memory is read from that memory directly; the stream is moved to where the reading
// stopped when the source goes.
class Source {
  public:
    // Reading starts at the stream's current position, which need not be 0. The casts pick the way
    // bytes are fetched: copied from memory, inflated, or read through the general stream
    // interface.
    explicit Source(TStream& stream)
        : m_stream(stream), m_position(stream.GetPosition()), m_size(stream.GetSize()),
          m_memory(dynamic_cast<TReadOnlyBufferStream*>(&stream)
                       ? static_cast<TReadOnlyBufferStream&>(stream).Data()
                       : nullptr),
          m_inflate(dynamic_cast<TInflateStream*>(&stream)) {}
    // Reads and skips in memory leave the stream itself where it was, so it has to catch up here,
    // also when an exception ends the load. Other streams move along with each read.
    ~Source() {
        if (m_memory) m_stream.Seek(m_position, TSeekOrigin::soBeginning);
    }
    // A copy would count its position separately from the original while sharing one stream, and
    // both destructors would move it.
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    int64_t Position() const { return m_position; }
    // Bytes known to be there: of a stream inflated as it is read, those inflated ahead.
    int64_t Remaining() const { return m_inflate ? m_inflate->Ready() : m_size - m_position; }
    // The length of a value can be read. Of a stream inflated as it is read the value's bytes are inflated
    // ahead first, so that nothing is allocated for a length the stream only claims; a lazy value (a list, a
    // raw block, which allocate only as their bytes come or for the raw bytes alone) needs only to be within
    // the limit.
    bool Holds(int64_t length, bool lazy) {
        if (!m_inflate) return length <= Remaining();
        return lazy ? length <= m_inflate->Allowed() : m_inflate->Ensure(length);
    }
    // Delivers all the bytes or reports failure, and m_position moves only on success. An
    // inflating stream is not held to Remaining(), which counts just what is inflated ahead; there
    // a short read is the sign of the end. A count of 0 succeeds without touching the buffer.
    bool Read(void* buffer, int64_t count) {
        if (count < 0 || (!m_inflate && count > Remaining())) return false;
        if (count > 0) {
            if (m_memory)
                std::memcpy(buffer, m_memory + m_position, size_t(count));
            else if (m_stream.Read(buffer, int32_t(count)) != count)
                return false;
        }
        m_position += count;
        return true;
    }
    // Passes over bytes under the same bounds as Read. For memory only m_position changes, the
    // destructor moving the stream later; for an inflating stream the position it reports must
    // match the one expected.
    bool Skip(int64_t count) {
        if (count < 0 || (!m_inflate && count > Remaining())) return false;
        if (m_inflate) {
            if (m_stream.Seek(count, TSeekOrigin::soCurrent) != m_position + count) return false;
        } else if (!m_memory) {
            m_stream.Seek(count, TSeekOrigin::soCurrent);
        }
        m_position += count;
        return true;
    }

  private:
    TStream& m_stream;
    // Counted from the start of the stream, not from where reading began, so that it can index
    // m_memory directly.
    int64_t m_position;
    int64_t m_size;
    // Null unless the stream is a read-only buffer; the bytes belong to that stream, which must
    // outlive this object.
    const uint8_t* m_memory;
    TInflateStream* m_inflate;
};

} // namespace

// Reads item lists; a friend of TQZData so that it fills the item array directly.
class TQZDataReader {
  public:
    TQZDataReader(Source& source, bool asUnknown)
        : m_source(source), m_asUnknown(asUnknown),
          m_listError(asUnknown ? "TQZData.LoadFromStreamAsUnknown: Invalid stream format"
                                : "TQZData.LoadFromStream: Invalid stream format") {}

    // Appends items until a type byte of 0. The top list has depth 0, so depth 256 is still read
    // and 257 fails. Both nested trees and the list that opens a raw block count as a level.
    void ReadList(TQZData& data, int depth) {
        if (depth > kMaxDepth) Fail();
        while (true) {
            uint8_t type = 0;
            // Data that ends here is an error, not the end of the list: only the terminator closes
            // a list.
            if (!m_source.Read(&type, 1)) Fail();
            if (type == 0) return;
            uint8_t nameLength = 0;
            if (!m_source.Read(&nameLength, 1)) Fail();
            std::string name(nameLength, '\0');
            if (!m_source.Read(name.data(), nameLength)) Fail();
            uint8_t lengthBytes[4];
            if (!m_source.Read(lengthBytes, 4)) Fail();
            int64_t length = int64_t(GetLE(lengthBytes, 4));
            // Checked before ReadValue allocates anything by this length. A raw block kept as
            // unknown is read whole by ReadBytes, so in that mode it does not count as lazy.
            if (!m_source.Holds(length, type == '@' || (type == 'X' && !m_asUnknown))) Fail();
            int64_t end = m_source.Position() + length;
            ReadValue(data, std::move(name), char(type), length, depth);
            // Lists and arrays find their own end and may stop before or run past the recorded
            // length. An 'A' item of length 20 whose array takes 12 bytes is refused here. The
            // item is already appended by then; LoadItems clears the tree.
            if (m_source.Position() != end) Fail();
        }
    }

    // Reads what WriteVarArray wrote, with no item header, which lets VarRecArrayLoadFromBuffer
    // use it on a bare array.
    TVarRecDynArray ReadVarArray() {
        auto data = std::make_shared<TVarRecDynArrayData>();
        auto count = [&]() {
            uint8_t bytes[4];
            if (!m_source.Read(bytes, 4)) FailVarArray();
            auto n = int32_t(GetLE(bytes, 4));
            // Each counted thing, be it a byte, a string or an element, takes at least one byte,
            // so a count above what remains cannot be right. The test comes before the resize and
            // reserve calls and so bounds what they allocate.
            if (n < 0 || n > m_source.Remaining()) FailVarArray();
            return n;
        };
        data->Buffer.resize(size_t(count()));
        if (!m_source.Read(data->Buffer.data(), int64_t(data->Buffer.size()))) FailVarArray();
        int32_t stringCount = count();
        data->Strings.reserve(size_t(stringCount));
        for (int32_t i = 0; i < stringCount; ++i) {
            std::string s(size_t(count()), '\0');
            if (!m_source.Read(s.data(), int64_t(s.size()))) FailVarArray();
            data->Strings.push_back(std::move(s));
        }
        int32_t elementCount = count();
        data->Elements.reserve(size_t(elementCount));
        const auto bufferSize = int64_t(data->Buffer.size());
        for (int32_t i = 0; i < elementCount; ++i) {
            uint8_t bytes[8];
            if (!m_source.Read(bytes, 8)) FailVarArray();
            TVarRecElement e;
            e.VType = bytes[0];
            auto storage = int16_t(GetLE(bytes + 2, 2));
            auto value = int32_t(GetLE(bytes + 4, 4));
            e.Value = value;
            switch (storage) {
            case vsInline:
                e.Storage = vsInline;
                break;
            case vsBuffer: {
                // Has to precede the width rules, as vtString reads its length byte at this
                // offset.
                if (value < 0 || value >= bufferSize) FailVarArray();
                // The element's data must lie inside the buffer as a whole, not only its first byte.
                int64_t width = 1;
                if (e.VType == vtExtended) width = 10;
                if (e.VType == vtCurrency || e.VType == vtInt64) width = 8;
                // A short string is a length byte and its characters: at offset 10 with length 5
                // it covers bytes 10 to 15, so the buffer must have at least 16.
                if (e.VType == vtString) width = 1 + int64_t(data->Buffer[size_t(value)]);
                if (value + width > bufferSize) FailVarArray();
                e.Storage = vsBuffer;
                break;
            }
            case vsString:
                // Here the value is an index into Strings, not an offset into the buffer.
                if (value < 0 || value >= stringCount) FailVarArray();
                e.Storage = vsString;
                break;
            default:
                // A storage code not listed above does not fail the load; the element stays in its
                // place, so later ones keep their index, but loses its value.
                e.Storage = vsNone;
                e.Value = 0;
                break;
            }
            data->Elements.push_back(e);
        }
        return TVarRecDynArray(std::move(data));
    }

  private:
    [[noreturn]] void Fail() { throw EQZDataException(m_listError); }
    [[noreturn]] static void FailVarArray() {
        throw EQZDataException("TVarRecDynArrayVariantType.LoadFromStream: Invalid stream format");
    }

    // Names the alternative outright instead of leaving the choice to the variant's converting
    // constructor. T must be exactly one of the alternatives, which is why the nested tree passes
    // IQZDataPtr explicitly.
    template <typename T> static TQZVariant Make(T value) {
        return TQZVariant(std::in_place_type<T>, std::move(value));
    }

    // The recorded length must equal the width exactly. The test stands before the read, so a
    // wrong length consumes nothing. The width may be 8 at most, the size of the local array.
    uint64_t ReadFixed(int64_t length, int width) {
        uint8_t bytes[8];
        if (length != width || !m_source.Read(bytes, width)) Fail();
        return GetLE(bytes, width);
    }

    double ReadDouble(int64_t length) {
        uint64_t bits = ReadFixed(length, 8);
        double v;
        std::memcpy(&v, &bits, 8);
        return v;
    }

    // Allocates the full length at once, so it may be called only with a length that Holds has
    // accepted, as ReadList ensures.
    TBytes ReadBytes(int64_t length) {
        TBytes bytes(static_cast<size_t>(length));
        if (!m_source.Read(bytes.data(), length)) Fail();
        return bytes;
    }

    void ReadValue(TQZData& data, std::string name, char type, int64_t length, int depth) {
        // In this mode a value keeps its type character and raw bytes, which WriteItem puts out
        // again unchanged. Trees are still descended into, so the items inside them are kept raw
        // as well.
        if (m_asUnknown && type != '@') {
            data.AppendItem(name, Make(TQZUnknownItem{type, ReadBytes(length)}));
            return;
        }
        switch (type) {
        case 'B':
            // Any nonzero byte counts as true, though the writer puts out only 0 or 1.
            data.AppendItem(name, Make(ReadFixed(length, 1) != 0));
            return;
        case 'I':
            data.AppendItem(name, Make(int32_t(ReadFixed(length, 4))));
            return;
        case 'Q':
            data.AppendItem(name, Make(int64_t(ReadFixed(length, 8))));
            return;
        case 'T':
            data.AppendItem(name, CreateUTCTimeVariant(int64_t(ReadFixed(length, 8))));
            return;
        case 'F':
            data.AppendItem(name, Make(ReadDouble(length)));
            return;
        case 'D':
            data.AppendItem(name, Make(TQZDateTimeValue{ReadDouble(length)}));
            return;
        case 'G': {
            uint8_t bytes[16];
            if (length != 16 || !m_source.Read(bytes, 16)) Fail();
            data.AppendItem(name, CreateGUIDVariant(GUIDFromBytes(bytes)));
            return;
        }
        case 'S': {
            std::string text(size_t(length), '\0');
            if (!m_source.Read(text.data(), length)) Fail();
            data.AppendItem(name, Make(std::move(text)));
            return;
        }
        case '@': {
            auto nested = std::make_shared<TQZData>();
            // The nested tree is filled before it is attached, so a failure inside it drops it
            // whole.
            ReadList(*nested, depth + 1);
            data.AppendItem(name, Make<IQZDataPtr>(std::move(nested)));
            return;
        }
        case 'A':
            // The array reader is not told the item's length; the position check in ReadList
            // compares the two afterwards.
            data.AppendItem(name, Make(ReadVarArray()));
            return;
        case 'J': {
            TBytes bytes;
            if (length > 0) bytes.resize(size_t(length));
            // An empty image is refused: a null one is left out on writing and has no item at all.
            if (length <= 0 || !m_source.Read(bytes.data(), length))
                throw EQZDataException(
                    Format("TJPEGImageVariantType.LoadFromStream: Invalid JPEG size (%d)", {length}));
            auto image = std::make_shared<TJPEGImage>();
            image->LoadFromBytes(bytes.data(), bytes.size());
            data.AppendItem(name, Make(std::move(image)));
            return;
        }
        case 'X': {
            // The opening list is read into a scratch tree and dropped; what is left of the length
            // is the raw data. With length 4 and the usual one-byte list, rest is 3. It turns
            // negative when the list runs past the item's end.
            int64_t start = m_source.Position();
            TQZData scratch;
            ReadList(scratch, depth + 1);
            int64_t rest = length - (m_source.Position() - start);
            if (rest < 0) throw EQZDataException("TRawDataVariantType.LoadFromStream: Invalid stream format");
            IQZMemPtr mem = CreateQZMemSized(int32_t(rest));
            if (!m_source.Read(mem->GetMemory(), rest)) Fail();
            data.AppendItem(name, Make(std::move(mem)));
            return;
        }
#ifdef QZ_CODEC_DRIVER
        case '1':
            data.AppendItem(name, Make(int8_t(ReadFixed(length, 1))));
            return;
        case '2':
            data.AppendItem(name, Make(int16_t(ReadFixed(length, 2))));
            return;
        case 'W': {
            // Two bytes make one character, so an odd length cannot be valid.
            if (length % 2 != 0) Fail();
            TBytes bytes = ReadBytes(length);
            std::u16string text(size_t(length / 2), u'\0');
            for (size_t i = 0; i < text.size(); ++i)
                text[i] = char16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
            data.AppendItem(name, Make(std::move(text)));
            return;
        }
        case '*': {
            // The element type is in the first byte, so at least one must be there before bytes[0]
            // is read.
            if (length == 0)
                throw EQZDataException("TArrayVariantType.LoadFromStream: Invalid stream format");
            TBytes bytes = ReadBytes(length);
            TQZSmallIntArray array;
            if (bytes[0] == '1') {
                array.ItemType = 2;
                for (size_t i = 1; i < bytes.size(); ++i)
                    array.Items.push_back(int8_t(bytes[i]));
            } else if (bytes[0] == '2') {
                // The leading character is not part of the elements: length 5 leaves 4 bytes, two
                // elements.
                if ((length - 1) % 2 != 0)
                    throw EQZDataException("TArrayVariantType.LoadFromStream: Invalid stream format");
                array.ItemType = 3;
                for (size_t i = 1; i + 1 < bytes.size(); i += 2)
                    array.Items.push_back(int16_t(bytes[i] | bytes[i + 1] << 8));
            } else {
                // An element type this build does not know: kept as it is, written back unchanged.
                data.AppendItem(name, Make(TQZUnknownItem{'*', std::move(bytes)}));
                // The bytes have been moved away and the item appended, so the common append below
                // must not run.
                return;
            }
            data.AppendItem(name, Make(std::move(array)));
            return;
        }
        default:
            // Types not handled above survive a load and save in this build.
            data.AppendItem(name, Make(TQZUnknownItem{type, ReadBytes(length)}));
            return;
#else
        default:
            // Without QZ_CODEC_DRIVER other types are passed over, so saving the tree again drops
            // them. LoadFromStreamAsUnknown keeps them.
            if (!m_source.Skip(length)) Fail();
            return;
#endif
        }
    }

    // Held by reference, so the source must be declared before the reader and outlive it.
    Source& m_source;
    bool m_asUnknown;
    const char* m_listError;
};

// Replaces the tree's content. Reading stops right after the list's terminator and leaves later
// bytes of the stream unread.
void TQZData::LoadItems(TStream& stream, bool asUnknown) {
    Clear();
    try {
        Source source(stream);
        TQZDataReader reader(source, asUnknown);
        reader.ReadList(*this, 0);
    } catch (...) {
        // Items read before the failure are already in the tree; clearing them means a failed load
        // leaves it empty and not half filled.
        Clear();
        throw;
    }
}

// A negative size is taken as 0, which then fails at the first count with an exception. Bytes
// after the array are not looked at.
TQZVariant VarRecArrayLoadFromBuffer(const void* buffer, int32_t size) {
    TReadOnlyBufferStream stream(buffer, size_t(std::max(size, 0)));
    Source source(stream);
    TQZDataReader reader(source, false);
    return TQZVariant(std::in_place_type<TVarRecDynArray>, reader.ReadVarArray());
}

// ---- the tree's binary operations
// ---------------------------------------------------------------------------

void TQZData::SaveToStream(TStream& stream) {
    Writer writer;
    writer.WriteList(*this);
    writer.FlushTo(stream);
}

void TQZData::LoadFromStream(TStream& stream) {
    LoadItems(stream, false);
}

void TQZData::LoadFromStreamAsUnknown(TStream& stream) {
    LoadItems(stream, true);
}

// Serializes the whole tree just to measure it, so it costs as much as a save and can throw the
// same exceptions.
int32_t TQZData::GetStreamSize() {
    TMemoryStream scratch;
    SaveToStream(scratch);
    return int32_t(scratch.Size());
}

TBytes TQZData::SaveToBytes() {
    TMemoryStream stream;
    SaveToStream(stream);
    return stream.TakeBytes();
}

// The result is binary and holds zero bytes, at least the terminator, so its length must travel
// with it.
std::string TQZData::SaveToString() {
    TMemoryStream stream;
    SaveToStream(stream);
    return std::string(reinterpret_cast<const char*>(stream.Memory()), stream.Size());
}

IQZMemPtr TQZData::SaveToMem() {
    auto mem = CreateQZMem();
    TQZMemStream stream(mem);
    SaveToStream(stream);
    return mem;
}

void TQZData::LoadFromString(std::string_view data) {
    LoadFromBuffer(data.data(), int32_t(data.size()));
}

void TQZData::LoadFromBytes(std::span<const uint8_t> bytes) {
    LoadFromBuffer(bytes.data(), int32_t(bytes.size()));
}

// The shared way in for strings, byte spans and files. A negative size counts as 0, and an empty
// buffer is an error, not an empty tree, because the terminator is missing.
void TQZData::LoadFromBuffer(const void* buffer, int32_t size) {
    TReadOnlyBufferStream stream(buffer, size_t(std::max(size, 0)));
    LoadFromStream(stream);
}

void TQZData::LoadFromMem(const IQZMemPtr& mem) {
    TQZMemStream stream(mem);
    LoadFromStream(stream);
}

// ---- .qzd files -------------------------------------------------------------------------------------------

void TQZData::SaveToFile(const std::string& fileName) {
    TMemoryStream stream;
    SaveToStream(stream);
    // Taken before the trailer is appended, so that it covers the list alone, as LoadFromFileBytes
    // expects.
    uint32_t sum = uint32_t(adler32(1, stream.Memory(), uInt(stream.Size())));
    uint8_t trailer[4];
    PutLE(trailer, sum, 4);
    stream.Seek(0, TSeekOrigin::soEnd);
    stream.WriteBuffer(trailer, 4);

    // Written beside the target and renamed over it, so a crash never leaves a half-written file.
    std::string temp = fileName + ".XXXXXX";
    // Replaces the X characters in temp itself, so temp holds the real name for the rename and
    // unlink below. Lying in the target's directory keeps the rename within one file system.
    int fd = mkstemp(temp.data());
    if (fd < 0)
        throw EFCreateError(Format("Cannot create file \"%s\". %s", {fileName, std::strerror(errno)}));
    // Fetched only after the trailer is written, since that write may have moved the memory.
    const uint8_t* p = stream.Memory();
    size_t left = stream.Size();
    bool ok = true;
    while (ok && left > 0) {
        // May take fewer bytes than offered, so the loop goes on from where it stopped. An
        // interrupted call is repeated, while a result of 0 counts as failure and cannot loop
        // forever.
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) {
            p += n;
            left -= size_t(n);
        }
    }
    // Saved because the calls that follow, close and unlink among them, can overwrite errno before
    // the message is built.
    int savedErrno = errno;
    // The data is forced to disk before the rename gives it the target's name. After a failed
    // write this is skipped, which leaves errno as the write set it.
    ok = ok && ::fsync(fd) == 0;
    if (!ok) savedErrno = errno;
    // mkstemp creates 0600; give the file the usual permissions of a new file.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    ::close(fd);
    if (ok && ::rename(temp.c_str(), fileName.c_str()) != 0) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        throw EFCreateError(Format("Cannot create file \"%s\". %s", {fileName, std::strerror(savedErrno)}));
    }
}

// A file that cannot be opened leaves the tree as it was; bad content, found later, leaves it
// empty.
void TQZData::LoadFromFile(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in) throw EFOpenError(Format("Cannot open file \"%s\". %s", {fileName, std::strerror(errno)}));
    TBytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw EReadError("Stream read error");
    LoadFromFileBytes(bytes.data(), bytes.size());
}

void TQZData::LoadFromFileBytes(const uint8_t* data, size_t size) {
    // Guards the subtraction below, which would wrap around for a size under 4.
    if (size < 4) {
        // LoadItems is not reached on this path, so the tree is emptied here to match its
        // behaviour on failure.
        Clear();
        throw EQZDataException("TQZData.LoadFromFile: Invalid stream format");
    }
    size_t listSize = size - 4;
    auto stored = uint32_t(GetLE(data + listSize, 4));
    // The checksum is compared before any item is parsed. It covers everything but the last four
    // bytes, with the same start value of 1 as in SaveToFile.
    if (uint32_t(adler32(1, data, uInt(listSize))) != stored) {
        Clear();
        throw EQZDataException("TQZData.LoadFromFile: CRC error");
    }
    // The list must end inside the checked bytes; what lies between its terminator and the trailer is
    // not examined.
    LoadFromBuffer(data, int32_t(listSize));
}
