#pragma once
// Lenient reads of nested trees in records that came from outside (answers, events, stored items): the
// reader never adds to the record (GetQZData would add an empty tree) and never throws for a missing or
// mistyped item.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "foundation/QZData.h"

// The nested tree of that name: nullptr when the record is nil, the item is absent, holds another type or
// holds no tree.
IQZDataPtr FindQZData(IQZData& data, std::string_view name);
IQZDataPtr FindQZData(const IQZDataPtr& data, std::string_view name);
// The same, but a new empty tree (not added to the record) where FindQZData gives nullptr, for readers whose
// defaults then apply.
IQZDataPtr FindQZDataOrEmpty(IQZData& data, std::string_view name);
IQZDataPtr FindQZDataOrEmpty(const IQZDataPtr& data, std::string_view name);

// A look into a saved tree's bytes without building the tree: one list of items, from its first item to its
// terminating zero byte (as LoadFromBytes takes it). A reader that needs a few values of a large message (a
// datagram it may drop) reads them here, and builds the tree only when it keeps the message. The bytes are
// not copied: they must outlive the view. Bytes that are not a list raise EQZDataException.
class TQZDataSkim {
  public:
    TQZDataSkim() = default;
    explicit TQZDataSkim(std::span<const uint8_t> bytes) : m_bytes(bytes) {}

    // The first nested list of that name (false when there is none, or the item is not a list).
    bool Nested(std::string_view name, TQZDataSkim& nested) const;
    // The item at that position when it is a nested list.
    bool NestedAt(size_t index, TQZDataSkim& nested) const;
    // The item at that position when it is a string.
    bool StringAt(size_t index, std::string& value) const;
    // A tree of the list's items that are neither nested lists nor raw blocks, in their order, read from
    // their bytes alone: what is left out is never read past its length.
    IQZDataPtr Scalars() const;

  private:
    struct TItem {
        char Type = 0;
        std::string_view Name;
        std::span<const uint8_t> Value; // the value's bytes
        std::span<const uint8_t> Whole; // the item's bytes: type, name, length and value
    };
    // Calls visit for each item until it returns false.
    template <typename Visit> void ForEach(Visit visit) const;

    std::span<const uint8_t> m_bytes;
};
