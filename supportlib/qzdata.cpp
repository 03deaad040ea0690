// The option tree and its reader and writer of the binary item form.
#include "supportlib/qzdata.h"

#include <climits>
#include <cstring>
#include <new>

#include "supportlib/base_exports.h"
#include "supportlib/lib/base/qzmem.h"

namespace kcr {

namespace {

// Deeper nesting than this is refused on reading: legitimate trees are a few levels deep, and a
// crafted buffer of nested @ items must not exhaust the stack.
constexpr int kMaxReadDepth = 512;

// These texts reach only the log. The caller of a failed read or write sees nothing but false.
constexpr const char* kErrSizeZero = "QZData: Buffer size is (max) 0!";
constexpr const char* kErrNoData = "QZData: Buffer's data area is empty!";
constexpr const char* kErrDataSize = "QZData: Bad datasize field!";
constexpr const char* kErrString = "QZData: Bad data field (String)!";
constexpr const char* kErrRaw = "QZData: Bad data field (RawData)!";
constexpr const char* kErrTree = "QZData: Bad data field (QZData)!";
constexpr const char* kErrTooManyItems = "QZData: Too many items!";
constexpr const char* kErrWriteNoData = "QZData: Buffer is not valid by saving!";
constexpr const char* kErrWriteSmall = "QZData: Buffer size is too small!";

// The text goes in as an argument to "%s", so a percent sign in it is never taken for a format
// directive.
void LogError(const char* text) {
    GetLogger()->Print(2, "%s", text);
}

// ReadItems, SavedSize and WriteItems all take a scalar's width from here, which keeps the three
// in step. A width must not exceed the 16 bytes of Item's scalar union, because values are copied
// straight into it. Zero marks a type whose length varies.
int FixedWidth(char type) {
    switch (type) {
    case 'B':
        return 1;
    case 'I':
        return 4;
    case 'F':
    case 'Q':
    case 'T':
        return 8;
    case 'G':
        return 16;
    default:
        return 0;
    }
}

// ReadItems asks only for the fixed-width types, so the default branch stands for 'G'.
const char* FixedWidthError(char type) {
    switch (type) {
    case 'B':
        return "QZData: Bad data field (Bool)!";
    case 'I':
        return "QZData: Bad data field (Int)!";
    case 'Q':
        return "QZData: Bad data field (Int64)!";
    case 'F':
        return "QZData: Bad data field (Double)!";
    case 'T':
        return "QZData: Bad data field (UTCTime)!";
    default:
        return "QZData: Bad data field (Guid)!";
    }
}

// Assembled byte by byte, so neither alignment nor the host's byte order matters. The bytes 10 02
// 00 00 (hex) give 0x210, which is 528.
uint32_t ReadU32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

unsigned char* WriteU32(unsigned char* out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        *out++ = static_cast<unsigned char>(value >> (8 * i));
    return out;
}

// Lower-cases ASCII letters and drops underscores, so ScaleDown, scale_down and SCALE_DOWN meet.
std::string NormaliseName(const char* name, size_t length) {
    std::string result;
    result.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        char c = name[i];
        if (c == '_') continue;
        // Only A to Z are changed, whatever the locale is. Bytes of multi-byte characters pass
        // through as they are.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        result += c;
    }
    return result;
}

} // namespace

// Every call on one thread returns the same tree, so two callers on that thread share it. The
// reference must not outlive the thread.
CQZData& EmptyQZData() {
    thread_local CQZData empty;
    return empty;
}

CQZData::CQZData() = default;
// Items own their child trees through unique_ptr, so a memberwise copy is impossible. Assign makes
// a deep copy instead.
CQZData::CQZData(const CQZData& other) {
    Assign(other);
}
CQZData& CQZData::operator=(const CQZData& other) {
    Assign(other);
    return *this;
}
// Moving hands over the item vector without copying items, so pointers to child trees stay valid
// under the new owner.
CQZData::CQZData(CQZData&& other) noexcept = default;
CQZData& CQZData::operator=(CQZData&& other) noexcept = default;
CQZData::~CQZData() = default;

// ---- content ---------------------------------------------------------------------------------------

const CQZData::Item* CQZData::ItemAt(int index) const {
    // The getters, GetChild and DeleteItem rely on this range check. The pointer holds only until
    // the item list changes.
    if (index < 0 || index >= GetCount()) return nullptr;
    return &m_items[static_cast<size_t>(index)];
}

// A refused item is dropped and the tree stays as it was. The name limit keeps the length within
// what ReadItems accepts in its signed byte.
bool CQZData::Append(Item&& item) {
    if (GetCount() >= kMaxItems || item.name.size() > size_t(kMaxNameLength)) return false;
    m_items.push_back(std::move(item));
    return true;
}

// A null name becomes an empty one. A given name ends at its first zero byte.
CQZData::Item CQZData::NewItem(const char* name, char type) {
    Item item;
    if (name) item.name = name;
    item.type = type;
    return item;
}

// Copying the child tree runs through Assign and back into this method, so every nesting level
// gets its own copy. The scalar union is copied whole, whichever member is in use.
CQZData::Item CQZData::CopyItem(const Item& item) {
    Item copy;
    copy.name = item.name;
    copy.type = item.type;
    copy.scalar = item.scalar;
    copy.bytes = item.bytes;
    if (item.tree) copy.tree = std::make_unique<CQZData>(*item.tree);
    return copy;
}

// With duplicate names the lowest index wins. A null name searches like an empty one, which also
// matches a name made of underscores alone. Each call normalises the stored names again up to the
// match, so keep the index when using it repeatedly.
int CQZData::FindIndex(const char* name) const {
    std::string key = name ? NormaliseName(name, std::strlen(name)) : std::string();
    for (int i = 0; i < GetCount(); ++i) {
        const std::string& itemName = m_items[size_t(i)].name;
        if (NormaliseName(itemName.data(), itemName.size()) == key) return i;
    }
    return -1;
}

// Size must equal FixedWidth(type): the writer takes the width from the type and knows nothing of
// the size passed here.
bool CQZData::AppendScalar(const char* name, char type, const void* value, size_t size) {
    Item item = NewItem(name, type);
    std::memcpy(&item.scalar, value, size);
    return Append(std::move(item));
}

bool CQZData::AddBool(const char* name, bool value) {
    // A byte of exactly 0 or 1 is stored, so the written form does not depend on how the compiler
    // represents bool.
    uint8_t byte = value ? 1 : 0;
    return AppendScalar(name, 'B', &byte, 1);
}
bool CQZData::AddInt(const char* name, int32_t value) {
    return AppendScalar(name, 'I', &value, sizeof value);
}
bool CQZData::AddInt64(const char* name, int64_t value) {
    return AppendScalar(name, 'Q', &value, sizeof value);
}
bool CQZData::AddDouble(const char* name, double value) {
    return AppendScalar(name, 'F', &value, sizeof value);
}
bool CQZData::AddUTCTime(const char* name, int64_t value) {
    return AppendScalar(name, 'T', &value, sizeof value);
}
bool CQZData::AddGuid(const char* name, const void* guid16) {
    // A null pointer stores sixteen zero bytes, so the item still has its full width.
    const unsigned char zero[16] = {};
    return AppendScalar(name, 'G', guid16 ? guid16 : zero, 16);
}

// A null pointer or a length of zero or less adds an empty string rather than failing. Zero bytes
// inside the given length are kept.
bool CQZData::AddString(const char* name, int length, const void* bytes) {
    Item item = NewItem(name, 'S');
    if (length > 0 && bytes) item.bytes.assign(static_cast<const char*>(bytes), size_t(length));
    return Append(std::move(item));
}

bool CQZData::AddString(const char* name, const char* text) {
    return AddString(name, text ? static_cast<int>(std::strlen(text)) : 0, text);
}

bool CQZData::AddRaw(const char* name, const CQZData* header, int length, const void* bytes) {
    Item item = NewItem(name, 'X');
    // The header tree is created even when none is given, because SavedSize and WriteItems follow
    // the pointer without a check.
    item.tree = header ? std::make_unique<CQZData>(*header) : std::make_unique<CQZData>();
    if (length > 0 && bytes) item.bytes.assign(static_cast<const char*>(bytes), size_t(length));
    return Append(std::move(item));
}

bool CQZData::AddTree(const char* name, const CQZData& child) {
    Item item = NewItem(name, '@');
    item.tree = std::make_unique<CQZData>(child); // copied first, so adding a tree to itself is safe
    return Append(std::move(item));
}

// The pointer refers to the item's own storage. Adding or deleting items may move or free it, so
// copy the name if it must last.
const char* CQZData::GetName(int index) const {
    const Item* item = ItemAt(index);
    return item ? item->name.c_str() : nullptr;
}

// Zero is free to mean "no such item", since the binary form uses it as the list terminator and no
// stored item carries it.
char CQZData::GetType(int index) const {
    const Item* item = ItemAt(index);
    return item ? item->type : 0;
}

bool CQZData::GetBool(int index) const {
    const Item* item = ItemAt(index);
    return item && item->type == 'B' && item->scalar.b != 0;
}

// Types are not converted: a 'Q' item read here gives 0, just as a missing one does. Use GetType
// to tell a stored 0 from either.
int32_t CQZData::GetInt(int index) const {
    const Item* item = ItemAt(index);
    return item && item->type == 'I' ? item->scalar.i : 0;
}

int64_t CQZData::GetInt64(int index) const {
    const Item* item = ItemAt(index);
    return item && item->type == 'Q' ? item->scalar.q : 0;
}

double CQZData::GetDouble(int index) const {
    const Item* item = ItemAt(index);
    return item && item->type == 'F' ? item->scalar.f : 0.0;
}

int64_t CQZData::GetUTCTime(int index) const {
    const Item* item = ItemAt(index);
    return item && item->type == 'T' ? item->scalar.q : 0;
}

// The result points into the item or is the caller's own default, so it lives only as long as that
// one does.
const unsigned char* CQZData::GetGuid(int index, const unsigned char* defaultGuid) const {
    const Item* item = ItemAt(index);
    return item && item->type == 'G' ? item->scalar.g : defaultGuid;
}

std::string CQZData::GetString(int index) const {
    const Item* item = ItemAt(index);
    return item && item->type == 'S' ? item->bytes : std::string();
}

// Nothing is copied here. The header and bytes belong to the item and go with it.
QZDataRaw CQZData::GetRaw(int index) const {
    const Item* item = ItemAt(index);
    if (!item || item->type != 'X') return {};
    return {item->tree.get(), static_cast<int>(item->bytes.size()),
            reinterpret_cast<const unsigned char*>(item->bytes.data())};
}

// The fallback tree is shared within the thread, so a second failed lookup also wipes what was
// added after the first. Callers need no null check.
CQZData* CQZData::GetChild(int index) {
    const Item* item = ItemAt(index);
    if (item && item->type == '@') return item->tree.get();
    CQZData& empty = EmptyQZData();
    empty.Clear();
    return &empty;
}

const CQZData* CQZData::GetChild(int index) const {
    // Casting const away is sound here, because the other overload modifies nothing but the
    // thread's empty tree.
    return const_cast<CQZData*>(this)->GetChild(index);
}

// An index out of range is ignored. Later items move down by one, so after deleting item 1 the
// former item 2 is item 1; a loop that deletes should run from the end.
void CQZData::DeleteItem(int index) {
    if (ItemAt(index)) m_items.erase(m_items.begin() + index);
}

void CQZData::Clear() {
    // Swapped out first: an item may own a tree that is being cleared through it.
    std::vector<Item> old;
    old.swap(m_items);
    old.clear();
    // The storage is kept for the next load, unless the tree filled again while its items went.
    if (m_items.empty()) m_items.swap(old);
}

void CQZData::Assign(const CQZData& other) {
    if (&other == this) return;
    std::vector<Item> copies;
    copies.reserve(other.m_items.size());
    for (const Item& item : other.m_items)
        copies.push_back(CopyItem(item));
    // The swap waits until every copy exists, so an exception leaves this tree unchanged. It also
    // lets other be a tree inside this one, since the old items are destroyed only when copies
    // goes out of scope.
    m_items.swap(copies);
}

// ---- binary form -----------------------------------------------------------------------------------

bool CQZData::ReadFromBuffer(int size, const void* bytes) {
    // Cleared before the arguments are checked, so a refused call leaves the tree empty too.
    Clear();
    if (size < 1) {
        LogError(kErrSizeZero);
        return false;
    }
    if (!bytes) {
        LogError(kErrNoData);
        return false;
    }
    size_t consumed = 0;
    // The consumed count is not looked at, so bytes after the list's terminator are no error.
    return ReadItems(static_cast<const unsigned char*>(bytes), size_t(size), consumed, 0);
}

// Reads one item list from exactly the size bytes at bytes and reports how many of them it used.
// Every length is checked against the bytes that are really left before it is used.
bool CQZData::ReadItems(const unsigned char* bytes, size_t size, size_t& consumed, int depth) {
    Clear();
    consumed = 0;
    if (size < 1) {
        LogError(kErrSizeZero);
        return false;
    }
    // Clearing here keeps a failed list from staying half filled. A failure in a nested list is
    // logged there and again by each enclosing list, so one bad item can give several log lines.
    auto fail = [this](const char* text) {
        LogError(text);
        Clear();
        return false;
    };
    // The outermost list has depth 0, so depth 512 is still read and 513 is refused.
    if (depth > kMaxReadDepth) return fail(kErrTree);

    size_t pos = 0;
    char type = static_cast<char>(bytes[pos++]);
    // A type byte that is the very last byte starts no item; the loop ends and the read succeeds
    // with what it has.
    while (type != 0 && pos < size) {
        size_t left = size - pos;
        // Read as signed, so a byte of 0x80 or more turns negative and is refused below. That
        // matches the limit of 127 in Append.
        int nameLength = static_cast<signed char>(bytes[pos++]);
        --left;
        // The name and the four bytes of the length field must both be present before either is
        // touched.
        if (nameLength < 0 || left < size_t(nameLength) + 4) return fail(kErrDataSize);
        Item item;
        item.type = type;
        item.name.assign(reinterpret_cast<const char*>(bytes + pos), size_t(nameLength));
        pos += size_t(nameLength);
        uint32_t length = ReadU32(bytes + pos);
        pos += 4;
        left = size - pos;

        bool known = true;
        switch (type) {
        case 'B':
        case 'I':
        case 'F':
        case 'Q':
        case 'T':
        case 'G': {
            // The length field is not consulted: these values always have their type's width.
            size_t width = size_t(FixedWidth(type));
            if (left < width) return fail(FixedWidthError(type));
            std::memcpy(&item.scalar, bytes + pos, width);
            // Any nonzero byte counts as true and is stored as 1, so it is written back as 1.
            if (type == 'B') item.scalar.b = item.scalar.b != 0;
            pos += width;
            break;
        }
        case 'S':
            // The length is compared with the bytes left, not added to pos first, so even
            // 0xFFFFFFFF cannot wrap around.
            if (left < length) return fail(kErrString);
            item.bytes.assign(reinterpret_cast<const char*>(bytes + pos), length);
            pos += length;
            break;
        case '@': {
            if (left < length) return fail(kErrTree);
            item.tree = std::make_unique<CQZData>();
            size_t used = 0;
            // The child sees only its own bytes. A length of 0 fails here, because even an empty
            // list needs its terminator byte.
            if (!item.tree->ReadItems(bytes + pos, length, used, depth + 1)) return fail(kErrTree);
            // The step is the stated length, not the bytes used, so anything after the child's
            // terminator is passed over.
            pos += length;
            break;
        }
        case 'X': {
            // The header list is read from within the value, and the raw bytes start where the
            // header's bytes really end: re-measuring the header would misplace them whenever it
            // held an item that was skipped on reading.
            if (left < length) return fail(kErrRaw);
            item.tree = std::make_unique<CQZData>();
            size_t headerUsed = 0;
            if (!item.tree->ReadItems(bytes + pos, length, headerUsed, depth + 1)) return fail(kErrRaw);
            // With a value of 10 bytes and an empty header, the header uses 1 byte, its
            // terminator, and the other 9 are the raw bytes.
            item.bytes.assign(reinterpret_cast<const char*>(bytes + pos + headerUsed), length - headerUsed);
            pos += length;
            break;
        }
        default:
            // Types this side does not hold (A, D, J and any other) are skipped by their length. One
            // that claims more bytes than are left ends the list there, as running out of bytes does.
            known = false;
            if (left < length) {
                // The whole range is reported as used, so an enclosing X item finds no raw bytes
                // behind such a header. Items read before this point are kept.
                consumed = size;
                return true;
            }
            pos += length;
            break;
        }
        // The name length was limited to 127 above, so the item count is the only reason left for
        // Append to refuse.
        if (known && !Append(std::move(item))) return fail(kErrTooManyItems);
        if (pos >= size) break; // a list that ends with the bytes, without its terminator
        type = static_cast<char>(bytes[pos++]);
    }
    consumed = pos;
    return true;
}

// This must match WriteItems byte for byte, since WriteToBuffer checks the capacity with it alone.
// The 6 is the type byte, the name length byte and the four length bytes; the initial 1 is the
// terminator. An 'I' item named "a" gives 1 + 1 + 6 + 4 = 12.
int64_t CQZData::SavedSize() const {
    int64_t size = 1;
    for (const Item& item : m_items) {
        size += int64_t(item.name.size()) + 6;
        switch (item.type) {
        case 'S':
            size += int64_t(item.bytes.size());
            break;
        case '@':
            size += item.tree->SavedSize();
            break;
        case 'X':
            size += item.tree->SavedSize() + int64_t(item.bytes.size());
            break;
        default:
            size += FixedWidth(item.type);
            break;
        }
    }
    return size;
}

// A tree too large for an int reports INT_MAX. A buffer of that capacity is then refused by
// WriteToBuffer, which compares with the uncapped size.
int CQZData::GetSavedSize() const {
    int64_t size = SavedSize();
    return size > INT_MAX ? INT_MAX : static_cast<int>(size);
}

// There is no bounds check here: out must have room for SavedSize() bytes. The return value is the
// position after the terminator, which lets a parent go on behind its child.
unsigned char* CQZData::WriteItems(unsigned char* out) const {
    for (const Item& item : m_items) {
        *out++ = static_cast<unsigned char>(item.type);
        *out++ = static_cast<unsigned char>(item.name.size());
        std::memcpy(out, item.name.data(), item.name.size());
        out += item.name.size();
        // The length field is left open until the value is written, because a nested list's length
        // is known only then.
        unsigned char* lengthField = out;
        out += 4;
        unsigned char* valueStart = out;
        switch (item.type) {
        case 'S':
            std::memcpy(out, item.bytes.data(), item.bytes.size());
            out += item.bytes.size();
            break;
        case '@':
            out = item.tree->WriteItems(out);
            break;
        case 'X':
            // The header's own terminator marks where the raw bytes begin; ReadItems finds them by
            // it.
            out = item.tree->WriteItems(out);
            std::memcpy(out, item.bytes.data(), item.bytes.size());
            out += item.bytes.size();
            break;
        default: {
            size_t width = size_t(FixedWidth(item.type));
            std::memcpy(out, &item.scalar, width);
            out += width;
            break;
        }
        }
        // The cast loses nothing: WriteToBuffer has already limited the whole tree to an int
        // capacity.
        WriteU32(lengthField, static_cast<uint32_t>(out - valueStart));
    }
    *out++ = 0;
    return out;
}

bool CQZData::WriteToBuffer(QZDataBuffer& buffer) const {
    if (!buffer.bytes) {
        LogError(kErrWriteNoData);
        return false;
    }
    int64_t size = SavedSize();
    // Even an empty tree needs one byte, so a zero or negative capacity is refused as well. A
    // refused call leaves used untouched.
    if (int64_t(buffer.capacity) < size) {
        LogError(kErrWriteSmall);
        return false;
    }
    buffer.used = static_cast<int>(size);
    WriteItems(buffer.bytes);
    return true;
}

} // namespace kcr

namespace kcr {

// Callers get no result. A block with an empty list and a failed read both end in an empty tree,
// and only the log tells them apart.
void CQZData::ReadFromMem(const CQZMem& block) {
    // Read into a scratch tree first: a failed read leaves this tree empty, never half filled.
    CQZData read;
    read.ReadFromBuffer(block.GetSize(), block.GetPtr());
    *this = std::move(read);
}

void CQZData::WriteToMem(CQZMem& block) const {
    int size = GetSavedSize();
    std::vector<unsigned char> bytes(size_t(size), 0);
    QZDataBuffer buffer{0, size, bytes.data()};
    // The bytes are built aside, so a refused write leaves the block with its former content. That
    // includes a tree whose size was capped at INT_MAX.
    if (!WriteToBuffer(buffer)) return;
    block.SetSize(size);
    // The size is at least 1 because of the terminator, so a null pointer here is treated as a
    // failed allocation.
    if (!block.GetPtr()) throw std::bad_alloc();
    std::memcpy(block.GetPtr(), bytes.data(), bytes.size());
}

} // namespace kcr
