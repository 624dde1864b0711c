// The literal-column indexes of the lookup scans.
#include "brindlex/calculation/functions/support/lookup_column_index.h"

#include "brindlex/calculation/eval/evaluator.h"
#include "brindlex/calculation/eval/literal_column.h"
#include "brindlex/common/common.h"

#include <algorithm>

namespace brindlex::calculation {

namespace {

std::u32string lowered_key(std::string_view text)
{
    std::u32string key;
    key.reserve(text.size());
    for (std::size_t offset = 0; offset < text.size();) {
        const Utf8Step step = decode_utf8(text, offset);
        offset += step.length;
        char32_t mapped[3];
        const std::size_t count = lowercase_mapping(step.code_point, mapped);
        key.append(mapped, count);
    }
    return key;
}

// Indexes the column's cells; none when one holds a formula.
std::optional<LookupColumn> build_column(const workbook::Sheet& sheet, std::uint32_t column)
{
    std::optional<std::vector<LiteralCell>> read = read_literal_cells(sheet, column);
    if (!read)
        return std::nullopt;
    const std::vector<LiteralCell>& cells = *read;
    LookupColumn data;
    std::uint32_t next_row = 1;
    for (const auto& [row, value] : cells) {
        for (; next_row < row; ++next_row)
            data.blank_rows.push_back(next_row);
        next_row = row + 1;
        switch (value.kind()) {
        case ValueKind::Blank: data.blank_rows.push_back(row); break;
        case ValueKind::Number: data.numbers[value.as_number() == 0 ? 0.0 : value.as_number()].push_back(row); break;
        case ValueKind::Text: data.texts[lowered_key(value.as_text())].push_back(row); break;
        case ValueKind::Boolean: (value.as_boolean() ? data.true_rows : data.false_rows).push_back(row); break;
        case ValueKind::Error:
            data.error_rows.push_back(row);
            data.errors.push_back(value.as_error());
            break;
        }
        data.last_row = row;
    }
    return data;
}

// The first (or last) row of an ascending list inside [first_row, last_row].
std::optional<std::uint32_t> edge_in(const std::vector<std::uint32_t>& rows, std::uint32_t first_row,
    std::uint32_t last_row, ScanDirection direction)
{
    switch (direction) {
    case ScanDirection::FirstToLast: {
        auto found = std::lower_bound(rows.begin(), rows.end(), first_row);
        if (found != rows.end() && *found <= last_row)
            return *found;
        return std::nullopt;
    }
    case ScanDirection::LastToFirst: {
        auto found = std::upper_bound(rows.begin(), rows.end(), last_row);
        if (found != rows.begin() && *(found - 1) >= first_row)
            return *(found - 1);
        return std::nullopt;
    }
    }
    return std::nullopt;
}

} // namespace

std::optional<ScanStop> LookupColumn::first_stop(const RuntimeValue& lookup, std::uint32_t first_row,
    std::uint32_t last_row, ScanDirection direction) const
{
    static const std::vector<std::uint32_t> none;
    const std::vector<std::uint32_t>* equal = &none;
    // A blank cell equals 0, the empty text and FALSE.
    bool blank_equal = false;
    switch (lookup.kind()) {
    case ValueKind::Blank:
    case ValueKind::Error: return std::nullopt;
    case ValueKind::Number: {
        const double number = lookup.as_number() == 0 ? 0.0 : lookup.as_number();
        if (auto found = numbers.find(number); found != numbers.end())
            equal = &found->second;
        blank_equal = number == 0;
        break;
    }
    case ValueKind::Text:
        if (auto found = texts.find(lowered_key(lookup.as_text())); found != texts.end())
            equal = &found->second;
        blank_equal = lookup.as_text().empty();
        break;
    case ValueKind::Boolean:
        equal = lookup.as_boolean() ? &true_rows : &false_rows;
        blank_equal = !lookup.as_boolean();
        break;
    }
    const bool forward = direction == ScanDirection::FirstToLast;
    auto nearer = [&](std::optional<std::uint32_t> a, std::optional<std::uint32_t> b) {
        if (!a || !b)
            return a ? a : b;
        return forward ? std::min(a, b) : std::max(a, b);
    };
    std::optional<std::uint32_t> stop = edge_in(*equal, first_row, last_row, direction);
    if (blank_equal) {
        stop = nearer(stop, edge_in(blank_rows, first_row, last_row, direction));
        // Rows past the stored ones are empty too.
        if (last_row > this->last_row)
            stop = nearer(stop, forward ? std::max(first_row, this->last_row + 1) : last_row);
    }
    ScanStop result;
    const std::optional<std::uint32_t> error_row = edge_in(error_rows, first_row, last_row, direction);
    if (error_row && nearer(stop, error_row) == error_row) {
        result.row = error_row;
        const auto position = std::lower_bound(error_rows.begin(), error_rows.end(), *error_row) - error_rows.begin();
        result.error = errors[static_cast<std::size_t>(position)];
        return result;
    }
    result.row = stop;
    return result;
}

const LookupColumn* LookupColumnCache::column(const EvaluationContext& context, std::uint64_t sheet,
    std::uint32_t column)
{
    return m_cache.column(context, sheet, column, build_column);
}

} // namespace brindlex::calculation
