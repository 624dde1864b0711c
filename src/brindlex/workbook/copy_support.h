// Shared pieces of the cancellable builds and copies: the cancelled marker,
// the build error, the entry-by-entry copy of an ordered map and of a list,
// and the copy of a record by its field list.
#pragma once

#include "brindlex/common/cancellation.h"
#include "brindlex/common/chunked_map.h"
#include "brindlex/workbook/record_fields.h"
#include "brindlex/workbook/validation_error.h"

#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <type_traits>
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

/// How a sheet copy takes its cell stores: cell by cell, one poll per cell;
/// or sharing their blocks with the source until either side writes to one
/// (a pointer per 64 blocks), one poll after each store.
enum class CellBlocks : bool { Copied, Shared };

namespace detail {

template <typename Part>
inline constexpr bool is_list = false;
template <typename Element, typename Allocator>
inline constexpr bool is_list<std::vector<Element, Allocator>> = true;

template <typename Part>
inline constexpr bool is_ordered_map = false;
template <typename Key, typename Value, typename Compare, typename Allocator>
inline constexpr bool is_ordered_map<std::map<Key, Value, Compare, Allocator>> = true;
template <typename Key, typename Value>
inline constexpr bool is_ordered_map<ChunkedMap<Key, Value>> = true;

template <typename Part>
inline constexpr bool is_set = false;
template <typename Element, typename Compare, typename Allocator>
inline constexpr bool is_set<std::set<Element, Compare, Allocator>> = true;

template <typename Part>
inline constexpr bool is_optional = false;
template <typename Value>
inline constexpr bool is_optional<std::optional<Value>> = true;

template <typename Part>
inline constexpr bool is_variant = false;
template <typename... Alternatives>
inline constexpr bool is_variant<std::variant<Alternatives...>> = true;

/// A store of cells or keys with its own cancellable copy.
template <typename Part>
concept CellBlockStore = requires(const Part& part) {
    { part.copy_cancellable(NeverCancelled{}) } -> std::same_as<std::optional<Part>>;
};

/// Copies the set element by element in order, polling before each element;
/// nothing when cancelled.
template <typename Element, CancellationToken Token>
[[nodiscard]] std::optional<std::set<Element>> copy_set_cancellable(const std::set<Element>& source, const Token& token)
{
    std::set<Element> copy;
    for (const Element& element : source) {
        if (token.is_cancelled())
            return std::nullopt;
        copy.emplace_hint(copy.end(), element);
    }
    return copy;
}

/// Whether a part has anything a copy polls for: a list, a map, a set, a store, a
/// record with a field list, or one of these inside an optional or a variant.
/// Anything else (data, shared texts) is copied whole.
template <typename Part>
[[nodiscard]] consteval bool polls_while_copied()
{
    if constexpr (is_list<Part> || is_ordered_map<Part> || is_set<Part> || CellBlockStore<Part> || HasFieldList<Part>)
        return true;
    else if constexpr (is_optional<Part>)
        return polls_while_copied<typename Part::value_type>();
    else if constexpr (is_variant<Part>)
        return []<typename... Alternatives>(std::type_identity<std::variant<Alternatives...>>) {
            return (polls_while_copied<Alternatives>() || ...);
        }(std::type_identity<Part>{});
    else
        return false;
}

/// Whether the copy builds the part in its place, field by field (a record,
/// or an optional or a variant holding one) rather than taking a whole copy
/// of a container or a store.
template <typename Part>
[[nodiscard]] consteval bool builds_in_place()
{
    return polls_while_copied<Part>() && !is_list<Part> && !is_ordered_map<Part> && !is_set<Part> && !CellBlockStore<Part>;
}

} // namespace detail

template <typename Part, CancellationToken Token>
[[nodiscard]] std::optional<Part> copy_part_cancellable(const Part& part, const Token& token,
                                                        CellBlocks blocks = CellBlocks::Copied);

template <typename Part, CancellationToken Token>
[[nodiscard]] bool copy_into_cancellable(const Part& part, Part& target, const Token& token, CellBlocks blocks);

/// Copies the fields of `source` into `copy` in list order, the base's first;
/// false as soon as a poll answers yes.
template <typename Record, CancellationToken Token>
[[nodiscard]] bool copy_fields_cancellable(const Record& source, Record& copy, const Token& token, CellBlocks blocks)
{
    if constexpr (requires { record_base(std::type_identity<Record>{}); }) {
        using Base = typename decltype(record_base(std::type_identity<Record>{}))::type;
        if (!copy_fields_cancellable<Base>(source, copy, token, blocks))
            return false;
    }
    static constexpr auto fields = record_fields(std::type_identity<Record>{});
    return std::apply(
        [&]<typename... Fields>(const Fields&...) {
            auto copy_field = [&]<typename Field>(std::type_identity<Field>) {
                if constexpr (Field::copy == FieldCopy::AfterPoll) {
                    if (token.is_cancelled())
                        return false;
                }
                return copy_into_cancellable(source.*Field::member, copy.*Field::member, token, blocks);
            };
            return (copy_field(std::type_identity<Fields>{}) && ...);
        },
        fields);
}

/// Copies `part` into `target` (default-constructed): a list element by
/// element, a map entry by entry and a set element by element, one poll
/// each; a store by its own copy (or shared, see CellBlocks); a record field
/// by field by its list; an optional or a variant by what it holds, built in
/// place; anything else assigned whole. False when cancelled, `target` then
/// partly written.
template <typename Part, CancellationToken Token>
bool copy_into_cancellable(const Part& part, Part& target, const Token& token, CellBlocks blocks)
{
    if constexpr (!detail::polls_while_copied<Part>()) {
        target = part;
        return true;
    } else if constexpr (!detail::builds_in_place<Part>()) {
        return take_copy(target, copy_part_cancellable(part, token, blocks));
    } else if constexpr (HasFieldList<Part>) {
        return copy_fields_cancellable(part, target, token, blocks);
    } else if constexpr (detail::is_optional<Part>) {
        if (!part) {
            target.reset();
            return true;
        }
        return copy_into_cancellable(*part, target.emplace(), token, blocks);
    } else {
        static_assert(detail::is_variant<Part>);
        return std::visit(
            [&]<typename Alternative>(const Alternative& alternative) {
                return copy_into_cancellable(alternative, target.template emplace<Alternative>(), token, blocks);
            },
            part);
    }
}

/// A copy of the part, made as copy_into_cancellable makes it; nothing when
/// cancelled.
template <typename Part, CancellationToken Token>
std::optional<Part> copy_part_cancellable(const Part& part, const Token& token, CellBlocks blocks)
{
    auto copy_element = [&token, blocks](const auto& element) { return copy_part_cancellable(element, token, blocks); };
    if constexpr (!detail::polls_while_copied<Part>()) {
        return part;
    } else if constexpr (detail::is_list<Part>) {
        using Element = typename Part::value_type;
        if constexpr (!detail::builds_in_place<Element>()) {
            return copy_list_cancellable(part, token, copy_element);
        } else {
            // Each element is built in its place in the list, not moved there.
            std::optional<Part> copy(std::in_place);
            copy->reserve(part.size());
            for (const Element& element : part) {
                if (token.is_cancelled() || !copy_into_cancellable(element, copy->emplace_back(), token, blocks))
                    return std::nullopt;
            }
            return copy;
        }
    } else if constexpr (detail::is_ordered_map<Part>) {
        return detail::copy_entries_cancellable(part, token, copy_element);
    } else if constexpr (detail::is_set<Part>) {
        return detail::copy_set_cancellable(part, token);
    } else if constexpr (detail::CellBlockStore<Part>) {
        if (blocks == CellBlocks::Copied)
            return part.copy_cancellable(token);
        std::optional<Part> shared(part);
        if (token.is_cancelled())
            return std::nullopt;
        return shared;
    } else {
        std::optional<Part> copy(std::in_place);
        if (!copy_into_cancellable(part, *copy, token, blocks))
            return std::nullopt;
        return copy;
    }
}

} // namespace brindlex::workbook
