// Shared pieces of the cancellable builds and copies: the cancelled marker,
// the build error, and the entry-by-entry copy of an ordered map.
#pragma once

#include "brindlex/common/common.h"
#include "brindlex/workbook/validation_error.h"

#include <map>
#include <optional>
#include <variant>
#include <vector>

namespace brindlex::workbook {

/// The token answered yes; nothing was built.
struct Cancelled {
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
};

/// A breach found while assembling a workbook, or cancellation.
using SnapshotBuildError = std::variant<ValidationError, Cancelled>;

namespace detail {

/// The entry loop of every map copy below, for any ordered map with
/// emplace_hint: entries go in at the end, in key order.
template <typename Map, CancellationToken Token, typename CopyValue>
[[nodiscard]] std::optional<Map> copy_entries_cancellable(const Map& map, const Token& token, CopyValue copy_value)
{
    Map copy;
    for (const auto& [key, value] : map) {
        if (token.is_cancelled())
            return std::nullopt;
        auto value_copy = copy_value(value);
        if (!value_copy)
            return std::nullopt;
        copy.emplace_hint(copy.end(), key, std::move(*value_copy));
    }
    return copy;
}

} // namespace detail

/// Copies the map entry by entry in key order, polling before each entry;
/// nothing when cancelled. `copy_value(value) -> optional<V>` copies one value
/// (and may poll itself, for nested maps).
template <typename Key, typename Value, CancellationToken Token, typename CopyValue>
[[nodiscard]] std::optional<std::map<Key, Value>> copy_map_cancellable(const std::map<Key, Value>& map, const Token& token,
                                                                       CopyValue copy_value)
{
    return detail::copy_entries_cancellable(map, token, copy_value);
}

/// The same for maps whose keys and values are plain data or texts.
template <typename Key, typename Value, CancellationToken Token>
[[nodiscard]] std::optional<std::map<Key, Value>> copy_map_cancellable(const std::map<Key, Value>& map, const Token& token)
{
    return copy_map_cancellable(map, token, [](const Value& value) { return std::optional<Value>(value); });
}

/// The same for a shared-chunk map: a copy of its own, entry by entry, with
/// the same polls.
template <typename Key, typename Value, CancellationToken Token>
[[nodiscard]] std::optional<ChunkedMap<Key, Value>> copy_map_cancellable(const ChunkedMap<Key, Value>& map,
                                                                         const Token& token)
{
    return detail::copy_entries_cancellable(map, token, [](const Value& value) { return std::optional<Value>(value); });
}

/// Copies the list element by element, polling before each element; nothing
/// when cancelled. `copy_element(element) -> optional<E>` copies one element
/// (and may poll itself, for nested parts).
template <typename Element, CancellationToken Token, typename CopyElement>
[[nodiscard]] std::optional<std::vector<Element>> copy_list_cancellable(const std::vector<Element>& list,
                                                                        const Token& token, CopyElement copy_element)
{
    std::vector<Element> copy;
    copy.reserve(list.size());
    for (const Element& element : list) {
        if (token.is_cancelled())
            return std::nullopt;
        std::optional<Element> element_copy = copy_element(element);
        if (!element_copy)
            return std::nullopt;
        copy.push_back(std::move(*element_copy));
    }
    return copy;
}

/// The same for lists of plain elements (data and shared texts).
template <typename Element, CancellationToken Token>
[[nodiscard]] std::optional<std::vector<Element>> copy_list_cancellable(const std::vector<Element>& list,
                                                                        const Token& token)
{
    return copy_list_cancellable(list, token, [](const Element& element) { return std::optional<Element>(element); });
}

/// Moves a finished part copy into its place in the whole copy; false (the
/// place untouched) when the part's copy was cancelled.
template <typename Target, typename Part>
[[nodiscard]] bool take_copy(Target& target, std::optional<Part>&& part)
{
    if (!part)
        return false;
    target = std::move(*part);
    return true;
}

} // namespace brindlex::workbook
