// The walk over a worksheet part's events, and the split read that hands
// chunks of its rows to threads reading ahead of the read in order.
#include "brindlex/xlsx/reader/detail/worksheet_reader.h"

#include "brindlex/xlsx/reader/detail/inflated_part.h"
#include "brindlex/xlsx/reader/detail/load_warning.h"
#include "brindlex/xlsx/reader/detail/table_value_parsers.h"
#include "brindlex/xlsx/reader/detail/worksheet_cells.h"
#include "brindlex/xlsx/reader/detail/worksheet_merged_ranges.h"
#include "brindlex/xlsx/reader/detail/worksheet_plain_cell.h"
#include "brindlex/xlsx/reader/detail/worksheet_views.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace brindlex::xlsx {
namespace {

// Cells a sheet read beside others counts before it adds them to the shared
// total: one atomic addition per batch keeps the threads off one cache line.
constexpr std::uint64_t shared_cell_batch = 4096;

XlsxReadError phonetic_metadata_error(const workbook::ValidationError& error, const PartReadContext& context)
{
    return part_validation_error(context, XlsxReadErrorCode::InvalidPhoneticMetadata, error);
}

std::expected<std::uint32_t, XlsxReadError> parse_phonetic_column(std::optional<std::string_view> text,
                                                                  const PartReadContext& context)
{
    if (!text)
        return std::unexpected(part_error(context, XlsxReadErrorCode::InvalidPhoneticMetadata));
    auto value = parse_unsigned_decimal(*text, UINT32_MAX);
    if (!value)
        return std::unexpected(read_error_with_cause(part_error(context, XlsxReadErrorCode::InvalidPhoneticMetadata),
                                                         std::move(value).error()));
    if (*value < 1 || *value > workbook::max_column)
        return std::unexpected(
            make_read_error(XlsxReadErrorCode::InvalidPhoneticMetadata, std::to_string(*value), context.source_id));
    return static_cast<std::uint32_t>(*value);
}

std::expected<void, XlsxReadError> read_column_phonetic(std::span<const XmlAttribute> attributes,
                                                        workbook::SheetId sheet_id,
                                                        WorkbookPresentation& presentation,
                                                        const PartReadContext& context)
{
    auto phonetic = find_plain_attribute(attributes, "phonetic");
    if (!phonetic)
        return {};
    std::uint32_t first = BX_TRY(parse_phonetic_column(find_plain_attribute(attributes, "min"), context));
    std::uint32_t last = BX_TRY(parse_phonetic_column(find_plain_attribute(attributes, "max"), context));
    bool flag = BX_TRY(parse_phonetic_bool(*phonetic, context));
    if (first > last)
        return std::unexpected(phonetic_metadata_error(
            workbook::ValidationError(workbook::ValidationErrorKind::RangeStartAfterEnd),
            context));
    presentation.sheet(sheet_id).column_phonetics.push_back(ColumnPhonetic{first, last, flag});
    return {};
}

struct Container {
    std::optional<std::uint64_t> depth;

    [[nodiscard]] bool is_open() const { return depth.has_value(); }
    [[nodiscard]] bool has_child_at(std::uint64_t element_depth) const { return depth && *depth + 1 == element_depth; }
    friend bool operator==(const Container&, const Container&) = default;
};

// The walk's own state between two events, its totals aside.
struct WalkControls {
    Container sheet_views, sheet_view, cols, sheet_data, row, merge_cells, table_parts;
    bool root_seen = false;
    bool sheet_data_seen = false;
    bool merge_cells_seen = false;
    bool table_parts_seen = false;
    bool sheet_phonetic_seen = false;
    ViewFlags view_flags;
    std::vector<workbook::CellRange> merge_candidates;

    friend bool operator==(const WalkControls& left, const WalkControls& right)
    {
        return left.sheet_views == right.sheet_views && left.sheet_view == right.sheet_view &&
               left.cols == right.cols && left.sheet_data == right.sheet_data && left.row == right.row &&
               left.merge_cells == right.merge_cells && left.table_parts == right.table_parts &&
               left.root_seen == right.root_seen && left.sheet_data_seen == right.sheet_data_seen &&
               left.merge_cells_seen == right.merge_cells_seen && left.table_parts_seen == right.table_parts_seen &&
               left.sheet_phonetic_seen == right.sheet_phonetic_seen &&
               left.view_flags.current_view_is_primary == right.view_flags.current_view_is_primary &&
               left.view_flags.primary_view_seen == right.view_flags.primary_view_seen &&
               left.view_flags.pane_seen == right.view_flags.pane_seen &&
               left.merge_candidates == right.merge_candidates;
    }
};

// Where a walk stands between two rows of sheetData: what another walk needs
// to go on from there as this one would.
struct WalkPlace {
    XmlReaderPlace reader;
    WalkControls controls;
};

// What one walk over a sheet's rows counts and collects besides the workbook's totals.
struct SheetWalkTotals {
    std::uint64_t sheet_cells = 0;
    SharedFormulaGroups shared_formulas;
    std::uint32_t first_cell_row = UINT32_MAX; // of every cell met, stored or not
};

// How a walk ended without an error.
enum class WalkEnd : std::uint8_t {
    Finished,    // the end of the part, every check made
    Stopped,     // at a row boundary, for the read in order to take a chunk read ahead
    EndOfChunk,  // the end of the bytes of a chunk read ahead
};

class RowSplitRead;
class WorksheetWalk;

class WorksheetWalk {
public:
    /// `source` is the part's bytes, or a chunk source and its window.
    template <typename... Source>
    WorksheetWalk(std::string_view source_id, const ReadLimits& limits, const WorksheetLookups& lookups,
                  WorksheetAccumulators& accumulators, SheetWalkTotals& totals, ReadShortcuts shortcuts,
                  Source&&... source)
        : m_context{std::string(source_id), 0, limits, XlsxReadErrorCode::InvalidWorksheet},
          m_reader(std::forward<Source>(source)..., m_context, shortcuts), m_lookups(lookups),
          m_accumulators(accumulators), m_totals(totals),
          m_finishing{lookups.styles,          lookups.shared_strings,     lookups.cell_metadata,
                      totals.shared_formulas,  accumulators.formula_bytes, accumulators.sheet,
                      accumulators.presentation, accumulators.phonetic_totals}
    {
    }

    /// A walk that goes on from `place`, over the part's bytes from its offset on.
    template <typename... Source>
    WorksheetWalk(const WalkPlace& place, std::string_view source_id, const ReadLimits& limits,
                  const WorksheetLookups& lookups, WorksheetAccumulators& accumulators, SheetWalkTotals& totals,
                  ReadShortcuts shortcuts, Source&&... source)
        : m_context{std::string(source_id), 0, limits, XlsxReadErrorCode::InvalidWorksheet},
          m_reader(std::forward<Source>(source)..., place.reader, m_context, shortcuts), m_lookups(lookups),
          m_accumulators(accumulators), m_totals(totals),
          m_finishing{lookups.styles,          lookups.shared_strings,     lookups.cell_metadata,
                      totals.shared_formulas,  accumulators.formula_bytes, accumulators.sheet,
                      accumulators.presentation, accumulators.phonetic_totals},
          m_controls(place.controls)
    {
    }

    /// The walk of a chunk read ahead: the end of its bytes ends it without
    /// the checks of the part's end.
    void end_with_chunk() { m_ends_with_chunk = true; }
    /// The read in order of a split part: it asks `split` at row boundaries.
    void stop_for(RowSplitRead& split)
    {
        m_split = &split;
        m_stop_at = 0;
    }
    void set_anchors(SharedFormulaAnchors& anchors) { m_finishing.anchors = &anchors; }

    [[nodiscard]] bool met_presentation() const { return m_met_presentation; }
    [[nodiscard]] std::size_t offset() const { return m_reader.offset(); }
    /// Between two rows of sheetData, where a chunk of rows may begin.
    [[nodiscard]] bool between_rows() const
    {
        return m_controls.sheet_data.is_open() && m_context.depth == *m_controls.sheet_data.depth &&
               !m_controls.row.is_open() && !m_cell_open;
    }
    [[nodiscard]] WalkPlace place() { return WalkPlace{m_reader.place(), m_controls}; }
    /// Whether a walk resumed from `place` would go on exactly as this one.
    [[nodiscard]] bool is_at(const WalkPlace& place)
    {
        return !m_cell_open && !m_row_number && m_controls == place.controls && m_reader.is_at(place.reader);
    }

    std::expected<WalkEnd, XlsxReadError> run()
    {
        while (true) {
            if (m_split && m_reader.offset() >= m_stop_at && at_boundary())
                return WalkEnd::Stopped;
            if (m_controls.row.is_open() && !m_cell_open && m_context.depth == *m_controls.row.depth &&
                BX_TRY(read_plain_cell()))
                continue;
            XmlEvent event = BX_TRY(m_reader.next());
            // The hottest loop of the open switches over the kinds themselves:
            // going through their groups here costs a few percent of it.
            switch (event.kind) {
            case XmlEventKind::StartElement:
            case XmlEventKind::EmptyElement:
                BX_TRY(element(event.name, event.kind == XmlEventKind::StartElement));
                break;
            case XmlEventKind::EndElement:
                BX_TRY(end_element(event.name));
                break;
            case XmlEventKind::Text:
            case XmlEventKind::CData:
            case XmlEventKind::Reference:
                if (m_cell_open) {
                    m_piece.clear();
                    BX_TRY(append_event_text(event, m_context, m_piece));
                    BX_TRY(append_cell_text(m_cell, m_piece, m_context));
                }
                break;
            case XmlEventKind::Doctype:
                return std::unexpected(part_error(m_context, XlsxReadErrorCode::ForbiddenXmlConstruct));
            case XmlEventKind::Comment:
            case XmlEventKind::Declaration:
            case XmlEventKind::ProcessingInstruction:
                break;
            case XmlEventKind::EndOfInput:
                if (m_ends_with_chunk)
                    return WalkEnd::EndOfChunk;
                BX_TRY(finish());
                return WalkEnd::Finished;
            }
        }
    }

private:
    std::expected<void, XlsxReadError> cell_text(std::string_view content)
    {
        m_piece.clear();
        BX_TRY(decode_text_content(content, m_context, m_piece));
        return append_cell_text(m_cell, m_piece, m_context);
    }

    /// The common cell shapes, right after an unprefixed `c` start tag: an
    /// optional `<f>` and an optional `<v>`, both without attributes and with
    /// plain text, then `</c>`. Each child taken goes through the same calls
    /// its events would make, so the result and the first error are the same;
    /// at the first other shape the events take over where this stopped.
    std::expected<void, XlsxReadError> read_plain_cell_children()
    {
        const std::uint64_t child_depth = m_cell.depth + 1;
        for (std::string_view child : {std::string_view("f"), std::string_view("v")}) {
            std::optional<std::string_view> text = m_reader.take_text_child(child);
            if (!text)
                continue;
            BX_TRY(start_cell_child(m_cell, child, child_depth, {}, m_context));
            if (!text->empty())
                BX_TRY(cell_text(*text));
            BX_TRY(end_cell_child(m_cell, child, child_depth, m_context));
        }
        if (!m_reader.take_end_tag("c"))
            return {};
        m_cell_open = false;
        return read_cell_body(m_cell, m_finishing, m_context);
    }

    /// A whole cell of the commonest shapes, taken at once; false (nothing
    /// read) for any other input, which the events then read. A cell whose
    /// reading may do more than store its value goes through the calls its
    /// events would make.
    std::expected<bool, XlsxReadError> read_plain_cell()
    {
        static constexpr std::string_view value_path[] = {"v"};
        static constexpr std::string_view inline_path[] = {"is", "t"};
        static constexpr XmlLeafPath leaf_paths[] = {value_path, inline_path};
        auto element = m_reader.take_plain_element("c", leaf_paths, spreadsheetml_namespace);
        if (!element)
            return false;
        const bool inline_string = element->leaf_text && element->leaf_path == 1;
        std::span<const XmlAttribute> attributes = m_reader.attributes();
        if (auto plain = settle_plain_cell(attributes, inline_string ? std::nullopt : element->leaf_text,
                                           inline_string ? element->leaf_text : std::nullopt, m_row_number,
                                           m_lookups.styles, m_lookups.shared_strings, m_context)) {
            BX_TRY(count_cell());
            m_cell.address = plain->address; // the cell before the next one, which a refusal may name
            note_cell_row();
            if (!plain->value)
                return true;
            auto inserted = workbook::insert_cell(m_accumulators.sheet, plain->address.row, plain->address.column,
                                                  workbook::CellContent(std::in_place_index<0>, std::move(*plain->value)),
                                                  *plain->number_format);
            if (!inserted)
                return std::unexpected(
                    part_validation_error(m_context, XlsxReadErrorCode::InvalidWorksheet, inserted.error()));
            return true;
        }
        const std::uint64_t depth = m_reader.element_depth();
        BX_TRY(count_cell());
        BX_TRY(read_cell_attributes(m_cell, attributes, depth, m_row_number, m_lookups.styles.font_count, m_context));
        note_cell_row();
        if (element->leaf_text) {
            const XmlLeafPath path = leaf_paths[element->leaf_path];
            for (std::size_t index = 0; index < path.size(); ++index)
                BX_TRY(start_cell_child(m_cell, path[index], depth + 1 + index, {}, m_context));
            if (!element->leaf_text->empty())
                BX_TRY(cell_text(*element->leaf_text));
            for (std::size_t index = path.size(); index-- > 0;)
                BX_TRY(end_cell_child(m_cell, path[index], depth + 1 + index, m_context));
        }
        BX_TRY(read_cell_body(m_cell, m_finishing, m_context));
        return true;
    }

    /// What every cell read tells the sheet of its row.
    void note_cell_row()
    {
        m_totals.first_cell_row = std::min(m_totals.first_cell_row, m_cell.address.row);
        if (m_row_hidden_unnumbered) {
            // A hidden row without `r` is the row of its cells.
            m_row_hidden_unnumbered = false;
            workbook::hide_row(m_accumulators.sheet, m_cell.address.row);
        }
    }

    XlsxReadError invalid() const { return part_error(m_context, XlsxReadErrorCode::InvalidWorksheet); }
    workbook::SheetId sheet_id() const { return m_accumulators.sheet.id; }

    std::expected<void, XlsxReadError> element(std::string_view qualified_name, bool start)
    {
        std::uint64_t depth = m_reader.element_depth();
        std::span<const XmlAttribute> attributes = m_reader.attributes();
        bool in_main = BX_TRY(m_reader.element_in_namespace(qualified_name, spreadsheetml_namespace));
        std::string_view name = xml_local_name(qualified_name);
        if (depth == 1)
            return accept_root_element(m_context, in_main, name, "worksheet", m_controls.root_seen);
        if (!in_main)
            return {};
        if (depth == 2) {
            if (name == "cols") {
                if (start)
                    m_controls.cols.depth = depth;
                return {};
            }
            if (name == "phoneticPr") {
                if (m_controls.sheet_phonetic_seen)
                    return std::unexpected(part_error(m_context, XlsxReadErrorCode::InvalidPhoneticMetadata));
                m_controls.sheet_phonetic_seen = true;
                m_met_presentation = true;
                m_accumulators.presentation.sheet(sheet_id()).phonetic_properties =
                    BX_TRY(parse_phonetic_properties(attributes, m_lookups.styles.font_count, m_context));
                return {};
            }
            if (name == "sheetViews") {
                if (start)
                    m_controls.sheet_views.depth = depth;
                return {};
            }
        }
        if (name == "col" && m_controls.cols.has_child_at(depth)) {
            m_met_presentation = true;
            return read_column_phonetic(attributes, sheet_id(), m_accumulators.presentation, m_context);
        }
        if (name == "sheetView" && m_controls.sheet_views.has_child_at(depth)) {
            m_met_presentation = true;
            if (start)
                m_controls.sheet_view.depth = depth;
            BX_TRY(read_sheet_view(attributes, sheet_id(), m_accumulators.presentation, m_context, m_controls.view_flags));
            if (!start)
                m_controls.view_flags.current_view_is_primary = false;
            return {};
        }
        if (name == "pane" && m_controls.sheet_view.has_child_at(depth) && m_controls.view_flags.current_view_is_primary) {
            m_met_presentation = true;
            return read_pane(attributes, sheet_id(), m_accumulators.presentation, m_context, m_controls.view_flags);
        }
        if (depth == 2) {
            if (name == "mergeCells")
                return open_once(m_controls.merge_cells, m_controls.merge_cells_seen, depth, start);
            if (name == "sheetData") {
                // The read in order of a split part looks at its place once sheetData is open.
                m_stop_at = 0;
                return open_once(m_controls.sheet_data, m_controls.sheet_data_seen, depth, start);
            }
            if (name == "autoFilter") {
                if (start)
                    read_sheet_filter(attributes, depth);
                return {};
            }
        }
        if (m_filter_candidate && m_filter_depth + 1 == depth && name == "filterColumn") {
            m_accumulators.sheet.filter_range = *m_filter_candidate;
            m_filter_candidate.reset();
            return {};
        }
        if (name == "mergeCell" && m_controls.merge_cells.has_child_at(depth))
            return read_merge_cell(find_plain_attribute(attributes, "ref"), m_controls.merge_candidates,
                                   m_accumulators.merged_ranges, sheet_id(), m_accumulators.load_warnings, m_context);
        if (depth == 2 && name == "tableParts")
            return open_once(m_controls.table_parts, m_controls.table_parts_seen, depth, start);
        if (name == "tablePart" && m_controls.table_parts.has_child_at(depth))
            return read_table_part(attributes);
        if (name == "row" && m_controls.sheet_data.has_child_at(depth))
            return start ? open_row(attributes, depth) : empty_row(attributes);
        if (name == "c" && m_controls.row.has_child_at(depth)) {
            BX_TRY(count_cell());
            BX_TRY(read_cell_attributes(m_cell, attributes, depth, m_row_number, m_lookups.styles.font_count,
                                        m_context));
            note_cell_row();
            if (start) {
                m_cell_open = true;
                return qualified_name == "c" ? read_plain_cell_children() : std::expected<void, XlsxReadError>{};
            }
            return read_cell_body(m_cell, m_finishing, m_context);
        }
        if (m_cell_open)
            return start ? start_cell_child(m_cell, name, depth, attributes, m_context)
                         : read_empty_cell_child(m_cell, name, depth, attributes, m_context);
        return {};
    }

    std::expected<void, XlsxReadError> open_once(Container& container, bool& seen, std::uint64_t depth, bool start)
    {
        if (seen)
            return std::unexpected(invalid());
        seen = true;
        if (start)
            container.depth = depth;
        return {};
    }

    std::expected<void, XlsxReadError> end_element(std::string_view qualified_name)
    {
        // The reader has lowered the depth already; the element's own depth is one more.
        std::uint64_t depth = m_reader.element_depth();
        std::string_view name = xml_local_name(qualified_name);
        if (m_cell_open) {
            BX_TRY(end_cell_child(m_cell, name, depth, m_context));
            if (name == "c" && depth == m_cell.depth) {
                m_cell_open = false;
                return read_cell_body(m_cell, m_finishing, m_context);
            }
        }
        auto closes = [&](Container& container, std::string_view container_name) {
            if (container.depth == depth && name == container_name) {
                container.depth.reset();
                return true;
            }
            return false;
        };
        if (name == "autoFilter" && depth == m_filter_depth)
            m_filter_candidate.reset();
        if (closes(m_controls.row, "row"))
            m_row_number.reset();
        else if (closes(m_controls.sheet_view, "sheetView"))
            m_controls.view_flags.current_view_is_primary = false;
        else if (closes(m_controls.sheet_data, "sheetData") || closes(m_controls.merge_cells, "mergeCells") ||
                 closes(m_controls.table_parts, "tableParts") || closes(m_controls.sheet_views, "sheetViews") || closes(m_controls.cols, "cols"))
            return {};
        return {};
    }

    bool at_boundary();

    std::expected<void, XlsxReadError> count_cell()
    {
        m_totals.sheet_cells = saturating_add(m_totals.sheet_cells, 1);
        if (m_totals.sheet_cells > m_context.limits.max_cells_per_sheet)
            return std::unexpected(part_error(m_context, XlsxReadErrorCode::TooManyCellsInSheet));
        m_accumulators.workbook_cells = saturating_add(m_accumulators.workbook_cells, 1);
        if (m_accumulators.workbook_cells > m_context.limits.max_cells)
            return std::unexpected(part_error(m_context, XlsxReadErrorCode::TooManyCells));
        if (m_accumulators.cells_of_all_sheets && m_totals.sheet_cells % shared_cell_batch == 0) {
            std::uint64_t all =
                m_accumulators.cells_of_all_sheets->fetch_add(shared_cell_batch, std::memory_order_relaxed);
            if (saturating_add(all, shared_cell_batch) > m_context.limits.max_cells)
                return std::unexpected(part_error(m_context, XlsxReadErrorCode::TooManyCells));
        }
        return {};
    }

    std::expected<void, XlsxReadError> record_row_phonetic(std::uint32_t row, std::string_view text)
    {
        bool flag = BX_TRY(parse_phonetic_bool(text, m_context));
        m_accumulators.presentation.sheet(sheet_id()).row_phonetics[row] = flag;
        return {};
    }

    // The sheet's own auto-filter: only its range is read, and only once a
    // filter column shows that it filters: the rows hidden under a filter
    // without one are hidden by hand. A range that does not read leaves the
    // sheet without one, as before the range was read.
    void read_sheet_filter(std::span<const XmlAttribute> attributes, std::uint64_t depth)
    {
        if (auto ref = find_plain_attribute(attributes, "ref"))
            if (auto range = parse_table_ref(*ref)) {
                m_filter_candidate = *range;
                m_filter_depth = depth;
            }
    }

    // Only a true `hidden` hides the row; any other text leaves it shown.
    static bool row_hidden(std::span<const XmlAttribute> attributes)
    {
        auto hidden = find_plain_attribute(attributes, "hidden");
        return hidden && parse_xml_boolean(*hidden).value_or(false);
    }

    std::expected<void, XlsxReadError> open_row(std::span<const XmlAttribute> attributes, std::uint64_t depth)
    {
        m_controls.row.depth = depth;
        m_row_number.reset();
        m_row_hidden_unnumbered = false;
        if (auto number = find_plain_attribute(attributes, "r"))
            m_row_number = BX_TRY(parse_row_number(*number, m_context));
        if (row_hidden(attributes)) {
            if (m_row_number)
                workbook::hide_row(m_accumulators.sheet, *m_row_number);
            else
                m_row_hidden_unnumbered = true;
        }
        if (auto phonetic = find_plain_attribute(attributes, "ph")) {
            if (!m_row_number)
                return std::unexpected(part_error(m_context, XlsxReadErrorCode::InvalidPhoneticMetadata));
            BX_TRY(record_row_phonetic(*m_row_number, *phonetic));
        }
        return {};
    }

    std::expected<void, XlsxReadError> empty_row(std::span<const XmlAttribute> attributes)
    {
        if (row_hidden(attributes)) {
            // An empty row's number was never checked: one that does not read hides nothing.
            if (auto number = find_plain_attribute(attributes, "r")) {
                auto value = parse_unsigned_decimal(*number, UINT32_MAX);
                if (value && *value >= 1 && *value <= workbook::max_row)
                    workbook::hide_row(m_accumulators.sheet, static_cast<std::uint32_t>(*value));
            }
        }
        auto phonetic = find_plain_attribute(attributes, "ph");
        if (!phonetic)
            return {};
        auto number = find_plain_attribute(attributes, "r");
        if (!number)
            return std::unexpected(part_error(m_context, XlsxReadErrorCode::InvalidPhoneticMetadata));
        auto value = parse_unsigned_decimal(*number, UINT32_MAX);
        if (!value)
            return std::unexpected(read_error_with_cause(
                part_error(m_context, XlsxReadErrorCode::InvalidPhoneticMetadata), std::move(value).error()));
        if (*value < 1 || *value > workbook::max_row)
            return std::unexpected(phonetic_metadata_error(
                workbook::ValidationError::with_numbers(workbook::ValidationErrorKind::RowOutOfRange, *value),
                m_context));
        return record_row_phonetic(static_cast<std::uint32_t>(*value), *phonetic);
    }

    std::expected<void, XlsxReadError> read_table_part(std::span<const XmlAttribute> attributes)
    {
        m_accumulators.tables = saturating_add(m_accumulators.tables, 1);
        if (m_accumulators.tables > m_context.limits.max_tables)
            return std::unexpected(part_error(m_context, XlsxReadErrorCode::TooManyTables));
        std::optional<std::string_view> id;
        if (!attributes.empty()) {
            id = m_reader.find_namespaced_attribute(office_relationships_namespace, "id");
            if (!id)
                id = m_reader.find_namespaced_attribute(office_relationships_strict_namespace, "id");
        }
        if (!id) {
            m_accumulators.load_warnings.push_back(make_load_warning(
                LoadWarning::TableInvalid, "missing table relationship id", m_context.source_id, sheet_id()));
            return {};
        }
        m_accumulators.table_relationship_ids.emplace_back(*id);
        return {};
    }

    std::expected<void, XlsxReadError> finish()
    {
        BX_TRY(check_part_end(m_context, m_controls.root_seen));
        if (m_controls.sheet_views.is_open() || m_controls.sheet_view.is_open() || m_controls.cols.is_open() || m_controls.sheet_data.is_open() ||
            m_controls.row.is_open() || m_controls.merge_cells.is_open() || m_controls.table_parts.is_open() || m_cell_open || !m_controls.sheet_data_seen)
            return std::unexpected(invalid());
        m_accumulators.sheet.merged_ranges = add_merged_range(m_controls.merge_candidates, sheet_id(),
                                                              m_accumulators.load_warnings, m_context);
        return {};
    }

    PartReadContext m_context;
    XmlPartReader m_reader;
    const WorksheetLookups& m_lookups;
    WorksheetAccumulators& m_accumulators;
    SheetWalkTotals& m_totals;
    CellFinishingContext m_finishing;
    WalkControls m_controls;
    std::optional<std::uint32_t> m_row_number;
    bool m_row_hidden_unnumbered = false; // the open row is hidden and has no `r` (reset by the next row)
    CellUnderConstruction m_cell;
    bool m_cell_open = false;
    // The range of the sheet's open auto-filter until a filter column is met.
    std::optional<workbook::CellRange> m_filter_candidate;
    std::uint64_t m_filter_depth = 0;
    std::string m_piece; // decoded text of one event, reused
    // A walk over a chunk read ahead ends at the end of its bytes; one that
    // met a presentation record there cannot be taken as it is.
    bool m_ends_with_chunk = false;
    bool m_met_presentation = false;
    // The read in order of a split part asks at each row boundary whether to
    // stop there; m_stop_at is the offset of the next boundary it looks at.
    RowSplitRead* m_split = nullptr;
    std::size_t m_stop_at = SIZE_MAX;
};

// How far the read in order goes before it looks again for row boundaries
// the inflate has found meanwhile.
constexpr std::size_t boundary_recheck_bytes = 16 * 1024;

// A part's rows split into chunks at row boundaries: threads read the chunks
// ahead, each from the place where the read in order stood when sheetData
// opened and with totals of its own; the read in order, arriving at a chunk's
// first row in that very place, takes the chunk's cells when the chunk proved
// sound (it ended in that place again, or at a sound end of the part) and
// adding its totals passes no limit, and reads the chunk itself otherwise. So
// the sheet, totals, warnings and first error are those of a read in order.
class RowSplitRead {
public:
    RowSplitRead(PartChunks& chunks, XmlWindow window, std::string_view source_id, const ReadLimits& limits,
                 const WorksheetLookups& lookups, WorksheetAccumulators& accumulators, RowSplit split)
        : m_part(chunks, split.chunk_bytes), m_window(window), m_source_id(source_id), m_limits(limits),
          m_lookups(lookups), m_accumulators(accumulators), m_sheet_id(accumulators.sheet.id), m_thread_count(std::max(split.threads, 2U)),
          m_chunks(std::make_unique<Chunk[]>(m_part.chunk_capacity())),
          m_finished(m_part.chunk_capacity(), false)
    {
        m_chunks[0].claim.store(in_order, std::memory_order_relaxed);
    }
    RowSplitRead(const RowSplitRead&) = delete;
    RowSplitRead& operator=(const RowSplitRead&) = delete;
    ~RowSplitRead() { shut_down(); }

    std::expected<void, XlsxReadError> read();
    /// Called by the read in order at a loop top at or past `stop_at`:
    /// whether to stop for a chunk read ahead; `stop_at` becomes the next offset to look at.
    bool at_boundary(WorksheetWalk& walk, std::size_t& stop_at);

private:
    static constexpr std::uint8_t unclaimed = 0;
    static constexpr std::uint8_t read_ahead = 1;
    static constexpr std::uint8_t in_order = 2;

    // What one chunk read ahead gives: its cells and totals counted from zero.
    struct ChunkRead {
        explicit ChunkRead(workbook::SheetId sheet_id) { sheet.id = sheet_id; }
        workbook::Sheet sheet;
        ApartRecords records;
        SheetWalkTotals totals;
        SharedFormulaGroups earlier_anchors; // the groups of earlier chunks its followers used
        bool sound = false;
        bool reached_end = false;
        bool met_presentation = false;
    };
    struct Chunk {
        std::atomic<std::uint8_t> claim{unclaimed};
        bool done = false; // guarded by m_mutex
        std::unique_ptr<ChunkRead> read;
    };
    struct PublishedAnchor {
        std::size_t chunk_start;
        SharedFormulaGroup group;
    };

    // The anchors a walk meets are told to the board; a walk read ahead asks
    // it for the groups of earlier chunks, waiting while an earlier chunk is
    // still being read. An anchor found so is only a guess: the read in order
    // takes the chunk only when its own groups hold the same anchor.
    class BoardAnchors final : public SharedFormulaAnchors {
    public:
        BoardAnchors(RowSplitRead& split, std::size_t chunk, std::size_t chunk_start, SharedFormulaGroups* used)
            : m_split(split), m_chunk(chunk), m_chunk_start(chunk_start), m_used(used)
        {
        }
        std::optional<SharedFormulaGroup> find_earlier(std::uint32_t index) override
        {
            if (!m_used)
                return std::nullopt; // the read in order knows every group before it
            auto found = m_split.find_anchor(index, m_chunk, m_chunk_start);
            if (found)
                m_used->insert_or_assign(index, *found);
            return found;
        }
        void anchor_added(std::uint32_t index, const SharedFormulaGroup& group) override
        {
            m_split.publish_anchor(index, m_chunk_start, group);
        }
        void moved_to(std::size_t chunk_start) { m_chunk_start = chunk_start; }

    private:
        RowSplitRead& m_split;
        std::size_t m_chunk;
        std::size_t m_chunk_start;
        SharedFormulaGroups* m_used;
    };

    void work();
    /// Claims the next chunk no thread has and reads it ahead; false once
    /// there is none or the read is stopping.
    bool read_next_chunk();
    void read_chunk(std::size_t index, std::size_t start, std::size_t end, bool last, ChunkRead& read);
    [[nodiscard]] bool take(std::size_t index);
    [[nodiscard]] bool totals_fit(const ChunkRead& read) const;
    std::optional<SharedFormulaGroup> find_anchor(std::uint32_t index, std::size_t chunk, std::size_t chunk_start);
    void publish_anchor(std::uint32_t index, std::size_t chunk_start, const SharedFormulaGroup& group);
    void finish_chunk(std::size_t index);
    void shut_down();
    [[nodiscard]] WalkPlace place_at(std::size_t offset) const
    {
        WalkPlace place = *m_place;
        place.reader.tokenizer.offset = offset;
        return place;
    }

    InflatedPart m_part;
    XmlWindow m_window;
    std::string_view m_source_id;
    const ReadLimits& m_limits;
    const WorksheetLookups& m_lookups;
    WorksheetAccumulators& m_accumulators;
    workbook::SheetId m_sheet_id;
    unsigned m_thread_count;
    std::unique_ptr<Chunk[]> m_chunks;
    std::vector<std::thread> m_threads;
    std::atomic<std::size_t> m_next_claim{1};

    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Guarded by m_mutex: the place every chunk read ahead starts from, set
    // once; the chunks whose anchors are all told; the anchors told.
    std::optional<WalkPlace> m_place;
    bool m_stopping = false;
    std::vector<bool> m_finished;
    std::multimap<std::uint32_t, PublishedAnchor> m_anchors;

    // The read in order's side, used only on its thread.
    SheetWalkTotals m_totals;
    bool m_place_known = false;
    std::size_t m_next_boundary = 0; // the first boundary it has not reached
    std::size_t m_stopped_chunk = 0;
    BoardAnchors* m_in_order_anchors = nullptr;
};

bool WorksheetWalk::at_boundary()
{
    return m_split->at_boundary(*this, m_stop_at);
}

bool RowSplitRead::at_boundary(WorksheetWalk& walk, std::size_t& stop_at)
{
    const std::size_t offset = walk.offset();
    if (!m_place_known && walk.between_rows()) {
        {
            std::lock_guard lock(m_mutex);
            m_place = walk.place();
        }
        m_place_known = true;
        m_changed.notify_all();
    }
    const std::size_t known = m_part.known_boundaries();
    while (m_next_boundary < known && m_part.boundary(m_next_boundary) <= offset) {
        const std::size_t boundary = m_part.boundary(m_next_boundary);
        // Boundary i ends chunk i and begins chunk i + 1.
        if (m_chunks[m_next_boundary].claim.load(std::memory_order_relaxed) == in_order)
            finish_chunk(m_next_boundary);
        const std::size_t entered = ++m_next_boundary;
        m_in_order_anchors->moved_to(boundary);
        std::uint8_t expected = unclaimed;
        bool taken_here = m_chunks[entered].claim.compare_exchange_strong(expected, in_order);
        if (!taken_here && boundary == offset && m_place_known && walk.is_at(*m_place)) {
            m_stopped_chunk = entered;
            stop_at = m_next_boundary < m_part.known_boundaries() ? m_part.boundary(m_next_boundary) : offset;
            return true;
        }
        if (!taken_here)
            m_chunks[entered].claim.store(in_order, std::memory_order_relaxed);
    }
    stop_at = m_next_boundary < m_part.known_boundaries() ? m_part.boundary(m_next_boundary)
                                                          : saturating_add(offset, boundary_recheck_bytes);
    return false;
}

std::optional<SharedFormulaGroup> RowSplitRead::find_anchor(std::uint32_t index, std::size_t chunk,
                                                           std::size_t chunk_start)
{
    std::unique_lock lock(m_mutex);
    auto known = [&]() -> const SharedFormulaGroup* {
        for (auto [at, end] = m_anchors.equal_range(index); at != end; ++at)
            if (at->second.chunk_start < chunk_start)
                return &at->second.group;
        return nullptr;
    };
    auto earlier_finished = [&] {
        for (std::size_t earlier = 0; earlier < chunk; ++earlier)
            if (!m_finished[earlier])
                return false;
        return true;
    };
    m_changed.wait(lock, [&] { return known() || m_stopping || earlier_finished(); });
    if (const SharedFormulaGroup* group = known())
        return *group;
    return std::nullopt;
}

void RowSplitRead::publish_anchor(std::uint32_t index, std::size_t chunk_start, const SharedFormulaGroup& group)
{
    {
        std::lock_guard lock(m_mutex);
        m_anchors.emplace(index, PublishedAnchor{chunk_start, group});
    }
    m_changed.notify_all();
}

void RowSplitRead::finish_chunk(std::size_t index)
{
    {
        std::lock_guard lock(m_mutex);
        m_finished[index] = true;
    }
    m_changed.notify_all();
}

void RowSplitRead::work()
{
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_place.has_value() || m_stopping; });
        if (m_stopping)
            return;
    }
    while (read_next_chunk()) {
    }
}

bool RowSplitRead::read_next_chunk()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return false;
    }
    // Chunks are claimed in order, so every chunk before a claimed one
    // is being read or done: the anchor waits cannot go round in a circle.
    const std::size_t index = m_next_claim.fetch_add(1, std::memory_order_relaxed);
    if (index >= m_part.chunk_capacity())
        return false;
    std::optional<std::size_t> start = m_part.wait_boundary(index - 1);
    if (!start)
        return false;
    std::uint8_t expected = unclaimed;
    if (!m_chunks[index].claim.compare_exchange_strong(expected, read_ahead))
        return true;
    std::optional<std::size_t> end = m_part.wait_boundary(index);
    const std::size_t stop = end ? *end : m_part.wait_end();
    std::unique_ptr<ChunkRead> read;
    try {
        read = std::make_unique<ChunkRead>(m_sheet_id);
        read_chunk(index, *start, stop, !end, *read);
    } catch (const std::bad_alloc&) {
        // Memory running out here must not end the process: the read in
        // order reads the chunk itself and meets the failure as it would.
        read.reset();
    }
    {
        std::lock_guard lock(m_mutex);
        m_chunks[index].read = std::move(read);
        m_chunks[index].done = true;
        m_finished[index] = true;
    }
    m_changed.notify_all();
    return true;
}

void RowSplitRead::read_chunk(std::size_t index, std::size_t start, std::size_t end, bool last, ChunkRead& read)
{
    WorksheetAccumulators accumulators = read.records.accumulators(read.sheet);
    BoardAnchors anchors(*this, index, start, &read.earlier_anchors);
    WorksheetWalk walk(place_at(start), m_source_id, m_limits, m_lookups, accumulators, read.totals,
                       ReadShortcuts::On, m_part.bytes(start, end));
    walk.set_anchors(anchors);
    if (!last)
        walk.end_with_chunk();
    auto ended = walk.run();
    read.met_presentation = walk.met_presentation();
    if (!ended)
        return;
    read.reached_end = *ended == WalkEnd::Finished;
    read.sound = read.reached_end || (*ended == WalkEnd::EndOfChunk && walk.is_at(*m_place));
}

bool RowSplitRead::totals_fit(const ChunkRead& read) const
{
    return saturating_add(m_totals.sheet_cells, read.totals.sheet_cells) <= m_limits.max_cells_per_sheet &&
           read_counts_fit(read_counts_of(m_accumulators), read.records.counts, m_limits);
}

bool RowSplitRead::take(std::size_t index)
{
    ChunkRead* read = m_chunks[index].read.get();
    if (!read || !read->sound || read->met_presentation)
        return false;
    workbook::Sheet& sheet = m_accumulators.sheet;
    // Its cells must all come after those read so far: else the order and
    // the duplicates are the read in order's to judge.
    if (sheet.used_range.last_row && read->totals.first_cell_row <= *sheet.used_range.last_row)
        return false;
    // The totals only grow: if the sum fits, no check inside the chunk would
    // have failed in the read in order either.
    if (!totals_fit(*read))
        return false;
    for (const auto& [group_index, anchor] : read->earlier_anchors) {
        auto known = m_totals.shared_formulas.find(group_index);
        if (known == m_totals.shared_formulas.end() || !(known->second == anchor))
            return false;
    }
    for (const auto& [group_index, anchor] : read->totals.shared_formulas)
        if (!read->earlier_anchors.contains(group_index) && m_totals.shared_formulas.contains(group_index))
            return false; // a duplicate anchor: the read in order reports it

    sheet.cells.append_cells(std::move(read->sheet.cells));
    read->sheet.formula_cells.for_each(
        [&](std::uint32_t row, std::uint32_t column) { sheet.formula_cells.insert(row, column); });
    const workbook::UsedRange& added = read->sheet.used_range;
    if (added.first_row) {
        workbook::UsedRange& bounds = sheet.used_range;
        bounds.first_row = bounds.first_row ? std::min(*bounds.first_row, *added.first_row) : added.first_row;
        bounds.first_column =
            bounds.first_column ? std::min(*bounds.first_column, *added.first_column) : added.first_column;
        bounds.last_row = bounds.last_row ? std::max(*bounds.last_row, *added.last_row) : added.last_row;
        bounds.last_column = bounds.last_column ? std::max(*bounds.last_column, *added.last_column) : added.last_column;
    }
    if (read->reached_end)
        sheet.merged_ranges = std::move(read->sheet.merged_ranges);
    if (read->sheet.filter_range)
        sheet.filter_range = read->sheet.filter_range;
    // In document order; the read's end puts them in row order.
    sheet.hidden_rows.insert(sheet.hidden_rows.end(), read->sheet.hidden_rows.begin(), read->sheet.hidden_rows.end());
    m_totals.sheet_cells += read->totals.sheet_cells;
    m_totals.first_cell_row = std::min(m_totals.first_cell_row, read->totals.first_cell_row);
    add_apart_records(m_accumulators, read->records);
    for (auto& [sheet_id, records] : read->records.presentation.sheets) {
        // Without presentation records met, a chunk holds only row and cell records.
        SheetPresentation& target = m_accumulators.presentation.sheet(sheet_id);
        for (auto& [row, flag] : records.row_phonetics)
            target.row_phonetics.insert_or_assign(row, flag);
        for (auto& [address, annotation] : records.cell_annotations)
            target.cell_annotations.insert_or_assign(address, std::move(annotation));
    }
    std::ranges::move(read->records.table_relationship_ids, std::back_inserter(m_accumulators.table_relationship_ids));
    for (auto& [group_index, anchor] : read->totals.shared_formulas)
        if (!read->earlier_anchors.contains(group_index))
            m_totals.shared_formulas.emplace(group_index, std::move(anchor));
    return true;
}

std::expected<void, XlsxReadError> RowSplitRead::read()
{
    m_part.start();
    try {
        // This thread reads chunks ahead too while it waits for one.
        for (unsigned started = 1; started < m_thread_count; ++started)
            m_threads.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
        // No more threads to be had: the ones running read ahead, or none does.
    }
    BoardAnchors anchors(*this, 0, 0, nullptr);
    m_in_order_anchors = &anchors;
    auto source = std::make_unique<InflatedSource>(m_part, 0);
    auto walk = std::make_unique<WorksheetWalk>(m_source_id, m_limits, m_lookups, m_accumulators, m_totals,
                                                ReadShortcuts::On, *source, m_window);
    walk->stop_for(*this);
    walk->set_anchors(anchors);
    std::expected<void, XlsxReadError> outcome;
    while (true) {
        auto ended = walk->run();
        if (!ended) {
            outcome = std::unexpected(std::move(ended).error());
            break;
        }
        if (*ended != WalkEnd::Stopped)
            break;
        const std::size_t index = m_stopped_chunk;
        // Rather than wait for the chunk, this thread reads the next ones ahead too.
        while (true) {
            {
                std::lock_guard lock(m_mutex);
                if (m_chunks[index].done)
                    break;
            }
            if (!read_next_chunk()) {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] { return m_chunks[index].done; });
                break;
            }
        }
        if (!take(index)) {
            // The read in order goes on through the chunk itself.
            m_chunks[index].claim.store(in_order, std::memory_order_relaxed);
            m_chunks[index].read.reset();
            continue;
        }
        if (m_chunks[index].read->reached_end)
            break;
        m_chunks[index].read.reset();
        // The chunk ended in the place the read in order stood at its start:
        // a walk from that place goes on at the chunk's end.
        const std::size_t resume = m_part.boundary(index);
        walk.reset();
        source = std::make_unique<InflatedSource>(m_part, resume);
        walk = std::make_unique<WorksheetWalk>(place_at(resume), m_source_id, m_limits, m_lookups, m_accumulators,
                                               m_totals, ReadShortcuts::On, *source, m_window);
        walk->stop_for(*this);
        walk->set_anchors(anchors);
        anchors.moved_to(resume);
        m_next_boundary = index;
    }
    walk.reset();
    shut_down();
    return outcome;
}

void RowSplitRead::shut_down()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_part.stop();
    for (std::thread& thread : m_threads)
        thread.join();
    m_threads.clear();
}

} // namespace

WorkbookReadCounts read_counts_of(const WorksheetAccumulators& totals)
{
    return WorkbookReadCounts{totals.workbook_cells, totals.formula_bytes, totals.merged_ranges, totals.tables,
                              totals.phonetic_totals};
}

bool read_counts_fit(const WorkbookReadCounts& so_far, const WorkbookReadCounts& added, const ReadLimits& limits)
{
    const PhoneticTotals& phonetics = so_far.phonetic_totals;
    const PhoneticTotals& added_phonetics = added.phonetic_totals;
    return saturating_add(so_far.workbook_cells, added.workbook_cells) <= limits.max_cells &&
           saturating_add(so_far.formula_bytes, added.formula_bytes) <= limits.max_total_formula_bytes &&
           saturating_add(so_far.merged_ranges, added.merged_ranges) <= limits.max_merged_ranges &&
           saturating_add(so_far.tables, added.tables) <= limits.max_tables &&
           saturating_add(phonetics.runs, added_phonetics.runs) <= limits.max_total_phonetic_runs &&
           saturating_add(phonetics.text_bytes, added_phonetics.text_bytes) <= limits.max_total_phonetic_text_bytes &&
           saturating_add(phonetics.annotated_cells, added_phonetics.annotated_cells) <= limits.max_annotated_cells;
}

WorksheetAccumulators ApartRecords::accumulators(workbook::Sheet& sheet,
                                                 std::atomic<std::uint64_t>* cells_of_all_sheets)
{
    return WorksheetAccumulators{sheet,        counts.workbook_cells,  counts.formula_bytes,
                                 counts.merged_ranges, counts.tables,  presentation,
                                 counts.phonetic_totals, load_warnings, table_relationship_ids,
                                 cells_of_all_sheets};
}

void add_apart_records(WorksheetAccumulators& totals, ApartRecords& records)
{
    totals.workbook_cells += records.counts.workbook_cells;
    totals.formula_bytes += records.counts.formula_bytes;
    totals.merged_ranges += records.counts.merged_ranges;
    totals.tables += records.counts.tables;
    totals.phonetic_totals.runs += records.counts.phonetic_totals.runs;
    totals.phonetic_totals.text_bytes += records.counts.phonetic_totals.text_bytes;
    totals.phonetic_totals.annotated_cells += records.counts.phonetic_totals.annotated_cells;
    std::ranges::move(records.presentation.warnings, std::back_inserter(totals.presentation.warnings));
    std::ranges::move(records.load_warnings, std::back_inserter(totals.load_warnings));
}

std::expected<std::uint32_t, XlsxReadError> parse_row_number(std::string_view text, const PartReadContext& context)
{
    auto value = parse_unsigned_decimal(text, UINT32_MAX);
    if (!value)
        return std::unexpected(
            read_error_with_cause(part_error(context, XlsxReadErrorCode::InvalidWorksheet), std::move(value).error()));
    if (*value < 1 || *value > workbook::max_row)
        return std::unexpected(part_error(context, XlsxReadErrorCode::InvalidWorksheet));
    return static_cast<std::uint32_t>(*value);
}

std::expected<void, XlsxReadError> read_worksheet(std::string_view content, std::string_view source_id,
                                                  const ReadLimits& limits, const WorksheetLookups& lookups,
                                                  WorksheetAccumulators& accumulators, ReadShortcuts shortcuts)
{
    SheetWalkTotals totals;
    WorksheetWalk walk(source_id, limits, lookups, accumulators, totals, shortcuts, content);
    BX_TRY(walk.run());
    workbook::normalize_hidden_rows(accumulators.sheet);
    return {};
}

std::expected<void, XlsxReadError> read_worksheet(XmlChunkSource& source, XmlWindow window, std::string_view source_id,
                                                  const ReadLimits& limits, const WorksheetLookups& lookups,
                                                  WorksheetAccumulators& accumulators, ReadShortcuts shortcuts)
{
    SheetWalkTotals totals;
    WorksheetWalk walk(source_id, limits, lookups, accumulators, totals, shortcuts, source, window);
    BX_TRY(walk.run());
    workbook::normalize_hidden_rows(accumulators.sheet);
    return {};
}

std::expected<void, XlsxReadError> read_worksheet_split(PartChunks& chunks, XmlWindow window,
                                                        std::string_view source_id, const ReadLimits& limits,
                                                        const WorksheetLookups& lookups,
                                                        WorksheetAccumulators& accumulators, RowSplit split)
{
    RowSplitRead read(chunks, window, source_id, limits, lookups, accumulators, split);
    BX_TRY(read.read());
    workbook::normalize_hidden_rows(accumulators.sheet);
    return {};
}

} // namespace brindlex::xlsx
