// The index of defined names by scope and key: the model's own, and the same
// index where a batch keeps the names it edits or a conversion counts them.
#pragma once

#include "brindlex/workbook/workbook_model.h"

#include <cstddef>
#include <map>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace brindlex::workbook {

/// Names keyed by scope, then by name key.
template <typename Value>
using DefinedNameKeyed = std::map<DefinedNameScope, std::map<NameKey, Value>>;
/// The model's index: each name's position in defined_names.
using DefinedNameIndex = DefinedNameKeyed<std::size_t>;
static_assert(std::is_same_v<DefinedNameIndex, decltype(WorkbookModel::defined_name_index)>,
              "one index type for the model and the edits");

/// The entry of the name of this scope and key: the one lookup of every index
/// of this shape. Null when the index has no such scope or key.
template <typename Value>
[[nodiscard]] const Value* keyed_entry(const DefinedNameKeyed<Value>& index, DefinedNameScope scope, const NameKey& key)
{
    auto scope_entry = index.find(scope);
    if (scope_entry == index.end())
        return nullptr;
    auto found = scope_entry->second.find(key);
    return found == scope_entry->second.end() ? nullptr : &found->second;
}

/// Takes the entry of this scope and key out of the index and gives it back;
/// none when the index has none. The scope stays, even when left empty.
template <typename Value>
std::optional<Value> take_keyed_entry(DefinedNameKeyed<Value>& index, DefinedNameScope scope, const NameKey& key)
{
    auto scope_entry = index.find(scope);
    if (scope_entry == index.end())
        return std::nullopt;
    auto found = scope_entry->second.find(key);
    if (found == scope_entry->second.end())
        return std::nullopt;
    std::optional<Value> taken(std::move(found->second));
    scope_entry->second.erase(found);
    return taken;
}

/// Where the name of this scope and key stands in the indexed list.
[[nodiscard]] std::optional<std::size_t> indexed_position(const DefinedNameIndex& index, DefinedNameScope scope,
                                                          const NameKey& key);
/// The index over `names`, keeping the first of a key a list repeats.
[[nodiscard]] DefinedNameIndex index_defined_names(const std::vector<DefinedName>& names);

} // namespace brindlex::workbook
