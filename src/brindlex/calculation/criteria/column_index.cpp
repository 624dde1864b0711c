// The literal-column indexes of the criteria walks.
#include "brindlex/calculation/criteria/column_index.h"

#include "brindlex/calculation/eval/evaluator.h"
#include "brindlex/calculation/eval/literal_column.h"
#include "brindlex/common/common.h"

#include <algorithm>
#include <cmath>

namespace brindlex::calculation {

namespace {

std::string utf8_of(std::span<const char32_t> characters)
{
    std::string text;
    text.reserve(characters.size());
    for (char32_t c : characters)
        append_utf8(text, c);
    return text;
}

// Indexes the column's cells; none when one holds a formula.
std::optional<LiteralColumn> build_column(const workbook::Sheet& sheet, std::uint32_t column)
{
    std::optional<std::vector<LiteralCell>> read = read_literal_cells(sheet, column);
    if (!read)
        return std::nullopt;
    std::vector<LiteralCell>& cells = *read;
    LiteralColumn data;
    data.last_row = cells.empty() ? 0 : cells.back().first;
    data.values.resize(data.last_row);
    data.text_chars.assign(std::size_t{data.last_row} + 1, 0);
    std::vector<char32_t> lowered;
    for (auto& [row, value] : cells) {
        if (value.is_text() && !value.as_text().empty()) {
            lowercase_chars(value.as_text(), lowered);
            data.text_chars[row] = lowered.size();
            data.texts.emplace_back(utf8_of(lowered), row);
        }
        if (auto number = value.is_number() ? std::optional<double>(value.as_number())
                : value.is_text()           ? parse_criterion_number(value.as_text(), TrimWhiteSpace::Yes)
                                            : std::nullopt;
            number && !std::isnan(*number))
            data.numbers.emplace_back(*number == 0 ? 0.0 : *number, row);
        data.values[row - 1] = std::move(value);
    }
    for (std::size_t row = 1; row < data.text_chars.size(); ++row)
        data.text_chars[row] += data.text_chars[row - 1];
    std::sort(data.texts.begin(), data.texts.end());
    std::sort(data.numbers.begin(), data.numbers.end());
    return data;
}

template <typename Key>
void rows_of(const std::vector<std::pair<Key, std::uint32_t>>& index, const Key& key, std::uint32_t first_row,
    std::uint32_t last_row, std::vector<std::uint32_t>& out)
{
    auto low = std::lower_bound(index.begin(), index.end(), std::pair<Key, std::uint32_t>(key, first_row));
    for (auto it = low; it != index.end() && it->first == key && it->second <= last_row; ++it)
        out.push_back(it->second);
}

} // namespace

bool indexable_criterion(const Criterion& criterion)
{
    if (criterion.op != CriterionOperator::Equal)
        return false;
    return criterion.kind == CriterionOperandKind::Number
        || (criterion.kind == CriterionOperandKind::Text && !criterion.pattern.has_tokens());
}

const LiteralColumn* CriteriaColumnCache::column(const EvaluationContext& context, std::uint64_t sheet,
    std::uint32_t column)
{
    return m_cache.column(context, sheet, column, build_column);
}

std::optional<std::vector<std::uint32_t>> matching_rows(const LiteralColumn& column, const Criterion& criterion,
    std::uint32_t first_row, std::uint32_t last_row)
{
    if (!indexable_criterion(criterion))
        return std::nullopt;
    std::vector<std::uint32_t> rows;
    if (criterion.kind == CriterionOperandKind::Number) {
        if (!std::isnan(criterion.number))
            rows_of(column.numbers, criterion.number == 0 ? 0.0 : criterion.number, first_row, last_row, rows);
    } else {
        rows_of(column.texts, utf8_of(criterion.pattern.items), first_row, last_row, rows);
    }
    return rows;
}

std::uint64_t text_step_bound(const LiteralColumn& column, std::uint32_t first_row, std::uint32_t last_row)
{
    last_row = std::min(last_row, column.last_row);
    if (first_row > last_row)
        return 0;
    return column.text_chars[last_row] - column.text_chars[first_row - 1];
}

} // namespace brindlex::calculation
