/*
 * Walks one worksheet part event by event and writes what it finds into the caller's accumulators.
 * Both read_worksheet overloads build a WorksheetWalk, whose run() pulls events from the XML
 * reader and hands them to element(), end_element() or the text path until the input ends.
 * Elements are recognised by local name, namespace and depth, with one Container per open parent,
 * so the same name elsewhere in the tree is ignored. A cell is collected in m_cell and finished at
 * its end tag, while merged ranges are settled only in finish(). The first error stops the walk,
 * and what was accumulated before it stays there.
 */
#include "brindlex/xlsx/reader/worksheet_reader.h"

#include "brindlex/xlsx/reader/load_warning.h"
#include "brindlex/xlsx/reader/worksheet_cells.h"
#include "brindlex/xlsx/reader/worksheet_merged_ranges.h"
#include "brindlex/xlsx/reader/worksheet_views.h"

namespace brindlex::xlsx {
namespace {

// Cells a sheet read beside others counts before it adds them to the shared
// total: one atomic addition per batch keeps the threads off one cache line.
constexpr std::uint64_t shared_cell_batch = 4096;

XlsxReadError phonetic_metadata_error(const workbook::ValidationError& error, const PartReadContext& context)
{
    return part_validation_error(context, XlsxReadErrorCode::InvalidPhoneticMetadata, error);
}

// Reads one bound of a column span and reports its three failures differently: a missing attribute
// gives the bare error, text that is no number adds the parser's cause, and a number outside 1 to
// max_column carries that number as detail. Parsing up to UINT32_MAX first is what lets a value
// slightly above max_column, but still a number, reach the third form.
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

// Handles one `col` element. Without a `phonetic` attribute it returns at once, so `min` and `max`
// are not even looked at and a bad span there is no error. With one, both bounds and the flag must
// parse before anything is stored.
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
    // The span is inclusive at both ends: min 3 and max 3 is one column and passes, min 5 and max
    // 3 is refused. Spans are appended as they come, with no check against earlier ones.
    if (first > last)
        return std::unexpected(phonetic_metadata_error(
            workbook::ValidationError(workbook::ValidationErrorKind::RangeStartAfterEnd),
            context));
    presentation.sheet(sheet_id).column_phonetics.push_back(ColumnPhonetic{first, last, flag});
    return {};
}

// Remembers the depth at which a parent element was opened; an empty optional means it is not
// open. Only direct children match: with `sheetData` open at depth 2, has_child_at(3) is true and
// has_child_at(4) is false, and a closed container has no child at any depth.
struct Container {
    std::optional<std::uint64_t> depth;

    [[nodiscard]] bool is_open() const { return depth.has_value(); }
    [[nodiscard]] bool has_child_at(std::uint64_t element_depth) const { return depth && *depth + 1 == element_depth; }
};

class WorksheetWalk {
public:
    /// `source` is the part's bytes, or a chunk source and its window.
    template <typename... Source>
    WorksheetWalk(std::string_view source_id, const ReadLimits& limits, const WorksheetLookups& lookups,
                  WorksheetAccumulators& accumulators, ReadShortcuts shortcuts, Source&&... source)
        : m_context{std::string(source_id), 0, limits, XlsxReadErrorCode::InvalidWorksheet},
          m_reader(std::forward<Source>(source)..., m_context, shortcuts), m_lookups(lookups),
          m_accumulators(accumulators),
          m_finishing{lookups.styles,          lookups.shared_strings,     lookups.cell_metadata,
                      m_shared_formulas,       accumulators.formula_bytes, accumulators.sheet,
                      accumulators.presentation, accumulators.phonetic_totals}
    {
    }

    // Each event is handled completely before the next is read, because names, text and attributes
    // are views that the reader may replace. Text outside an open cell is dropped without being
    // decoded, so only cell text can fail here.
    std::expected<void, XlsxReadError> run()
    {
        while (true) {
            XmlEvent event = BX_TRY(m_reader.next());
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
                if (m_cell_open)
                    BX_TRY(cell_text(event.content));
                break;
            case XmlEventKind::Reference:
                // A reference arrives as an event of its own, so a cell text such as "a&amp;b" is
                // built from three appends in document order. m_piece is cleared first because the
                // resolver appends to it.
                if (m_cell_open) {
                    m_piece.clear();
                    BX_TRY(resolve_text_reference(event.name, m_context, m_piece));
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
                return finish();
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
        // The children are tried in the order `f`, `v`. If `v` comes first, the try for `f` takes
        // nothing, `v` is taken, and a following `f` makes take_end_tag fail. m_cell_open is then
        // still true, so run() goes on with the remaining children as ordinary events.
        const std::uint64_t child_depth = m_cell.depth + 1;
        for (std::string_view child : {std::string_view("f"), std::string_view("v")}) {
            std::optional<std::string_view> text = m_reader.take_text_child(child);
            if (!text)
                continue;
            BX_TRY(start_cell_child(m_cell, child, child_depth, {}, m_context));
            // An element without content produces no text event on the ordinary path, so the empty
            // text is not passed on here either.
            if (!text->empty())
                BX_TRY(cell_text(*text));
            BX_TRY(end_cell_child(m_cell, child, child_depth, m_context));
        }
        // Once the end tag is taken, no end event for this cell will come, so the closing work of
        // end_element() has to be done here: clear m_cell_open, then finish the cell.
        if (!m_reader.take_end_tag("c"))
            return {};
        m_cell_open = false;
        return read_cell_body(m_cell, m_finishing, m_context);
    }

    XlsxReadError invalid() const { return part_error(m_context, XlsxReadErrorCode::InvalidWorksheet); }
    workbook::SheetId sheet_id() const { return m_accumulators.sheet.id; }

    // Dispatches a start or empty element. `start` is false for an empty element, which gets no
    // end event; a container is therefore opened only when `start` is true, or it would stay open
    // and make finish() fail.
    std::expected<void, XlsxReadError> element(std::string_view qualified_name, bool start)
    {
        std::uint64_t depth = m_reader.element_depth();
        std::span<const XmlAttribute> attributes = m_reader.attributes();
        bool in_main = BX_TRY(m_reader.element_in_namespace(qualified_name, spreadsheetml_namespace));
        std::string_view name = xml_local_name(qualified_name);
        // The root must be the first and only element at depth 1, named `worksheet` and in the
        // main namespace. At any greater depth an element of another namespace is skipped instead
        // of refused.
        if (depth == 1) {
            if (!in_main || name != "worksheet" || m_root_seen)
                return std::unexpected(invalid());
            m_root_seen = true;
            return {};
        }
        if (!in_main)
            return {};
        if (depth == 2) {
            if (name == "cols") {
                if (start)
                    m_cols.depth = depth;
                return {};
            }
            if (name == "phoneticPr") {
                // A second `phoneticPr` at depth 2 is an error, whereas `cols` and `sheetViews`
                // may occur again and simply open their container once more.
                if (m_sheet_phonetic_seen)
                    return std::unexpected(part_error(m_context, XlsxReadErrorCode::InvalidPhoneticMetadata));
                m_sheet_phonetic_seen = true;
                m_accumulators.presentation.sheet(sheet_id()).phonetic_properties =
                    BX_TRY(parse_phonetic_properties(attributes, m_lookups.styles.font_count, m_context));
                return {};
            }
            if (name == "sheetViews") {
                if (start)
                    m_sheet_views.depth = depth;
                return {};
            }
        }
        if (name == "col" && m_cols.has_child_at(depth))
            return read_column_phonetic(attributes, sheet_id(), m_accumulators.presentation, m_context);
        if (name == "sheetView" && m_sheet_views.has_child_at(depth)) {
            // The view's depth is set before its attributes are read, and read_sheet_view shares
            // m_view_flags with the later `pane` check. An empty `sheetView` can have no pane, so
            // the primary flag is dropped immediately; for a started one end_element() drops it.
            if (start)
                m_sheet_view.depth = depth;
            BX_TRY(read_sheet_view(attributes, sheet_id(), m_accumulators.presentation, m_context, m_view_flags));
            if (!start)
                m_view_flags.current_view_is_primary = false;
            return {};
        }
        if (name == "pane" && m_sheet_view.has_child_at(depth) && m_view_flags.current_view_is_primary)
            return read_pane(attributes, sheet_id(), m_accumulators.presentation, m_context, m_view_flags);
        if (depth == 2) {
            if (name == "mergeCells")
                return open_once(m_merge_cells, m_merge_cells_seen, depth, start);
            if (name == "sheetData")
                return open_once(m_sheet_data, m_sheet_data_seen, depth, start);
        }
        if (name == "mergeCell" && m_merge_cells.has_child_at(depth))
            return read_merge_cell(find_plain_attribute(attributes, "ref"), m_merge_candidates,
                                   m_accumulators.merged_ranges, sheet_id(), m_accumulators.load_warnings, m_context);
        if (depth == 2 && name == "tableParts")
            return open_once(m_table_parts, m_table_parts_seen, depth, start);
        if (name == "tablePart" && m_table_parts.has_child_at(depth))
            return read_table_part(attributes);
        if (name == "row" && m_sheet_data.has_child_at(depth))
            return start ? open_row(attributes, depth) : empty_row(attributes);
        if (name == "c" && m_row.has_child_at(depth)) {
            // Counting comes before the attributes are read, so a sheet over the limit fails
            // before more work is spent on the cell.
            BX_TRY(count_cell());
            BX_TRY(read_cell_attributes(m_cell, attributes, depth, m_row_number, m_lookups.styles.font_count,
                                        m_context));
            if (start) {
                m_cell_open = true;
                // The shortcut looks for unprefixed `f` and `v`. An unprefixed `c` in the main
                // namespace proves that this is the default namespace, and children without
                // attributes cannot change it. For a prefixed cell that conclusion does not hold,
                // so its children go through the events.
                return qualified_name == "c" ? read_plain_cell_children() : std::expected<void, XlsxReadError>{};
            }
            return read_cell_body(m_cell, m_finishing, m_context);
        }
        // Reached for any other main-namespace element while a cell is open, at whatever depth
        // below it; the cell functions get the depth to tell direct children from deeper ones.
        if (m_cell_open)
            return start ? start_cell_child(m_cell, name, depth, attributes, m_context)
                         : read_empty_cell_child(m_cell, name, depth, attributes, m_context);
        return {};
    }

    // Opens a container that may occur once per sheet. An empty element counts as seen without
    // being opened, so `<sheetData/>` satisfies the check in finish(), and a second `sheetData`
    // after it is refused.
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
        // While a cell is open each end tag goes to end_cell_child first, the cell's own included.
        // Comparing the depth as well as the name keeps a nested element named `c` from ending the
        // cell early.
        if (m_cell_open) {
            BX_TRY(end_cell_child(m_cell, name, depth, m_context));
            if (name == "c" && depth == m_cell.depth) {
                m_cell_open = false;
                return read_cell_body(m_cell, m_finishing, m_context);
            }
        }
        // Resets the container if this end tag belongs to it. No namespace is checked, because
        // with nested tags the only element that can end at the depth of an open container is the
        // container itself.
        auto closes = [&](Container& container, std::string_view container_name) {
            if (container.depth == depth && name == container_name) {
                container.depth.reset();
                return true;
            }
            return false;
        };
        if (closes(m_row, "row"))
            m_row_number.reset();
        else if (closes(m_sheet_view, "sheetView"))
            m_view_flags.current_view_is_primary = false;
        else if (closes(m_sheet_data, "sheetData") || closes(m_merge_cells, "mergeCells") ||
                 closes(m_table_parts, "tableParts") || closes(m_sheet_views, "sheetViews") || closes(m_cols, "cols"))
            return {};
        return {};
    }

    // Applies three limits in turn: the sheet's own count, the count in these accumulators and,
    // when sheets are read side by side, the shared total. The comparisons are "greater than", so
    // exactly max_cells cells still pass.
    std::expected<void, XlsxReadError> count_cell()
    {
        m_sheet_cells = saturating_add(m_sheet_cells, 1);
        if (m_sheet_cells > m_context.limits.max_cells_per_sheet)
            return std::unexpected(part_error(m_context, XlsxReadErrorCode::TooManyCellsInSheet));
        m_accumulators.workbook_cells = saturating_add(m_accumulators.workbook_cells, 1);
        if (m_accumulators.workbook_cells > m_context.limits.max_cells)
            return std::unexpected(part_error(m_context, XlsxReadErrorCode::TooManyCells));
        // The shared total moves only at cells 4096, 8192 and so on; a remainder below one batch
        // is not added here. fetch_add returns the total before the addition, so the batch is
        // added again for the test: 8192 returned means 12288 is compared. Relaxed order is enough
        // because the counter publishes no other data.
        if (m_accumulators.cells_of_all_sheets && m_sheet_cells % shared_cell_batch == 0) {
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

    // Opens a row and forgets the previous row's number first, so a row without `r` leaves
    // m_row_number empty for its cells instead of inheriting one. A phonetic flag needs the number
    // as its key, hence the error when only `ph` is present.
    std::expected<void, XlsxReadError> open_row(std::span<const XmlAttribute> attributes, std::uint64_t depth)
    {
        m_row.depth = depth;
        m_row_number.reset();
        if (auto number = find_plain_attribute(attributes, "r"))
            m_row_number = BX_TRY(parse_row_number(*number, m_context));
        if (auto phonetic = find_plain_attribute(attributes, "ph")) {
            if (!m_row_number)
                return std::unexpected(part_error(m_context, XlsxReadErrorCode::InvalidPhoneticMetadata));
            BX_TRY(record_row_phonetic(*m_row_number, *phonetic));
        }
        return {};
    }

    // A row without cells matters only for its phonetic flag. Its `r` is therefore checked only
    // when `ph` is present, and failures are phonetic errors: `<row r="0"/>` passes, while `<row
    // r="0">` fails in open_row() as an invalid worksheet.
    std::expected<void, XlsxReadError> empty_row(std::span<const XmlAttribute> attributes)
    {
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
        // The element is counted before its id is looked at, so entries dropped for a missing id
        // also use up max_tables.
        m_accumulators.tables = saturating_add(m_accumulators.tables, 1);
        if (m_accumulators.tables > m_context.limits.max_tables)
            return std::unexpected(part_error(m_context, XlsxReadErrorCode::TooManyTables));
        std::optional<std::string_view> id;
        if (!attributes.empty()) {
            // The id is accepted only in a relationships namespace, transitional first, then
            // strict. A plain `id` does not count and leads to the warning below, which drops the
            // table but lets the sheet load.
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

    // Accepts the part only if the root was seen, the depth is back at zero, no container or cell
    // is still open and `sheetData` occurred. The merge candidates are resolved after that, when
    // all of them are known.
    std::expected<void, XlsxReadError> finish()
    {
        BX_TRY(check_part_end(m_context, m_root_seen));
        if (m_sheet_views.is_open() || m_sheet_view.is_open() || m_cols.is_open() || m_sheet_data.is_open() ||
            m_row.is_open() || m_merge_cells.is_open() || m_table_parts.is_open() || m_cell_open || !m_sheet_data_seen)
            return std::unexpected(invalid());
        m_accumulators.sheet.merged_ranges = add_merged_range(m_merge_candidates, sheet_id(),
                                                              m_accumulators.load_warnings, m_context);
        return {};
    }

    // Declaration order is initialisation order: m_reader is constructed with m_context, and
    // m_finishing with m_shared_formulas, so each must stay below the member it is given.
    PartReadContext m_context;
    XmlPartReader m_reader;
    const WorksheetLookups& m_lookups;
    WorksheetAccumulators& m_accumulators;
    SharedFormulaGroups m_shared_formulas;
    CellFinishingContext m_finishing;
    Container m_sheet_views, m_sheet_view, m_cols, m_sheet_data, m_row, m_merge_cells, m_table_parts;
    std::optional<std::uint32_t> m_row_number;
    CellUnderConstruction m_cell;
    bool m_cell_open = false;
    bool m_root_seen = false;
    bool m_sheet_data_seen = false;
    bool m_merge_cells_seen = false;
    bool m_table_parts_seen = false;
    bool m_sheet_phonetic_seen = false;
    ViewFlags m_view_flags;
    std::uint64_t m_sheet_cells = 0;
    std::vector<workbook::CellRange> m_merge_candidates;
    std::string m_piece; // decoded text of one event, reused
};

} // namespace

// Accepts 1 to max_row. Unlike the column parser above, an out-of-range number is reported without
// detail; only text that fails to parse carries a cause.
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
    WorksheetWalk walk(source_id, limits, lookups, accumulators, shortcuts, content);
    return walk.run();
}

std::expected<void, XlsxReadError> read_worksheet(XmlChunkSource& source, XmlWindow window, std::string_view source_id,
                                                  const ReadLimits& limits, const WorksheetLookups& lookups,
                                                  WorksheetAccumulators& accumulators, ReadShortcuts shortcuts)
{
    WorksheetWalk walk(source_id, limits, lookups, accumulators, shortcuts, source, window);
    return walk.run();
}

} // namespace brindlex::xlsx
