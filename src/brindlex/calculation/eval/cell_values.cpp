// Cell reads of the snapshot during a run.
#include "brindlex/calculation/eval/cell_values.h"

#include "brindlex/calculation/eval/detail/literal_block.h"
#include "brindlex/calculation/eval/evaluator.h"
#include "brindlex/calculation/eval/kept_column.h"
#include "brindlex/calculation/eval/literal_column_cache.h"
#include "brindlex/calculation/eval/shared_column_memos.h"
#include "brindlex/calculation/runtime/cell_conversion.h"
#include "brindlex/workbook/formula_columns.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace brindlex::calculation {

namespace {

std::uint64_t next_block_id()
{
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

} // namespace

/// Columns of stored cells typed into blocks, so a column that reads come back
/// to is read by index instead of a search of the cell store. The blocks are
/// decided per sheet: once the sheet's reads outside its blocks would cost as
/// much as a walk over its cells, one walk types every column read since,
/// within a budget of rows per run; a block mirrors the store exactly. A block
/// is kept with the column (kept_column.h), so the threads of a run and later
/// runs share one until an edit touches the column. Cell reads still test
/// every mark the run keeps (calculated values, circular and blocked cells,
/// spills) before it; area reads skip the marks only for a literal block,
/// which none of them can touch.
class StoredColumnCache {
public:
    using Tag = LiteralBlock::Tag;
    using Column = LiteralBlock;

    StoredColumnCache() = default;
    /// Another thread's start: the same columns (shared) and results.
    StoredColumnCache(const StoredColumnCache& other)
        : m_entries(other.m_entries), m_rows(other.m_rows), m_fills(other.m_fills), m_results(other.m_results)
    {
        // The reads counted since a sheet's last walk stay the other thread's.
        for (auto& [id, entry] : m_entries)
            entry.pending = false;
    }
    StoredColumnCache& operator=(const StoredColumnCache&) = delete;

    /// The typed column holding the key's column, or null (not typed, or not typeable).
    [[nodiscard]] const Column* column(const WorkbookSnapshot& snapshot, CellKey key, std::uint64_t reads = 1)
    {
        const Entry* entry = entry_of(snapshot, key, reads);
        return entry == nullptr ? nullptr : entry->data.get();
    }

    /// The typed column when it is literal (no formula cell in the column and
    /// no array formula of the sheet can fill it), else null.
    [[nodiscard]] const Column* literal_column(const WorkbookSnapshot& snapshot, CellKey key, std::uint64_t reads)
    {
        const Entry* entry = entry_of(snapshot, key, reads);
        return entry == nullptr || !entry->literal ? nullptr : entry->data.get();
    }

    /// The typed column, literal or not, with whether it is literal.
    [[nodiscard]] const Column* typed_column(const WorkbookSnapshot& snapshot, CellKey key, std::uint64_t reads,
        bool& literal)
    {
        const Entry* entry = entry_of(snapshot, key, reads);
        literal = entry != nullptr && entry->literal;
        return entry == nullptr ? nullptr : entry->data.get();
    }

private:
    struct Entry;

    const Entry* entry_of(const WorkbookSnapshot& snapshot, CellKey key, std::uint64_t reads)
    {
        const std::uint64_t id = (key.sheet << 16) | key.column;
        // Formulas read a few columns in turn: each keeps its slot here.
        Recent& recent = m_recent[static_cast<std::size_t>((id * 0x9E3779B97F4A7C15ull) >> 60)];
        if (recent.entry == nullptr || recent.id != id)
            recent = Recent{id, &m_entries[id]};
        Entry& entry = *recent.entry;
        const workbook::Sheet& sheet = snapshot.sheets[static_cast<std::size_t>(key.sheet)];
        // A cache that outlives a change of the column types it again.
        if (entry.copied && entry.revision != sheet.cells.column_revision(key.column))
            entry = Entry{};
        if (entry.copied)
            return &entry;
        if (entry.refused)
            return nullptr;
        SheetReads& counted = m_sheet_reads[key.sheet];
        if (counted.cell_count != sheet.cells.size()) {
            for (const auto& [column, pending] : counted.pending)
                pending->pending = false;
            counted = SheetReads{0, sheet.cells.size(), {}};
        }
        if (!entry.pending) {
            entry.pending = true;
            counted.pending.emplace_back(key.column, &entry);
        }
        counted.reads += reads;
        if (counted.reads < min_reads || counted.reads < sheet.cells.size() / search_cost_in_cells)
            return nullptr;
        counted.reads = 0;
        copy_read_columns(sheet, key.sheet, counted.pending);
        return entry.copied ? &entry : nullptr;
    }

public:
    /// Whether an array formula of the sheet can fill cells of the column.
    [[nodiscard]] bool arrays_may_fill(const workbook::Sheet& sheet, std::uint64_t position, std::uint32_t column)
    {
        return fills_of(sheet, position).may_fill(column);
    }

    [[nodiscard]] const RuntimeValue* remembered(const BlockResultKey& key) const
    {
        auto found = m_results.find(result_key(key));
        return found == m_results.end() ? nullptr : &found->second;
    }

    void remember(const BlockResultKey& key, const RuntimeValue& value)
    {
        m_results.insert_or_assign(result_key(key), value);
    }

    /// The exact reading of a number that is not whole, worked out once for
    /// each value the thread's reads keep meeting (a direct-mapped table).
    [[nodiscard]] std::optional<Decimal> exact_of_fraction(double value)
    {
        if (m_exacts.empty())
            m_exacts.resize(exact_slots);
        const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
        ExactSlot& slot = m_exacts[static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> 56) % exact_slots];
        if (!slot.known || slot.bits != bits)
            slot = ExactSlot{bits, true, exact_decimal_of_float(value)};
        return slot.exact;
    }

private:
    static constexpr std::uint64_t min_reads = 1024;
    static constexpr std::uint64_t max_rows = 1 << 22;
    /// About how many cells a walk passes in the time of one store search.
    static constexpr std::uint64_t search_cost_in_cells = 16;
    static constexpr std::size_t exact_slots = 256;

    struct Entry {
        bool copied = false;
        bool refused = false;
        bool pending = false; ///< read since its sheet's last walk, so the next one types it
        bool literal = false; ///< see literal_column
        std::uint64_t revision = 0; ///< the column's when typed
        std::shared_ptr<const Column> data;
    };

    /// Reads of a sheet's columns outside its copies since its last walk.
    struct SheetReads {
        std::uint64_t reads = 0;
        std::size_t cell_count = 0;
        std::vector<std::pair<std::uint32_t, Entry*>> pending; ///< by column
    };

    struct ExactSlot {
        std::uint64_t bits = 0;
        bool known = false;
        std::optional<Decimal> exact;
    };

    /// The formula columns of one sheet, as its store keeps them, under the
    /// revision of its formula cells they were taken at.
    struct SheetFills {
        std::uint64_t revision = 0;
        std::shared_ptr<const workbook::FormulaColumns> columns;
    };

    /// The blocks by id, then the rows and the kind: the shared key's shape.
    using ResultKey = SharedBlockResultKey;

    static ResultKey result_key(const BlockResultKey& key)
    {
        return {key.first->id, key.second == nullptr ? 0 : key.second->id, key.first_row, key.last_row, key.kind};
    }

    const workbook::FormulaColumns& fills_of(const workbook::Sheet& sheet, std::uint64_t position)
    {
        SheetFills& fills = m_fills[position];
        const std::uint64_t revision = sheet.cells.formula_revision();
        if (!fills.columns || fills.revision != revision)
            fills = SheetFills{revision, workbook::formula_columns(sheet)};
        return *fills.columns;
    }

    /// A column being typed by the walk.
    struct Copying {
        Entry* entry = nullptr;
        std::uint32_t column = 0;
        std::uint32_t first = 0;
        std::uint32_t last = 0;
        std::shared_ptr<Column> data;
    };

    /// Takes a typed block for the column within the run's budget of rows;
    /// false when the budget refuses it.
    bool take(Entry& entry, std::uint64_t rows)
    {
        if (rows > max_rows - std::min(max_rows, m_rows)) {
            entry.refused = true;
            return false;
        }
        m_rows += rows;
        return true;
    }

    void install(Entry& entry, const workbook::Sheet& sheet, std::uint64_t position, std::uint32_t column,
        std::shared_ptr<const Column> data)
    {
        entry.literal = !data->has_formula && !arrays_may_fill(sheet, position, column);
        entry.revision = sheet.cells.column_revision(column);
        entry.data = std::move(data);
        entry.copied = true;
    }

    /// Types the columns of the sheet read since its last walk: a column
    /// whose block is kept takes it; the others are typed in two walks over
    /// the sheet's cells, one for each column's stored rows, one to fill them,
    /// and kept.
    void copy_read_columns(const workbook::Sheet& sheet, std::uint64_t position,
        std::vector<std::pair<std::uint32_t, Entry*>>& pending)
    {
        std::vector<Copying> copying;
        std::uint32_t widest = 0;
        for (const auto& [column, entry] : pending) {
            entry->pending = false;
            if (!entry->copied && !entry->refused)
                copying.push_back(Copying{entry, column, 0, 0, nullptr});
        }
        pending.clear();
        // Lowest column first, so a budget that runs out refuses the same columns whatever the map's order.
        std::sort(copying.begin(), copying.end(), [](const Copying& a, const Copying& b) { return a.column < b.column; });
        std::erase_if(copying, [&](const Copying& into) {
            std::shared_ptr<const Column> kept = kept_column<Column>(sheet, into.column, KeptColumnKind::TypedBlock);
            if (!kept)
                return false;
            if (take(*into.entry, kept->rows()))
                install(*into.entry, sheet, position, into.column, std::move(kept));
            return true;
        });
        if (copying.empty())
            return;
        for (const Copying& into : copying)
            widest = std::max(widest, into.column);
        std::vector<std::int32_t> slot_of_column(std::size_t{widest} + 1, -1);
        for (std::size_t slot = 0; slot < copying.size(); ++slot)
            slot_of_column[copying[slot].column] = static_cast<std::int32_t>(slot);
        auto slot_of = [&](std::uint32_t column) {
            return column < slot_of_column.size() ? slot_of_column[column] : -1;
        };
        sheet.cells.for_each([&](const workbook::CellView& cell) {
            const std::int32_t slot = slot_of(cell.column());
            if (slot < 0)
                return;
            Copying& into = copying[static_cast<std::size_t>(slot)];
            if (into.first == 0)
                into.first = cell.row();
            into.last = cell.row();
        });
        for (Copying& into : copying) {
            const std::uint64_t rows = into.first == 0 ? 0 : std::uint64_t{into.last} - into.first + 1;
            if (!take(*into.entry, rows)) {
                slot_of_column[into.column] = -1;
                continue;
            }
            into.data = std::make_shared<Column>();
            Column& data = *into.data;
            data.first_row = into.first == 0 ? 1 : into.first;
            data.id = next_block_id();
            data.size_rows(rows);
        }
        sheet.cells.for_each([&](const workbook::CellView& cell) {
            const std::int32_t slot = slot_of(cell.column());
            if (slot < 0)
                return;
            Column& data = *copying[static_cast<std::size_t>(slot)].data;
            const std::size_t at = cell.row() - data.first_row;
            if (cell.is_formula()) {
                data.set_formula(at);
                return;
            }
            const workbook::CellValue value = cell.value();
            if (value.kind() == workbook::CellValueKind::Number) {
                data.set_number(at, value.as_number());
                return;
            }
            // Blanks with a format, texts, logicals and errors keep the store's reading.
            data.set_literal(at, runtime_value_from_cell_value(value));
        });
        for (Copying& into : copying) {
            if (!into.data)
                continue;
            install(*into.entry, sheet, position, into.column,
                keep_column<Column>(sheet, into.column, KeptColumnKind::TypedBlock, std::move(into.data)));
        }
    }

    /// A column's entry found lately; entries keep their place in the map.
    struct Recent {
        std::uint64_t id = 0;
        Entry* entry = nullptr;
    };

    std::unordered_map<std::uint64_t, Entry> m_entries;
    std::array<Recent, 16> m_recent{};
    std::uint64_t m_rows = 0;
    std::unordered_map<std::uint64_t, SheetReads> m_sheet_reads;
    std::unordered_map<std::uint64_t, SheetFills> m_fills;
    std::unordered_map<ResultKey, RuntimeValue, BlockResultKeyHash> m_results;
    std::vector<ExactSlot> m_exacts;
};

namespace {

StoredColumnCache& stored_cache(const EvaluationContext& context)
{
    std::shared_ptr<StoredColumnCache>& cache = column_caches(context).stored;
    if (!cache)
        cache = std::make_shared<StoredColumnCache>();
    return *cache;
}

/// The read of the stored cell at the key through the copied columns: the
/// cell as find_stored_cell gives it, or none for a cell the copy does not
/// type (the caller asks the store).
std::optional<CellSource> read_copied_column(const EvaluationContext& context, CellKey key)
{
    const StoredColumnCache::Column* column = stored_cache(context).column(*context.snapshot, key);
    if (column == nullptr)
        return std::nullopt;
    if (key.row < column->first_row || key.row - column->first_row >= column->rows())
        return CellSource{CellSourceKind::Empty, RuntimeValue(), FormulaError::NoError};
    const std::size_t at = key.row - column->first_row;
    switch (column->tags[at]) {
    case StoredColumnCache::Tag::Empty: return CellSource{CellSourceKind::Empty, RuntimeValue(), FormulaError::NoError};
    case StoredColumnCache::Tag::Formula:
        return CellSource{CellSourceKind::Unreadable, RuntimeValue(), FormulaError::Unsupported};
    case StoredColumnCache::Tag::Blank:
    case StoredColumnCache::Tag::Text:
    case StoredColumnCache::Tag::Logical:
    case StoredColumnCache::Tag::Error:
    case StoredColumnCache::Tag::Number:
        return CellSource{CellSourceKind::Literal, column->literal(at), FormulaError::NoError};
    }
    return std::nullopt;
}

/// A literal number's exact reading: whole numbers are cheap to read again,
/// the others come from the thread's table of readings.
std::optional<Decimal> literal_exact(const EvaluationContext& context, double value)
{
    constexpr double exact_integer_limit = 9007199254740992.0; // 2^53
    if (value == std::trunc(value) && std::fabs(value) < exact_integer_limit)
        return exact_decimal_of_float(value);
    return stored_cache(context).exact_of_fraction(value);
}

/// What the run's marks make of the key, before the store is asked: none when
/// the stored cell is what it reads.
std::optional<CellSource> locate_mark(const EvaluationContext& context, CellKey key)
{
    // Before the calculated values: what a seeded run holds for a cell
    // without a value, or one evaluated again, stands in for no value.
    if (context.on_demand != nullptr) {
        switch (context.on_demand->read(key)) {
        case OnDemandRead::Outside:
        case OnDemandRead::Value: break;
        case OnDemandRead::Circular: return CellSource{CellSourceKind::Unreadable, RuntimeValue(), FormulaError::Ref};
        case OnDemandRead::Blocked:
            return CellSource{CellSourceKind::Unreadable, RuntimeValue(), FormulaError::Unsupported};
        }
        if (context.circular_cells.contains(key)) {
            context.on_demand->read_unvalued();
            return CellSource{CellSourceKind::Unreadable, RuntimeValue(), FormulaError::Ref};
        }
        if (!context.dependency_edges_exceeded && context.blocked_cells.contains(key)) {
            context.on_demand->read_unvalued();
            return CellSource{CellSourceKind::Unreadable, RuntimeValue(), FormulaError::Unsupported};
        }
    }
    if (std::optional<RuntimeValue> calculated = calculated_value(context, key))
        return CellSource{CellSourceKind::Calculated, std::move(*calculated)};
    if (!context.circular_cells.empty() && context.circular_cells.contains(key)) {
        if (context.on_demand != nullptr)
            context.on_demand->read_unvalued();
        return CellSource{CellSourceKind::Unreadable, RuntimeValue(), FormulaError::Ref};
    }
    if (context.dependency_edges_exceeded)
        return CellSource{CellSourceKind::Unreadable, RuntimeValue(), resource_limit_error(LimitKind::DependencyEdges)};
    if (!context.blocked_cells.empty() && context.blocked_cells.contains(key)) {
        if (context.on_demand != nullptr)
            context.on_demand->read_unvalued();
        return CellSource{CellSourceKind::Unreadable, RuntimeValue(), FormulaError::Unsupported};
    }
    if (!context.unsupported_cells.empty() && context.unsupported_cells.contains(key))
        return CellSource{CellSourceKind::Unreadable, RuntimeValue(), FormulaError::Unsupported};
    if (!context.cached_members.empty()) {
        if (auto member = context.cached_members.find(key); member != context.cached_members.end()) {
            // What the file cached there is no value of this run: while the
            // anchor has none (circular, unsupported, behind a limit) its
            // readers are as unavailable as the anchor's own readers.
            // Mapped to itself, it belongs to no recorded range any more (a
            // literal of the user's reduced it): blank, as the save writes it.
            if (member->second == key)
                return CellSource{CellSourceKind::Empty, RuntimeValue(), FormulaError::NoError};
            const std::optional<RuntimeValue> anchor = calculated_value(context, member->second);
            if (!anchor) {
                if (context.on_demand != nullptr)
                    context.on_demand->read_unvalued();
                return CellSource{CellSourceKind::Unreadable, RuntimeValue(), FormulaError::Unsupported};
            }
            if (is_fatal_error_value(*anchor))
                return CellSource{CellSourceKind::Calculated, *anchor};
            return CellSource{CellSourceKind::Empty, RuntimeValue(), FormulaError::NoError};
        }
    }
    if (!context.spill_regions.empty()) {
        if (auto anchor = spill_region_anchor(context.spill_regions, key)) {
            const std::optional<RuntimeValue> calculated = calculated_value(context, *anchor);
            if (!calculated) {
                if (context.on_demand != nullptr)
                    context.on_demand->read_unvalued();
                return CellSource{CellSourceKind::Unreadable, RuntimeValue(), FormulaError::Unsupported};
            }
            return CellSource{CellSourceKind::Calculated, *calculated};
        }
    }
    if (context.snapshot == nullptr || key.sheet >= sheet_count(*context.snapshot))
        return CellSource{CellSourceKind::Unreadable, RuntimeValue(), FormulaError::Ref};
    return std::nullopt;
}

/// The stored cell's read: a formula cell not valued in this run is unreadable.
CellSource stored_source(const workbook::CellView& cell)
{
    if (cell.is_formula())
        return {CellSourceKind::Unreadable, RuntimeValue(), FormulaError::Unsupported};
    return {CellSourceKind::Literal, runtime_value_from_cell_value(cell.value())};
}

CellSource locate(const EvaluationContext& context, CellKey key)
{
    if (auto marked = locate_mark(context, key))
        return std::move(*marked);
    if (auto copied = read_copied_column(context, key))
        return std::move(*copied);
    auto cell = find_stored_cell(*context.snapshot, key.sheet, key.row, key.column);
    if (!cell)
        return {CellSourceKind::Empty, RuntimeValue(), FormulaError::NoError};
    if (cell->is_formula)
        return {CellSourceKind::Unreadable, RuntimeValue(), FormulaError::Unsupported};
    return {CellSourceKind::Literal, std::move(cell->literal)};
}

/// The source read with its exact decimal, as cell_value_with_exact gives it.
RuntimeValue source_value_with_exact(const EvaluationContext& context, CellKey key, CellSource&& source,
    std::optional<Decimal>& exact)
{
    switch (source.kind) {
    case CellSourceKind::Calculated:
        if (source.value.is_number() && context.options.arithmetic_semantics == ArithmeticSemantics::ExcelNearZero) {
            if (std::optional<Decimal> found = exact_value(context, key))
                exact = *found;
        }
        return std::move(source.value);
    case CellSourceKind::Literal:
        if (source.value.is_number() && context.options.arithmetic_semantics == ArithmeticSemantics::ExcelNearZero)
            exact = literal_exact(context, source.value.as_number());
        return std::move(source.value);
    case CellSourceKind::Empty: return RuntimeValue::blank();
    case CellSourceKind::Unreadable: return RuntimeValue::error(source.error);
    }
    return RuntimeValue::blank();
}

} // namespace

CellSource locate_cell_value(const EvaluationContext& context, CellKey key)
{
    return locate(context, key);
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
    CellSource source = locate(context, key);
    switch (source.kind) {
    case CellSourceKind::Calculated: return exact_value(context, key);
    case CellSourceKind::Literal:
        if (source.value.is_number())
            return literal_exact(context, source.value.as_number());
        return std::nullopt;
    case CellSourceKind::Empty:
    case CellSourceKind::Unreadable: break;
    }
    return std::nullopt;
}

RuntimeValue cell_value_with_exact(const EvaluationContext& context, CellKey key, std::optional<Decimal>& exact)
{
    exact.reset();
    return source_value_with_exact(context, key, locate(context, key), exact);
}

bool StoredRowCells::find(const EvaluationContext& context, std::uint64_t sheet, std::uint32_t row,
    std::uint32_t first_column, std::uint32_t last_column)
{
    m_count = 0;
    m_next = 0;
    if (context.snapshot == nullptr || sheet >= sheet_count(*context.snapshot) || last_column < first_column
        || last_column - first_column >= max_columns)
        return false;
    m_sheet = sheet;
    m_row = row;
    context.snapshot->sheets[static_cast<std::size_t>(sheet)].cells.for_each_in_row(row, first_column, last_column,
        [&](const workbook::CellView& cell) { m_cells[m_count++] = cell; });
    return true;
}

RuntimeValue StoredRowCells::value_with_exact(const EvaluationContext& context, std::uint32_t column,
    std::optional<Decimal>& exact)
{
    exact.reset();
    while (m_next < m_count && m_cells[m_next]->column() < column)
        ++m_next;
    const CellKey key{m_sheet, m_row, column};
    if (auto marked = locate_mark(context, key))
        return source_value_with_exact(context, key, std::move(*marked), exact);
    if (m_next == m_count || m_cells[m_next]->column() != column)
        return RuntimeValue::blank();
    return source_value_with_exact(context, key, stored_source(*m_cells[m_next]), exact);
}

/// Reads of a column below which area reads do not look for its block.
constexpr std::uint64_t min_block_reads = 16;

const LiteralBlock* literal_block(const EvaluationContext& context, std::uint64_t sheet, std::uint32_t column,
    std::uint64_t reads)
{
    if (context.snapshot == nullptr || sheet >= sheet_count(*context.snapshot) || context.dependency_edges_exceeded
        || !context.unsupported_cells.empty()
        || (!context.cached_member_columns.empty() && context.cached_member_columns.contains((sheet << 32) | column))
        || column_meets_spill_region(context, sheet, column))
        return nullptr;
    return stored_cache(context).literal_column(*context.snapshot, CellKey{sheet, 1, column}, reads);
}

ColumnView column_view(const EvaluationContext& context, std::uint64_t sheet, std::uint32_t column,
    std::uint64_t reads)
{
    if (context.snapshot == nullptr || sheet >= sheet_count(*context.snapshot) || context.dependency_edges_exceeded
        || !context.unsupported_cells.empty()
        || (!context.cached_member_columns.empty() && context.cached_member_columns.contains((sheet << 32) | column))
        || column_meets_spill_region(context, sheet, column))
        return {};
    StoredColumnCache& cache = stored_cache(context);
    bool literal = false;
    const LiteralBlock* block = cache.typed_column(*context.snapshot, CellKey{sheet, 1, column}, reads, literal);
    if (block == nullptr)
        return {};
    if (literal)
        return ColumnView{block, false, sheet, column};
    // A formula's value of the run wins over every mark but those of a cycle
    // evaluated as it is read; an array formula's members are no literals;
    // and a cell on or behind a cycle reads as the cycle leaves it.
    if (context.on_demand != nullptr || !context.circular_cells.empty() || !context.blocked_cells.empty()
        || cache.arrays_may_fill(context.snapshot->sheets[static_cast<std::size_t>(sheet)], sheet, column))
        return {};
    return ColumnView{block, true, sheet, column};
}

bool column_views(const EvaluationContext& context, const ReferenceArea& area, std::uint64_t reads,
    std::vector<ColumnView>& views)
{
    views.clear();
    if (reads < min_block_reads)
        return false;
    views.reserve(area.last_column - area.first_column + 1);
    for (std::uint32_t column = area.first_column; column <= area.last_column; ++column) {
        const ColumnView view = column_view(context, area.sheet(), column, reads);
        if (view.block == nullptr)
            return false;
        views.push_back(view);
    }
    return true;
}

std::optional<ReferenceArea> written_column_area(const EvaluationContext& context, const EvaluationFrame& frame,
    const Expression& argument)
{
    const Expression& node = strip_parentheses(argument);
    const ExpressionKind kind = node_kind(node);
    if (kind != ExpressionKind::Reference && kind != ExpressionKind::StructuredReference)
        return std::nullopt;
    auto areas = evaluate_as_reference(context, frame, node);
    if (!areas || !*areas || (*areas)->size() != 1)
        return std::nullopt;
    const ReferenceArea& area = (**areas)[0];
    if (!area.is_single_sheet() || area.first_column != area.last_column || area.is_single_cell())
        return std::nullopt;
    return area;
}

bool literal_blocks(const EvaluationContext& context, const ReferenceArea& area, std::uint64_t reads,
    std::vector<const LiteralBlock*>& blocks)
{
    blocks.clear();
    // A short column is read as fast cell by cell, without a probe per column.
    if (reads < min_block_reads)
        return false;
    blocks.reserve(area.last_column - area.first_column + 1);
    for (std::uint32_t column = area.first_column; column <= area.last_column; ++column) {
        const LiteralBlock* block = literal_block(context, area.sheet(), column, reads);
        if (block == nullptr)
            return false;
        blocks.push_back(block);
    }
    return true;
}

bool array_formulas_may_fill(const EvaluationContext& context, std::uint64_t sheet, std::uint32_t column)
{
    if (context.snapshot == nullptr || sheet >= sheet_count(*context.snapshot))
        return false;
    return stored_cache(context).arrays_may_fill(context.snapshot->sheets[static_cast<std::size_t>(sheet)], sheet, column);
}

namespace {

// The block's cell at `row`; with `exact`, also its exact reading as
// cell_value_with_exact works it out.
RuntimeValue block_value_at(const EvaluationContext* context, const LiteralBlock& block, std::uint32_t row,
    std::optional<Decimal>* exact)
{
    if (exact != nullptr)
        exact->reset();
    if (row < block.first_row || row - block.first_row >= block.rows())
        return RuntimeValue::blank();
    const std::size_t at = row - block.first_row;
    switch (block.tags[at]) {
    case LiteralBlock::Tag::Empty:
    case LiteralBlock::Tag::Formula: break;
    case LiteralBlock::Tag::Blank:
    case LiteralBlock::Tag::Text:
    case LiteralBlock::Tag::Logical:
    case LiteralBlock::Tag::Error: return block.literal(at);
    case LiteralBlock::Tag::Number: {
        const double number = block.slots[at].number;
        if (exact != nullptr && context->options.arithmetic_semantics == ArithmeticSemantics::ExcelNearZero)
            *exact = literal_exact(*context, number);
        return RuntimeValue::number(number);
    }
    }
    return RuntimeValue::blank();
}

} // namespace

namespace {

// A formula row of a view: the run's value by the formula's id, with its
// decimal; a formula without one reads as the cell-by-cell road reads it.
RuntimeValue calculated_row_value(const EvaluationContext& context, const ColumnView& view, std::uint32_t row,
    std::optional<Decimal>* exact)
{
    const CellKey key{view.sheet, row, view.column};
    const std::shared_ptr<const FormulaIds>& ids = context.calculated_values.ids();
    if (ids && ids == context.exact_values.ids()) {
        const std::uint32_t id = ids->find(key);
        if (id != FormulaIds::none) {
            if (std::optional<RuntimeValue> value = context.calculated_values.at_id(id)) {
                if (exact != nullptr && value->is_number()
                    && context.options.arithmetic_semantics == ArithmeticSemantics::ExcelNearZero)
                    *exact = context.exact_values.at_id(id);
                return std::move(*value);
            }
        }
    }
    if (exact != nullptr)
        return cell_value_with_exact(context, key, *exact);
    return cell_runtime_value(context, key);
}

} // namespace

RuntimeValue column_view_value(const EvaluationContext& context, const ColumnView& view, std::uint32_t row,
    std::optional<Decimal>& exact)
{
    if (view.calculated && row >= view.block->first_row && row - view.block->first_row < view.block->rows()
        && view.block->tags[row - view.block->first_row] == LiteralBlock::Tag::Formula) {
        exact.reset();
        return calculated_row_value(context, view, row, &exact);
    }
    return block_value_at(&context, *view.block, row, &exact);
}

RuntimeValue column_view_value(const EvaluationContext& context, const ColumnView& view, std::uint32_t row)
{
    if (view.calculated && row >= view.block->first_row && row - view.block->first_row < view.block->rows()
        && view.block->tags[row - view.block->first_row] == LiteralBlock::Tag::Formula)
        return calculated_row_value(context, view, row, nullptr);
    return block_value_at(nullptr, *view.block, row, nullptr);
}

RuntimeValue literal_block_value(const EvaluationContext& context, const LiteralBlock& block, std::uint32_t row,
    std::optional<Decimal>& exact)
{
    return block_value_at(&context, block, row, &exact);
}

RuntimeValue literal_block_value(const LiteralBlock& block, std::uint32_t row)
{
    return block_value_at(nullptr, block, row, nullptr);
}

FormulaError charge_cell_reads(const EvaluationContext& context, const EvaluationFrame& frame, std::uint64_t reads)
{
    if (reads == 0)
        return FormulaError::NoError;
    if (frame.is_cancelled())
        return resource_limit_error(LimitKind::FunctionIterations);
    std::uint64_t& counted = frame.counters->array_cells;
    const CalculationLimits& limits = context.limits();
    if (reads > limits.remaining(LimitKind::ArrayCells, counted)) {
        counted = std::max(counted, limits.max_array_cells);
        return resource_limit_error(LimitKind::ArrayCells);
    }
    counted += reads;
    return FormulaError::NoError;
}

namespace {

// The key by columns under which the threads of a pooled pass share a result.
SharedBlockResultKey shared_result_key(const BlockResultKey& key)
{
    return {key.first->id, key.second == nullptr ? 0 : key.second->id, key.first_row, key.last_row, key.kind};
}

} // namespace

const RuntimeValue* remembered_block_result(const EvaluationContext& context, const BlockResultKey& key)
{
    ColumnCaches& caches = column_caches(context);
    const RuntimeValue* known = caches.stored ? caches.stored->remembered(key) : nullptr;
    if (known != nullptr || !caches.shared)
        return known;
    // Another thread of the pass may have worked it out: keep it as this thread's own.
    std::optional<RuntimeValue> shared = caches.shared->block_result(shared_result_key(key));
    if (!shared)
        return nullptr;
    if (!caches.stored)
        caches.stored = std::make_shared<StoredColumnCache>();
    caches.stored->remember(key, *shared);
    return caches.stored->remembered(key);
}

std::shared_ptr<StoredColumnCache> copy_stored_columns(const StoredColumnCache& cache)
{
    return std::make_shared<StoredColumnCache>(cache);
}

void remember_block_result(const EvaluationContext& context, const BlockResultKey& key, const RuntimeValue& value)
{
    stored_cache(context).remember(key, value);
    if (const ColumnCaches& caches = column_caches(context); caches.shared)
        caches.shared->remember_block_result(shared_result_key(key), value);
}

std::uint64_t literal_block_id(const LiteralBlock& block) { return block.id; }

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

std::uint32_t area_last_used_column(const EvaluationContext& context, const ReferenceArea& area)
{
    if (context.dependency_edges_exceeded || context.snapshot == nullptr)
        return area.last_column;
    const std::uint64_t sheet = area.sheet();
    std::uint32_t used = sheet_last_stored_column(*context.snapshot, sheet).value_or(0);
    // The formula pass raises the column extents by the spills it places.
    if (sheet < context.column_extents.size() && !context.column_extents[static_cast<std::size_t>(sheet)].empty())
        used = std::max(used, context.column_extents[static_cast<std::size_t>(sheet)].rbegin()->first);
    used = used_last_column(used, context.spill_regions, sheet, area.first_row, area.last_row);
    return std::min(area.last_column, used);
}

} // namespace brindlex::calculation
