// The index of defined names by scope and key: the model's own, and the same
// index where a batch keeps the names it edits or a conversion counts them.
#pragma once

#include "brindlex/workbook/workbook_model.h"

#include <cstddef>
#include <map>
#include <optional>
#include <type_traits>
#include <vector>

namespace brindlex::workbook {

/// Names keyed by scope, then by name key.
template <typename Value>
using DefinedNameKeyed = std::map<DefinedNameScope, std::map<NameKey, Value>>;
/// The model's index: each name's position in defined_names.
using DefinedNameIndex = DefinedNameKeyed<std::size_t>;
static_assert(std::is_same_v<DefinedNameIndex, decltype(WorkbookModel::defined_name_index)>,
              "one index type for the model and the edits");

/// Where the name of this scope and key stands in the indexed list.
[[nodiscard]] std::optional<std::size_t> indexed_position(const DefinedNameIndex& index, DefinedNameScope scope,
                                                          const NameKey& key);
/// The index over `names`, keeping the first of a key a list repeats.
[[nodiscard]] DefinedNameIndex index_defined_names(const std::vector<DefinedName>& names);

} // namespace brindlex::workbook
