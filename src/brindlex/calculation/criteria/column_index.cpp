// The literal-column indexes of the criteria walks and the lookup scans.
#include "brindlex/calculation/criteria/column_index.h"

#include "brindlex/calculation/eval/evaluator.h"
#include "brindlex/calculation/eval/literal_column.h"
#include "brindlex/common/common.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace brindlex::calculation {

namespace {

void append_utf8_chars(std::string& sink, std::span<const char32_t> characters)
{
    for (char32_t c : characters)
        append_utf8(sink, c);
}

// Sorted (number, row) pairs laid out as two arrays.
NumberRows split_number_rows(std::vector<std::pair<double, std::uint32_t>>& pairs)
{
    std::sort(pairs.begin(), pairs.end());
    NumberRows split;
    split.numbers.reserve(pairs.size());
    split.rows.reserve(pairs.size());
    for (const auto& [number, row] : pairs) {
        split.numbers.push_back(number);
        split.rows.push_back(row);
    }
    return split;
}

void mark_filled(std::vector<FilledRun>& runs, std::uint32_t row)
{
    if (!runs.empty() && runs.back().last + 1 == row)
        runs.back().last = row;
    else
        runs.push_back(FilledRun{row, row});
}

// Indexes the column's cells; null when one holds a formula, or when its
// texts are too long for the offsets.
std::shared_ptr<const ColumnIndex> build_column_index(const workbook::Sheet& sheet, std::uint32_t column)
{
    auto index = std::make_shared<ColumnIndex>();
    ColumnIndex& data = *index;
    std::vector<std::pair<double, std::uint32_t>> numbers;
    std::vector<std::pair<double, std::uint32_t>> numeric_texts;
    std::vector<std::pair<TextEntry, std::uint32_t>> texts;
    std::vector<char32_t> lowered;
    std::uint64_t chars = 0;
    const bool literal = for_each_literal_cell(sheet, column, [&](std::uint32_t row, const RuntimeValue& value) {
        data.last_row = row;
        switch (value.kind()) {
        case ValueKind::Blank: return;
        case ValueKind::Number: data.number_positions.push_back(row); break;
        case ValueKind::Text: data.text_positions.push_back(row); break;
        case ValueKind::Boolean: data.logical_positions.push_back(row); break;
        case ValueKind::Error:
            if (is_fatal_error_value(value))
                data.fatal_error_rows.push_back(row);
            if (is_fatal_error_value(value))
                for (auto* positions : {&data.number_positions, &data.text_positions, &data.logical_positions})
                    positions->push_back(row);
            break;
        }
        switch (value.kind()) {
        case ValueKind::Blank: return;
        case ValueKind::Number:
            if (!std::isnan(value.as_number()))
                numbers.emplace_back(value.as_number() == 0 ? 0.0 : value.as_number(), row);
            break;
        case ValueKind::Text: {
            const std::string_view text = value.as_text();
            if (text.empty()) {
                data.empty_text_rows.push_back(row);
            } else {
                lowercase_chars(text, lowered);
                chars += lowered.size();
                data.text_chars.emplace_back(row, chars);
                const std::size_t offset = data.text_bytes.size();
                append_utf8_chars(data.text_bytes, lowered);
                texts.emplace_back(TextEntry{static_cast<std::uint32_t>(offset),
                                       static_cast<std::uint32_t>(data.text_bytes.size() - offset)},
                    row);
            }
            if (auto number = parse_criterion_number(text, TrimWhiteSpace::Yes); number && !std::isnan(*number))
                numeric_texts.emplace_back(*number == 0 ? 0.0 : *number, row);
            break;
        }
        case ValueKind::Boolean: (value.as_boolean() ? data.true_rows : data.false_rows).push_back(row); break;
        case ValueKind::Error:
            data.error_rows.push_back(row);
            data.errors.push_back(value.as_error());
            break;
        }
        mark_filled(data.filled, row);
    });
    if (!literal || data.text_bytes.size() > std::numeric_limits<std::uint32_t>::max())
        return nullptr;
    data.numbers = split_number_rows(numbers);
    data.numeric_texts = split_number_rows(numeric_texts);
    const ColumnIndex& built = data;
    auto text_of = [&built](const TextEntry& entry) {
        return std::string_view(built.text_bytes).substr(entry.offset, entry.length);
    };
    std::sort(texts.begin(), texts.end(), [&](const auto& a, const auto& b) {
        const int order = text_of(a.first).compare(text_of(b.first));
        return order != 0 ? order < 0 : a.second < b.second;
    });
    data.texts.reserve(texts.size());
    data.text_rows.reserve(texts.size());
    for (const auto& [entry, row] : texts) {
        data.texts.push_back(entry);
        data.text_rows.push_back(row);
    }
    return index;
}

std::span<const std::uint32_t> rows_between(const std::vector<std::uint32_t>& rows, std::size_t first,
    std::size_t last)
{
    return std::span<const std::uint32_t>(rows).subspan(first, last - first);
}

} // namespace

std::string lowered_utf8(std::string_view text)
{
    std::vector<char32_t> lowered;
    lowercase_chars(text, lowered);
    std::string key;
    key.reserve(lowered.size());
    append_utf8_chars(key, lowered);
    return key;
}

std::span<const std::uint32_t> NumberRows::rows_of(double number) const
{
    const auto [low, high] = std::equal_range(numbers.begin(), numbers.end(), number);
    return rows_between(rows, static_cast<std::size_t>(low - numbers.begin()),
        static_cast<std::size_t>(high - numbers.begin()));
}

std::span<const std::uint32_t> ColumnIndex::text_rows_of(std::string_view lowered) const
{
    auto text_of = [this](const TextEntry& entry) {
        return std::string_view(text_bytes).substr(entry.offset, entry.length);
    };
    const auto low = std::lower_bound(texts.begin(), texts.end(), lowered,
        [&](const TextEntry& entry, std::string_view key) { return text_of(entry) < key; });
    const auto high = std::upper_bound(low, texts.end(), lowered,
        [&](std::string_view key, const TextEntry& entry) { return key < text_of(entry); });
    return rows_between(text_rows, static_cast<std::size_t>(low - texts.begin()),
        static_cast<std::size_t>(high - texts.begin()));
}

std::optional<std::uint32_t> ColumnIndex::first_blank_row(std::uint32_t first_row, std::uint32_t last_row) const
{
    if (first_row > last_row)
        return std::nullopt;
    // The run holding first_row, if any: past its end the next row is empty.
    auto after = std::upper_bound(filled.begin(), filled.end(), first_row,
        [](std::uint32_t row, const FilledRun& run) { return row < run.first; });
    if (after == filled.begin() || (after - 1)->last < first_row)
        return first_row;
    const std::uint64_t next = std::uint64_t{(after - 1)->last} + 1;
    if (next > last_row)
        return std::nullopt;
    return static_cast<std::uint32_t>(next);
}

std::optional<std::uint32_t> ColumnIndex::last_blank_row(std::uint32_t first_row, std::uint32_t last_row) const
{
    if (first_row > last_row)
        return std::nullopt;
    auto after = std::upper_bound(filled.begin(), filled.end(), last_row,
        [](std::uint32_t row, const FilledRun& run) { return row < run.first; });
    if (after == filled.begin() || (after - 1)->last < last_row)
        return last_row;
    const std::uint32_t start = (after - 1)->first;
    if (start <= first_row)
        return std::nullopt;
    return start - 1;
}

std::span<const std::uint32_t> rows_within(std::span<const std::uint32_t> rows, std::uint32_t first_row,
    std::uint32_t last_row)
{
    const auto low = std::lower_bound(rows.begin(), rows.end(), first_row);
    const auto high = std::upper_bound(low, rows.end(), last_row);
    return rows.subspan(static_cast<std::size_t>(low - rows.begin()), static_cast<std::size_t>(high - low));
}

const ColumnIndex* ColumnIndexCache::column(const EvaluationContext& context, std::uint64_t sheet,
    std::uint32_t column)
{
    return m_cache.column(context, sheet, column, [&](const workbook::Sheet& stored) {
        // The threads of a pooled pass build each column once between them.
        const std::shared_ptr<SharedColumnMemos>& shared = column_caches(context).shared;
        const std::uint64_t key = (sheet << 16) | column;
        if (shared)
            if (std::shared_ptr<const ColumnIndex> built = shared->column_index(key, stored.cells.size()))
                return built;
        std::shared_ptr<const ColumnIndex> built = build_column_index(stored, column);
        if (shared && built)
            shared->remember_column_index(key, stored.cells.size(), built);
        return built;
    });
}

ColumnIndexCache& column_index_cache(const EvaluationContext& context)
{
    std::shared_ptr<ColumnIndexCache>& cache = column_caches(context).indexes;
    if (!cache)
        cache = std::make_shared<ColumnIndexCache>();
    return *cache;
}

bool indexable_criterion(const Criterion& criterion)
{
    if (criterion.op != CriterionOperator::Equal)
        return false;
    return criterion.kind == CriterionOperandKind::Number
        || (criterion.kind == CriterionOperandKind::Text && !criterion.pattern.has_tokens());
}

std::optional<std::vector<std::uint32_t>> matching_rows(const ColumnIndex& column, const Criterion& criterion,
    std::uint32_t first_row, std::uint32_t last_row)
{
    if (!indexable_criterion(criterion))
        return std::nullopt;
    std::vector<std::uint32_t> rows;
    if (criterion.kind == CriterionOperandKind::Number) {
        if (std::isnan(criterion.number))
            return rows;
        const double number = criterion.number == 0 ? 0.0 : criterion.number;
        // A cell holds a number or a text, never both: the two lists merge without repeats.
        const std::span<const std::uint32_t> held = rows_within(column.numbers.rows_of(number), first_row, last_row);
        const std::span<const std::uint32_t> read
            = rows_within(column.numeric_texts.rows_of(number), first_row, last_row);
        rows.resize(held.size() + read.size());
        std::merge(held.begin(), held.end(), read.begin(), read.end(), rows.begin());
        return rows;
    }
    // An empty text is no text to the walks' index: nothing found, as ever.
    if (criterion.pattern.items.empty())
        return rows;
    std::string key;
    append_utf8_chars(key, criterion.pattern.items);
    const std::span<const std::uint32_t> found = rows_within(column.text_rows_of(key), first_row, last_row);
    rows.assign(found.begin(), found.end());
    return rows;
}

std::uint64_t text_step_bound(const ColumnIndex& column, std::uint32_t first_row, std::uint32_t last_row)
{
    if (first_row > last_row)
        return 0;
    // The characters of the texts of rows 1 .. row.
    auto through = [&](std::uint32_t row) -> std::uint64_t {
        auto after = std::upper_bound(column.text_chars.begin(), column.text_chars.end(), row,
            [](std::uint32_t wanted, const std::pair<std::uint32_t, std::uint64_t>& mark) {
                return wanted < mark.first;
            });
        return after == column.text_chars.begin() ? 0 : (after - 1)->second;
    };
    return through(last_row) - through(first_row - 1);
}

} // namespace brindlex::calculation
