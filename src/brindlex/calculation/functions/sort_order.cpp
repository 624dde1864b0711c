/*
 * Sorts lists of indices rather than the values behind them: each entry point gives
 * merge_sort_indices a comparator that looks up what two indices stand for and answers with an
 * Ordering or an error. Both value sorts share one comparison across kinds and apply the direction
 * to its result, so equal values stay equal either way. The multi-key sort also polls for
 * cancellation and can end early on certain error values.
 */
#include "brindlex/calculation/functions/sort_order.h"

#include <bit>
#include <compare>
#include <limits>

namespace brindlex::calculation {

namespace {

[[nodiscard]] Ordering ordering_of(std::strong_ordering order)
{
    if (order < 0)
        return Ordering::Less;
    if (order > 0)
        return Ordering::Greater;
    return Ordering::Equal;
}

// The IEEE 754 total order as a signed integer order: negative floats have
// their magnitude bits inverted so larger magnitudes come first.
[[nodiscard]] std::int64_t total_order_key(double value)
{
    auto bits = std::bit_cast<std::int64_t>(value);
    // -0.0 is the sign bit alone and becomes -1, just below the 0 of +0.0. The sign bit itself is
    // kept, so negatives stay below positives.
    if (bits < 0)
        bits ^= std::numeric_limits<std::int64_t>::max();
    return bits;
}

[[nodiscard]] Ordering reversed(Ordering order, SortDirection direction)
{
    if (direction == SortDirection::Ascending)
        return order;
    return static_cast<Ordering>(-static_cast<std::int8_t>(order));
}

[[nodiscard]] bool stops_sort(const RuntimeValue& value)
{
    return value.is_error() && (is_resource_limit(value.as_error()) || value.as_error() == FormulaError::Unsupported);
}

} // namespace

Ordering compare_sort_values(const RuntimeValue& left, const RuntimeValue& right)
{
    // Values of different kinds rank by the order of the ValueKind enumerators, so moving an
    // enumerator changes sort results.
    if (left.kind() != right.kind())
        return ordering_of(left.kind() <=> right.kind());
    switch (left.kind()) {
    case ValueKind::Blank: return Ordering::Equal;
    case ValueKind::Number: return ordering_of(total_order_key(left.as_number()) <=> total_order_key(right.as_number()));
    case ValueKind::Text: return compare_texts_case_insensitive(left.as_text(), right.as_text());
    case ValueKind::Boolean: return ordering_of(left.as_boolean() <=> right.as_boolean());
    case ValueKind::Error:
        // Errors rank by their text, not by enumerator order.
        return ordering_of(formula_error_text(left.as_error()) <=> formula_error_text(right.as_error()));
    }
    return Ordering::Equal;
}

FormulaError sort_indices_by_key(std::span<std::uint32_t> indices, const RuntimeArray& array, SortAxis axis,
                                 std::uint32_t key, SortDirection direction, const CancellationPoll& cancellation)
{
    return merge_sort_indices(indices, cancellation,
        [&](std::uint32_t p, std::uint32_t q) -> std::expected<Ordering, FormulaError> {
            const bool rows = axis == SortAxis::Rows;
            const RuntimeValue& a = rows ? array.at(p, key) : array.at(key, p);
            const RuntimeValue& b = rows ? array.at(q, key) : array.at(key, q);
            return reversed(compare_sort_values(a, b), direction);
        });
}

FormulaError sort_key_order(std::span<std::uint32_t> indices, std::span<const SortKey> keys, SortAxis axis,
                            const CancellationPoll& cancellation)
{
    return merge_sort_indices(indices, cancellation,
        [&](std::uint32_t p, std::uint32_t q) -> std::expected<Ordering, FormulaError> {
            for (const SortKey& key : keys) {
                if (cancellation.is_cancelled())
                    return std::unexpected(resource_limit_error(LimitKind::FunctionIterations));
                const RuntimeArray& values = *key.values;
                // Only the first column (or first row) of a key is read: with 3 columns, row 2
                // reads element 6.
                const std::size_t stride = axis == SortAxis::Rows ? values.columns : 1;
                const RuntimeValue& a = values.values[p * stride];
                const RuntimeValue& b = values.values[q * stride];
                // Reached only while earlier keys tie, so such an error in a later key goes unseen
                // when an earlier key decides.
                if (stops_sort(a))
                    return std::unexpected(a.as_error());
                if (stops_sort(b))
                    return std::unexpected(b.as_error());
                const Ordering order = reversed(compare_sort_values(a, b), key.direction);
                if (order != Ordering::Equal)
                    return order;
            }
            return Ordering::Equal;
        });
}

FormulaError sort_index_order(std::span<std::uint32_t> indices, const CancellationPoll& cancellation)
{
    return merge_sort_indices(indices, cancellation,
        [](std::uint32_t p, std::uint32_t q) -> std::expected<Ordering, FormulaError> {
            // Never answers Equal, so the result is fully determined as long as the indices are
            // distinct.
            return p > q ? Ordering::Greater : Ordering::Less;
        });
}

} // namespace brindlex::calculation
