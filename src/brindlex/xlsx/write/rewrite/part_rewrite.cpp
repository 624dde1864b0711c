// The streaming part rewrites of a source-preserving save. Each is one forward
// pass over the tokenizer; memory is the source, the output and the namespace
// scope, never a tree.
#include "brindlex/xlsx/write/rewrite/part_rewrite.h"

#include "brindlex/common/common.h"
#include "brindlex/xlsx/package/xml_tokenizer.h"
#include "brindlex/xlsx/write/archive/cell_encoding.h"
#include "brindlex/xlsx/write/archive/xml_writer.h"
#include "brindlex/xlsx/write/canonical/canonical_package.h"
#include "brindlex/xlsx/write/rewrite/part_pass.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>

namespace brindlex::xlsx {
namespace {

using namespace detail;

using workbook::CellValue;
using workbook::CellValueKind;

// A package stored in the strict form of the format names its relationship types with other URIs
// than a transitional one. remove_calc_chain_relationship compares the Type text exactly, so it
// needs both.
constexpr std::string_view calc_chain_type_transitional = calc_chain_relationship_type;
constexpr std::string_view calc_chain_type_strict = calc_chain_strict_relationship_type;

// ---- worksheet materialisation ----

// A cached number as a value element: `<v>`, up to 24 characters, `</v>`, and a type attribute.
constexpr std::size_t value_room = 40;

// Ties a target to whether its cell has been written. The target is borrowed from the caller's
// list, which has to stay in place until the pass is over.
struct Update {
    const MaterializationTarget* target;
    bool written = false;
};

// The one value a target list cannot write, reported before any of the part
// is read: the cached texts themselves are made cell by cell as they are written.
std::expected<std::vector<Update>, XlsxWriteError> updates_of(const MaterializationTargets& targets,
                                                              std::string_view part)
{
    // The order of the targets is kept. The materialiser finds updates by binary search, so the
    // list must already be ascending by row and then by column.
    std::vector<Update> updates;
    updates.reserve(targets.size());
    for (const MaterializationTarget& target : targets) {
        // cached_value_text is called here just for its error. A target without a value is
        // accepted: its cell is written without a type and without a value element.
        if (target.value && target.value->kind() == CellValueKind::Blank)
            return std::unexpected(cached_value_text(target.value, part).error());
        updates.push_back(Update{&target});
    }
    return updates;
}

// Copies a worksheet while putting new cached values into target cells. handle sends each event
// one of three ways: dropped while an old value is skipped, to the cell hooks inside a target
// cell, or to the outer hooks elsewhere. The outer hooks add rows and cells the sheet lacks at the
// moment the pass goes by their place, so rows and cells must come in ascending order. Depth
// counts a start or end tag's own element, but an empty element is seen at its parent's depth,
// hence the differing comparisons in the hooks.
class WorksheetMaterializer {
public:
    // Both views must outlive the object, because the part name is kept as a view and the pass
    // works on the given text.
    WorksheetMaterializer(std::string_view xml, std::string_view part, const SaveLimits& limits,
                          std::vector<Update> updates)
        : m_pass(xml, part, limits), m_part(part), m_updates(std::move(updates))
    {
        // Each value adds its element to the part: room for a number's, so
        // that the output of a sheet of formulas is not moved while it grows.
        // Capacity never written takes no memory.
        m_pass.reserve_output(xml.size() + xml.size() / 8 + m_updates.size() * value_room);
    }

    std::expected<std::string, XlsxWriteError> run(ForwardedPatch* next)
    {
        return run_part_patch(m_pass, *this, next);
    }

    // Gives the caller access to set up splices, source release and streaming, which has to happen
    // before the events start.
    PartPass& pass() { return m_pass; }

    // Where this pass writes the part's final output: the formula cells it
    // writes whole in the form the check can take are recorded in `written`.
    void record_written_cells(std::vector<WrittenFormulaCell>* written) { m_written = written; }

    std::expected<void, XlsxWriteError> handle(const XmlEvent& event)
    {
        // Nested tags and text of the dropped element vanish too, because nothing is routed until
        // the end tag at the recorded depth. That end tag is itself dropped by the return below.
        if (m_skip_depth) {
            if (event.kind == XmlEventKind::EndElement && m_pass.depth() == *m_skip_depth)
                m_skip_depth.reset();
            return {};
        }
        // m_cell is set from a target's start tag to its end tag, so the end tag of the cell is
        // still routed here and cell_end_tag clears the state.
        if (m_cell) {
            InCell in_cell{*this};
            return route_tag_events(m_pass, in_cell, event);
        }
        return route_tag_events(m_pass, *this, event);
    }

    // The closing check after the last event. A clear-only target may stay unwritten, since a cell
    // that is absent holds nothing to clear. A value target can still be pending if its row, or
    // its column in a stored row, lies beyond the sheet's limits, where the filling loops stop.
    std::expected<void, XlsxWriteError> end()
    {
        if (!m_sheet_data)
            return std::unexpected(generated_xml_error(m_part, "worksheet does not contain sheetData"));
        for (const Update& update : m_updates)
            if (!update.written && !update.target->clear_only)
                return std::unexpected(missing_target(update));
        return {};
    }

private:
    // What is known about the target cell being copied. It lives from the cell's start tag to its
    // end tag, and the two flags make sure that a formula was present and that one value element
    // goes out.
    struct CellState {
        // An index into m_updates.
        std::size_t update;
        // The depth seen at the cell's start tag. Its children's start and end tags are at this
        // depth plus one, its empty children at this depth.
        std::uint64_t depth;
        bool formula_seen = false;
        bool value_written = false;
        // Where the cell's bytes begin in the output, when it may be recorded.
        std::optional<std::size_t> recorded_from = std::nullopt;
    };

    // Names the cell in A1 form at the end of the message, so row 3 and column 2 give "B3".
    XlsxWriteError missing_target(const Update& update) const
    {
        std::string detail(update.target->formula_cell
                               ? "worksheet does not contain the formula cell selected for materialization"
                               : "worksheet does not contain sheetData");
        detail += ": ";
        workbook::append_a1_text(detail, update.target->row, update.target->column);
        return generated_xml_error(m_part, detail);
    }

    // The index of the first update at or after the given place, or the list's size if there is
    // none. Columns count from 1, so asking for column 0 gives the first update of the row or, if
    // the row has none, of a later row.
    std::size_t lower_bound(std::uint32_t row, std::uint32_t column) const
    {
        auto at = std::lower_bound(m_updates.begin(), m_updates.end(), std::pair{row, column},
                                   [](const Update& update, std::pair<std::uint32_t, std::uint32_t> key) {
                                       return std::pair{update.target->row, update.target->column} < key;
                                   });
        return static_cast<std::size_t>(at - m_updates.begin());
    }

    // Returns null for a cell that is not a target, which lower_bound alone does not tell: it may
    // land on a later cell.
    const Update* find(std::uint32_t row, std::uint32_t column) const
    {
        std::size_t at = lower_bound(row, column);
        if (at < m_updates.size() && m_updates[at].target->row == row && m_updates[at].target->column == column)
            return &m_updates[at];
        return nullptr;
    }

    std::expected<void, XlsxWriteError> write_value_element(std::string_view name,
                                                            const std::optional<CachedCellText>& cached)
    {
        // Without a cached value no element is written at all, which is how a cleared cell ends up
        // empty.
        if (!cached)
            return {};
        std::string& out = m_pass.out();
        // "str" is the type cached_value_text gives to text results. Just these can carry
        // arbitrary characters and outer spaces, so they get the cell text escaping and the space
        // attribute; numbers, logicals and errors take the plain element escaping.
        bool text = cached->cell_type == "str";
        out += '<';
        out += name;
        if (text && needs_value_space_preserve(cached->text))
            out += " xml:space=\"preserve\"";
        out += '>';
        // Escaping can fail on the text, and the error is then given the part's name, which the
        // escaping function was not told.
        if (auto escaped = append_escaped_xml_text(out, cached->text, text ? EscapeMode::CellText : EscapeMode::ElementText);
            !escaped)
            return std::unexpected(write_error_with_source_id(std::move(escaped.error()), std::string(m_part)));
        write_end_tag(out, name);
        return {};
    }

    // The cached text of one update, made when its cell is written rather
    // than for every target up front; the last one made is kept, since a
    // cell's tag and its value are written one after the other.
    const std::optional<CachedCellText>& cached(const Update& update)
    {
        // The address of the update serves as the key. That works because m_updates is not resized
        // after construction. The returned reference holds its value until another update is asked
        // for.
        if (m_cached_for != &update) {
            // Cannot fail: the one refused value was reported before the pass.
            auto text = cached_value_text(update.target->value, m_part);
            m_cached = text ? std::move(*text) : std::nullopt;
            m_cached_for = &update;
        }
        return m_cached;
    }

    // A cleared member without a cell of its own is already cleared.
    static bool needs_new_cell(const Update& update) { return !update.written && !update.target->clear_only; }

    // The anchor's `f` with the new spill range in place of the old `ref`.
    std::expected<void, XlsxWriteError> write_spill_formula_tag(const XmlEvent& event, const workbook::CellRange& range)
    {
        std::string& out = m_pass.out();
        // The rebuilt tag is left open after its other attributes, so that the new range can
        // follow before the closing bracket.
        BX_TRY(append_rebuilt_tag(out, event, "ref", m_part));
        write_range_attribute(out, range);
        // An empty formula element stays empty. A start tag stays a start tag, and its text and
        // end tag follow as later events.
        out += event.kind == XmlEventKind::EmptyElement ? "/>" : ">";
        return {};
    }

    std::expected<void, XlsxWriteError> write_new_cell(Update& update, std::string_view reference_name)
    {
        // A formula cell can be updated but not created: the target carries a result and not the
        // formula's text, so a sheet without that cell is an error.
        if (update.target->formula_cell)
            return std::unexpected(missing_target(update));
        // The new cell takes over the prefix of its row, so "x:row" gives "x:c" and the cell stays
        // in the same namespace.
        std::string cell = prefixed_element_name(reference_name, "c");
        std::string& out = m_pass.out();
        out += '<';
        out += cell;
        out += " r=\"";
        workbook::append_a1_text(out, update.target->row, update.target->column);
        out += '"';
        const std::optional<CachedCellText>& text = cached(update);
        if (text) {
            out += " t=\"";
            out += text->cell_type;
            out += '"';
        }
        // The cell is written with a start and an end tag even without a value, so a target with
        // no value gives a cell holding just its reference.
        out += '>';
        BX_TRY(write_value_element(prefixed_element_name(reference_name, "v"), text));
        write_end_tag(out, cell);
        // Marking it here keeps later fills from writing the cell again and lets the closing check
        // in end pass.
        update.written = true;
        return {};
    }

    // Pending targets of rows after `after` and before `before` get new rows.
    std::expected<void, XlsxWriteError> write_missing_rows(std::uint32_t after, std::uint64_t before)
    {
        // The prefix comes from the sheetData element, since there may be no stored row to take it
        // from.
        std::string row_name = prefixed_element_name(m_sheet_data_name, "row");
        // With after 2, before 7 and targets in rows 1, 4, 4 and 9, the search starts at the first
        // target of row 4, writes one new row with two cells and stops at row 9.
        std::size_t at = lower_bound(after + 1, 0);
        // The upper bound is 64 bits wide so that a caller can pass the largest value to mean no
        // bound; rows past the sheet's limit are left for end to report.
        while (at < m_updates.size() && m_updates[at].target->row < before && m_updates[at].target->row <= workbook::max_row) {
            std::uint32_t row = m_updates[at].target->row;
            std::size_t end = at;
            bool pending = false;
            // The range from at to end covers one row's targets. The row is written if at least
            // one of them needs a cell, so a row of clear-only targets does not leave an empty row
            // behind.
            while (end < m_updates.size() && m_updates[end].target->row == row) {
                pending = pending || needs_new_cell(m_updates[end]);
                ++end;
            }
            if (pending) {
                BX_TRY(write_new_row(m_pass, row_name, row, [&]() -> std::expected<void, XlsxWriteError> {
                    for (std::size_t index = at; index < end; ++index)
                        if (needs_new_cell(m_updates[index]))
                            BX_TRY(write_new_cell(m_updates[index], row_name));
                    return {};
                }));
            }
            // Moves on to the next row's targets, whether or not this row was written.
            at = end;
        }
        return {};
    }

    // Writes the pending cells to the right of the last one seen and left of the bound. enter_cell
    // passes the next stored column as the bound; the end of a row passes the largest value. With
    // last column 2, bound 6 and targets in columns 3, 5 and 6, it writes 3 and 5, and 6 is left
    // to the stored cell.
    std::expected<void, XlsxWriteError> write_missing_cells(OpenRow& context, std::uint64_t before)
    {
        std::size_t at = lower_bound(context.row, context.last_column + 1);
        for (; at < m_updates.size() && m_updates[at].target->row == context.row &&
               m_updates[at].target->column < before && m_updates[at].target->column <= workbook::max_column;
             ++at) {
            if (!needs_new_cell(m_updates[at]))
                continue;
            BX_TRY(write_new_cell(m_updates[at], context.name));
            // Recording the column keeps the row's state in step with the output, so a following
            // call starts after this cell.
            context.last_column = m_updates[at].target->column;
        }
        return {};
    }

    // Used for cells, which must state their reference. A row may leave its number out, see
    // row_number.
    std::expected<std::string, XlsxWriteError> required_reference(const XmlEvent& event)
    {
        auto value = BX_TRY(attribute_value(event.content, "r", m_part));
        if (!value)
            return std::unexpected(generated_xml_error(
                m_part, "worksheet element does not declare a required attribute: r on <" + std::string(event.name) +
                            ">"));
        return std::move(*value);
    }

    // A row without `r` follows the previous row, as the reader takes it.
    std::expected<std::uint32_t, XlsxWriteError> row_number(const XmlEvent& event)
    {
        auto reference = BX_TRY(attribute_value(event.content, "r", m_part));
        if (!reference) {
            // Checked before adding one, so the number given to an unnumbered row cannot pass the
            // sheet's last row. After row 6 an unnumbered row is 7.
            if (m_last_row >= workbook::max_row)
                return std::unexpected(generated_xml_error(m_part, "worksheet rows are not in ascending order"));
            return m_last_row + 1;
        }
        std::string text = std::move(*reference);
        std::string_view digits = text;
        // from_chars does not accept a plus sign, so one leading plus is taken off here. A lone
        // "+" leaves no digits and is refused below.
        if (digits.starts_with('+'))
            digits.remove_prefix(1);
        std::uint32_t number = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        // from_chars stops at the first character that is not a digit, so the end must be compared
        // as well: "12a" parses as 12 but is refused. A number too large for 32 bits comes back as
        // an error.
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
            return std::unexpected(write_error_with_cause(
                part_error(XlsxWriteErrorKind::InvalidGeneratedXml, m_part, std::nullopt), WriteErrorCauseKind::Int,
                "row number is not an unsigned 32-bit decimal number: " + text));
        // Row 0 has to be refused, because m_last_row uses 0 for no row yet.
        if (number == 0 || number > workbook::max_row)
            return std::unexpected(generated_xml_error(
                m_part, "worksheet row number is outside the supported range: " + std::to_string(number)));
        return number;
    }

    std::expected<std::pair<std::uint32_t, std::uint32_t>, XlsxWriteError> cell_reference(const XmlEvent& event)
    {
        std::string text = BX_TRY(required_reference(event));
        return parse_cell_reference(text, m_part);
    }

    // The start tag again, without `t`, with the new type last.
    std::expected<void, XlsxWriteError> write_retyped_tag(const XmlEvent& event, const std::optional<CachedCellText>& cached)
    {
        // The old type described the old value and has to go with it. Without a cached value no
        // type is written in its place.
        std::string& out = m_pass.out();
        BX_TRY(append_rebuilt_tag(out, event, "t", m_part));
        if (cached) {
            out += " t=\"";
            out += cached->cell_type;
            out += '"';
        }
        // Written as an open tag even when the event was an empty element; empty_tag then adds the
        // end tag itself.
        out += '>';
        return {};
    }

    // Equality counts as out of order, so a repeated row number is refused. write_missing_rows
    // depends on this: a row that went back would pass places already filled.
    std::expected<void, XlsxWriteError> check_row_order(std::uint32_t row)
    {
        if (row <= m_last_row)
            return std::unexpected(generated_xml_error(m_part, "worksheet rows are not in ascending order"));
        return {};
    }

    // A cell of the current row: order checks, pending cells before it, and its update if any.
    std::expected<Update*, XlsxWriteError> enter_cell(const XmlEvent& event)
    {
        auto [row, column] = BX_TRY(cell_reference(event));
        // The row in the reference must agree with the row around it, and columns must rise
        // strictly. Otherwise a pending cell could be written on the wrong side of a stored one.
        if (row != m_row->row || column <= m_row->last_column)
            return std::unexpected(generated_xml_error(m_part, "worksheet cells are not in ascending column order"));
        // Has to come before last_column is moved on, since the fill starts from the column after
        // the last one seen.
        BX_TRY(write_missing_cells(*m_row, column));
        m_row->last_column = column;
        // find returns a const pointer because it is a const method; the element belongs to this
        // object's own non-const vector, so the cast may be written through.
        Update* update = const_cast<Update*>(find(row, column));
        if (update && update->written)
            return std::unexpected(
                generated_xml_error(m_part, "worksheet contains a duplicate materialization target cell"));
        // Null means the cell is not a target and is copied as it stands.
        return update;
    }

public:
    // Outside a target cell: the hooks route_tag_events calls.
    std::expected<void, XlsxWriteError> start_tag(const XmlEvent& event)
    {
        std::string_view local = xml_local_name(event.name);
        // The first sheetData of the main namespace is taken. Its name is kept for the prefix of
        // new rows, and its depth for recognising rows and the closing tag.
        if (!m_sheet_data && local == "sheetData" && m_pass.in_main_namespace(event.name)) {
            m_sheet_data = true;
            m_sheet_data_name = std::string(event.name);
            m_sheet_data_depth = m_pass.depth();
        } else if (m_sheet_data && !m_row && local == "row" && m_pass.depth() == m_sheet_data_depth + 1 &&
                   m_pass.in_main_namespace(event.name)) {
            std::uint32_t row = BX_TRY(row_number(event));
            BX_TRY(check_row_order(row));
            // Runs before the stored row's own tag is written, so the new rows land in front of
            // it, and before m_last_row changes, since that is the lower bound.
            BX_TRY(write_missing_rows(m_last_row, row));
            // Last column 0 means no cell yet, so the first fill in the row can start at column 1.
            m_row = OpenRow{std::string(event.name), m_pass.depth(), row, 0};
            m_last_row = row;
        } else if (m_row && local == "c" && m_pass.depth() == m_row->depth + 1 &&
                   m_pass.in_main_namespace(event.name)) {
            Update* update = BX_TRY(enter_cell(event));
            if (update) {
                update->written = true;
                // Taken before the tag goes out, so that the recorded bytes begin at the cell's
                // opening bracket.
                const std::size_t begin = m_pass.out().size();
                BX_TRY(write_retyped_tag(event, cached(*update)));
                m_cell = CellState{static_cast<std::size_t>(update - m_updates.data()), m_pass.depth()};
                const MaterializationTarget& target = *update->target;
                // A cell is recorded when it is an unprefixed formula cell without a spill range
                // and with a number as its result. The bytes themselves are examined at its end
                // tag.
                if (m_written && event.name == "c" && target.formula_cell && !target.spill_range && target.value &&
                    target.value->kind() == CellValueKind::Number)
                    m_cell->recorded_from = begin;
                // The shortcut copies the formula under a bare tag, so it is kept from prefixed
                // cells and from spill anchors, whose formula tag needs a new range.
                if (event.name == "c" && !update->target->spill_range)
                    BX_TRY(take_plain_children());
                return {};
            }
        }
        // Everything that is not a target cell goes out here, including the sheetData and row tags
        // handled above, after whatever was inserted before them.
        m_pass.write(event);
        return {};
    }

    std::expected<void, XlsxWriteError> empty_tag(const XmlEvent& event)
    {
        std::string_view local = xml_local_name(event.name);
        if (!m_sheet_data && local == "sheetData" && m_pass.in_main_namespace(event.name))
            return empty_sheet_data(event);
        // An empty row is seen at the depth of sheetData itself, one less than start_tag expects
        // of a row with content.
        if (m_sheet_data && !m_row && local == "row" && m_pass.depth() == m_sheet_data_depth &&
            m_pass.in_main_namespace(event.name)) {
            std::uint32_t row = BX_TRY(row_number(event));
            BX_TRY(check_row_order(row));
            BX_TRY(write_missing_rows(m_last_row, row));
            m_last_row = row;
            std::size_t at = lower_bound(row, 0);
            bool pending = false;
            for (; at < m_updates.size() && m_updates[at].target->row == row; ++at)
                pending = pending || needs_new_cell(m_updates[at]);
            // With nothing to add, the row keeps its empty form.
            if (!pending) {
                m_pass.write(event);
                return {};
            }
            std::string& out = m_pass.out();
            // The row is opened with its attributes as they were stored, so that the new cells can
            // go between a start and an end tag.
            out += '<';
            out += event.name;
            out += event.content;
            out += '>';
            // A local state is enough, since no further events belong to this row. The depth is
            // the one the row would have had as a start tag.
            OpenRow context{std::string(event.name), m_pass.depth() + 1, row, 0};
            BX_TRY(write_missing_cells(context, std::numeric_limits<std::uint64_t>::max()));
            write_end_tag(m_pass.out(), event.name);
            return {};
        }
        if (m_row && local == "c" && m_pass.depth() == m_row->depth && m_pass.in_main_namespace(event.name)) {
            Update* update = BX_TRY(enter_cell(event));
            if (update) {
                // An empty cell element has no room for a formula, so a formula target cannot be
                // met here.
                if (update->target->formula_cell)
                    return std::unexpected(
                        generated_xml_error(m_part, "materialization target does not contain a formula element"));
                update->written = true;
                BX_TRY(write_retyped_tag(event, cached(*update)));
                BX_TRY(write_value_element(prefixed_element_name(event.name, "v"), cached(*update)));
                // The end tag matches the open tag written by write_retyped_tag: the empty cell
                // has become one with content.
                write_end_tag(m_pass.out(), event.name);
                return {};
            }
        }
        m_pass.write(event);
        return {};
    }

    std::expected<void, XlsxWriteError> end_tag(const XmlEvent& event)
    {
        std::string_view local = xml_local_name(event.name);
        if (m_row && local == "row" && m_pass.depth() == m_row->depth) {
            // Targets to the right of the last stored cell go in before the row's closing tag is
            // written below.
            BX_TRY(write_missing_cells(*m_row, std::numeric_limits<std::uint64_t>::max()));
            m_row.reset();
        } else if (m_sheet_data && !m_row && local == "sheetData" && m_pass.depth() == m_sheet_data_depth) {
            // Targets below the last stored row go in before sheetData closes. If no row was
            // stored, m_last_row is still 0 and the fill starts at row 1.
            BX_TRY(write_missing_rows(m_last_row, std::numeric_limits<std::uint64_t>::max()));
        }
        m_pass.write(event);
        return {};
    }

private:
    // `<sheetData/>` is an empty sheet data: the new rows go into it.
    std::expected<void, XlsxWriteError> empty_sheet_data(const XmlEvent& event)
    {
        // The state is set before the fill, because write_missing_rows takes the prefix from the
        // stored name and end checks that sheetData was seen. One is added to the depth since an
        // empty element is seen at its parent's.
        m_sheet_data = true;
        m_sheet_data_name = std::string(event.name);
        m_sheet_data_depth = m_pass.depth() + 1;
        return m_pass.fill_empty_element(
            event, [&] { return write_missing_rows(0, std::numeric_limits<std::uint64_t>::max()); });
    }

    // Inside a target cell: its formula and value elements.
    struct InCell {
        WorksheetMaterializer& materializer;
        std::expected<void, XlsxWriteError> start_tag(const XmlEvent& event) { return materializer.cell_start_tag(event); }
        std::expected<void, XlsxWriteError> empty_tag(const XmlEvent& event) { return materializer.cell_empty_tag(event); }
        std::expected<void, XlsxWriteError> end_tag(const XmlEvent& event) { return materializer.cell_end_tag(event); }
    };

    std::expected<void, XlsxWriteError> cell_start_tag(const XmlEvent& event)
    {
        CellState& cell = *m_cell;
        const Update& update = m_updates[cell.update];
        std::string_view local = xml_local_name(event.name);
        // Just direct children of the cell in the main namespace count as its formula or value.
        // Deeper or foreign elements are copied.
        if (m_pass.depth() == cell.depth + 1 && m_pass.in_main_namespace(event.name)) {
            if (local == "f") {
                cell.formula_seen = true;
                // The new range replaces just the tag's attribute; the formula's text still
                // follows through later events.
                if (update.target->spill_range)
                    return write_spill_formula_tag(event, *update.target->spill_range);
            } else if (local == "v" || local == "is") {
                // A stored inline text is the cell's old value, a formula's
                // cached result as much as a spill member's: the new value
                // element takes its place, as a cell holds one value.
                m_skip_depth = m_pass.depth();
                return {};
            }
        }
        m_pass.write(event);
        return {};
    }

    std::expected<void, XlsxWriteError> cell_empty_tag(const XmlEvent& event)
    {
        CellState& cell = *m_cell;
        const Update& update = m_updates[cell.update];
        std::string_view local = xml_local_name(event.name);
        if (m_pass.depth() == cell.depth && m_pass.in_main_namespace(event.name)) {
            // An empty old value has no end tag to wait for, so it is dropped without setting
            // m_skip_depth.
            if (local == "v" || local == "is")
                return {};
            if (local == "f") {
                if (update.target->spill_range)
                    BX_TRY(write_spill_formula_tag(event, *update.target->spill_range));
                else
                    m_pass.write(event);
                cell.formula_seen = true;
                // An empty formula element brings no end tag, so its value has to be written now
                // and not by cell_end_tag.
                return write_cell_value_once(event.name);
            }
        }
        m_pass.write(event);
        return {};
    }

    std::expected<void, XlsxWriteError> cell_end_tag(const XmlEvent& event)
    {
        CellState& cell = *m_cell;
        const Update& update = m_updates[cell.update];
        std::string_view local = xml_local_name(event.name);
        // The end of the formula is where the new value belongs. The end tag of an old value does
        // not arrive here, because handle drops it.
        if (m_pass.depth() == cell.depth + 1 && local == "f") {
            m_pass.write(event);
            return write_cell_value_once(event.name);
        }
        if (m_pass.depth() == cell.depth && local == "c") {
            // Checked at the end of the cell, when all its children have gone by.
            if (update.target->formula_cell && !cell.formula_seen)
                return std::unexpected(
                    generated_xml_error(m_part, "materialization target does not contain a formula element"));
            // This writes the value of cells without a formula, such as spill members. For a
            // formula cell it was written after the formula and the call does nothing.
            BX_TRY(write_cell_value_once(event.name));
            m_pass.write(event);
            // Comes after the cell's end tag is written, so the record covers the whole cell, and
            // before the reset, which destroys the state that cell refers to.
            if (cell.recorded_from)
                record_written_cell(*cell.recorded_from, *update.target);
            m_cell.reset();
            return {};
        }
        m_pass.write(event);
        return {};
    }

    // The commonest content of a target cell, an unprefixed "<f>text</f>"
    // then "<v>text</v>", taken whole and written as their events would be:
    // the formula as it stands and the new value after it, the old value
    // dropped. The rest of the cell goes event by event.
    std::expected<void, XlsxWriteError> take_plain_children()
    {
        // If no plain formula is next, nothing is written here and formula_seen stays false; the
        // formula is then handled by cell_start_tag or cell_empty_tag.
        if (auto formula = m_pass.take_text_child("f")) {
            std::string& out = m_pass.out();
            out += "<f>";
            out += *formula;
            out += "</f>";
            // A formula taken this way causes no events, so without this line cell_end_tag would
            // refuse the cell for having none.
            m_cell->formula_seen = true;
            BX_TRY(write_cell_value_once("f"));
        }
        (void)m_pass.take_text_child("v");
        return {};
    }

    // The cell's new value element, right after its formula; `reference_name`
    // gives the prefix.
    std::expected<void, XlsxWriteError> write_cell_value_once(std::string_view reference_name)
    {
        CellState& cell = *m_cell;
        if (!cell.value_written)
            BX_TRY(write_value_element(prefixed_element_name(reference_name, "v"), cached(m_updates[cell.update])));
        // Set even when there was no value to write, so a cleared cell is also dealt with once.
        cell.value_written = true;
        return {};
    }

    // The cell's bytes run from begin to the end of the output, since this is called right after
    // its end tag. If no record can be made of them, the cell is left out. m_written is not null
    // here, because recorded_from is set just when it is given.
    void record_written_cell(std::size_t begin, const MaterializationTarget& target)
    {
        const std::string_view out = m_pass.out();
        if (auto record = written_formula_cell(out.substr(begin), begin, target.row, target.column))
            m_written->push_back(std::move(*record));
    }

    PartPass m_pass;
    std::string_view m_part;
    // Must not grow or shrink during the pass: m_cached_for points into it and CellState holds an
    // index.
    std::vector<Update> m_updates;
    // Null when the caller wants no record.
    std::vector<WrittenFormulaCell>* m_written = nullptr;
    bool m_sheet_data = false;
    std::string m_sheet_data_name;
    std::uint64_t m_sheet_data_depth = 0;
    // The number of the last row met in the source, 0 before the first. Rows added by the pass do
    // not change it.
    std::uint32_t m_last_row = 0;
    // Set between the start and end tags of a stored row that has content.
    std::optional<OpenRow> m_row;
    std::optional<CellState> m_cell;
    // The depth of the old value element being dropped, empty when nothing is.
    std::optional<std::uint64_t> m_skip_depth;
    const Update* m_cached_for = nullptr;
    std::optional<CachedCellText> m_cached;
};

// The materialiser behind a pass that writes the worksheet before it; a value
// that cannot be written fails only once that pass is done.
class ForwardedMaterialization final : public ForwardedPatch {
public:
    ForwardedMaterialization(std::string_view source_xml, std::string_view part, const SaveLimits& limits,
                             const MaterializationTargets& targets, ForwardedPatch* next,
                             PartOutputStream* stream, std::vector<WrittenFormulaCell>* written)
        : m_part(part), m_limits(limits)
    {
        auto updates = updates_of(targets, part);
        // A constructor has no result to return the error in, so it is stored and given out by
        // finish or finish_written.
        if (!updates) {
            m_error = std::move(updates).error();
            return;
        }
        // The leading part, limits and next are for the feeding wrapper; the remaining four are
        // the arguments of WorksheetMaterializer.
        m_materializer.emplace(part, limits, next, source_xml, part, limits, std::move(*updates));
        m_materializer->patch().pass().stream_output(stream);
        m_materializer->patch().record_written_cells(written);
    }

    void event(const XmlEvent& event) override
    {
        // Without a materialiser the input is ignored, so the pass in front can go on to its end.
        if (m_materializer)
            m_materializer->event(event);
    }

    void text(std::string_view written) override
    {
        if (m_materializer)
            m_materializer->text(written);
    }

    void spliced(std::string_view bytes) override
    {
        if (m_materializer)
            m_materializer->spliced(bytes);
    }

    void stream_output(PartOutputStream* stream) override
    {
        if (m_materializer)
            m_materializer->stream_output(stream);
    }

    std::expected<std::string, XlsxWriteError> finish(std::string_view written) override
    {
        // The size limit is checked first, as it would be for a worksheet that is read, so an
        // oversized part is reported as such and not by its refused value. The stored error is
        // moved out, so this is to be called once.
        if (!m_materializer) {
            BX_TRY(check_source_size(written, m_part, m_limits));
            return std::unexpected(std::move(*m_error));
        }
        return m_materializer->finish(written);
    }

    [[nodiscard]] bool reads_written_output() const override
    {
        // With a refused value the written bytes are not needed; finish_written gets by with their
        // number.
        return m_materializer && m_materializer->reads_written_output();
    }

    std::expected<std::string, XlsxWriteError> finish_written(std::uint64_t written_size) override
    {
        if (!m_materializer) {
            BX_TRY(check_save_limit(m_limits, SaveLimit::max_rewritten_xml_bytes, written_size, m_part));
            return std::unexpected(std::move(*m_error));
        }
        return m_materializer->finish_written(written_size);
    }

private:
    std::string_view m_part;
    // Held by reference, so the limits must outlive this object.
    const SaveLimits& m_limits;
    // Either this or m_error is set by the constructor, not both.
    std::optional<FedPatch<WorksheetMaterializer>> m_materializer;
    std::optional<XlsxWriteError> m_error;
};

// ---- calculation properties ----

void write_calc_pr_attributes(std::string& out, bool require_full,
                              const std::optional<workbook::CalculationSettings>& settings)
{
    // The caller's demand can raise both flags but settings cannot lower them: with require_full
    // true and a setting of false, the attribute is still "1".
    bool full_on_load = require_full;
    bool force_full = require_full;
    if (settings) {
        // A setting left unset writes no attribute.
        if (settings->calculation_mode) {
            out += " calcMode=\"";
            out += calc_mode_text(*settings->calculation_mode);
            out += '"';
        }
        if (settings->calculation_id) {
            out += " calcId=\"";
            append_decimal(out, *settings->calculation_id);
            out += '"';
        }
        if (settings->iterative_calculation)
            out += *settings->iterative_calculation ? " iterate=\"1\"" : " iterate=\"0\"";
        full_on_load = full_on_load || settings->full_calculation_on_load.value_or(false);
        force_full = force_full || settings->force_full_calculation.value_or(false);
    }
    // Both flags are written in each case, a "0" included, because rebuild drops the stored ones.
    out += full_on_load ? " fullCalcOnLoad=\"1\"" : " fullCalcOnLoad=\"0\"";
    out += force_full ? " forceFullCalc=\"1\"" : " forceFullCalc=\"0\"";
}

} // namespace

std::string prefixed_element_name(std::string_view reference, std::string_view local)
{
    // The colon is kept with the prefix: "x:row" and "c" give "x:c", while "row" and "c" give "c".
    std::size_t colon = reference.rfind(':');
    std::string name(colon == std::string_view::npos ? std::string_view() : reference.substr(0, colon + 1));
    name += local;
    return name;
}

std::expected<std::optional<CachedCellText>, XlsxWriteError> cached_value_text(const std::optional<CellValue>& value,
                                                                             std::string_view source_id)
{
    // An empty result is not an error: it means the cell gets neither a type nor a value.
    if (!value)
        return std::nullopt;
    switch (value->kind()) {
    case CellValueKind::Blank:
        return std::unexpected(part_error(XlsxWriteErrorKind::UnsupportedResultMaterialization, source_id,
                                          "blank calculation results have no XLSX cache representation"));
    case CellValueKind::Number:
        return CachedCellText{number_text(value->as_number()), "n"};
    case CellValueKind::Text:
        return CachedCellText{value->as_text().str(), "str"};
    case CellValueKind::Logical:
        // Logicals are stored as digits, so true gives the text "1" with type "b".
        return CachedCellText{value->as_logical() ? "1" : "0", "b"};
    case CellValueKind::Error:
        return CachedCellText{std::string(error_literal(value->as_error())), "e"};
    }
    return std::nullopt;
}

std::expected<std::string, XlsxWriteError> materialize_worksheet_formulas(std::string_view xml,
                                                                         std::string_view part_name,
                                                                         const MaterializationTargets& targets,
                                                                         const SaveLimits& limits,
                                                                         ForwardedPatch* next,
                                                                         std::span<const SplicedRange> splices,
                                                                         PartOutputStream* stream,
                                                                         std::vector<WrittenFormulaCell>* written,
                                                                         SourceRelease* release)
{
    BX_TRY(check_source_size(xml, part_name, limits));
    WorksheetMaterializer materializer(xml, part_name, limits, BX_TRY(updates_of(targets, part_name)));
    // The pass is set up completely before run starts the events.
    materializer.pass().splice(splices);
    materializer.pass().release_source(release);
    materializer.pass().stream_output(stream);
    // If another patch follows, this output is not the final one and positions in it would not
    // match the saved part, so nothing is recorded.
    materializer.record_written_cells(next ? nullptr : written);
    return materializer.run(next);
}

std::unique_ptr<ForwardedPatch> forwarded_results(std::string_view source_xml, std::string_view part_name,
                                                    const MaterializationTargets& targets, const SaveLimits& limits,
                                                    ForwardedPatch* next, PartOutputStream* stream,
                                                    std::vector<WrittenFormulaCell>* written)
{
    // The returned object keeps the limits by reference and the part name, source and targets
    // without copying them, so all of these must live until it has finished.
    return std::make_unique<ForwardedMaterialization>(source_xml, part_name, limits, targets, next, stream,
                                                      next ? nullptr : written);
}

std::expected<std::string, XlsxWriteError> rewrite_calc_pr(std::string_view xml, std::string_view part_name,
                                                          bool require_full_recalculation,
                                                          const std::optional<workbook::CalculationSettings>& settings,
                                                          const SaveLimits& limits)
{
    // An existing calcPr is rebuilt where it stands. If there is none, one is inserted before
    // extLst or, failing that, before the workbook's end tag. The flag written makes sure that
    // just one goes out.
    BX_TRY(check_source_size(xml, part_name, limits));
    PartPass pass(xml, part_name, limits);
    std::optional<std::string> root;
    bool written = false;
    auto insert = [&] {
        std::string& out = pass.out();
        out += '<';
        // The prefix is taken from the root, so root must be set before insert is called.
        out += prefixed_element_name(*root, "calcPr");
        write_calc_pr_attributes(out, require_full_recalculation, settings);
        out += "/>";
        written = true;
    };
    auto rebuild = [&](const XmlEvent& event) -> std::expected<void, XlsxWriteError> {
        // Also met when calcPr comes after extLst, since a new one has by then been inserted.
        if (written)
            return std::unexpected(generated_xml_error(part_name, "workbook contains duplicate calculation properties"));
        BX_TRY(check_name(event.name, part_name));
        std::vector<XmlRawAttribute> attributes = BX_TRY(strict_attributes(event.content, part_name));
        std::string& out = pass.out();
        out += '<';
        out += event.name;
        for (const XmlRawAttribute& attribute : attributes) {
            // These two are written afresh below; keeping the stored ones would repeat an
            // attribute, which XML does not allow.
            if (attribute.name == "fullCalcOnLoad" || attribute.name == "forceFullCalc")
                continue;
            // With settings given, all three stored attributes go, including one the settings
            // leave unset, which is then absent from the result.
            if (settings && (attribute.name == "calcId" || attribute.name == "iterate" || attribute.name == "calcMode"))
                continue;
            write_kept_attribute(out, attribute);
        }
        write_calc_pr_attributes(out, require_full_recalculation, settings);
        out += event.kind == XmlEventKind::EmptyElement ? "/>" : ">";
        written = true;
        return {};
    };
    BX_TRY(drive_part(pass, [&](const XmlEvent& event) -> std::expected<void, XlsxWriteError> {
        std::string_view local = xml_local_name(event.name);
        if (event.kind == XmlEventKind::StartElement && pass.depth() == 1 && !root && local == "workbook" &&
            pass.in_main_namespace(event.name)) {
            root = std::string(event.name);
        } else if (root && ((event.kind == XmlEventKind::StartElement && pass.depth() == 2) ||
                            (event.kind == XmlEventKind::EmptyElement && pass.depth() == 1)) &&
                   pass.in_main_namespace(event.name)) {
            if (local == "calcPr") {
                BX_TRY(rebuild(event));
                return {};
            }
            // In a workbook part extLst is the last child, so new calculation properties must go
            // in front of it.
            if (local == "extLst" && !written)
                insert();
        } else if (root && event.kind == XmlEventKind::EndElement && pass.depth() == 1 && local == "workbook" &&
                   !written) {
            insert();
        }
        pass.write(event);
        return {};
    }));
    // An empty workbook element ends here too, because root is set by a start tag alone.
    if (!root || !written)
        return std::unexpected(generated_xml_error(part_name, "workbook root was not found"));
    return pass.finish();
}

std::expected<CalcChainRemoval, XlsxWriteError> remove_calc_chain_relationship(std::string_view xml,
                                                                              const PartName& relationships_part,
                                                                              const PartName& workbook_part,
                                                                              const SaveLimits& limits)
{
    std::string_view part = relationships_part.view();
    BX_TRY(check_source_size(xml, part, limits));
    PartPass pass(xml, part, limits);
    CalcChainRemoval result;
    bool root = false;
    std::uint64_t skip_depth = 0;  // the depth of the element being dropped; 0 while none is
    std::uint64_t count = 0;
    // True when the relationship is an internal calculation chain (recorded).
    auto examine = [&](const XmlEvent& event) -> std::expected<bool, XlsxWriteError> {
        // The count stops at its largest value instead of wrapping to 0, which would let it pass
        // the limit again.
        if (count != std::numeric_limits<std::uint64_t>::max())
            ++count;
        // Every relationship examined counts towards the limit, not just those of the calculation
        // chain.
        BX_TRY(check_save_limit(limits, SaveLimit::max_relationships, count, part));
        std::string type = BX_TRY(required_attribute(event.content, "Type", part));
        if (type != calc_chain_type_transitional && type != calc_chain_type_strict)
            return false;
        auto mode = BX_TRY(attribute_value(event.content, "TargetMode", part));
        // An external target is not a part of the package, so there is nothing to remove with it.
        // A missing mode counts as internal.
        if (mode && *mode == "External")
            return false;
        std::string target = BX_TRY(required_attribute(event.content, "Target", part));
        // Targets are relative to the workbook part: for /xl/workbook.xml, "calcChain.xml" becomes
        // /xl/calcChain.xml.
        auto resolved = resolve_relationship_target(&workbook_part, target);
        if (!resolved)
            return std::unexpected(write_error_with_read_error_cause(
                part_error(XlsxWriteErrorKind::InvalidGeneratedXml, part, std::nullopt), std::move(resolved.error())));
        // insert reports false for a part already in the set, so two relationships to the same
        // part are refused, while two to different parts are both removed.
        if (!result.removed.insert(std::move(*resolved)).second)
            return std::unexpected(
                generated_xml_error(part, "workbook contains duplicate calculation-chain relationships"));
        return true;
    };
    BX_TRY(drive_part(pass, [&](const XmlEvent& event) -> std::expected<void, XlsxWriteError> {
        if (skip_depth != 0) {
            // The element's own end tag clears the state and is dropped along with its content.
            if (event.kind == XmlEventKind::EndElement && pass.depth() == skip_depth)
                skip_depth = 0;
            return {};
        }
        std::string_view local = xml_local_name(event.name);
        if (event.kind == XmlEventKind::StartElement) {
            if (pass.depth() == 1 && local == "Relationships") {
                root = true;
            } else if (pass.depth() == 2 && root && local == "Relationship" && BX_TRY(examine(event))) {
                // A relationship written with a start tag needs its content and end tag dropped
                // too; the empty form below is done with at once.
                skip_depth = pass.depth();
                return {};
            }
        } else if (event.kind == XmlEventKind::EmptyElement && root && pass.depth() == 1 && local == "Relationship" &&
                   BX_TRY(examine(event))) {
            return {};
        }
        pass.write(event);
        return {};
    }));
    // With nothing removed, rewritten is left unset and the output of the pass is discarded, so
    // the caller can tell that the part needs no change.
    if (result.removed.empty())
        return result;
    result.rewritten = BX_TRY(pass.finish());
    return result;
}

std::expected<std::string, XlsxWriteError> remove_calc_chain_content_type(std::string_view xml,
                                                                         const PartName& content_types_part,
                                                                         const std::set<PartName>& chain_parts,
                                                                         const SaveLimits& limits)
{
    std::string_view part = content_types_part.view();
    BX_TRY(check_source_size(xml, part, limits));
    PartPass pass(xml, part, limits);
    std::uint64_t count = 0;
    BX_TRY(drive_part(pass, [&](const XmlEvent& event) -> std::expected<void, XlsxWriteError> {
        std::string_view local = xml_local_name(event.name);
        if (event.kind == XmlEventKind::EmptyElement && (local == "Default" || local == "Override")) {
            // Counts defaults and overrides together against one limit, and stops at the largest
            // value instead of wrapping.
            if (count != std::numeric_limits<std::uint64_t>::max())
                ++count;
            BX_TRY(check_save_limit(limits, SaveLimit::max_content_types, count, part));
            if (local == "Override") {
                std::string name = BX_TRY(required_attribute(event.content, "PartName", part));
                auto override_part = part_name_from_override(name);
                if (!override_part)
                    return std::unexpected(write_error_with_read_error_cause(
                        part_error(XlsxWriteErrorKind::InvalidGeneratedXml, part, std::nullopt),
                        std::move(override_part.error())));
                // The comparison is between parsed part names and not attribute texts. Returning
                // without a write is what drops the entry.
                if (chain_parts.contains(*override_part))
                    return {};
            }
        }
        pass.write(event);
        return {};
    }));
    // Returns the whole part even when no entry matched.
    return pass.finish();
}

} // namespace brindlex::xlsx
