// The walk over a worksheet part's events: one walk reads a whole part, or
// the rows of one chunk of it for the split read.
#pragma once

#include "brindlex/xlsx/reader/detail/inflated_part.h"
#include "brindlex/xlsx/reader/detail/load_warning.h"
#include "brindlex/xlsx/reader/detail/table_value_parsers.h"
#include "brindlex/xlsx/reader/detail/worksheet_cells.h"
#include "brindlex/xlsx/reader/detail/worksheet_merged_ranges.h"
#include "brindlex/xlsx/reader/detail/worksheet_plain_cell.h"
#include "brindlex/xlsx/reader/detail/worksheet_reader.h"
#include "brindlex/xlsx/reader/detail/worksheet_views.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>

namespace brindlex::xlsx::worksheet_walk {

// Cells a sheet read beside others counts before it adds them to the shared
// total: one atomic addition per batch keeps the threads off one cache line.
inline constexpr std::uint64_t shared_cell_batch = 4096;

inline XlsxReadError phonetic_metadata_error(const workbook::ValidationError& error, const PartReadContext& context)
{
    return part_validation_error(context, XlsxReadErrorCode::InvalidPhoneticMetadata, error);
}

inline std::expected<std::uint32_t, XlsxReadError> parse_phonetic_column(std::optional<std::string_view> text,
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

inline std::expected<void, XlsxReadError> read_column_phonetic(std::span<const XmlAttribute> attributes,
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

class WorksheetWalk;

/// What a walk asks at row boundaries whether to stop there: the split
/// read's chunks read ahead, the rows a written part copied from its source.
class WalkStops {
public:
    /// Called at a loop top at or past `stop_at`: whether to stop there;
    /// `stop_at` becomes the next offset to look at.
    virtual bool at_boundary(WorksheetWalk& walk, std::size_t& stop_at) = 0;

protected:
    ~WalkStops() = default;
};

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
        m_finishing.texts = &m_texts;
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
        m_finishing.texts = &m_texts;
    }
    WorksheetWalk(const WorksheetWalk&) = delete; // the finishing context points at its own text cache
    WorksheetWalk& operator=(const WorksheetWalk&) = delete;

    /// The walk of a chunk read ahead: the end of its bytes ends it without
    /// the checks of the part's end.
    void end_with_chunk() { m_ends_with_chunk = true; }
    /// A walk that asks `stops` at row boundaries.
    void stop_for(WalkStops& stops)
    {
        m_stops = &stops;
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
    /// Between two rows of sheetData, where rows read as they read at
    /// `place`: under the same open elements and namespace bindings.
    [[nodiscard]] bool reads_rows_as(const WalkPlace& place)
    {
        return between_rows() && !m_row_number && m_reader.is_at(place.reader);
    }
    /// Between two cells of row `row`, where cells read as they read in a
    /// row begun at `place` that declares no namespace.
    [[nodiscard]] bool reads_cells_as(const WalkPlace& place, std::uint32_t row)
    {
        return m_controls.row.is_open() && m_context.depth == *m_controls.row.depth && !m_cell_open &&
               m_row_number == row && !m_row_hidden_unnumbered && m_reader.is_one_below(place.reader);
    }
    /// Goes on at `offset`, past rows or cells read elsewhere as this walk
    /// would have read them; an error where the reader cannot pass them.
    std::expected<void, XlsxReadError> pass_read_elements_to(std::size_t offset)
    {
        if (!m_reader.pass_whole_elements_to(offset))
            return std::unexpected(invalid());
        return {};
    }

    std::expected<WalkEnd, XlsxReadError> run()
    {
        while (true) {
            if (m_stops && m_reader.offset() >= m_stop_at && m_stops->at_boundary(*this, m_stop_at))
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
                                           m_lookups.styles, m_lookups.shared_strings, m_texts, m_context)) {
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
            if (m_row_hidden_by_hand)
                workbook::hide_row_by_hand(m_accumulators.sheet, m_cell.address.row);
            else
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

    std::expected<void, XlsxReadError> count_cell()
    {
        m_totals.sheet_cells = saturating_add(m_totals.sheet_cells, 1);
        BX_TRY(check_part_limit(m_context, ReadLimit::max_cells_per_sheet, m_totals.sheet_cells));
        m_accumulators.workbook_cells = saturating_add(m_accumulators.workbook_cells, 1);
        BX_TRY(check_part_limit(m_context, ReadLimit::max_cells, m_accumulators.workbook_cells));
        if (m_accumulators.cells_of_all_sheets && m_totals.sheet_cells % shared_cell_batch == 0) {
            std::uint64_t all =
                m_accumulators.cells_of_all_sheets->fetch_add(shared_cell_batch, std::memory_order_relaxed);
            BX_TRY(check_part_limit(m_context, ReadLimit::max_cells, saturating_add(all, shared_cell_batch)));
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

    // A hidden row with a height of its own was hidden by hand: a filter
    // hides rows without one.
    static void hide(workbook::Sheet& sheet, std::uint32_t row, std::span<const XmlAttribute> attributes)
    {
        auto custom = find_plain_attribute(attributes, "customHeight");
        if (custom && parse_xml_boolean(*custom).value_or(false))
            workbook::hide_row_by_hand(sheet, row);
        else
            workbook::hide_row(sheet, row);
    }

    std::expected<void, XlsxReadError> open_row(std::span<const XmlAttribute> attributes, std::uint64_t depth)
    {
        m_controls.row.depth = depth;
        m_row_number.reset();
        m_row_hidden_unnumbered = false;
        if (auto number = find_plain_attribute(attributes, "r"))
            m_row_number = BX_TRY(parse_row_number(*number, m_context));
        if (row_hidden(attributes)) {
            if (m_row_number) {
                hide(m_accumulators.sheet, *m_row_number, attributes);
            } else {
                m_row_hidden_unnumbered = true;
                auto custom = find_plain_attribute(attributes, "customHeight");
                m_row_hidden_by_hand = custom && parse_xml_boolean(*custom).value_or(false);
            }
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
                    hide(m_accumulators.sheet, static_cast<std::uint32_t>(*value), attributes);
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
        BX_TRY(check_part_limit(m_context, ReadLimit::max_tables, m_accumulators.tables));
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
    CellTextCache m_texts;
    WalkControls m_controls;
    std::optional<std::uint32_t> m_row_number;
    bool m_row_hidden_unnumbered = false; // the open row is hidden and has no `r` (reset by the next row)
    bool m_row_hidden_by_hand = false;    // and it has a height of its own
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
    // A walk with stops asks at each row boundary whether to stop there;
    // m_stop_at is the offset of the next boundary it looks at.
    WalkStops* m_stops = nullptr;
    std::size_t m_stop_at = SIZE_MAX;
};

} // namespace brindlex::xlsx::worksheet_walk
