// Where the exact lookup scans stop, from the column indexes.
#include "brindlex/calculation/functions/support/lookup_column_index.h"

#include <algorithm>
#include <span>

namespace brindlex::calculation {

namespace {

// The first (or last) row of an ascending list inside [first_row, last_row].
std::optional<std::uint32_t> edge_in(std::span<const std::uint32_t> rows, std::uint32_t first_row,
    std::uint32_t last_row, ScanDirection direction)
{
    // The list is ascending, so the nearest row in scan order sits at one end of the narrowed
    // span: rows 2, 5 and 9 inside [3, 9] give 5 going forward and 9 going backward.
    const std::span<const std::uint32_t> inside = rows_within(rows, first_row, last_row);
    if (inside.empty())
        return std::nullopt;
    switch (direction) {
    case ScanDirection::FirstToLast: return inside.front();
    case ScanDirection::LastToFirst: return inside.back();
    }
    return std::nullopt;
}

} // namespace

// Stops at the nearer of two candidates, an equal cell and an error cell. No ScanStop at all means
// the index cannot answer, while a ScanStop without a row means the scan found nothing; callers
// must keep the two apart.
std::optional<ScanStop> first_stop(const ColumnIndex& column, const RuntimeValue& lookup, std::uint32_t first_row,
    std::uint32_t last_row, ScanDirection direction)
{
    std::span<const std::uint32_t> equal;
    // A blank cell equals 0, the empty text and FALSE.
    bool blank_equal = false;
    switch (lookup.kind()) {
    case ValueKind::Blank:
    case ValueKind::Error: return std::nullopt;
    case ValueKind::Number: {
        // Negative zero compares equal to 0, so both zeros search under the same key.
        const double number = lookup.as_number() == 0 ? 0.0 : lookup.as_number();
        equal = column.numbers.rows_of(number);
        blank_equal = number == 0;
        break;
    }
    case ValueKind::Text:
        if (lookup.as_text().empty()) {
            equal = column.empty_text_rows;
            blank_equal = true;
        } else {
            equal = column.text_rows_of(lowered_utf8(lookup.as_text()));
        }
        break;
    case ValueKind::Boolean:
        equal = lookup.as_boolean() ? column.true_rows : column.false_rows;
        blank_equal = !lookup.as_boolean();
        break;
    }
    const bool forward = direction == ScanDirection::FirstToLast;
    // An empty optional orders below every row, so without this guard a forward std::min would
    // prefer the missing candidate.
    auto nearer = [&](std::optional<std::uint32_t> a, std::optional<std::uint32_t> b) {
        if (!a || !b)
            return a ? a : b;
        return forward ? std::min(a, b) : std::max(a, b);
    };
    std::optional<std::uint32_t> stop = edge_in(equal, first_row, last_row, direction);
    if (blank_equal)
        stop = nearer(stop, forward ? column.first_blank_row(first_row, last_row)
                                    : column.last_blank_row(first_row, last_row));
    ScanStop result;
    const std::optional<std::uint32_t> error_row = edge_in(column.error_rows, first_row, last_row, direction);
    // The error wins only when no equal cell comes before it: with an equal cell at row 7 and an
    // error at row 4, a forward scan stops at 4 with the error, a backward one at 7.
    if (error_row && nearer(stop, error_row) == error_row) {
        result.row = error_row;
        // The errors run parallel to the full error_rows list, so the position is taken there and
        // not in the narrowed span.
        const auto position
            = std::lower_bound(column.error_rows.begin(), column.error_rows.end(), *error_row) - column.error_rows.begin();
        result.error = column.errors[static_cast<std::size_t>(position)];
        return result;
    }
    result.row = stop;
    return result;
}

} // namespace brindlex::calculation
