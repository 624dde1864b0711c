// The one total order of runtime values used by sorting and grouping, and the
// stable, cancellable merge sorts over index lists. Only 32-bit positions are
// moved; the values are read in place.
#pragma once

#include "brindlex/calculation/runtime/coercion.h"
#include "brindlex/calculation/runtime/counters.h"
#include "brindlex/calculation/runtime/runtime_value.h"

#include <algorithm>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

namespace brindlex::calculation {

/// Blank first, then numbers (IEEE 754 total order, -0 before +0), texts
/// (case-insensitively by code point), FALSE before TRUE, and errors by their
/// display texts (every resource-limit error equal). Never converts a value.
[[nodiscard]] Ordering compare_sort_values(const RuntimeValue& left, const RuntimeValue& right);

/// Stable bottom-up merge sort of `indices`. `compare(p, q)` answers the
/// ordering of two positions or an error, which stops the sort; the right
/// position is taken only on Greater, so equal positions keep their order.
/// The cancellation is polled before every merge step: when requested the
/// answer is ResourceLimit(FunctionIterations). On failure the order is
/// unspecified.
template <class Compare>
[[nodiscard]] FormulaError merge_sort_indices(std::span<std::uint32_t> indices, const CancellationPoll& cancellation,
                                              Compare&& compare)
{
    const std::size_t count = indices.size();
    if (count < 2)
        return FormulaError::NoError;
    std::vector<std::uint32_t> scratch(count);
    for (std::size_t width = 1; width < count; width *= 2) {
        for (std::size_t low = 0; low < count; low += 2 * width) {
            const std::size_t middle = std::min(low + width, count);
            const std::size_t high = std::min(low + 2 * width, count);
            std::size_t left = low;
            std::size_t right = middle;
            std::size_t out = low;
            while (left < middle || right < high) {
                if (cancellation.is_cancelled())
                    return resource_limit_error(LimitKind::FunctionIterations);
                if (left == middle) {
                    scratch[out++] = indices[right++];
                    continue;
                }
                if (right == high) {
                    scratch[out++] = indices[left++];
                    continue;
                }
                const std::expected<Ordering, FormulaError> order = compare(indices[left], indices[right]);
                if (!order)
                    return order.error();
                scratch[out++] = *order == Ordering::Greater ? indices[right++] : indices[left++];
            }
            std::copy(scratch.begin() + static_cast<std::ptrdiff_t>(low),
                      scratch.begin() + static_cast<std::ptrdiff_t>(high),
                      indices.begin() + static_cast<std::ptrdiff_t>(low));
        }
        if (width > count / 2)
            break; // the next width would cover the whole list, or overflow
    }
    return FormulaError::NoError;
}

enum class SortDirection : std::uint8_t { Ascending, Descending };
enum class SortAxis : std::uint8_t { Rows, Columns };

/// SORT's ordering: positions are rows (or columns) of `array`, compared by
/// their element in key column (or row) `key`, 0-based, which the caller keeps
/// inside the array. Descending reverses Less and Greater; ties stay in order.
[[nodiscard]] FormulaError sort_indices_by_key(std::span<std::uint32_t> indices, const RuntimeArray& array,
                                               SortAxis axis, std::uint32_t key, SortDirection direction,
                                               const CancellationPoll& cancellation);

/// One key of a sort by several keys: position i reads the first element of
/// row i (Rows) or element i (Columns).
struct SortKey {
    const RuntimeArray* values = nullptr;
    SortDirection direction = SortDirection::Ascending;
};

/// Orders by the keys in turn; a key value that is a resource-limit error or
/// #UNSUPPORTED! (the left one looked at first) stops the sort with it.
[[nodiscard]] FormulaError sort_key_order(std::span<std::uint32_t> indices, std::span<const SortKey> keys,
                                          SortAxis axis, const CancellationPoll& cancellation);

/// Ascending order of the numbers themselves, equal ones kept in order.
[[nodiscard]] FormulaError sort_index_order(std::span<std::uint32_t> indices, const CancellationPoll& cancellation);

} // namespace brindlex::calculation
