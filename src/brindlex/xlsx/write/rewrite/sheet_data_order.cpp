// Rows and cells of a source worksheet put in order, each moved as its bytes.
#include "brindlex/xlsx/write/rewrite/sheet_data_order.h"

#include "brindlex/common/digits.h"
#include "brindlex/xlsx/write/rewrite/part_pass.h"
#include "brindlex/xlsx/write/rewrite/worksheet_splice.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

namespace brindlex::xlsx::detail {
namespace {

// Sorts the rows and cells of a worksheet by cutting its XML into byte ranges and joining them
// again in a new order. One pass over the XML records each row's number and tag and the spans of
// its cells; the rows are then sorted, those of one number are joined, and the output is put
// together from slices of the source. Spans and tags are offsets and views into the source, so it
// has to stay unchanged until the output is complete. Where something cannot be moved as a whole,
// the functions leave the text as it was.
struct CellSpan {
    std::uint32_t column = 0;
    std::size_t begin = 0;
    std::size_t end = 0;
};

struct RowSpan {
    std::uint32_t number = 0;
    std::string_view name;
    std::string_view start_tag;  // the start or empty-element tag as written
    bool empty = false;
    std::vector<CellSpan> cells;
};

// `within` has to be a view into `xml` itself, since the offset is the distance between the two
// pointers.
std::size_t offset_of(std::string_view xml, std::string_view within) { return static_cast<std::size_t>(within.data() - xml.data()); }

// An empty-element tag as a start tag: the same attributes, "/>" becoming ">".
std::string opened(std::string_view empty_tag)
{
    // The last two characters are "/>"; white space before them goes too, so `<row r="5" />`
    // becomes `<row r="5">`.
    std::string_view tag = empty_tag.substr(0, empty_tag.size() - 2);
    while (!tag.empty() && (tag.back() == ' ' || tag.back() == '\t' || tag.back() == '\n' || tag.back() == '\r'))
        tag.remove_suffix(1);
    return std::string(tag) + ">";
}

} // namespace

std::expected<std::optional<std::string>, XlsxWriteError> sheet_data_in_order(std::string_view xml, std::string_view part,
                                                                              const SaveLimits& limits)
{
    if (!sheet_data_order_fault(xml))
        return std::nullopt;
    PartPass pass(xml, part, limits, PassOutput::None);
    // Counts the open elements: 1 inside the worksheet, 2 inside sheetData, 3 inside a row, 4
    // inside a cell. Empty-element tags leave it alone.
    std::uint64_t depth = 0;
    bool worksheet = false;
    std::optional<std::size_t> data_begin;
    // 0 stands for "end not reached"; a real end cannot be at 0, because the start tag comes
    // before it.
    std::size_t data_end = 0;
    std::vector<RowSpan> rows;
    std::optional<CellSpan> cell;
    bool in_row = false;
    // The r of a row or cell element of the main namespace; none for any
    // other element or one without r, which leaves the data as it stands.
    auto reference_of = [&](const XmlEvent& event,
                            std::string_view name) -> std::expected<std::optional<std::string>, XlsxWriteError> {
        if (xml_local_name(event.name) != name || !pass.in_main_namespace(event.name))
            return std::nullopt;
        return attribute_value(event.content, "r", part);
    };
    while (true) {
        XmlEvent event = BX_TRY(pass.next());
        if (event.kind == XmlEventKind::EndOfInput)
            break;
        const bool start = event.kind == XmlEventKind::StartElement;
        const bool empty = event.kind == XmlEventKind::EmptyElement;
        const bool end = event.kind == XmlEventKind::EndElement;
        if (!data_begin || data_end != 0) {
            // Before the sheetData and after it, only the sheetData is looked for.
            if (start && depth == 0)
                worksheet = xml_local_name(event.name) == "worksheet";
            // The depth is tested before this tag is counted, so the root is seen at 0 and
            // sheetData at 1. An empty sheetData is no start tag and leaves data_begin unset,
            // which gives none at the end.
            if (start && depth == 1 && worksheet && !data_begin && xml_local_name(event.name) == "sheetData" &&
                pass.in_main_namespace(event.name))
                data_begin = offset_of(xml, event.raw) + event.raw.size();
            depth += start ? 1 : 0;
            depth -= end ? 1 : 0;
            continue;
        }
        if (depth == 2) {
            if (end) {  // the end of the sheetData
                data_end = offset_of(xml, event.raw);
                --depth;
                continue;
            }
            // What is skipped here does not reach the output, which between the sheetData tags is
            // built from row tags and cell spans alone.
            if (!start && !empty)
                continue;  // white space between rows
            auto reference = BX_TRY(reference_of(event, "row"));
            if (!reference)
                return std::nullopt;
            auto number = decimal_value(*reference, workbook::max_row);
            if (!number || *number == 0)
                return std::nullopt;
            rows.push_back(RowSpan{static_cast<std::uint32_t>(*number), event.name, event.raw, empty, {}});
            // An empty-element row has no content to walk through, so the pass stays at depth 2
            // after it.
            in_row = start;
            depth += start ? 1 : 0;
            continue;
        }
        if (depth == 3 && in_row) {
            if (end) {
                in_row = false;
                --depth;
                continue;
            }
            if (!start && !empty)
                continue;  // white space between cells
            auto reference = BX_TRY(reference_of(event, "c"));
            if (!reference)
                return std::nullopt;
            auto address = workbook::parse_a1_address(*reference);
            // A cell naming another row than the one it stands in would be sorted under the wrong
            // number, so the whole sheet is left alone.
            if (!address || address->row != rows.back().number)
                return std::nullopt;
            const std::size_t begin = offset_of(xml, event.raw);
            if (empty) {
                rows.back().cells.push_back(CellSpan{address->column, begin, begin + event.raw.size()});
            } else {
                // The end is known once the cell's end tag comes; until then the span waits in
                // `cell`.
                cell = CellSpan{address->column, begin, 0};
                ++depth;
            }
            continue;
        }
        // Inside a cell: only its end matters.
        depth += start ? 1 : 0;
        if (end) {
            --depth;
            // Back at depth 3 the tag that closed is the cell's own: `<c>` gives 4, `<v>` 5,
            // `</v>` 4 and `</c>` 3.
            if (depth == 3 && cell) {
                cell->end = offset_of(xml, event.raw) + event.raw.size();
                rows.back().cells.push_back(*cell);
                cell.reset();
            }
        }
    }
    if (!data_begin || data_end == 0)
        return std::nullopt;

    // Rows of one number in the order they came, then by number; the cells
    // of each in column order (the open refused two at one address).
    std::stable_sort(rows.begin(), rows.end(), [](const RowSpan& left, const RowSpan& right) { return left.number < right.number; });
    std::string out;
    out.reserve(xml.size());
    out.append(xml.substr(0, *data_begin));
    // Joins a run of equal numbers: with sorted rows 2, 5, 5, `at` 0 ends at `last` 1, then `at` 1
    // ends at `last` 3 and both rows 5 become one.
    for (std::size_t at = 0; at < rows.size();) {
        std::size_t last = at;
        std::vector<CellSpan> cells;
        while (last < rows.size() && rows[last].number == rows[at].number) {
            cells.insert(cells.end(), rows[last].cells.begin(), rows[last].cells.end());
            ++last;
        }
        std::stable_sort(cells.begin(), cells.end(), [](const CellSpan& left, const CellSpan& right) { return left.column < right.column; });
        if (cells.empty() && rows[at].empty) {
            out.append(rows[at].start_tag);
        } else {
            // The first row of the run may be empty while a later one of its number brings cells;
            // its tag then has to be opened to hold them.
            if (rows[at].empty)
                out += opened(rows[at].start_tag);
            else
                out.append(rows[at].start_tag);
            for (const CellSpan& moved : cells)
                out.append(xml.substr(moved.begin, moved.end - moved.begin));
            out += "</";
            // The name is the one in the kept start tag, prefix included, so that the two tags
            // match.
            out += rows[at].name;
            out += '>';
        }
        at = last;
    }
    // Starts with the end tag of sheetData, which the loop did not write.
    out.append(xml.substr(data_end));
    return out;
}

std::expected<void, XlsxWriteError> put_sheet_data_in_order(std::string& xml, std::string_view part,
                                                           const SaveLimits& limits)
{
    // The ordered text is a string of its own, so `xml` can be replaced although it was read
    // through a view until here.
    if (auto ordered = BX_TRY(sheet_data_in_order(xml, part, limits)))
        xml = std::move(*ordered);
    return {};
}

} // namespace brindlex::xlsx::detail
