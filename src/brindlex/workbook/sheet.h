// Sheets and their cells. Cells are kept as compact 20-byte records in key
// order inside fixed-size blocks; text and formulas are immutable shared
// payloads. Copies of a sheet share the blocks until one of them changes.
#pragma once

#include "brindlex/common/cancellation.h"
#include "brindlex/workbook/cell.h"
#include "brindlex/workbook/column_revisions.h"
#include "brindlex/workbook/formula_template_view.h"
#include "brindlex/workbook/name.h"
#include "brindlex/workbook/record_fields.h"
#include "brindlex/workbook/sorted_blocks.h"
#include "brindlex/workbook/table.h"
#include "brindlex/workbook/validation_error.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

namespace brindlex::workbook {

enum class SheetVisibility : std::uint8_t { Visible = 0, Hidden = 1, VeryHidden = 2 };

/// "visible", "hidden", "very_hidden".
[[nodiscard]] std::string_view sheet_visibility_text(SheetVisibility visibility);

namespace detail {

enum class CellTag : std::uint8_t { Number = 0, Text = 1, Logical = 2, Error = 3, Formula = 4 };

/// One stored cell. `payload` holds the number's bits or the reference to a
/// shared text or formula; Logical and Error keep their byte in `small`.
struct CellRecord {
    std::uint32_t row;
    std::uint16_t column;
    CellTag tag;
    std::uint8_t small;
    std::uint32_t format;  // position in the sheet's number-format table
    std::uint32_t payload[2];

    [[nodiscard]] std::uint64_t key() const { return (std::uint64_t{row} << 16) | column; }
};
static_assert(sizeof(CellRecord) == 20);

struct CellKey {
    std::uint64_t value;
    [[nodiscard]] std::uint64_t key() const { return value; }
};

struct FormulaBox;
class TemplateCandidates;
struct FormulaTemplate;

/// Gives the store's template candidates back (they are only a hint: a
/// copy of the store starts without any).
struct TemplateCandidatesRelease {
    void operator()(TemplateCandidates* candidates) const noexcept;
};

/// The references a cell record holds (its text or formula), taken and given
/// back by the blocks that own them. A block is mostly numbers, which hold
/// none: they are passed over without a call.
struct CellPayloads {
    static void retain(const CellRecord& record)
    {
        if (holds_reference(record))
            retain_reference(record);
    }
    static void release(const CellRecord& record)
    {
        if (holds_reference(record))
            release_reference(record);
    }

private:
    static bool holds_reference(const CellRecord& record)
    {
        return record.tag == CellTag::Text || record.tag == CellTag::Formula;
    }
    static void retain_reference(const CellRecord& record);
    static void release_reference(const CellRecord& record);
};

} // namespace detail

[[nodiscard]] constexpr std::uint64_t cell_key(std::uint32_t row, std::uint32_t column)
{
    return (std::uint64_t{row} << 16) | column;
}

class CellStore;

/// A stored cell seen in place; valid until the store changes.
class CellView {
public:
    [[nodiscard]] std::uint32_t row() const { return m_record->row; }
    [[nodiscard]] std::uint32_t column() const { return m_record->column; }
    [[nodiscard]] bool is_formula() const { return m_record->tag == detail::CellTag::Formula; }
    /// The literal value (for a literal cell only).
    [[nodiscard]] CellValue value() const;
    /// The formula record (for a formula cell only), built from what the store
    /// keeps: a copy that shares the texts.
    [[nodiscard]] FormulaCell formula() const;
    /// The formula's text (for a formula cell only) without building the
    /// record; nothing when the formula has none. Valid while the store is
    /// unchanged and `buffer` is: a cell sharing a template has its text
    /// written into `buffer`, any other views the store's characters.
    [[nodiscard]] std::optional<std::string_view> formula_text(std::string& buffer) const;
    /// Whether the formula (for a formula cell only) has a text, without writing it.
    [[nodiscard]] bool has_formula_text() const;
    /// The template the formula (for a formula cell only) shares with its
    /// run; none for one stored with its own text. Valid while the store is
    /// unchanged.
    [[nodiscard]] std::optional<FormulaTemplateView> formula_template() const;
    /// Whether the formula's kind (for a formula cell only) is `Kind`, without building the record.
    template <typename Kind>
    [[nodiscard]] bool formula_kind_is() const
    {
        return formula_kind_index() == FormulaKind(std::in_place_type<Kind>).index();
    }
    /// Whether the store keeps this formula in its compact form, its own
    /// record or a template's (for tests and figures).
    [[nodiscard]] bool has_compact_formula() const;
    /// Whether the formula shares the template of a run of formulas that
    /// differ only by their offset (for tests and figures).
    [[nodiscard]] bool shares_formula_template() const;
    [[nodiscard]] const NumberFormat& number_format() const;
    [[nodiscard]] CellContent content() const;
    [[nodiscard]] Cell to_cell() const;

private:
    friend class CellStore;
    CellView(const CellStore* store, const detail::CellRecord* record) : m_store(store), m_record(record) {}
    [[nodiscard]] std::size_t formula_kind_index() const;
    const CellStore* m_store;
    const detail::CellRecord* m_record;
};

/// The cells of one sheet, ordered by (row, column).
class CellStore {
public:
    CellStore();
    ~CellStore();
    /// A copy sharing the cell blocks; the cancellable copy is copy_cancellable.
    CellStore(const CellStore& other);
    CellStore& operator=(const CellStore& other);
    CellStore(CellStore&& other) noexcept;
    CellStore& operator=(CellStore&& other) noexcept;

    [[nodiscard]] std::size_t size() const { return m_records.size(); }
    [[nodiscard]] bool empty() const { return m_records.empty(); }
    [[nodiscard]] std::optional<CellView> find(std::uint32_t row, std::uint32_t column) const;
    [[nodiscard]] bool contains(std::uint32_t row, std::uint32_t column) const;

    /// Stores the cell, replacing any at that key.
    void set(std::uint32_t row, std::uint32_t column, CellContent content, const NumberFormat& number_format);
    /// Stores the cell unless the key is occupied; answers whether it was stored.
    bool insert(std::uint32_t row, std::uint32_t column, CellContent content, const NumberFormat& number_format);
    /// insert's form for a formula whose text comes as characters that meet
    /// new_formula_text's rules (`formula.text` empty): they are copied
    /// straight into the record, which equals the one insert builds.
    bool insert_formula(std::uint32_t row, std::uint32_t column, FormulaCell formula, std::string_view text,
                        const NumberFormat& number_format);
    bool remove(std::uint32_t row, std::uint32_t column);
    /// Takes every cell of `later`, whose keys must all come after this
    /// store's, as if each had been inserted in key order: number formats
    /// new to this store are added in the order `later` first used them, and
    /// its formulas join this store's runs of copies as they would have
    /// joined them stored here one by one.
    void append_cells(CellStore&& later);
    /// Whether every formula was stored after the ones stored before it in
    /// key order: then appending the store's cells to another store in key
    /// order offers the formulas in the order they came.
    [[nodiscard]] bool formulas_in_key_order() const;

    /// The rows of the first and last stored cells and the least and
    /// greatest stored column: from the keys and each block's column summary,
    /// with no walk over the cells. None when empty.
    struct Bounds {
        std::uint32_t first_row;
        std::uint32_t first_column;
        std::uint32_t last_row;
        std::uint32_t last_column;
    };
    [[nodiscard]] std::optional<Bounds> bounds() const
    {
        if (m_records.empty())
            return std::nullopt;
        const auto [first_column, last_column] = m_records.column_bounds();
        return Bounds{static_cast<std::uint32_t>(m_records.first_key() >> 16), first_column,
                      static_cast<std::uint32_t>(m_records.last_key() >> 16), last_column};
    }

    /// Copies the cells of `other` from `first` to `last` in key order,
    /// whose keys must all come after this store's, as if each had been
    /// inserted in key order; the copies share their texts. The bounds of
    /// what it copied. `format_positions` maps the positions of `other`'s
    /// formats to this store's (UINT32_MAX for one not met yet): a caller
    /// copying several runs from one store keeps it between them, as a
    /// store's formats keep their positions.
    std::optional<Bounds> append_run_of(const CellStore& other, CellAddress first, CellAddress last,
                                        std::vector<std::uint32_t>& format_positions);
    /// The key of the last stored cell; none when empty.
    [[nodiscard]] std::optional<std::uint64_t> last_key() const
    {
        return m_records.empty() ? std::nullopt : std::optional<std::uint64_t>(m_records.last_key());
    }

    /// Visits every cell in key order with a CellView.
    template <typename Visit>
    void for_each(Visit visit) const
    {
        m_records.for_each([&](const detail::CellRecord& record) { visit(CellView(this, &record)); });
    }

    /// Visits the cells from key `from` on in key order while `visit` answers
    /// true: one search, then only the cells visited.
    template <typename Visit>
    void for_each_from(std::uint64_t from, Visit visit) const
    {
        m_records.for_each_from(from, [&](const detail::CellRecord& record) { return visit(CellView(this, &record)); });
    }

    /// Visits the stored cells inside the range in key order (row by row);
    /// columns outside the range are skipped, so the cost is the cells of its rows.
    template <typename Visit>
    void for_each_in(const CellRange& range, Visit visit) const
    {
        m_records.for_each_from(cell_key(range.start.row, range.start.column), [&](const detail::CellRecord& record) {
            if (record.row > range.end.row)
                return false;
            if (record.column >= range.start.column && record.column <= range.end.column)
                visit(CellView(this, &record));
            return true;
        });
    }

    /// Visits the stored cells of one row from `first_column` to `last_column`
    /// in column order: one search, then only the cells in those columns.
    template <typename Visit>
    void for_each_in_row(std::uint32_t row, std::uint32_t first_column, std::uint32_t last_column, Visit visit) const
    {
        const std::uint64_t last_key = cell_key(row, last_column);
        m_records.for_each_from(cell_key(row, first_column), [&](const detail::CellRecord& record) {
            if (record.key() > last_key)
                return false;
            visit(CellView(this, &record));
            return true;
        });
    }

    /// Visits in key order the cells that differ from `base`'s, as
    /// `visit(old, fresh)` with optional CellViews (old absent: added here;
    /// fresh absent: removed). Blocks shared with `base` (a copy of one
    /// store, or one it was copied from) cost nothing to pass over; a cell
    /// rewritten with the same content may still be visited. `poll()` runs
    /// before each step; a false answer stops and yields false.
    template <typename Visit, typename Poll>
    bool for_each_difference(const CellStore& base, Visit visit, Poll poll) const
    {
        return m_records.for_each_difference(
            base.m_records,
            [&](const detail::CellRecord* old, const detail::CellRecord* fresh) {
                visit(old ? std::optional<CellView>(CellView(&base, old)) : std::nullopt,
                      fresh ? std::optional<CellView>(CellView(this, fresh)) : std::nullopt);
            },
            poll);
    }

    /// A copy polling the token once before each cell; nothing when cancelled.
    /// The copy shares the cell blocks until either side writes to one.
    template <CancellationToken Token>
    [[nodiscard]] std::optional<CellStore> copy_cancellable(const Token& token) const
    {
        CellStore copy(m_formats, m_format_positions);
        bool complete = m_records.share_into(copy.m_records,
                                             [&](const detail::CellRecord&) { return !token.is_cancelled(); });
        if (!complete)
            return std::nullopt;
        copy.m_revisions = m_revisions;
        copy.m_kept = m_kept;
        return copy;
    }

    [[nodiscard]] std::size_t number_format_count() const { return m_formats.size(); }
    [[nodiscard]] std::size_t memory_bytes() const { return m_records.memory_bytes(); }

    /// The column's change revision (see column_revisions.h): every write or
    /// removal of one of its cells gives it a new one.
    [[nodiscard]] std::uint64_t column_revision(std::uint32_t column) const { return m_revisions.of(column); }
    /// The revision of the formula cells: a write that puts in, replaces or
    /// removes a formula of any kind gives a new one; other writes keep it.
    [[nodiscard]] std::uint64_t formula_revision() const { return m_revisions.formulas(); }
    /// What readers keep of this store's columns, shared with its copies;
    /// null for a store moved from.
    [[nodiscard]] KeptColumns* kept_columns() const { return m_kept.get(); }

    friend bool operator==(const CellStore& left, const CellStore& right);

private:
    friend class CellView;
    using FormatPositions = std::map<std::tuple<std::uint32_t, std::optional<std::string>, NumberFormatKind>, std::uint32_t>;
    CellStore(const std::vector<NumberFormat>& formats, const FormatPositions& positions)
        : m_formats(formats), m_format_positions(positions)
    {
    }
    detail::CellRecord make_record(std::uint32_t row, std::uint32_t column, CellContent content,
                                   const NumberFormat& number_format,
                                   std::optional<std::string_view> buffered_text = std::nullopt);
    std::uint32_t format_index(const NumberFormat& number_format);
    std::uint32_t find_format_index(const NumberFormat& number_format);
    /// The one-block form of the formula (its text block), or null for the
    /// boxed shapes; `buffered_text` is the text when `formula.text` is empty.
    static void* compact_formula(FormulaCell& formula, std::optional<std::string_view> buffered_text);

    /// The record of a formula that joins a run of copies, or of its own.
    void make_formula_record(detail::CellRecord& record, FormulaCell& formula,
                             std::optional<std::string_view> buffered_text);
    /// The template of the follower's shared-formula group that it joins,
    /// held once more; null for any other formula.
    detail::FormulaTemplate* group_template(const detail::CellRecord& record, const FormulaCell& formula,
                                            std::string_view text);
    /// Makes `record` (a copy of `later`'s `original`) again as this store
    /// makes a formula stored here, when `original` is a formula that may
    /// join a run of copies; false, with `record` untouched, otherwise.
    bool remake_formula_record(detail::CellRecord& record, const CellStore& later,
                               const detail::CellRecord& original, std::string& text);
    /// Which of this store's templates each of `later`'s templates was
    /// found to be moved from (null: none), while its cells are appended.
    struct JoinedRuns;
    /// remake_formula_record's answer for a cell of a `later` template
    /// known to be a moved copy of one of this store's.
    bool rejoin_template_cell(detail::CellRecord& record, const detail::CellRecord& original, JoinedRuns& runs,
                              const CellStore& later, std::string& text);

    /// Every write and removal of a cell, with the record it replaced.
    void touch(const detail::CellRecord& record, const detail::CellRecord* replaced = nullptr)
    {
        m_revisions.touch(record.column);
        if (record.tag == detail::CellTag::Formula || (replaced != nullptr && replaced->tag == detail::CellTag::Formula))
            m_revisions.touch_formulas();
    }
    /// Adds the record of a cell this store does not hold yet.
    void add_new_record(const detail::CellRecord& record)
    {
        touch(record);
        [[maybe_unused]] auto [slot, inserted] = m_records.insert(record.key(), record);
        assert(inserted && "a record added is of a cell the store does not hold");
    }

    detail::SortedBlocks<detail::CellRecord, 512, detail::CellPayloads> m_records;
    std::unique_ptr<detail::TemplateCandidates, detail::TemplateCandidatesRelease> m_template_candidates;
    std::vector<NumberFormat> m_formats;  // position 0 is the default format
    FormatPositions m_format_positions;
    std::uint32_t m_last_format = 0;  // the position format_index gave last, tried first
    ColumnRevisions m_revisions;
    std::shared_ptr<KeptColumns> m_kept = std::make_shared<KeptColumns>();
};

/// The ordered set of the keys of formula cells.
class CellKeySet {
public:
    CellKeySet() = default;
    CellKeySet(const CellKeySet& other);
    CellKeySet& operator=(const CellKeySet& other);
    CellKeySet(CellKeySet&&) noexcept = default;
    CellKeySet& operator=(CellKeySet&&) noexcept = default;

    [[nodiscard]] std::size_t size() const { return m_keys.size(); }
    [[nodiscard]] bool empty() const { return m_keys.empty(); }
    [[nodiscard]] bool contains(std::uint32_t row, std::uint32_t column) const { return m_keys.find(cell_key(row, column)); }
    void insert(std::uint32_t row, std::uint32_t column) { m_keys.insert(cell_key(row, column), {cell_key(row, column)}); }
    bool remove(std::uint32_t row, std::uint32_t column)
    {
        detail::CellKey removed;
        return m_keys.erase(cell_key(row, column), removed);
    }
    /// Visits (row, column) in key order.
    template <typename Visit>
    void for_each(Visit visit) const
    {
        m_keys.for_each([&](const detail::CellKey& key) {
            visit(static_cast<std::uint32_t>(key.value >> 16), static_cast<std::uint32_t>(key.value & 0xFFFF));
        });
    }
    /// Visits (row, column) in key order from (row, column) on while `visit` answers true.
    template <typename Visit>
    void for_each_from(std::uint32_t row, std::uint32_t column, Visit visit) const
    {
        m_keys.for_each_from(cell_key(row, column), [&](const detail::CellKey& key) {
            return visit(static_cast<std::uint32_t>(key.value >> 16), static_cast<std::uint32_t>(key.value & 0xFFFF));
        });
    }
    /// The first position at or after (row, column) in key order; nothing past the last.
    [[nodiscard]] std::optional<CellAddress> first_from(std::uint32_t row, std::uint32_t column) const
    {
        std::optional<CellAddress> found;
        m_keys.for_each_from(cell_key(row, column), [&](const detail::CellKey& key) {
            found = CellAddress{static_cast<std::uint32_t>(key.value >> 16), static_cast<std::uint32_t>(key.value & 0xFFFF)};
            return false;
        });
        return found;
    }
    /// A copy polling the token before each key; nothing when cancelled.
    template <CancellationToken Token>
    [[nodiscard]] std::optional<CellKeySet> copy_cancellable(const Token& token) const
    {
        CellKeySet copy;
        bool complete = m_keys.share_into(copy.m_keys, [&](const detail::CellKey&) { return !token.is_cancelled(); });
        if (!complete)
            return std::nullopt;
        return copy;
    }

    friend bool operator==(const CellKeySet& left, const CellKeySet& right);

private:
    detail::SortedBlocks<detail::CellKey, 512> m_keys;
};

/// Smallest and largest row and column among the cell keys; all absent for no cells.
struct UsedRange {
    std::optional<std::uint32_t> first_row;
    std::optional<std::uint32_t> first_column;
    std::optional<std::uint32_t> last_row;
    std::optional<std::uint32_t> last_column;
    friend bool operator==(const UsedRange&, const UsedRange&) = default;
};

/// Rows first to last, both included.
struct RowSpan {
    std::uint32_t first = 1;
    std::uint32_t last = 1;
    friend bool operator==(const RowSpan&, const RowSpan&) = default;
};

struct Sheet {
    SheetId id = 1;
    SheetName name;
    SheetVisibility visibility = SheetVisibility::Visible;
    CellStore cells;
    CellKeySet formula_cells;  // exactly the keys of formula cells
    UsedRange used_range;      // refreshed by used_range(sheet), widened by insert_cell
    std::vector<CellRange> merged_ranges;
    std::vector<Table> tables;
    /// The rows the package hides: ascending, disjoint and never adjacent
    /// spans (see hide_row and normalize_hidden_rows).
    std::vector<RowSpan> hidden_rows;
    /// The hidden rows that carry a height of their own: hidden by hand, not
    /// by a filter, on a sheet that filters too. A part of hidden_rows, kept
    /// in the same form.
    std::vector<RowSpan> rows_hidden_by_hand;
    /// The range of the sheet's own auto-filter, apart from its tables'
    /// filters; none while the filter has no filter column (it filters nothing).
    std::optional<CellRange> filter_range;

    friend bool operator==(const Sheet&, const Sheet&) = default;
};

/// Each field of a sheet: how the copy takes it, what the fingerprint makes of it.
#define BX_SHEET_FIELDS(X)            \
    X(id, ByType, Written)            \
    X(name, ByType, Written)          \
    X(visibility, ByType, Written)    \
    X(cells, ByType, Written)         \
    X(formula_cells, ByType, Derived) \
    X(used_range, ByType, Derived)    \
    X(merged_ranges, ByType, Written) \
    X(tables, ByType, Written)        \
    X(hidden_rows, ByType, Written)   \
    X(rows_hidden_by_hand, ByType, Written) \
    X(filter_range, ByType, Written)
BX_RECORD_FIELDS(Sheet, BX_SHEET_FIELDS);

/// A sheet with the given id and name and nothing else.
[[nodiscard]] Sheet new_sheet(SheetId id, SheetName name, SheetVisibility visibility = SheetVisibility::Visible);

[[nodiscard]] std::optional<Cell> cell_at(const Sheet& sheet, std::uint32_t row, std::uint32_t column);
/// Stores a cell, replacing any at that key, and keeps formula_cells exact; the
/// used range is left alone. A blank literal is never stored: it removes the cell.
void set_cell(Sheet& sheet, std::uint32_t row, std::uint32_t column, CellContent content, const NumberFormat& number_format);
/// Answers whether a cell was removed.
bool remove_cell(Sheet& sheet, std::uint32_t row, std::uint32_t column);
/// The loading form: DuplicateCell when occupied (the sheet unchanged), else
/// widens the used range and stores the cell.
[[nodiscard]] std::expected<void, ValidationError> insert_cell(Sheet& sheet, std::uint32_t row, std::uint32_t column,
                                                               CellContent content, const NumberFormat& number_format);
/// insert_cell for a formula cell whose text comes as characters that meet
/// new_formula_text's rules (`formula.text` empty), copied straight into the
/// stored record: the sheet ends as insert_cell with that text leaves it.
[[nodiscard]] std::expected<void, ValidationError> insert_formula_cell(Sheet& sheet, std::uint32_t row,
                                                                       std::uint32_t column, FormulaCell formula,
                                                                       std::string_view text,
                                                                       const NumberFormat& number_format);
/// Recomputes the four bounds of the used range from the cell keys.
void used_range(Sheet& sheet);
/// Widens the bounds to take in the cell.
void widen_used_range(UsedRange& bounds, std::uint32_t row, std::uint32_t column);

/// Adds a row to the hidden rows as a read meets it: rows met in ascending
/// order keep the spans normal at no cost; any other order leaves them for
/// normalize_hidden_rows, which a read calls once at its end.
void hide_row(Sheet& sheet, std::uint32_t row);
/// hide_row for a row hidden by hand (one with a height of its own): it is
/// noted among rows_hidden_by_hand too.
void hide_row_by_hand(Sheet& sheet, std::uint32_t row);
/// Sorts and merges the hidden rows, and those hidden by hand, into normal
/// spans (one pass when they are already).
void normalize_hidden_rows(Sheet& sheet);
[[nodiscard]] bool is_row_hidden(const Sheet& sheet, std::uint32_t row);
/// Whether the sheet's auto-filter, or a table's, filters (has a filter
/// column): the application then counts every hidden row of the sheet as
/// filtered but those hidden by hand; under a filter without a column every
/// hidden row is hidden by hand.
[[nodiscard]] bool has_filtering_auto_filter(const Sheet& sheet);
/// The declared range of the legacy array formula holding the cell, when its
/// anchor is another cell; none for the anchor itself or a cell outside every
/// array. Looks only at the formula cells above and left of the cell.
[[nodiscard]] std::optional<CellRange> legacy_array_holding(const Sheet& sheet, std::uint32_t row, std::uint32_t column);

/// The spill range the dynamic-array formula at the cell records; none for
/// any other cell or a formula recording none.
[[nodiscard]] std::optional<CellRange> recorded_spill_range(const Sheet& sheet, std::uint32_t row, std::uint32_t column);
/// Whether the cell lies in the spill range a dynamic-array formula records,
/// other than at that formula's own cell. Looks only at the formula cells
/// above and left of the cell.
[[nodiscard]] bool in_recorded_spill_range(const Sheet& sheet, std::uint32_t row, std::uint32_t column);

/// The ranges of the sheet's legacy array formulas that hold more than their
/// anchor, in key order of their anchors: one pass over the formula cells.
[[nodiscard]] std::vector<CellRange> multi_cell_legacy_arrays(const Sheet& sheet);

} // namespace brindlex::workbook
