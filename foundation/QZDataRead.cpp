/*
 * Finds nested trees in two ways. The free functions work on a built tree: they look the name up,
 * check the item's type, and turn an absent or unusable item into nullptr or a fresh empty tree.
 * The skim works on saved bytes: a single walk parses item after item and hands each to a
 * callback, and the lookups and the scalar copy are callbacks over that walk. Items are views into
 * the caller's bytes, so a nested list is simply another skim over part of the same buffer.
 */
#include "foundation/QZDataRead.h"

#include "foundation/QZDataException.h"

IQZDataPtr FindQZData(IQZData& data, std::string_view name) {
    const int32_t index = data.IndexOfName(name);
    if (index < 0 || data.GetDataTypeByIndex(index) != dtQZData) return nullptr;
    try {
        return data.GetQZDataByIndex(index);
    } catch (const EQZDataException&) {
        return nullptr; // a tree item set to nil
    }
}

IQZDataPtr FindQZData(const IQZDataPtr& data, std::string_view name) {
    return data ? FindQZData(*data, name) : nullptr;
}

IQZDataPtr FindQZDataOrEmpty(IQZData& data, std::string_view name) {
    IQZDataPtr tree = FindQZData(data, name);
    return tree ? tree : CreateQZData();
}

IQZDataPtr FindQZDataOrEmpty(const IQZDataPtr& data, std::string_view name) {
    IQZDataPtr tree = FindQZData(data, name);
    return tree ? tree : CreateQZData();
}

// ---- the skim --------------------------------------------------------------------------------------------

namespace {

[[noreturn]] void FailSkim() {
    throw EQZDataException("TQZDataSkim: Invalid stream format");
}

} // namespace

// An item is a type byte, a name length byte, the name, a four-byte little-endian value length and
// the value. 'S' 1 'a' 2 0 0 0 'h' 'i' takes nine bytes, and a zero type byte ends the list.
template <typename Visit> void TQZDataSkim::ForEach(Visit visit) const {
    // No bytes at all: an empty list (a message without a tree).
    if (m_bytes.empty()) return;
    size_t at = 0;
    const size_t size = m_bytes.size();
    for (;;) {
        if (at >= size) FailSkim();
        const size_t start = at;
        const uint8_t type = m_bytes[at++];
        if (type == 0) return;
        if (at >= size) FailSkim();
        const size_t nameLength = m_bytes[at++];
        // Covers the name and the length field together, so the reads below need no check of their
        // own; at never passes size, so the subtraction cannot wrap.
        if (size - at < nameLength + 4) FailSkim();
        const std::string_view name(reinterpret_cast<const char*>(m_bytes.data() + at), nameLength);
        at += nameLength;
        const uint64_t length = uint64_t(m_bytes[at]) | uint64_t(m_bytes[at + 1]) << 8 |
                                uint64_t(m_bytes[at + 2]) << 16 | uint64_t(m_bytes[at + 3]) << 24;
        at += 4;
        if (length > size - at) FailSkim();
        TItem item;
        item.Type = char(type);
        item.Name = name;
        item.Value = m_bytes.subspan(at, size_t(length));
        at += size_t(length);
        item.Whole = m_bytes.subspan(start, at - start);
        if (!visit(item)) return;
    }
}

bool TQZDataSkim::Nested(std::string_view name, TQZDataSkim& nested) const {
    bool found = false;
    ForEach([&](const TItem& item) {
        if (item.Name != name) return true;
        // The first item of that name decides: if it is not a list, the search ends with false
        // even when a list of the same name follows.
        found = item.Type == '@';
        if (found) nested = TQZDataSkim(item.Value);
        return false;
    });
    return found;
}

bool TQZDataSkim::NestedAt(size_t index, TQZDataSkim& nested) const {
    bool found = false;
    size_t position = 0;
    ForEach([&](const TItem& item) {
        // Positions count items of every type, not just the wanted one.
        if (position++ != index) return true;
        found = item.Type == '@';
        if (found) nested = TQZDataSkim(item.Value);
        return false;
    });
    return found;
}

bool TQZDataSkim::StringAt(size_t index, std::string& value) const {
    bool found = false;
    size_t position = 0;
    ForEach([&](const TItem& item) {
        if (position++ != index) return true;
        found = item.Type == 'S';
        if (found) value.assign(reinterpret_cast<const char*>(item.Value.data()), item.Value.size());
        return false;
    });
    return found;
}

IQZDataPtr TQZDataSkim::Scalars() const {
    std::vector<uint8_t> kept;
    ForEach([&](const TItem& item) {
        if (item.Type != '@' && item.Type != 'X')
            kept.insert(kept.end(), item.Whole.begin(), item.Whole.end());
        return true;
    });
    // The walk stops at the terminator without visiting it, so the copy needs its own.
    kept.push_back(0);
    IQZDataPtr tree = CreateQZData();
    tree->LoadFromBytes(kept);
    return tree;
}
