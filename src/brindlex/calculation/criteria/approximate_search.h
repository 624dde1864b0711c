// The approximate search of MATCH, VLOOKUP, HLOOKUP and LOOKUP: by halving,
// as the application searches, so unsorted data gives the answers its files
// hold and a long sorted line costs a few reads.
#pragma once

#include "brindlex/calculation/runtime/coercion.h"
#include "brindlex/calculation/runtime/runtime_value.h"

#include <cstdint>
#include <expected>
#include <optional>

namespace brindlex::calculation {

/// The order the searched line is taken to be in.
enum class ApproximateOrder : bool { Ascending, Descending };

/// Whether a searched value takes part in a search for `lookup`: only values
/// of its kind do (numbers for a number or a blank, texts for a text, logicals
/// for a logical), so blanks, errors and the other kinds are passed over.
[[nodiscard]] inline bool takes_part_in_search(const RuntimeValue& value, const RuntimeValue& lookup)
{
    if (lookup.is_number() || lookup.is_blank())
        return value.is_number();
    if (lookup.is_text())
        return value.is_text();
    if (lookup.is_boolean())
        return value.is_boolean();
    return false;
}

/// The positions a search may read: every one. A search over a column of
/// values of several kinds passes its own, which skips, without reading them,
/// the positions whose value takes no part (see TypedPositions).
struct EveryPosition {
    /// The last position in [low, position] that may take part, none when no one does.
    [[nodiscard]] std::optional<std::uint64_t> last_from(std::uint64_t low, std::uint64_t position) const
    {
        (void)low;
        return position;
    }
    /// The first position in [position, high) that may take part.
    [[nodiscard]] std::optional<std::uint64_t> first_from(std::uint64_t position, std::uint64_t high) const
    {
        (void)high;
        return position;
    }
};

/// The 0-based position the halving settles on among `length` values read by
/// `value_at(position)` (a std::expected<RuntimeValue, FormulaError>): the last
/// one it meets that is not past the lookup value (not greater in ascending
/// order, not smaller in descending), so equal values resolve to the last of
/// a sorted run. A midpoint of another kind gives way to the nearest value of
/// the lookup's kind below it, else above it. None when no value qualifies.
/// Each value is read at most once, and only at the positions `positions`
/// gives; a read error, or a fatal error value read (a missing result, not
/// data), ends the search with it.
template <typename ValueAt, typename Positions = EveryPosition>
[[nodiscard]] std::expected<std::optional<std::uint64_t>, FormulaError> approximate_position(std::uint64_t length,
    const RuntimeValue& lookup, ApproximateOrder order, ValueAt&& value_at, Positions&& positions = {})
{
    const RuntimeValue target = lookup.is_blank() ? RuntimeValue::number(0) : lookup;
    const Ordering past = order == ApproximateOrder::Ascending ? Ordering::Greater : Ordering::Less;
    // The value at `position` when it takes part; none when it does not.
    auto candidate = [&](std::uint64_t position) -> std::expected<std::optional<RuntimeValue>, FormulaError> {
        auto value = value_at(position);
        if (!value)
            return std::unexpected(value.error());
        if (is_fatal_error_value(*value))
            return std::unexpected(value->as_error());
        if (!takes_part_in_search(*value, target))
            return std::nullopt;
        return std::optional<RuntimeValue>(std::move(*value));
    };
    auto is_past = [&](const RuntimeValue& value) -> std::expected<bool, FormulaError> {
        auto compared = compare_values(value, target);
        if (!compared)
            return std::unexpected(compared.error());
        return *compared == past;
    };
    std::optional<std::uint64_t> found;
    std::uint64_t low = 0;
    std::uint64_t high = length; // one past the last position still searched
    while (low < high) {
        const std::uint64_t middle = low + (high - 1 - low) / 2;
        std::uint64_t position = middle + 1;
        std::optional<RuntimeValue> value;
        while (position > low && !value) {
            const std::optional<std::uint64_t> next = positions.last_from(low, position - 1);
            if (!next)
                break;
            position = *next;
            auto read = candidate(position);
            if (!read)
                return std::unexpected(read.error());
            value = std::move(*read);
        }
        if (value) {
            auto beyond = is_past(*value);
            if (!beyond)
                return std::unexpected(beyond.error());
            if (*beyond) {
                high = position;
            } else {
                found = position;
                low = middle + 1;
            }
            continue;
        }
        // Nothing of the kind from `low` to the midpoint: the first one above
        // it settles the search, as everything below it is passed over.
        for (position = middle + 1; position < high && !value; ++position) {
            const std::optional<std::uint64_t> next = positions.first_from(position, high);
            if (!next)
                break;
            position = *next;
            auto read = candidate(position);
            if (!read)
                return std::unexpected(read.error());
            value = std::move(*read);
        }
        if (!value)
            break;
        auto beyond = is_past(*value);
        if (!beyond)
            return std::unexpected(beyond.error());
        if (*beyond)
            break;
        found = position - 1;
        low = position;
    }
    return found;
}

} // namespace brindlex::calculation
