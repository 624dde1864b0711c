// The approximate search of MATCH, VLOOKUP, HLOOKUP and LOOKUP: by halving,
// as the application searches, so unsorted data gives the answers its files
// hold and a long sorted line costs a few reads.
#pragma once

#include "brindlex/calculation/runtime/coercion.h"
#include "brindlex/calculation/runtime/runtime_value.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <utility>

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

/// The 0-based position an approximate search settles on among `length`
/// values read by `value_at(position)` (a std::expected<RuntimeValue,
/// FormulaError>), or none when no value qualifies.
///
/// Ascending: by halving, the last value met that is not greater than the
/// lookup value. An equal value met ends the halving: it is the answer, or
/// the last of the equal values that follow it, so a sorted run resolves to
/// its last member. A midpoint of another kind gives way to the nearest value
/// of the lookup's kind above it, else below it.
///
/// Descending: a scan from the first value that stops at the first one below
/// the lookup value; the answer is the last value met before it, or an equal
/// value met (the last of those right after it) as above.
///
/// Values of other kinds are passed over. Each value is read at most once,
/// and only at the positions `positions` gives; a read error, or a fatal error
/// value read (a missing result, not data), ends the search with it.
template <typename ValueAt, typename Positions = EveryPosition>
[[nodiscard]] std::expected<std::optional<std::uint64_t>, FormulaError> approximate_position(std::uint64_t length,
    const RuntimeValue& lookup, ApproximateOrder order, ValueAt&& value_at, Positions&& positions = {})
{
    const RuntimeValue target = lookup.is_blank() ? RuntimeValue::number(0) : lookup;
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
    auto ordering = [&](const RuntimeValue& value) { return compare_values(value, target); };

    // The first value of the kind in [from, to), upwards, or downwards when
    // `down` (from `to` - 1 to `from`).
    auto nearest = [&](std::uint64_t from, std::uint64_t to,
                       bool down) -> std::expected<std::optional<std::pair<std::uint64_t, RuntimeValue>>, FormulaError> {
        // `cursor` is one past the next position downwards, the next one upwards.
        std::uint64_t cursor = down ? to : from;
        while (down ? cursor > from : cursor < to) {
            const std::optional<std::uint64_t> next
                = down ? positions.last_from(from, cursor - 1) : positions.first_from(cursor, to);
            if (!next)
                break;
            const std::uint64_t position = *next;
            auto read = candidate(position);
            if (!read)
                return std::unexpected(read.error());
            if (*read)
                return std::optional<std::pair<std::uint64_t, RuntimeValue>>(
                    std::in_place, position, std::move(**read));
            cursor = down ? position : position + 1;
        }
        return std::nullopt;
    };

    // The last of the equal values from `position` on, below `high`.
    auto last_equal = [&](std::uint64_t position,
                          std::uint64_t high) -> std::expected<std::optional<std::uint64_t>, FormulaError> {
        std::uint64_t last = position;
        for (;;) {
            auto met = nearest(last + 1, high, false);
            if (!met)
                return std::unexpected(met.error());
            if (!*met)
                break;
            auto compared = ordering((*met)->second);
            if (!compared)
                return std::unexpected(compared.error());
            if (*compared != Ordering::Equal)
                break;
            last = (*met)->first;
        }
        return last;
    };
    std::optional<std::uint64_t> found;
    if (order == ApproximateOrder::Descending) {
        for (std::uint64_t from = 0;;) {
            auto met = nearest(from, length, false);
            if (!met)
                return std::unexpected(met.error());
            if (!*met)
                break;
            const auto& [position, value] = **met;
            auto compared = ordering(value);
            if (!compared)
                return std::unexpected(compared.error());
            if (*compared == Ordering::Equal)
                return last_equal(position, length);
            if (*compared == Ordering::Less)
                break;
            found = position;
            from = position + 1;
        }
        return found;
    }

    std::uint64_t low = 0;
    std::uint64_t high = length; // one past the last position still searched
    while (low < high) {
        const std::uint64_t middle = low + (high - 1 - low) / 2;
        auto met = nearest(middle, high, false);
        if (!met)
            return std::unexpected(met.error());
        // Nothing of the kind from the midpoint up: search below it.
        bool below = false;
        if (!*met) {
            met = nearest(low, middle, true);
            if (!met)
                return std::unexpected(met.error());
            if (!*met)
                break;
            below = true;
        }
        const auto& [position, value] = **met;
        auto compared = ordering(value);
        if (!compared)
            return std::unexpected(compared.error());
        if (*compared == Ordering::Equal) {
            if (below)
                return std::optional<std::uint64_t>(position); // nothing of the kind above it
            return last_equal(position, high);
        }
        if (*compared == Ordering::Greater) {
            // Everything from the midpoint to `position` is of another kind.
            high = below ? position : middle;
            continue;
        }
        found = position;
        if (below)
            break; // nothing of the kind above the midpoint
        low = position + 1;
    }
    return found;
}

} // namespace brindlex::calculation
