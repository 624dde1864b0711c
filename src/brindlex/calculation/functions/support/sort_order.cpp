// The total order of runtime values (kinds first, numbers by their bits, texts
// case-insensitively) and the sorts built on it; a key of ASCII texts is
// lower-cased once, so its comparisons are byte compares.
#include "brindlex/calculation/functions/support/sort_order.h"

#include "brindlex/common/common.h"

#include <bit>
#include <compare>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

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
    // The sign bit is kept and the other 63 are flipped for negatives. -1.0 (0xBFF0000000000000)
    // becomes 0xC00FFFFFFFFFFFFF and -2.0 (0xC000000000000000) becomes 0xBFFFFFFFFFFFFFFF, the
    // smaller integer. -0.0 becomes -1 and so sorts just before +0.0, which stays 0.
    auto bits = std::bit_cast<std::int64_t>(value);
    if (bits < 0)
        bits ^= std::numeric_limits<std::int64_t>::max();
    return bits;
}

// Negation swaps Less and Greater and keeps Equal, which holds only while the enumerators lie
// symmetrically around zero.
[[nodiscard]] Ordering reversed(Ordering order, SortDirection direction)
{
    if (direction == SortDirection::Ascending)
        return order;
    return static_cast<Ordering>(-static_cast<std::int8_t>(order));
}

[[nodiscard]] bool is_ascii_text(std::string_view text)
{
    // The cast matters where char is signed: a byte from 0x80 up would otherwise be negative and
    // pass as ASCII.
    for (const char byte : text)
        if (static_cast<unsigned char>(byte) >= 0x80)
            return false;
    return true;
}

// Errors that end a multi-key sort instead of taking a place in the order; other errors are
// ordered like ordinary values.
[[nodiscard]] bool stops_sort(const RuntimeValue& value)
{
    return value.is_error() && (is_resource_limit(value.as_error()) || value.as_error() == FormulaError::Unsupported);
}

} // namespace

Ordering compare_sort_values(const RuntimeValue& left, const RuntimeValue& right)
{
    // Settling different kinds here, by their enumerator order, lets each case below read both
    // sides with the same accessor.
    if (left.kind() != right.kind())
        return ordering_of(left.kind() <=> right.kind());
    switch (left.kind()) {
    case ValueKind::Blank: return Ordering::Equal;
    case ValueKind::Number: return ordering_of(total_order_key(left.as_number()) <=> total_order_key(right.as_number()));
    case ValueKind::Text: return compare_texts_case_insensitive(left.as_text(), right.as_text());
    case ValueKind::Boolean: return ordering_of(left.as_boolean() <=> right.as_boolean());
    case ValueKind::Error:
        return ordering_of(formula_error_text(left.as_error()) <=> formula_error_text(right.as_error()));
    }
    return Ordering::Equal;
}

// Sorts positions along the axis by a single row or column of the array, `key` being its index on
// the other axis. Error values in the key are ordered by their text here; none of them stops the
// sort, unlike in sort_key_order.
FormulaError sort_indices_by_key(std::span<std::uint32_t> indices, const RuntimeArray& array, SortAxis axis,
                                 std::uint32_t key, SortDirection direction, const CancellationPoll& cancellation)
{
    const bool rows = axis == SortAxis::Rows;
    auto key_of = [&](std::uint32_t position) -> const RuntimeValue& {
        return rows ? array.at(position, key) : array.at(key, position);
    };
    // ASCII texts are lower-cased once into one buffer: comparing those bytes
    // orders them as the case-insensitive comparison does, without folding
    // both sides at every one of the n log n comparisons.
    constexpr std::uint32_t not_folded = std::numeric_limits<std::uint32_t>::max();
    const std::uint32_t count = rows ? array.rows : array.columns;
    std::string folded;
    std::vector<std::uint32_t> starts(std::size_t{count} + 1, not_folded);
    std::vector<std::uint32_t> ends(count, 0);
    for (std::uint32_t position = 0; position < count; ++position) {
        const RuntimeValue& value = key_of(position);
        // A text that would push the buffer to 2^32 - 1 bytes stays unfolded, so an offset can
        // neither wrap nor equal the marker. An empty text is still folded, as a range whose start
        // equals its end.
        if (!value.is_text() || !is_ascii_text(value.as_text()) || folded.size() + value.as_text().size() >= not_folded)
            continue;
        starts[position] = static_cast<std::uint32_t>(folded.size());
        for (const char byte : value.as_text())
            folded += to_ascii_lower(byte);
        ends[position] = static_cast<std::uint32_t>(folded.size());
    }
    // Taken only once the buffer is complete, since appending may reallocate it. "Pear" and
    // "apple" give "pearapple" with the ranges 0-4 and 4-9.
    const std::string_view bytes = folded;
    return merge_sort_indices(indices, cancellation,
        [&](std::uint32_t p, std::uint32_t q) -> std::expected<Ordering, FormulaError> {
            // Both sides must be folded; a pair with a number, a non-ASCII text or another
            // unfolded value goes through the general comparison.
            if (p < count && q < count && starts[p] != not_folded && starts[q] != not_folded) {
                const std::string_view a = bytes.substr(starts[p], ends[p] - starts[p]);
                const std::string_view b = bytes.substr(starts[q], ends[q] - starts[q]);
                const int order = a.compare(b);
                return reversed(order < 0 ? Ordering::Less : order > 0 ? Ordering::Greater : Ordering::Equal,
                                direction);
            }
            return reversed(compare_sort_values(key_of(p), key_of(q)), direction);
        });
}

// Orders by the first key that tells two positions apart. Later keys are not read for that pair,
// so a stopping error in them goes unnoticed unless the earlier keys tie.
FormulaError sort_key_order(std::span<std::uint32_t> indices, std::span<const SortKey> keys, SortAxis axis,
                            const CancellationPoll& cancellation)
{
    return merge_sort_indices(indices, cancellation,
        [&](std::uint32_t p, std::uint32_t q) -> std::expected<Ordering, FormulaError> {
            for (const SortKey& key : keys) {
                // Polled per key, so a comparison over many keys can also be interrupted partway.
                if (cancellation.is_cancelled())
                    return std::unexpected(resource_limit_error(LimitKind::FunctionIterations));
                const RuntimeArray& values = *key.values;
                // Values lie row by row: sorting rows reads the first column of the key, sorting
                // columns its first row. With a key three columns wide, row 2 is at index 6.
                const std::size_t stride = axis == SortAxis::Rows ? values.columns : 1;
                const RuntimeValue& a = values.values[p * stride];
                const RuntimeValue& b = values.values[q * stride];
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
            // Two different positions never tie, so the result is plain ascending order.
            return p > q ? Ordering::Greater : Ordering::Less;
        });
}

} // namespace brindlex::calculation
