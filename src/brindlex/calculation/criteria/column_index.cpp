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

// Sorted (number, row) pairs laid out as two arrays. The pairs come in row
// order, so the first and last rows are their ends.
NumberRows split_number_rows(std::vector<std::pair<double, std::uint32_t>>& pairs)
{
    NumberRows split;
    if (!pairs.empty()) {
        split.first_row = pairs.front().second;
        split.last_row = pairs.back().second;
    }
    std::sort(pairs.begin(), pairs.end());
    split.rows.reserve(pairs.size());
    std::size_t distinct = 0;
    for (std::size_t at = 0; at < pairs.size(); ++at) {
        split.rows.push_back(pairs[at].second);
        distinct += at == 0 || pairs[at].first != pairs[at - 1].first ? 1 : 0;
    }
    // Each number once where that saves more than the starts cost.
    if (3 * distinct <= pairs.size()) {
        split.numbers.reserve(distinct);
        split.starts.reserve(distinct + 1);
        for (std::size_t at = 0; at < pairs.size(); ++at) {
            if (at == 0 || pairs[at].first != pairs[at - 1].first) {
                split.numbers.push_back(pairs[at].first);
                split.starts.push_back(static_cast<std::uint32_t>(at));
            }
        }
        split.starts.push_back(static_cast<std::uint32_t>(pairs.size()));
        return split;
    }
    split.numbers.reserve(pairs.size());
    for (const auto& pair : pairs)
        split.numbers.push_back(pair.first);
    return split;
}

std::uint32_t hash_text(std::string_view text)
{
    std::uint64_t hash = 0xcbf29ce484222325ull; // FNV-1a, then mixed for the low bits
    for (char c : text)
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    hash ^= hash >> 32;
    return static_cast<std::uint32_t>((hash * 0x9E3779B97F4A7C15ull) >> 32);
}

// A slot of the text table: the key's hash above, key + 1 below (0 empty).
std::uint64_t text_slot(std::uint32_t hash, std::uint32_t key) { return std::uint64_t{hash} << 32 | (key + 1); }

// The distinct texts of a column and the slots that find them.
class TextKeys {
public:
    explicit TextKeys(ColumnIndex& index) : m_index(index) { m_index.text_slots.assign(16, 0); }

    /// The key of the lower-cased text at the end of text_bytes from `offset`:
    /// an earlier key when one is equal (the bytes are then taken back), else a new one.
    std::uint32_t key_of(std::size_t offset)
    {
        const std::string_view text = std::string_view(m_index.text_bytes).substr(offset);
        const std::uint32_t hash = hash_text(text);
        std::uint64_t* slot = find(text, hash);
        if (*slot != 0) {
            m_index.text_bytes.resize(offset);
            return static_cast<std::uint32_t>(*slot) - 1;
        }
        const auto key = static_cast<std::uint32_t>(m_index.text_keys.size());
        m_index.text_keys.push_back(
            TextEntry{static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(text.size())});
        m_hashes.push_back(hash);
        *slot = text_slot(hash, key);
        if (2 * m_index.text_keys.size() > m_index.text_slots.size())
            grow();
        return key;
    }

private:
    std::uint64_t* find(std::string_view text, std::uint32_t hash)
    {
        std::vector<std::uint64_t>& slots = m_index.text_slots;
        const std::size_t mask = slots.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            if (slots[at] == 0 || ((slots[at] >> 32) == hash && key_text(static_cast<std::uint32_t>(slots[at]) - 1) == text))
                return &slots[at];
        }
    }

    void grow()
    {
        std::vector<std::uint64_t>& slots = m_index.text_slots;
        slots.assign(slots.size() * 2, 0);
        const std::size_t mask = slots.size() - 1;
        for (std::uint32_t key = 0; key < m_index.text_keys.size(); ++key) {
            std::size_t at = m_hashes[key] & mask;
            while (slots[at] != 0)
                at = (at + 1) & mask;
            slots[at] = text_slot(m_hashes[key], key);
        }
    }

    std::string_view key_text(std::uint32_t key) const
    {
        const TextEntry& entry = m_index.text_keys[key];
        return std::string_view(m_index.text_bytes).substr(entry.offset, entry.length);
    }

    ColumnIndex& m_index;
    std::vector<std::uint32_t> m_hashes; ///< each key's hash, for growing
};

void mark_filled(std::vector<FilledRun>& runs, std::uint32_t row)
{
    if (!runs.empty() && runs.back().last + 1 == row)
        runs.back().last = row;
    else
        runs.push_back(FilledRun{row, row});
}

// Indexes the cells of one line that `for_each_cell(visit)` visits in order,
// visit(position, value); null when for_each_cell finds a formula, or when the
// texts are too long for the offsets.
template <typename ForEachCell>
std::shared_ptr<const ColumnIndex> build_line_index(ForEachCell&& for_each_cell)
{
    auto index = std::make_shared<ColumnIndex>();
    ColumnIndex& data = *index;
    std::vector<std::pair<double, std::uint32_t>> numbers;
    std::vector<std::pair<double, std::uint32_t>> numeric_texts;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> text_row_keys; // (row, key) in row order
    TextKeys keys(data);
    std::vector<char32_t> lowered;
    std::uint64_t chars = 0;
    const bool literal = for_each_cell([&](std::uint32_t row, const RuntimeValue& value) {
        data.last_row = row;
        switch (value.kind()) {
        case ValueKind::Blank: return;
        case ValueKind::Number: data.number_positions.push_back(row); break;
        case ValueKind::Text: data.text_positions.push_back(row); break;
        case ValueKind::Boolean: data.logical_positions.push_back(row); break;
        case ValueKind::Error:
            if (is_fatal_error_value(value)) {
                data.fatal_error_rows.push_back(row);
                for (auto* positions : {&data.number_positions, &data.text_positions, &data.logical_positions})
                    positions->push_back(row);
                data.text_chars.push_back(chars);
            }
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
                data.longest_text = std::max<std::uint64_t>(data.longest_text, lowered.size());
                const std::size_t offset = data.text_bytes.size();
                append_utf8_chars(data.text_bytes, lowered);
                text_row_keys.emplace_back(row, keys.key_of(offset));
            }
            data.text_chars.push_back(chars);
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
    // Each key's rows by counting, in row order: ascending without a sort.
    data.text_key_starts.assign(data.text_keys.size() + 1, 0);
    for (const auto& [row, key] : text_row_keys)
        ++data.text_key_starts[key + 1];
    for (std::size_t key = 0; key < data.text_keys.size(); ++key)
        data.text_key_starts[key + 1] += data.text_key_starts[key];
    data.text_key_rows.resize(text_row_keys.size());
    std::vector<std::uint32_t> next(data.text_key_starts.begin(), data.text_key_starts.end() - 1);
    for (const auto& [row, key] : text_row_keys)
        data.text_key_rows[next[key]++] = row;
    // An index is kept from run to run: the room its lists grew into is given back.
    for (auto* rows : {&data.empty_text_rows, &data.false_rows, &data.true_rows, &data.error_rows,
             &data.fatal_error_rows})
        rows->shrink_to_fit();
    for (auto* positions : {&data.number_positions, &data.text_positions, &data.logical_positions})
        positions->shrink_to_fit();
    data.text_keys.shrink_to_fit();
    data.text_bytes.shrink_to_fit();
    data.errors.shrink_to_fit();
    data.filled.shrink_to_fit();
    data.text_chars.shrink_to_fit();
    return index;
}

// Calls visit(place, value) for the stored cells of the line as the run reads
// them while no mark of the run stands over it: a cell's value of the run
// when it has one, else the stored literal. False, the visits meaning
// nothing, at a formula without a value or a literal on or behind a cycle.
template <typename Visit>
bool for_each_calculated_cell(const EvaluationContext& context, std::uint64_t position, const workbook::Sheet& sheet,
    SheetLine line, Visit&& visit)
{
    const std::optional<workbook::CellRange> range = line.range(sheet);
    if (!range)
        return true;
    bool readable = true;
    sheet.cells.for_each_in(*range, [&](const workbook::CellView& cell) {
        if (!readable)
            return;
        const CellKey key{position, cell.row(), cell.column()};
        if (const std::optional<RuntimeValue> value = calculated_value(context, key)) {
            visit(line.place_of(cell), *value);
            return;
        }
        if (cell.is_formula() || (!context.circular_cells.empty() && context.circular_cells.contains(key))
            || (!context.blocked_cells.empty() && context.blocked_cells.contains(key))) {
            readable = false;
            return;
        }
        visit(line.place_of(cell), runtime_value_from_cell_value(cell.value()));
    });
    return readable;
}

// The cells of one column for the index, read as stored (a literal column),
// or with `context` as the run reads them. One type for both, so that the
// index is built by one body.
struct ColumnCells {
    const workbook::Sheet& sheet;
    std::uint32_t column = 0;
    const EvaluationContext* context = nullptr;
    std::uint64_t position = 0; ///< the sheet's, with `context`

    template <typename Visit>
    bool operator()(Visit&& visit) const
    {
        const SheetLine line{SheetLine::Along::Column, column};
        if (context == nullptr)
            return for_each_literal_cell(sheet, line, visit);
        return for_each_calculated_cell(*context, position, sheet, line, visit);
    }
};

std::shared_ptr<const ColumnIndex> build_column_index(const workbook::Sheet& sheet, std::uint32_t column)
{
    return build_line_index(ColumnCells{sheet, column});
}

// A row read as a line: its cells from column 1 to the sheet's last used
// column; false when one holds a formula.
std::shared_ptr<const ColumnIndex> build_row_index(const workbook::Sheet& sheet, std::uint32_t row)
{
    return build_line_index(
        [&](auto&& visit) { return for_each_literal_cell(sheet, SheetLine{SheetLine::Along::Row, row}, visit); });
}

// The rows [first, last] of the sheet that an array formula, or a dynamic
// one spilling down and right, can fill.
std::vector<std::pair<std::uint32_t, std::uint32_t>> rows_arrays_may_fill(const workbook::Sheet& sheet)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> rows;
    sheet.formula_cells.for_each([&](std::uint32_t row, std::uint32_t column) {
        const std::optional<workbook::CellView> cell = sheet.cells.find(row, column);
        if (!cell || !cell->is_formula() || cell->formula_kind_is<workbook::NormalFormula>()
            || cell->formula_kind_is<workbook::SharedFormula>())
            return;
        if (cell->formula_kind_is<workbook::ArrayFormula>()) {
            const workbook::FormulaCell formula = cell->formula();
            const workbook::CellRange& range = std::get<workbook::ArrayFormula>(formula.kind).range;
            rows.emplace_back(std::min(row, range.start.row), std::max(row, range.end.row));
            return;
        }
        rows.emplace_back(row, max_sheet_rows);
    });
    return rows;
}

std::size_t rows_within_count(std::span<const std::uint32_t> rows, std::uint32_t first_row, std::uint32_t last_row);

std::span<const std::uint32_t> rows_between(const std::vector<std::uint32_t>& rows, std::size_t first,
    std::size_t last)
{
    return std::span<const std::uint32_t>(rows).subspan(first, last - first);
}

std::size_t rows_within_count(std::span<const std::uint32_t> rows, std::uint32_t first_row, std::uint32_t last_row)
{
    return calculation::rows_within(rows, first_row, last_row).size();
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
    return rows_between(rows, count_below(number), count_through(number));
}

std::size_t NumberRows::count_below(double number) const
{
    const auto key = static_cast<std::size_t>(std::lower_bound(numbers.begin(), numbers.end(), number) - numbers.begin());
    return starts.empty() ? key : starts[key];
}

std::size_t NumberRows::count_through(double number) const
{
    const auto key = static_cast<std::size_t>(std::upper_bound(numbers.begin(), numbers.end(), number) - numbers.begin());
    return starts.empty() ? key : starts[key];
}

std::span<const std::uint32_t> ColumnIndex::text_rows_of(std::string_view lowered) const
{
    if (text_slots.empty())
        return {};
    const std::size_t mask = text_slots.size() - 1;
    const std::uint32_t hash = hash_text(lowered);
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        if (text_slots[at] == 0)
            return {};
        if ((text_slots[at] >> 32) != hash)
            continue;
        const auto key = static_cast<std::uint32_t>(text_slots[at]) - 1;
        const TextEntry& entry = text_keys[key];
        if (std::string_view(text_bytes).substr(entry.offset, entry.length) == lowered)
            return rows_between(text_key_rows, text_key_starts[key], text_key_starts[key + 1]);
    }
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
    if (const ColumnIndex* literal = m_cache.column(context, sheet, column,
            [&](const workbook::Sheet& stored) { return build_column_index(stored, column); }))
        return literal;
    return calculated_column(context, sheet, column);
}

const ColumnIndex* ColumnIndexCache::calculated_column(const EvaluationContext& context, std::uint64_t sheet,
    std::uint32_t column)
{
    // Without these marks of the run, a cell of the column reads its value
    // of the run when it has one, else what the store holds: what the index
    // is built from. A cycle evaluated as it is read changes values as it goes.
    if (context.snapshot == nullptr || sheet >= context.snapshot->sheets.size() || context.on_demand != nullptr
        || context.dependency_edges_exceeded || !context.unsupported_cells.empty()
        || (!context.cached_member_columns.empty() && context.cached_member_columns.contains((sheet << 32) | column))
        || column_meets_spill_region(context, sheet, column) || array_formulas_may_fill(context, sheet, column))
        return nullptr;
    const workbook::Sheet& stored = context.snapshot->sheets[static_cast<std::size_t>(sheet)];
    CalculatedEntry& entry = m_calculated[(sheet << 16) | column];
    const std::uint64_t revision = stored.cells.column_revision(column);
    const std::uint32_t last_row = stored.used_range.last_row.value_or(0);
    if (entry.revision != revision || entry.last_row != last_row) {
        entry = CalculatedEntry{};
        entry.revision = revision;
        entry.last_row = last_row;
    }
    if (entry.literal)
        return nullptr;
    // A value the run gives again, or takes back, is a change the index may not have seen.
    const std::uint64_t stamp = context.calculated_values.stamp();
    if (entry.stamp != stamp) {
        entry.stamp = stamp;
        entry.data.reset();
        entry.refused = false;
        entry.saw_formula = false;
        entry.unvalued_row = 1;
    }
    if (entry.data)
        return entry.data.get();
    if (entry.refused || (entry.uses < 2 && ++entry.uses < 2))
        return nullptr;
    // The formulas above unvalued_row had their values when last asked, and
    // keep them under the same stamp: the search goes on from there, so a
    // column whose formulas are valued one by one is searched once in all.
    bool valued = true;
    stored.formula_cells.for_each_from(entry.unvalued_row, 1, [&](std::uint32_t row, std::uint32_t at) {
        if (at != column)
            return true;
        entry.saw_formula = true;
        if (context.calculated_values.contains(CellKey{sheet, row, column}))
            return true;
        entry.unvalued_row = row;
        valued = false;
        return false;
    });
    if (!valued)
        return nullptr;
    if (!entry.saw_formula) {
        entry.literal = true;
        return nullptr;
    }
    entry.data = build_line_index(ColumnCells{stored, column, &context, sheet});
    entry.refused = !entry.data;
    return entry.data.get();
}

const ColumnIndex* ColumnIndexCache::row(const EvaluationContext& context, std::uint64_t sheet, std::uint32_t row)
{
    if (context.snapshot == nullptr || sheet >= context.snapshot->sheets.size() || context.dependency_edges_exceeded)
        return nullptr;
    for (const SpillRegion& region : context.spill_regions)
        if (region.sheet == sheet && region.rectangle.first_row <= row && row <= region.rectangle.last_row)
            return nullptr;
    const workbook::Sheet& stored = context.snapshot->sheets[static_cast<std::size_t>(sheet)];
    RowEntry& entry = m_rows[(sheet << 21) | row]; // rows run to 2^20
    if (entry.data && entry.cell_count != stored.cells.size()) {
        entry.data.reset();
        entry.indexable = true;
    }
    if (!entry.indexable)
        return entry.holds_formula ? calculated_row(context, sheet, row, entry) : nullptr;
    if (entry.data)
        return entry.data.get();
    if (++entry.uses < 2)
        return nullptr;
    SheetRowFills& fills = m_row_fills[sheet];
    if (!fills.known || fills.cell_count != stored.cells.size())
        fills = SheetRowFills{true, stored.cells.size(), rows_arrays_may_fill(stored)};
    for (const auto& [first, last] : fills.rows)
        if (first <= row && row <= last) {
            entry.indexable = false;
            return nullptr;
        }
    // The threads of a pooled pass build each row once between them; a row's
    // key stays clear of every column's.
    const std::shared_ptr<SharedColumnMemos>& shared = column_caches(context).shared;
    const std::uint64_t key = (std::uint64_t{1} << 63) | (sheet << 21) | row;
    if (shared)
        entry.data = shared->row_index(key, stored.cells.size());
    if (!entry.data) {
        entry.data = build_row_index(stored, row);
        if (shared && entry.data)
            shared->remember_row_index(key, stored.cells.size(), entry.data);
    }
    entry.cell_count = stored.cells.size();
    if (!entry.data) {
        entry.indexable = false;
        const std::optional<workbook::CellAddress> formula = stored.formula_cells.first_from(row, 1);
        entry.holds_formula = formula && formula->row == row;
        return entry.holds_formula ? calculated_row(context, sheet, row, entry) : nullptr;
    }
    return entry.data.get();
}

const ColumnIndex* ColumnIndexCache::calculated_row(const EvaluationContext& context, std::uint64_t sheet,
    std::uint32_t row, RowEntry& entry)
{
    // As for a column: without these marks a cell of the row reads its value
    // of the run when it has one, else what the store holds.
    if (context.on_demand != nullptr || !context.unsupported_cells.empty() || !context.cached_members.empty())
        return nullptr;
    const workbook::Sheet& stored = context.snapshot->sheets[static_cast<std::size_t>(sheet)];
    const std::uint64_t stamp = context.calculated_values.stamp();
    if (entry.stamp != stamp || entry.cell_count != stored.cells.size()) {
        entry.stamp = stamp;
        entry.cell_count = stored.cells.size();
        entry.calculated.reset();
        entry.refused = false;
        entry.unvalued_column = 1;
    }
    if (entry.calculated)
        return entry.calculated.get();
    if (entry.refused)
        return nullptr;
    // The search for a formula without its value goes on from where it stopped.
    bool valued = true;
    stored.formula_cells.for_each_from(row, entry.unvalued_column, [&](std::uint32_t at_row, std::uint32_t column) {
        if (at_row != row)
            return false;
        if (context.calculated_values.contains(CellKey{sheet, row, column}))
            return true;
        entry.unvalued_column = column;
        valued = false;
        return false;
    });
    if (!valued)
        return nullptr;
    entry.calculated = build_line_index([&](auto&& visit) {
        return for_each_calculated_cell(context, sheet, stored, SheetLine{SheetLine::Along::Row, row}, visit);
    });
    entry.refused = !entry.calculated;
    return entry.calculated.get();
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

std::optional<CriterionRows> criterion_rows(const ColumnIndex& column, const Criterion& criterion)
{
    CriterionRows rows;
    if (criterion.op == CriterionOperator::Equal) {
        if (!indexable_criterion(criterion))
            return std::nullopt;
        if (criterion.kind == CriterionOperandKind::Number) {
            if (std::isnan(criterion.number))
                return rows;
            const double number = criterion.number == 0 ? 0.0 : criterion.number;
            rows.ascending = column.numbers.rows_of(number);
            rows.also_ascending = column.numeric_texts.rows_of(number);
            return rows;
        }
        if (criterion.pattern.items.empty())
            return rows;
        std::string key;
        append_utf8_chars(key, criterion.pattern.items);
        rows.ascending = column.text_rows_of(key);
        return rows;
    }
    // An ordering with a Number operand holds for numbers only; NaN orders nothing.
    if (criterion.kind != CriterionOperandKind::Number || criterion.op == CriterionOperator::NotEqual)
        return std::nullopt;
    const std::size_t count = column.numbers.rows.size();
    std::size_t low = 0;
    std::size_t high = 0;
    if (!std::isnan(criterion.number)) {
        const std::size_t below = column.numbers.count_below(criterion.number);
        const std::size_t through = column.numbers.count_through(criterion.number);
        switch (criterion.op) {
        case CriterionOperator::Less: high = below; break;
        case CriterionOperator::LessOrEqual: high = through; break;
        case CriterionOperator::Greater: low = through, high = count; break;
        case CriterionOperator::GreaterOrEqual: low = below, high = count; break;
        case CriterionOperator::Equal:
        case CriterionOperator::NotEqual: break;
        }
    }
    rows.by_number = rows_between(column.numbers.rows, low, high);
    rows.by_number_first = column.numbers.first_row;
    rows.by_number_last = column.numbers.last_row;
    rows.numbers = &column.numbers;
    rows.low = low;
    rows.high = high;
    return rows;
}

CriterionRows CriterionRows::and_ordering(const CriterionRows& other) const
{
    CriterionRows both = *this;
    both.low = std::max(low, other.low);
    both.high = std::max(both.low, std::min(high, other.high));
    both.by_number = rows_between(numbers->rows, both.low, both.high);
    return both;
}

std::size_t CriterionRows::count_within(std::uint32_t first_row, std::uint32_t last_row) const
{
    std::size_t count = rows_within_count(ascending, first_row, last_row)
        + rows_within_count(also_ascending, first_row, last_row);
    // Every number of the column inside the rows: the whole span counts.
    if (by_number.empty() || (first_row <= by_number_first && by_number_last <= last_row))
        return count + by_number.size();
    for (std::uint32_t row : by_number)
        count += first_row <= row && row <= last_row ? 1 : 0;
    return count;
}

std::vector<std::uint32_t> CriterionRows::rows_within(std::uint32_t first_row, std::uint32_t last_row) const
{
    std::vector<std::uint32_t> rows;
    const std::span<const std::uint32_t> held = calculation::rows_within(ascending, first_row, last_row);
    const std::span<const std::uint32_t> read = calculation::rows_within(also_ascending, first_row, last_row);
    rows.resize(held.size() + read.size());
    // A cell holds a number or a text, never both: the two lists merge without repeats.
    std::merge(held.begin(), held.end(), read.begin(), read.end(), rows.begin());
    if (by_number.empty())
        return rows;
    for (std::uint32_t row : by_number)
        if (first_row <= row && row <= last_row)
            rows.push_back(row);
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::uint64_t text_step_bound(const ColumnIndex& column, std::uint32_t first_row, std::uint32_t last_row)
{
    if (first_row > last_row)
        return 0;
    // The characters of the texts of rows 1 .. row.
    auto through = [&](std::uint32_t row) -> std::uint64_t {
        const std::size_t count = column.text_positions.count_through(row);
        return count == 0 ? 0 : column.text_chars[count - 1];
    };
    return through(last_row) - through(first_row - 1);
}

} // namespace brindlex::calculation
