#pragma once
// Lenient reads of nested trees in records that came from outside (answers, events, stored items): the
// reader never adds to the record (GetQZData would add an empty tree) and never throws for a missing or
// mistyped item.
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
