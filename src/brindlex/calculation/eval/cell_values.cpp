// Cell reads of the snapshot during a run.
#include "brindlex/calculation/eval/cell_values.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace brindlex::calculation {

/// Columns of stored cells copied into flat arrays, so a column that range
/// reads come back to is read by index instead of a search of the cell store,
/// and each literal number's exact reading is worked out once. A column is
/// copied once its reads reach its sheet's cell count (what the copy costs),
/// within a budget of rows per run; the copy mirrors the store exactly, and
/// every mark the run keeps (calculated values, circular and blocked cells,
/// spills) is still tested before it.
class StoredColumnCache {
public:
    enum class Tag : std::uint8_t { Empty, Formula, Other, Number, NumberExact, NumberInexact };

    struct Column {
        std::uint32_t first_row = 1;
        std::vector<Tag> tags;
        std::vector<double> numbers;
        std::vector<Decimal> exacts; ///< valid where the tag is NumberExact
    };

    /// The copied column holding the key's column, or null (not copied, or not copyable).
    [[nodiscard]] Column* column(const WorkbookSnapshot& snapshot, CellKey key)
    {
        const std::uint64_t id = (key.sheet << 16) | key.column;
        if (m_last == nullptr || m_last_id != id) {
            m_last = &m_entries[id];
            m_last_id = id;
        }
        Entry& entry = *m_last;
        const workbook::Sheet& sheet = snapshot.sheets[static_cast<std::size_t>(key.sheet)];
        if (entry.copied && entry.cell_count != sheet.cells.size())
            entry = Entry{};
        if (entry.copied)
            return &entry.data;
        if (entry.refused || ++entry.reads < std::max<std::uint64_t>(sheet.cells.size(), min_reads))
            return nullptr;
        copy(sheet, key.column, entry);
        return entry.copied ? &entry.data : nullptr;
    }

private:
    static constexpr std::uint64_t min_reads = 1024;
    static constexpr std::uint64_t max_rows = 1 << 22;

    struct Entry {
        std::uint64_t reads = 0;
        bool copied = false;
        bool refused = false;
        std::size_t cell_count = 0; ///< the sheet's cell count when copied
        Column data;
    };

    void copy(const workbook::Sheet& sheet, std::uint32_t column, Entry& entry)
    {
        std::uint32_t first = 0;
        std::uint32_t last = 0;
        const workbook::CellRange whole{{1, column}, {max_sheet_rows, column}};
        sheet.cells.for_each_in(whole, [&](const workbook::CellView& cell) {
            if (first == 0)
                first = cell.row();
            last = cell.row();
        });
        const std::uint64_t rows = first == 0 ? 0 : std::uint64_t{last} - first + 1;
        if (rows > max_rows - std::min(max_rows, m_rows)) {
            entry.refused = true;
            return;
        }
        m_rows += rows;
        Column& data = entry.data;
        data.first_row = first == 0 ? 1 : first;
        data.tags.assign(rows, Tag::Empty);
        data.numbers.assign(rows, 0.0);
        data.exacts.assign(rows, Decimal{});
        if (rows != 0)
            sheet.cells.for_each_in(workbook::CellRange{{first, column}, {last, column}},
                [&](const workbook::CellView& cell) {
                    const std::size_t at = cell.row() - first;
                    if (cell.is_formula()) {
                        data.tags[at] = Tag::Formula;
                        return;
                    }
                    // Blanks with a format, texts, logicals and errors are read from the store.
                    const workbook::CellValue value = cell.value();
                    if (value.kind() == workbook::CellValueKind::Number) {
                        data.tags[at] = Tag::Number;
                        data.numbers[at] = value.as_number();
                    } else {
                        data.tags[at] = Tag::Other;
                    }
                });
        entry.copied = true;
        entry.cell_count = sheet.cells.size();
    }

    std::unordered_map<std::uint64_t, Entry> m_entries;
    Entry* m_last = nullptr;
    std::uint64_t m_last_id = 0;
    std::uint64_t m_rows = 0;
};

namespace {

/// A stored literal number's exact reading, from the copied column when there is one.
struct StoredNumber {
    StoredColumnCache::Column* column = nullptr;
    std::size_t at = 0;
};

/// The read of the stored cell at the key through the copied columns: the
/// cell as find_stored_cell gives it, or none for a cell the copy does not
/// type (the caller asks the store).
std::optional<CellSource> read_copied_column(const EvaluationContext& context, CellKey key, StoredNumber& number)
{
    std::shared_ptr<StoredColumnCache>& cache = column_caches(context).stored;
    if (!cache)
        cache = std::make_shared<StoredColumnCache>();
    StoredColumnCache::Column* column = cache->column(*context.snapshot, key);
    if (column == nullptr)
        return std::nullopt;
    if (key.row < column->first_row || key.row - column->first_row >= column->tags.size())
        return CellSource{CellSourceKind::Empty, RuntimeValue(), FormulaError::NoError};
    const std::size_t at = key.row - column->first_row;
    switch (column->tags[at]) {
    case StoredColumnCache::Tag::Empty: return CellSource{CellSourceKind::Empty, RuntimeValue(), FormulaError::NoError};
    case StoredColumnCache::Tag::Formula:
        return CellSource{CellSourceKind::Unreadable, RuntimeValue(), FormulaError::Unsupported};
    case StoredColumnCache::Tag::Other: return std::nullopt;
    case StoredColumnCache::Tag::Number:
    case StoredColumnCache::Tag::NumberExact:
    case StoredColumnCache::Tag::NumberInexact:
        number = StoredNumber{column, at};
        return CellSource{CellSourceKind::Literal, RuntimeValue::number(column->numbers[at]), FormulaError::NoError};
    }
    return std::nullopt;
}

/// A literal number's exact reading, worked out once per copied cell.
std::optional<Decimal> literal_exact(const StoredNumber& number, double value)
{
    if (number.column == nullptr)
        return exact_decimal_of_float(value);
    StoredColumnCache::Tag& tag = number.column->tags[number.at];
    if (tag == StoredColumnCache::Tag::Number) {
        auto exact = exact_decimal_of_float(value);
        tag = exact ? StoredColumnCache::Tag::NumberExact : StoredColumnCache::Tag::NumberInexact;
        if (exact)
            number.column->exacts[number.at] = *exact;
    }
    if (tag == StoredColumnCache::Tag::NumberExact)
        return number.column->exacts[number.at];
    return std::nullopt;
}

CellSource locate(const EvaluationContext& context, CellKey key, StoredNumber& number)
{
    if (const RuntimeValue* calculated = calculated_value(context, key))
        return {CellSourceKind::Calculated, *calculated};
    if (!context.circular_cells.empty() && context.circular_cells.contains(key))
        return {CellSourceKind::Unreadable, RuntimeValue(), FormulaError::Ref};
    if (context.dependency_edges_exceeded)
        return {CellSourceKind::Unreadable, RuntimeValue(), resource_limit_error(LimitKind::DependencyEdges)};
    if (!context.blocked_cells.empty() && context.blocked_cells.contains(key))
        return {CellSourceKind::Unreadable, RuntimeValue(), FormulaError::Unsupported};
    if (!context.unsupported_cells.empty() && context.unsupported_cells.contains(key))
        return {CellSourceKind::Unreadable, RuntimeValue(), FormulaError::Unsupported};
    if (!context.spill_regions.empty()) {
        if (auto anchor = spill_region_anchor(context.spill_regions, key)) {
            const RuntimeValue* calculated = calculated_value(context, *anchor);
            if (calculated == nullptr)
                return {CellSourceKind::Unreadable, RuntimeValue(), FormulaError::Unsupported};
            return {CellSourceKind::Calculated, *calculated};
        }
    }
    if (context.snapshot == nullptr || key.sheet >= sheet_count(*context.snapshot))
        return {CellSourceKind::Unreadable, RuntimeValue(), FormulaError::Ref};
    if (auto copied = read_copied_column(context, key, number))
        return std::move(*copied);
    auto cell = find_stored_cell(*context.snapshot, key.sheet, key.row, key.column);
    if (!cell)
        return {CellSourceKind::Empty, RuntimeValue(), FormulaError::NoError};
    if (cell->is_formula)
        return {CellSourceKind::Unreadable, RuntimeValue(), FormulaError::Unsupported};
    return {CellSourceKind::Literal, std::move(cell->literal)};
}

} // namespace

CellSource locate_cell_value(const EvaluationContext& context, CellKey key)
{
    StoredNumber number;
    return locate(context, key, number);
}

RuntimeValue cell_runtime_value(const EvaluationContext& context, CellKey key)
{
    CellSource source = locate_cell_value(context, key);
    switch (source.kind) {
    case CellSourceKind::Calculated:
    case CellSourceKind::Literal: return std::move(source.value);
    case CellSourceKind::Empty: return RuntimeValue::blank();
    case CellSourceKind::Unreadable: return RuntimeValue::error(source.error);
    }
    return RuntimeValue::blank();
}

std::expected<RuntimeValue, FormulaError> next_range_cell_value(const EvaluationContext& context,
    const EvaluationFrame& frame, CellKey key)
{
    FormulaError error = count_cell_read(context.limits(), *frame.counters, frame.cancellation);
    if (error != FormulaError::NoError)
        return std::unexpected(error);
    return cell_runtime_value(context, key);
}

std::optional<Decimal> cell_exact_decimal(const EvaluationContext& context, CellKey key)
{
    if (context.options.arithmetic_semantics != ArithmeticSemantics::ExcelNearZero)
        return std::nullopt;
    StoredNumber number;
    CellSource source = locate(context, key, number);
    switch (source.kind) {
    case CellSourceKind::Calculated: {
        const Decimal* found = exact_value(context, key);
        if (found == nullptr)
            return std::nullopt;
        return *found;
    }
    case CellSourceKind::Literal:
        if (source.value.is_number())
            return literal_exact(number, source.value.as_number());
        return std::nullopt;
    case CellSourceKind::Empty:
    case CellSourceKind::Unreadable: break;
    }
    return std::nullopt;
}

RuntimeValue cell_value_with_exact(const EvaluationContext& context, CellKey key, std::optional<Decimal>& exact)
{
    exact.reset();
    StoredNumber number;
    CellSource source = locate(context, key, number);
    switch (source.kind) {
    case CellSourceKind::Calculated:
        if (source.value.is_number() && context.options.arithmetic_semantics == ArithmeticSemantics::ExcelNearZero) {
            if (const Decimal* found = exact_value(context, key))
                exact = *found;
        }
        return std::move(source.value);
    case CellSourceKind::Literal:
        if (source.value.is_number() && context.options.arithmetic_semantics == ArithmeticSemantics::ExcelNearZero)
            exact = literal_exact(number, source.value.as_number());
        return std::move(source.value);
    case CellSourceKind::Empty: return RuntimeValue::blank();
    case CellSourceKind::Unreadable: return RuntimeValue::error(source.error);
    }
    return RuntimeValue::blank();
}

std::uint32_t area_last_row(const EvaluationContext& context, const ReferenceArea& area)
{
    if (!area.whole_column)
        return area.last_row;
    std::optional<std::uint32_t> stored;
    if (context.snapshot != nullptr)
        stored = sheet_last_stored_row(*context.snapshot, area.sheet());
    std::uint32_t used = used_last_row(stored, context.spill_regions, area.sheet(), area.first_column, area.last_column);
    // The formula pass raises the column extents by the spills it places.
    used = std::max(used, column_extent_last_row(context.column_extents, {}, area.sheet(), area.first_column,
        area.last_column));
    return std::min(area.last_row, used);
}

} // namespace brindlex::calculation
