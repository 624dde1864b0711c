// The scan and the sheetData patch of an edited source worksheet. Source rows
// and cells are never reordered or renumbered: the patch only slots new cells
// and rows in at their place and copies every other event as it came.
#include "brindlex/xlsx/write/rewrite/worksheet_cell_edits.h"

#include "brindlex/common/common.h"
#include "brindlex/xlsx/package/xml_tokenizer.h"
#include "brindlex/xlsx/write/archive/cell_encoding.h"
#include "brindlex/xlsx/write/archive/xml_writer.h"
#include "brindlex/xlsx/write/canonical/cell_element.h"
#include "brindlex/xlsx/write/rewrite/part_pass.h"
#include "brindlex/xlsx/write/rewrite/part_rewrite.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <vector>

namespace brindlex::xlsx {
namespace {

using namespace detail;
using workbook::CellAddress;

// Both order texts cover more than wrong order. The cell text also reports a missing `r` and a
// cell whose reference names another row than the one it stands in. The row text also reports a
// row without `r` after row 4294967295.
constexpr std::string_view unordered_cells_detail = "worksheet cells are not in ascending column order";
constexpr std::string_view unordered_rows_detail = "worksheet rows are not in ascending order";
constexpr std::string_view missing_target_detail = "worksheet does not contain the declared edit target";
// Passed as an exclusive upper bound, it means "to the end of the row" or "to the end of the sheet
// data". As a row number, it is the one value that cannot be followed by another row.
constexpr std::uint32_t no_limit = std::numeric_limits<std::uint32_t>::max();

// The first `r`; rows and cells without one break the order rules alike.
std::expected<std::string, XlsxWriteError> reference_attribute_text(const XmlEvent& element, std::string_view part)
{
    auto value = BX_TRY(attribute_value(element.content, "r", part));
    if (!value)
        return std::unexpected(generated_xml_error(part, unordered_cells_detail));
    return std::move(*value);
}

// ASCII digits with an optional leading "+", nothing else, at most 2^32 - 1.
std::expected<std::uint32_t, XlsxWriteError> unsigned_32_text(std::string_view text, std::string_view what,
                                                              std::string_view part)
{
    std::string_view digits = text;
    // std::from_chars accepts no plus sign, so it is taken off first. A lone "+" leaves an empty
    // text, which the check below refuses.
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    std::uint32_t number = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // The emptiness test must come before front(). The end pointer test refuses trailing
    // characters: "12a" parses as 12 but stops one character short. "4294967296" comes back with a
    // range error.
    if (digits.empty() || digits.front() < '0' || digits.front() > '9' || error != std::errc() ||
        end != digits.data() + digits.size())
        return std::unexpected(write_error_with_cause(
            part_error(XlsxWriteErrorKind::InvalidGeneratedXml, part, std::nullopt), WriteErrorCauseKind::Int,
            std::string(what) + " is not an unsigned 32-bit decimal number: " + std::string(text)));
    return number;
}

// A row without `r` follows the previous row, as the reader takes it.
std::expected<std::uint32_t, XlsxWriteError> row_number_attribute(const XmlEvent& element, std::string_view part,
                                                                  std::uint32_t previous_row)
{
    auto value = BX_TRY(attribute_value(element.content, "r", part));
    if (!value) {
        // Adding 1 to the highest number would wrap to 0. The caller starts with 0 as the previous
        // row, so a first row without `r` becomes row 1.
        if (previous_row == no_limit)
            return std::unexpected(generated_xml_error(part, unordered_rows_detail));
        return previous_row + 1;
    }
    return unsigned_32_text(*value, "row number", part);
}

// The patcher needs rows and columns that count from 1, because it uses 0 for "before the first
// one". A missing `r` fails here, unlike a missing `r` on a row.
std::expected<CellAddress, XlsxWriteError> cell_address_attribute(const XmlEvent& element, std::string_view part)
{
    std::string text = BX_TRY(reference_attribute_text(element, part));
    auto [row, column] = BX_TRY(parse_cell_reference(text, part));
    return CellAddress{row, column};
}

// The prefix (up to and including the last colon) of a name; a prefix that is
// not valid UTF-8 is left out.
std::string_view usable_prefix(std::string_view name)
{
    std::size_t colon = name.rfind(':');
    if (colon == std::string_view::npos)
        return {};
    std::string_view prefix = name.substr(0, colon + 1);
    return check_xml_char(prefix) ? prefix : std::string_view();
}

// Names are compared without a prefix, since the generated cell text is written with bare names.
// An element name the cell writer produces but this list lacks would come out unprefixed among
// prefixed ones.
bool is_cell_element_name(std::string_view name)
{
    return name == "c" || name == "f" || name == "v" || name == "is" || name == "t" || name == "rPh" ||
           name == "phoneticPr";
}

// Copies a generated cell, prefixing its tag names. Only whole names are
// prefixed (a name ends at white space, "/" or ">"), so a prefix that itself
// looks like a tag name ("t:") is never applied twice. Every "<" of the text
// opens a tag: the cell writer escapes text and attribute values.
void append_prefixed_cell(std::string& out, std::string_view text, std::string_view prefix)
{
    // With the prefix "x:", the text <c r="A1"><v>5</v></c> becomes <x:c
    // r="A1"><x:v>5</x:v></x:c>. A round copies up to the start of a tag name and adds the prefix;
    // the name itself is copied by the next round or by the tail copy.
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t open = text.find('<', at);
        if (open == std::string_view::npos) {
            out += text.substr(at);
            return;
        }
        std::size_t name_start = open + 1;
        // In an end tag the prefix belongs after the slash, as in </x:c>.
        if (name_start < text.size() && text[name_start] == '/')
            ++name_start;
        std::size_t name_end = text.find_first_of(" \t\r\n/>", name_start);
        if (name_end == std::string_view::npos)
            name_end = text.size();
        out += text.substr(at, name_start - at);
        if (is_cell_element_name(text.substr(name_start, name_end - name_start)))
            out += prefix;
        // Resuming at the name, which lies past the "<" just found, guarantees progress and keeps
        // the same tag from being found again.
        at = name_start;
    }
}

// The text is a fragment, so it gets a root element to read as a document. The tokenizer runs to
// the end of input, and its first error becomes the error of the part.
std::expected<void, XlsxWriteError> check_well_formed(std::string_view text, std::string_view part)
{
    std::string wrapped = "<root>";
    wrapped += text;
    wrapped += "</root>";
    XmlTokenizer tokenizer(wrapped, CommentCheck::Off);
    while (true) {
        auto event = tokenizer.next();
        if (!event)
            return std::unexpected(xml_cause_error(part, event.error().display()));
        if (event->kind == XmlEventKind::EndOfInput)
            return {};
    }
}

// The edit pointer refers into the caller's edit map, which must outlive the patcher. The applied
// flag is set once a cell was written, removed or restyled, and it keeps the edit from being used
// twice.
struct PendingEdit {
    CellAddress address;
    const CellEdit* edit;
    bool applied = false;
};

// An edit without a cell is a clear, and an edit with another rewrite kind changes just the style
// of an existing cell. Neither may bring a new cell or row into being.
bool writes_cell(const CellEdit& edit) { return edit.cell && edit.rewrite == CellRewrite::Content; }

// Merges two ascending sequences, the source's cells and the edits, in one pass. Before a source
// row or cell is written, the new ones that sort ahead of it go out; the end tags of the row and
// the sheet data flush what is left. State moves forward only, so one object serves one part.
class SheetDataPatcher {
public:
    SheetDataPatcher(std::string_view xml, std::string_view part, const CellEditMap& edits,
                     const std::optional<workbook::CellRange>& used_range, const SaveLimits& limits,
                     SourceCellStyles* written_styles, ForwardedPatch* results)
        : m_pass(xml, part, limits), m_part(part), m_used_range(used_range), m_written_styles(written_styles),
          m_results(results)
    {
        if (m_results)
            m_pass.forward_to(m_results);
        // The binary searches below need the map to iterate by ascending row, then column. The
        // vector does not grow after this, so pointers to its entries stay valid.
        m_edits.reserve(edits.size());
        for (const auto& [address, edit] : edits)
            m_edits.push_back(PendingEdit{address, &edit});
    }

    // The check in end() must follow the whole part, because an edit can count as missed only once
    // every source cell has gone by.
    std::expected<std::string, XlsxWriteError> run()
    {
        BX_TRY(drive_part(m_pass, *this));
        BX_TRY(end());
        return finish_forwarded(m_pass, m_results);
    }

    // Lets the caller set splices, source release and streaming on the pass before run() starts
    // it.
    PartPass& pass() { return m_pass; }

    // A worksheet without sheet data fails even when there are no edits.
    std::expected<void, XlsxWriteError> end() const
    {
        if (!m_sheet_data)
            return std::unexpected(generated_xml_error(m_part, "worksheet does not contain sheetData"));
        // A clear of a cell the source never had is already in effect; a
        // restyle of such a cell has nothing to act on.
        for (const PendingEdit& pending : m_edits)
            if (!pending.applied && pending.edit->cell)
                return std::unexpected(generated_xml_error(m_part, missing_target_detail));
        return {};
    }

    std::expected<void, XlsxWriteError> handle(const XmlEvent& event)
    {
        // While a replaced or removed cell is being dropped, nothing reaches the output. A cell
        // opened at depth 4 ends at the end tag seen at depth 4; the end tags of its children are
        // deeper. That closing tag is dropped too, since the replacement already brought its own.
        if (m_skip_depth) {
            if (event.kind == XmlEventKind::EndElement && m_pass.depth() == *m_skip_depth)
                m_skip_depth.reset();
            return {};
        }
        return route_tag_events(m_pass, *this, event);
    }

    // The hooks route_tag_events calls.
    std::expected<void, XlsxWriteError> start_tag(const XmlEvent& event)
    {
        std::string_view local = xml_local_name(event.name);
        // For a start tag the depth already counts the element itself: worksheet is 1, sheetData
        // 2, row 3 and a cell 4.
        std::uint64_t depth = m_pass.depth();
        if (depth == 1 && local == "worksheet") {
            m_worksheet = true;
        } else if (depth == 2 && m_worksheet && local == "dimension") {
            BX_TRY(write_dimension(event));
            m_pass.out() += '>';
            return {};
        } else if (depth == 2 && m_worksheet && local == "sheetData") {
            // The name is kept with its prefix, from which the names of inserted rows are built.
            m_sheet_data_name = std::string(event.name);
            m_sheet_data = true;
        } else if (depth == 3 && m_sheet_data && local == "row") {
            std::uint32_t number = BX_TRY(row_number_attribute(event, m_part, m_last_row));
            // Must run before the tag of this row is written, as it puts out the new rows that
            // come earlier.
            BX_TRY(place_row(number));
            m_row = OpenRow{std::string(event.name), depth, number, 0};
        } else if (m_row && depth == m_row->depth + 1 && local == "c") {
            return source_cell(event);
        }
        m_pass.write(event);
        return {};
    }

    std::expected<void, XlsxWriteError> empty_tag(const XmlEvent& event)
    {
        std::string_view local = xml_local_name(event.name);
        // An empty element is not counted in the depth, so the numbers here are one lower than in
        // start_tag: a row is at 2, and a cell is at the depth of its row.
        std::uint64_t depth = m_pass.depth();
        if (depth == 1 && m_worksheet && local == "dimension") {
            BX_TRY(write_dimension(event));
            m_pass.out() += "/>";
            return {};
        }
        // Once sheet data has been seen, a further empty one is copied unchanged, so the new rows
        // cannot be written twice.
        if (depth == 1 && m_worksheet && !m_sheet_data && local == "sheetData")
            return empty_sheet_data(event);
        if (depth == 2 && m_sheet_data && local == "row")
            return empty_row(event);
        if (m_row && depth == m_row->depth && local == "c")
            return source_cell(event);
        m_pass.write(event);
        return {};
    }

    std::expected<void, XlsxWriteError> end_tag(const XmlEvent& event)
    {
        std::string_view local = xml_local_name(event.name);
        std::uint64_t depth = m_pass.depth();
        if (m_row && depth == m_row->depth && local == "row") {
            // New cells to the right of the last source cell go in before the end tag of the row.
            // The same holds below for new rows after the last source row.
            BX_TRY(write_pending_row_cells(*m_row, no_limit));
            m_row.reset();
        } else if (m_sheet_data && depth == 2 && local == "sheetData") {
            BX_TRY(write_inserted_rows(m_last_row, no_limit));
        }
        m_pass.write(event);
        return {};
    }

private:
    std::expected<void, XlsxWriteError> write_dimension(const XmlEvent& event)
    {
        std::string& out = m_pass.out();
        // The old `ref` is left out so that the attribute does not appear twice. The tag stays
        // open here, and the caller closes it with ">" or "/>".
        BX_TRY(append_rebuilt_tag(out, event, "ref", m_part));
        out += " ref=\"";
        if (!m_used_range)
            out += "A1";
        else
            append_range_text(out, *m_used_range);
        out += '"';
        return {};
    }

    // The order rule, then the new rows that belong before this one.
    std::expected<void, XlsxWriteError> place_row(std::uint32_t number)
    {
        // Since the last row starts at 0, this refuses row 0 as well as repeated and descending
        // numbers.
        if (number <= m_last_row)
            return std::unexpected(generated_xml_error(m_part, unordered_rows_detail));
        // Uses the previous row number, so it must come before the update. With 3 as the last row
        // and 7 arriving, new rows 4 to 6 are written here.
        BX_TRY(write_inserted_rows(m_last_row, number));
        m_last_row = number;
        return {};
    }

    // `<sheetData/>` is an empty sheet data: the new rows go into it.
    std::expected<void, XlsxWriteError> empty_sheet_data(const XmlEvent& event)
    {
        m_sheet_data_name = std::string(event.name);
        m_sheet_data = true;
        // The name is about to be written out again as tag text, so it is checked first.
        BX_TRY(check_name(event.name, m_part));
        return m_pass.fill_empty_element(event, [&] { return write_inserted_rows(0, no_limit); });
    }

    std::expected<void, XlsxWriteError> empty_row(const XmlEvent& event)
    {
        std::uint32_t number = BX_TRY(row_number_attribute(event, m_part, m_last_row));
        BX_TRY(place_row(number));
        bool pending = false;
        // Any unapplied edit of this row counts, also a clear or restyle. In that case the row is
        // still opened into a start and end tag, but without a cell in it.
        for (std::size_t at = lower_bound(CellAddress{number, 0}); at < m_edits.size() && m_edits[at].address.row == number;
             ++at)
            pending = pending || !m_edits[at].applied;
        if (!pending) {
            m_pass.write(event);
            return {};
        }
        BX_TRY(check_name(event.name, m_part));
        std::string& out = m_pass.out();
        out += '<';
        out += event.name;
        out += event.content;
        out += '>';
        // A local row is enough, since an empty element has no children that would look for m_row.
        // The depth is the one its start tag would have had.
        OpenRow row{std::string(event.name), 3, number, 0};
        BX_TRY(write_pending_row_cells(row, no_limit));
        write_end_tag(m_pass.out(), event.name);
        return {};
    }

    std::expected<void, XlsxWriteError> source_cell(const XmlEvent& event)
    {
        CellAddress address = BX_TRY(cell_address_attribute(event, m_part));
        // The row starts with 0 as its last column, so the first cell passes with column 1 or
        // higher. A repeated column fails like a descending one.
        if (address.row != m_row->row || address.column <= m_row->last_column)
            return std::unexpected(generated_xml_error(m_part, unordered_cells_detail));
        // With source cells in A and D and new content for B and D, reaching D first writes B and
        // then goes on to replace D.
        BX_TRY(write_pending_row_cells(*m_row, address.column));
        m_row->last_column = address.column;
        PendingEdit* pending = find(address);
        if (!pending) {
            m_pass.write(event);
            return {};
        }
        if (pending->applied)
            return std::unexpected(generated_xml_error(m_part, unordered_cells_detail));
        // Set for clears and restyles too; otherwise end() would report a restyle that did find
        // its cell.
        pending->applied = true;
        const CellEdit& edit = *pending->edit;
        bool start_tag = event.kind == XmlEventKind::StartElement;
        if (!edit.cell) {
            // Removed with its content; the row stays, even when left empty.
        } else if (edit.rewrite == CellRewrite::Content) {
            std::uint64_t style = edit.keep_source_style ? BX_TRY(source_style(event)) : edit.style;
            BX_TRY(write_patched_cell(edit, pending->address, m_row->name, style));
        } else {
            std::uint64_t style = edit.keep_source_style ? BX_TRY(source_style(event)) : edit.style;
            std::string& out = m_pass.out();
            // A restyle rebuilds the start tag without its `s` and adds the new one unless it is
            // 0, which is what a missing `s` stands for. Returning before the skip depth is set
            // lets the content and end tag of the cell through as they came.
            BX_TRY(append_rebuilt_tag(out, event, "s", m_part));
            if (style != 0) {
                out += " s=\"";
                append_decimal(out, style);
                out += '"';
            }
            out += start_tag ? ">" : "/>";
            return {};
        }
        // Drops the old content and end tag of a replaced or removed cell. An empty element has
        // neither, and setting a depth for it would swallow the events after it.
        if (start_tag)
            m_skip_depth = m_pass.depth();
        return {};
    }

    std::expected<std::uint64_t, XlsxWriteError> source_style(const XmlEvent& event) const
    {
        auto style = BX_TRY(attribute_value(event.content, "s", m_part));
        return style ? BX_TRY(unsigned_32_text(*style, "cell style index", m_part)) : 0;
    }

    // Writes a whole new cell, for a replaced source cell as well as an inserted one. The prefix
    // comes from the row, because an inserted cell has no source tag to take it from.
    std::expected<void, XlsxWriteError> write_patched_cell(const CellEdit& edit, CellAddress address,
                                                           std::string_view row_name, std::uint64_t style)
    {
        // Records the style actually written, which may be the source's own. Restyled cells do not
        // pass through here and are not recorded.
        if (m_written_styles)
            m_written_styles->insert_or_assign(address, style);
        // One buffer serves all cells, so the text of the previous one has to go first.
        m_cell_text.clear();
        BX_TRY(write_cell_element(m_cell_text, address.row, address.column, edit.cell->content, style, nullptr,
                                  edit.annotation ? &*edit.annotation : nullptr));
        std::string_view prefix = usable_prefix(row_name);
        std::string& out = m_pass.out();
        // Marks where this cell begins, so the check below reads the new text and not the output
        // before it.
        std::size_t start = out.size();
        if (prefix.empty())
            out += m_cell_text;
        else
            append_prefixed_cell(out, m_cell_text, prefix);
        return check_well_formed(std::string_view(out).substr(start), m_part);
    }

    // Covers the columns after the last one written and before `before_column`, both exclusive.
    // With last column 2 and bound 6 it looks at 3, 4 and 5. Clears and restyles met on the way
    // stay unapplied, and end() decides what that means.
    std::expected<void, XlsxWriteError> write_pending_row_cells(OpenRow& row, std::uint32_t before_column)
    {
        for (std::size_t at = lower_bound(CellAddress{row.row, row.last_column + 1});
             at < m_edits.size() && m_edits[at].address.row == row.row && m_edits[at].address.column < before_column;
             ++at) {
            PendingEdit& pending = m_edits[at];
            if (pending.applied || !writes_cell(*pending.edit))
                continue;
            // No source cell stands here, so an edit that keeps the source style gets style 0.
            BX_TRY(write_patched_cell(*pending.edit, pending.address, row.name,
                                      pending.edit->keep_source_style ? 0 : pending.edit->style));
            pending.applied = true;
            row.last_column = pending.address.column;
        }
        return {};
    }

    // Rows strictly between the two numbers that hold a new cell; a row with
    // only clears or restyles is never created.
    std::expected<void, XlsxWriteError> write_inserted_rows(std::uint32_t after_row, std::uint32_t before_row)
    {
        // The addition below would wrap to 0 and start again at the first edit.
        if (after_row == no_limit)
            return {};
        // "x:sheetData" gives "x:row", so new rows carry the same prefix as the element that holds
        // them.
        std::string row_name(usable_prefix(m_sheet_data_name));
        row_name += "row";
        std::size_t at = lower_bound(CellAddress{after_row + 1, 0});
        while (at < m_edits.size() && m_edits[at].address.row < before_row) {
            std::uint32_t number = m_edits[at].address.row;
            std::size_t end = at;
            bool creates_cell = false;
            // Walks to the end of the edits of this row before deciding, because a clear in column
            // A may stand ahead of new content in column B. The end index then becomes the start
            // of the next row's group.
            for (; end < m_edits.size() && m_edits[end].address.row == number; ++end)
                creates_cell = creates_cell || (!m_edits[end].applied && writes_cell(*m_edits[end].edit));
            if (creates_cell) {
                // The depth is not read while pending cells are written, so 0 will do for a row
                // that is not in the source.
                OpenRow row{row_name, 0, number, 0};
                BX_TRY(write_new_row(m_pass, row_name, number, [&] { return write_pending_row_cells(row, no_limit); }));
            }
            at = end;
        }
        return {};
    }

    std::size_t lower_bound(CellAddress address) const
    {
        auto at = std::lower_bound(m_edits.begin(), m_edits.end(), address,
                                   [](const PendingEdit& pending, CellAddress key) { return pending.address < key; });
        return static_cast<std::size_t>(at - m_edits.begin());
    }

    PendingEdit* find(CellAddress address)
    {
        std::size_t at = lower_bound(address);
        return at < m_edits.size() && m_edits[at].address == address ? &m_edits[at] : nullptr;
    }

    PartPass m_pass;
    std::string_view m_part;
    // A reference to the caller's value, which must live as long as the patcher.
    const std::optional<workbook::CellRange>& m_used_range;
    // May be null, in which case no styles are recorded.
    SourceCellStyles* m_written_styles;
    ForwardedPatch* m_results;
    std::vector<PendingEdit> m_edits;
    std::string m_cell_text;
    bool m_worksheet = false;
    bool m_sheet_data = false;
    std::string m_sheet_data_name = "sheetData";
    // The last source row seen; inserted rows do not change it. They always lie between two source
    // rows or after the last, so the order check needs no more.
    std::uint32_t m_last_row = 0;
    // Set between the start and end tag of a source row; a `c` element outside of one is copied
    // like other markup.
    std::optional<OpenRow> m_row;
    std::optional<std::uint64_t> m_skip_depth;
};

} // namespace

// Returns the style index of each edited cell the source has, with 0 where the cell carries no
// `s`. An edited address absent from the source has no entry, which lets a caller tell the two
// apart.
std::expected<SourceCellStyles, XlsxWriteError> scan_source_worksheet(std::string_view xml, std::string_view part_name,
                                                                      const EditedCellSet& edited,
                                                                      const SaveLimits& limits)
{
    BX_TRY(check_source_size(xml, part_name, limits));
    SourceCellStyles styles;
    XmlTokenizer tokenizer(xml, CommentCheck::Off);
    while (true) {
        auto event = tokenizer.next();
        if (!event)
            return std::unexpected(xml_cause_error(part_name, event.error().display()));
        if (event->kind == XmlEventKind::EndOfInput)
            return styles;
        if ((event->kind != XmlEventKind::StartElement && event->kind != XmlEventKind::EmptyElement) ||
            xml_local_name(event->name) != "c")
            continue;
        // The address is read before the lookup, so a cell with a missing or unreadable reference
        // fails the scan even if it is not edited.
        CellAddress address = BX_TRY(cell_address_attribute(*event, part_name));
        if (!edited.contains(address))
            continue;
        auto style = BX_TRY(attribute_value(event->content, "s", part_name));
        styles.insert_or_assign(address, style ? BX_TRY(unsigned_32_text(*style, "cell style index", part_name)) : 0);
    }
}

std::expected<std::string, XlsxWriteError> patch_sheet_data(std::string_view xml, std::string_view part_name,
                                                            const CellEditMap& edits,
                                                            const std::optional<workbook::CellRange>& used_range,
                                                            const SaveLimits& limits, SourceCellStyles* written_styles,
                                                            ForwardedPatch* results,
                                                            std::span<const SplicedRange> splices,
                                                            PartOutputStream* stream, SourceRelease* release)
{
    BX_TRY(check_source_size(xml, part_name, limits));
    SheetDataPatcher patcher(xml, part_name, edits, used_range, limits, written_styles, results);
    // The pass has to be set up before run(), which drives it through the whole part.
    patcher.pass().splice(splices);
    patcher.pass().release_source(release);
    patcher.pass().stream_output(stream);
    return patcher.run();
}

// Builds the same patcher for use as a link in a chain, with its output going to `next`. The edits
// and the used range are held by pointer and reference, so the caller must keep both alive as long
// as the returned object.
std::unique_ptr<ForwardedPatch> forwarded_sheet_data_patch(std::string_view source_xml, std::string_view part_name,
                                                           const CellEditMap& edits,
                                                           const std::optional<workbook::CellRange>& used_range,
                                                           const SaveLimits& limits, SourceCellStyles* written_styles,
                                                           ForwardedPatch* next)
{
    return std::make_unique<FedPatch<SheetDataPatcher>>(part_name, limits, next, source_xml, part_name, edits,
                                                        used_range, limits, written_styles, next);
}

} // namespace brindlex::xlsx
