// The reference-counted data tree and its conversions to and from the option tree.
#include "supportlib/refdataobj.h"

#include <cctype>
#include <cstring>
#include <new>

#include "supportlib/base_exports.h"
#include "supportlib/lib/base/pools.h"
#include "supportlib/qzdata.h"

namespace kcr {

namespace {

// Data-tree objects are made and dropped per frame: their pool starts big.
constexpr int kObjectsPerChunk = 1024;

// Shared fallback for 'G' items: GetGuidAt hands out its address when there is no guid to return,
// so it has static storage and the pointer stays valid.
const unsigned char kZeroGuid[16] = {};

// The cast to unsigned char is needed because toupper and tolower are undefined for negative
// values, which a plain char above 127 can have.
char Upper(char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}
char Lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

} // namespace

// Drops every underscore and raises the letter after it, as well as the first one; other letters
// keep their case. So "max__size_x" gives "MaxSizeX", "MAX_SIZE" gives "MAXSIZE", and "MaxSize"
// comes back unchanged. Null or a name of underscores only gives an empty string.
std::string NormaliseRefDataName(const char* name) {
    std::string result;
    if (!name) return result;
    bool upperNext = true; // the first character, and every one after a run of underscores
    for (const char* c = name; *c; ++c) {
        if (*c == '_') {
            upperNext = true;
            continue;
        }
        result += upperNext ? Upper(*c) : *c;
        upperNext = false;
    }
    return result;
}

void* CRefDataObj::operator new(size_t size) {
    return PoolAlloc(static_cast<int>(size), kObjectsPerChunk);
}

// The size handed back to the pool is fixed at sizeof(CRefDataObj), while operator new passes on
// the size it is asked for. The two agree only for objects of exactly this class, so a derived
// class with more members needs its own pair.
void CRefDataObj::operator delete(void* address) {
    if (address) PoolFree(address, static_cast<int>(sizeof(CRefDataObj)));
}

CRefDataItem& CRefDataItem::operator=(const CRefDataItem& other) {
    name = other.name;
    type = other.type;
    scalar = other.scalar;
    // Copies the reference, not the subtree: both items then point to the same child.
    // CRefDataObj::Assign replaces it where a deep copy is wanted.
    child = other.child;
    string = other.string;
    std::memcpy(guid, other.guid, sizeof guid);
    raw.Assign(other.raw);
    return *this;
}

// ---- items ----------------------------------------------------------------------------------------------

const CRefDataItem* CRefDataObj::ItemAt(int index) const {
    // The null for an index out of range is what lets the typed getters take FindIndex's -1
    // directly and answer with their defaults.
    if (index < 0 || index >= GetCount()) return nullptr;
    return &m_items[index];
}

// Adds at the end without looking for the name, so duplicates can exist and FindIndex then reports
// the first. The caller fills in the value that belongs to the type letter.
CRefDataItem& CRefDataObj::Append(const char* name, int32_t type) {
    m_items.SetCount(m_items.GetCount() + 1);
    CRefDataItem& item = m_items[m_items.GetCount() - 1];
    item.name = NormaliseRefDataName(name).c_str();
    item.type = type;
    return item;
}

void CRefDataObj::AddBool(const char* name, bool value) {
    Append(name, 'B').scalar.b = value ? 1 : 0;
}
void CRefDataObj::AddInt(const char* name, int32_t value) {
    Append(name, 'I').scalar.i = value;
}
void CRefDataObj::AddInt64(const char* name, int64_t value) {
    Append(name, 'Q').scalar.q = value;
}
void CRefDataObj::AddDouble(const char* name, double value) {
    Append(name, 'F').scalar.f = value;
}
void CRefDataObj::AddUTCTime(const char* name, int64_t value) {
    // Times share scalar.q with 64-bit integers; only the type letter keeps them apart, so
    // GetInt64At on a 'T' item gives its default.
    Append(name, 'T').scalar.q = value;
}

void CRefDataObj::AddGuid(const char* name, const void* guid16) {
    CRefDataItem& item = Append(name, 'G');
    if (guid16) std::memcpy(item.guid, guid16, sizeof item.guid);
}

void CRefDataObj::AddString(const char* name, const char* value) {
    Append(name, 'S').string = value ? value : "";
}

void CRefDataObj::AddRaw(const char* name, const CQZMem& block) {
    Append(name, 'X').raw.Assign(block);
}

void CRefDataObj::AddChild(const char* name, const TCRefPtr<CRefDataObj>& tree) {
    // The tree is shared, not copied: later changes through the caller's pointer show up here. A
    // null tree is stored as a new empty one, so an '@' item added here has a child to
    // dereference.
    Append(name, '@').child = tree ? tree : TCRefPtr<CRefDataObj>(new CRefDataObj);
}

// Linear search for the first item whose name matches after normalising the key and ignoring ASCII
// case: "max_size" becomes "MaxSize" and finds an item stored as "MAXSIZE". Returns -1 when
// nothing matches.
int CRefDataObj::FindIndex(const char* name) const {
    std::string key = NormaliseRefDataName(name);
    for (int i = 0; i < GetCount(); ++i) {
        std::string_view itemName = m_items[i].name.View();
        if (itemName.size() != key.size()) continue;
        bool same = true;
        for (size_t c = 0; same && c < key.size(); ++c)
            same = Lower(itemName[c]) == Lower(key[c]);
        if (same) return i;
    }
    return -1;
}

CStr CRefDataObj::GetNameAt(int index) const {
    QZ_GUARD_FALSE(index < 0 || index >= GetCount());
    return m_items[index].name;
}

int32_t CRefDataObj::GetTypeAt(int index) const {
    const CRefDataItem* item = ItemAt(index);
    return item ? item->type : 0;
}

bool CRefDataObj::GetBoolAt(int index) const {
    const CRefDataItem* item = ItemAt(index);
    return item && item->type == 'B' && item->scalar.b != 0;
}

// The type must match exactly, as in the other getters; nothing is converted. A 'Q' item gives
// defaultValue here even if its value would fit 32 bits.
int32_t CRefDataObj::GetIntAt(int index, int32_t defaultValue) const {
    const CRefDataItem* item = ItemAt(index);
    return item && item->type == 'I' ? item->scalar.i : defaultValue;
}

int64_t CRefDataObj::GetInt64At(int index, int64_t defaultValue) const {
    const CRefDataItem* item = ItemAt(index);
    return item && item->type == 'Q' ? item->scalar.q : defaultValue;
}

double CRefDataObj::GetDoubleAt(int index, double defaultValue) const {
    const CRefDataItem* item = ItemAt(index);
    return item && item->type == 'F' ? item->scalar.f : defaultValue;
}

int64_t CRefDataObj::GetUTCTimeAt(int index) const {
    const CRefDataItem* item = ItemAt(index);
    return item && item->type == 'T' ? item->scalar.q : 0;
}

const unsigned char* CRefDataObj::GetGuidAt(int index) const {
    const CRefDataItem* item = ItemAt(index);
    // The pointer leads into the item itself, so it must not be used after the items change.
    return item && item->type == 'G' ? item->guid : kZeroGuid;
}

CStr CRefDataObj::GetStringAt(int index) const {
    const CRefDataItem* item = ItemAt(index);
    return item && item->type == 'S' ? item->string : CStr();
}

void CRefDataObj::GetRawAt(int index, CQZMem& block) const {
    const CRefDataItem* item = ItemAt(index);
    if (item && item->type == 'X')
        block.Assign(item->raw);
    else
        block.AttachView(nullptr, 0, 0);
}

// For a missing item or another type, the result is a new empty tree that is not attached to this
// one, so anything added to it is not seen here.
TCRefPtr<CRefDataObj> CRefDataObj::GetChildAt(int index) const {
    const CRefDataItem* item = ItemAt(index);
    if (item && item->type == '@') return item->child;
    return TCRefPtr<CRefDataObj>(new CRefDataObj);
}

// Sets child in either case: index -1 passes through GetChildAt as an empty tree and through
// GetTypeAt as 0, which makes the result false.
bool CRefDataObj::GetChild(const char* name, TCRefPtr<CRefDataObj>& child) const {
    int index = FindIndex(name);
    child = GetChildAt(index);
    return GetTypeAt(index) == '@';
}

TCRefPtr<CRefDataObj> CRefDataObj::GetOrAddChild(const char* name) {
    TCRefPtr<CRefDataObj> child;
    // On a miss GetChild has already put a new empty tree into child. AddChild stores that same
    // object, so what the caller adds to the returned tree lands in this one.
    if (!GetChild(name, child)) AddChild(name, child);
    return child;
}

TCRefPtr<CRefDataObj> CRefDataObj::GetMask() const {
    TCRefPtr<CRefDataObj> mask;
    GetChild("Mask", mask);
    return mask;
}

// ---- copies ---------------------------------------------------------------------------------------------

TCRefPtr<CRefDataObj> CRefDataObj::Clone() const {
    TCRefPtr<CRefDataObj> copy(new CRefDataObj);
    copy->Assign(*this);
    return copy;
}

// Deep copy, built aside in copies and moved in at the end, so other is read completely before the
// present items are replaced. Clone and Assign call each other down the tree, which therefore must
// not contain itself.
void CRefDataObj::Assign(const CRefDataObj& other) {
    if (&other == this) return;
    TCArray<CRefDataItem> copies;
    copies.Reserve(other.GetCount());
    for (const CRefDataItem& item : other.m_items) {
        copies.Add(item);
        CRefDataItem& copy = copies[copies.GetCount() - 1];
        // Until here the copied item still shares its subtree with the source; the clone separates
        // them.
        if (item.type == '@' && item.child) copy.child = item.child->Clone();
        if (item.type == 'X') copy.raw.Assign(*item.raw.Clone());
    }
    m_items = std::move(copies);
}

void CRefDataObj::Clear() {
    // Swapped out first: dropping a child may drop the last reference to a tree that holds this one.
    TCArray<CRefDataItem> old(std::move(m_items));
}

// ---- conversions ----------------------------------------------------------------------------------------

TCRefPtr<CRefDataObj> ToRefData(const CQZData& options) {
    TCRefPtr<CRefDataObj> tree(new CRefDataObj);
    for (int i = 0; i < options.GetCount(); ++i) {
        const char* name = options.GetName(i);
        switch (options.GetType(i)) {
        case 'B':
            tree->AddBool(name, options.GetBool(i));
            break;
        case 'I':
            tree->AddInt(name, options.GetInt(i));
            break;
        case 'Q':
            tree->AddInt64(name, options.GetInt64(i));
            break;
        case 'F':
            tree->AddDouble(name, options.GetDouble(i));
            break;
        case 'T':
            tree->AddUTCTime(name, options.GetUTCTime(i));
            break;
        case 'G':
            tree->AddGuid(name, options.GetGuid(i, kZeroGuid));
            break;
        // Strings pass as zero-terminated texts: bytes from the first zero on are dropped.
        case 'S':
            tree->AddString(name, options.GetString(i).c_str());
            break;
        case 'X': {
            QZDataRaw raw = options.GetRaw(i);
            CQZMem block(raw.length);
            // A null pointer means failed memory only when bytes were asked for; an empty raw item
            // is valid and is added as an empty block.
            if (raw.length > 0 && !block.GetPtr()) throw std::bad_alloc();
            if (raw.length > 0) std::memcpy(block.GetPtr(), raw.bytes, size_t(raw.length));
            tree->AddRaw(name, block);
            break;
        }
        case '@':
            tree->AddChild(name, ToRefData(*options.GetChild(i)));
            break;
        default:
            GetLogger()->Print(2, "unknown type");
            break;
        }
    }
    return tree;
}

void FromRefData(CQZData& options, const CRefDataObj& tree) {
    // The old content goes first, so the result replaces options instead of merging into it.
    options.Clear();
    for (int i = 0; i < tree.GetCount(); ++i) {
        CStr name = tree.GetNameAt(i);
        switch (tree.GetTypeAt(i)) {
        case 'B':
            options.AddBool(name.c_str(), tree.GetBoolAt(i));
            break;
        case 'I':
            options.AddInt(name.c_str(), tree.GetIntAt(i, 0));
            break;
        case 'Q':
            options.AddInt64(name.c_str(), tree.GetInt64At(i, 0));
            break;
        case 'F':
            options.AddDouble(name.c_str(), tree.GetDoubleAt(i, 0.0));
            break;
        case 'T':
            options.AddUTCTime(name.c_str(), tree.GetUTCTimeAt(i));
            break;
        case 'G':
            options.AddGuid(name.c_str(), tree.GetGuidAt(i));
            break;
        case 'S':
            options.AddString(name.c_str(), tree.GetStringAt(i).c_str());
            break;
        case 'X': {
            CQZMem block;
            tree.GetRawAt(i, block);
            options.AddRaw(name.c_str(), nullptr, block.GetSize(), block.GetPtr()); // empty header list
            break;
        }
        case '@': {
            CQZData child;
            // The subtree is converted completely into a local container before AddTree receives
            // it.
            FromRefData(child, *tree.GetChildAt(i));
            options.AddTree(name.c_str(), child);
            break;
        }
        default:
            GetLogger()->Print(2, "unknown type");
            break;
        }
    }
}

} // namespace kcr
