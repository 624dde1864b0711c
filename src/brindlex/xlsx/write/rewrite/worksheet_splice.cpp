// The scan behind the spliced worksheet rewrite. It walks the sheet data tag
// by tag (memchr to the next "<", quoted values skipped to the ">"), never
// event by event, and takes a row or a cell only when the rewrite would copy
// each of its events unchanged and check it without finding a fault.
#include "brindlex/xlsx/write/rewrite/worksheet_splice.h"

#include "brindlex/common/digits.h"
#include "brindlex/xlsx/write/rewrite/part_pass.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <string>

namespace brindlex::xlsx::detail {
namespace {

using workbook::CellAddress;

constexpr std::size_t npos = std::string_view::npos;
constexpr std::uint64_t cell_level = 4;  // worksheet, sheetData, row, c

// Byte classes, so that each loop over a tag costs one load and one test a byte.
constexpr std::uint8_t space_class = 1;     // XML white space
constexpr std::uint8_t name_end_class = 2;  // ends an element name: white space, ">" or "/"
constexpr std::uint8_t attribute_end_class = 4;  // ends an attribute name: white space or "="

constexpr std::array<std::uint8_t, 256> byte_classes = [] {
    std::array<std::uint8_t, 256> classes{};
    for (unsigned char c : {' ', '\t', '\n', '\r'})
        classes[c] = space_class | name_end_class | attribute_end_class;
    classes['>'] = name_end_class;
    classes['/'] = name_end_class;
    classes['='] = attribute_end_class;
    return classes;
}();

bool has_class(char c, std::uint8_t byte_class) { return (byte_classes[static_cast<unsigned char>(c)] & byte_class) != 0; }

bool is_space(char c) { return has_class(c, space_class); }

bool ends_name(char c) { return has_class(c, name_end_class); }

bool is_cell_name(std::string_view name)
{
    return (name.size() == 1 && name[0] == 'c') || same_name(xml_local_name(name), "c");
}

// A start or empty tag as the scan reads it.
struct StartTag {
    std::string_view name;
    std::optional<std::string_view> wanted;  // the raw value of the attribute asked for
    bool declares_namespace = false;
    bool empty = false;
    std::size_t end = 0;  // after its ">"
};

// A value the rewrite reads as it stands: no reference to decode, no white
// space that attribute normalisation would turn into a space.
bool reads_as_written(std::string_view value)
{
    for (char c : value)
        if (c == '&' || static_cast<unsigned char>(c) <= 0x20)
            return false;
    return true;
}

// A row number both rewrites read alike: decimal digits alone, within the sheet.
std::optional<std::uint32_t> plain_row_number(std::string_view text)
{
    if (text.size() > 9)
        return std::nullopt;
    auto number = decimal_value(text, workbook::max_row);
    if (!number || *number == 0)
        return std::nullopt;
    return static_cast<std::uint32_t>(*number);
}

// The column of a cell reference that lies in row `row` (written `row_text`),
// read as the rewrites read it; none for any other reference. Capital
// letters followed by the row's own digits, written without a leading zero,
// are read here, anything else by the workbook's parser.
std::optional<std::uint32_t> column_in_row(std::string_view reference, std::uint32_t row, std::string_view row_text)
{
    std::size_t letters = 0;
    std::uint32_t column = 0;
    while (letters < reference.size() && letters < 3 && reference[letters] >= 'A' && reference[letters] <= 'Z') {
        column = column * 26 + static_cast<std::uint32_t>(reference[letters] - 'A' + 1);
        ++letters;
    }
    if (letters > 0 && column <= workbook::max_column && row_text.front() != '0' && same_name(reference.substr(letters), row_text))
        return column;
    if (!reads_as_written(reference))
        return std::nullopt;
    auto address = workbook::parse_a1_address(reference);
    if (!address || address->row != row)
        return std::nullopt;
    return address->column;
}

struct SheetDataStart {
    std::size_t content = 0;  // after the start tag
    std::string row_name;
};

// The sheetData both rewrites take: the first element of that local name,
// a start tag in the main namespace right under a worksheet root. The part
// up to it is read as the rewrites read it, so a fault there leaves no plan.
std::optional<SheetDataStart> find_sheet_data(std::string_view xml, const SaveLimits& limits)
{
    PartPass pass(xml, {}, limits, PassOutput::None);
    bool worksheet = false;
    while (true) {
        auto event = pass.next();
        if (!event || event->kind == XmlEventKind::EndOfInput)
            return std::nullopt;
        if (event->kind != XmlEventKind::StartElement && event->kind != XmlEventKind::EmptyElement)
            continue;
        std::string_view local = xml_local_name(event->name);
        if (event->kind == XmlEventKind::StartElement && pass.depth() == 1)
            worksheet = local == "worksheet";
        if (local != "sheetData")
            continue;
        if (!worksheet || event->kind != XmlEventKind::StartElement || pass.depth() != 2 ||
            !pass.in_main_namespace(event->name))
            return std::nullopt;
        std::string_view prefix = xml_prefix(event->name);
        std::string row_name(prefix);
        if (!prefix.empty())
            row_name += ':';
        row_name += "row";
        return SheetDataStart{static_cast<std::size_t>(event->raw.data() + event->raw.size() - xml.data()),
                              std::move(row_name)};
    }
}

class SheetDataScan {
public:
    SheetDataScan(std::string_view xml, std::span<const CellAddress> targets, std::uint64_t max_depth)
        : m_xml(xml), m_targets(targets), m_max_depth(max_depth)
    {
    }

    // The rows of sheetData from `at` (just after its start tag) on. A row
    // that cannot be read stops the scan; the run of rows right before it
    // is then left to the rewrite, which sees that row after the same rows
    // as it does today.
    std::vector<SplicedRange> run(std::size_t at, std::string_view row_name)
    {
        if (m_max_depth < cell_level)
            return {};
        std::optional<SplicedRange> rows;  // the run of untouched rows still open
        auto close_rows = [&] {
            if (rows)
                m_ranges.push_back(*rows);
            rows.reset();
        };
        // A row that stops the scan leaves the rows after it unknown: no run
        // then tells the check of the output which rows it holds.
        auto irregular = [&] {
            for (SplicedRange& range : m_ranges)
                range.rows.reset();
            return std::move(m_ranges);
        };
        std::uint32_t last_row = 0;
        std::size_t next_target = 0;
        while (true) {
            while (at < m_xml.size() && is_space(m_xml[at]))
                ++at;
            if (at + 1 >= m_xml.size() || m_xml[at] != '<')
                return irregular();
            char next = m_xml[at + 1];
            if (next == '/') {
                // sheetData ends: the rows before it go as they are.
                close_rows();
                m_read_whole = true;
                return std::move(m_ranges);
            }
            if (next == '!' || next == '?')
                return irregular();
            auto tag = read_start_tag(at, "r");
            if (!tag || !same_name(tag->name, row_name) || !tag->wanted || tag->declares_namespace)
                return irregular();
            auto number = plain_row_number(*tag->wanted);
            if (!number || *number <= last_row)
                return irregular();
            // A target in a row the source lacks is written where the next
            // source row starts: that row is touched as well.
            std::size_t first_target = next_target;
            while (next_target < m_targets.size() && m_targets[next_target].row <= *number)
                ++next_target;
            bool touched = next_target > first_target;
            std::size_t row_first = first_target;
            while (row_first < next_target && m_targets[row_first].row < *number)
                ++row_first;
            if (touched)
                close_rows();
            std::size_t kept = m_ranges.size();
            Scanned row{tag->end, true};
            if (!tag->empty) {
                auto rest = row_rest(tag->end, *number, *tag->wanted,
                                     m_targets.subspan(row_first, next_target - row_first), touched);
                if (!rest) {
                    // The row's start tag was read: the rows before it may go.
                    m_ranges.resize(kept);
                    close_rows();
                    return irregular();
                }
                row = *rest;
            }
            last_row = *number;
            if (!touched && row.clean) {
                if (!rows)
                    rows = SplicedRange{at, row.end, SplicedRange::Rows{RowRun{*number, *number}}};
                rows->end = row.end;
                SplicedRange::Rows& held = *rows->rows;
                held.run.last_row = *number;
                held.cells += row.cells;
                if (row.cells > 0)
                    held.first_cell_row = std::min(held.first_cell_row, *number);
                held.formulas = held.formulas || row.formulas;
            } else if (!touched) {
                close_rows();
            }
            at = row.end;
        }
    }

private:
    struct Scanned {
        std::size_t end = 0;  // after the element's end tag
        bool clean = true;    // its events are copied unchanged and pass the checks
        std::uint64_t cells = 0;  // of a row: its cell elements
        bool formulas = false;    // of a row or cell: a cell holds a formula element
    };

    template <std::size_t Size>
    bool holds_at(std::size_t at, const char (&literal)[Size]) const
    {
        return at + Size - 1 <= m_xml.size() && std::memcmp(m_xml.data() + at, literal, Size - 1) == 0;
    }

    std::size_t find(char c, std::size_t from) const
    {
        if (from < m_xml.size() && m_xml[from] == c)
            return from;
        if (from >= m_xml.size())
            return npos;
        const void* found = std::memchr(m_xml.data() + from, c, m_xml.size() - from);
        return found ? static_cast<std::size_t>(static_cast<const char*>(found) - m_xml.data()) : npos;
    }

    // The first "<" from `from`, or npos. A cell's value is a few bytes, so
    // the first words are looked through eight bytes at a time (a byte of
    // the word equal to "<" is a zero byte of word ^ "<<<<<<<<") before
    // memchr is asked.
    std::size_t next_lt(std::size_t from) const
    {
        constexpr std::uint64_t ones = 0x0101010101010101u;
        constexpr std::uint64_t highs = 0x8080808080808080u;
        constexpr unsigned short_words = 3;
        if constexpr (std::endian::native != std::endian::little)
            return find('<', from);
        for (unsigned word_index = 0; word_index < short_words && from + 8 <= m_xml.size(); ++word_index) {
            std::uint64_t word = 0;
            std::memcpy(&word, m_xml.data() + from, 8);
            word ^= ones * '<';
            // Exact for the lowest zero byte, which is the first on this little-endian machine.
            const std::uint64_t zeros = (word - ones) & ~word & highs;
            if (zeros != 0)
                return from + static_cast<std::size_t>(std::countr_zero(zeros)) / 8;
            from += 8;
        }
        return find('<', from);
    }

    // The next tag from `at`: where its "<" stands and, for an end tag, where
    // its ">" stands (npos for any other tag). Nothing at the end of the part
    // or in an end tag that never closes.
    struct NextTag {
        std::size_t lt = 0;
        std::size_t end_gt = npos;
    };

    std::optional<NextTag> next_tag(std::size_t at) const
    {
        std::size_t lt = find('<', at);
        if (lt == npos || lt + 1 >= m_xml.size())
            return std::nullopt;
        if (m_xml[lt + 1] != '/')
            return NextTag{lt, npos};
        std::size_t gt = find('>', lt + 2);
        if (gt == npos)
            return std::nullopt;
        return NextTag{lt, gt};
    }

    // The start or empty tag at `open` (its "<"), read up to its ">" with
    // the attributes the open found well-formed: the raw value of the one
    // named exactly `wanted`, and whether one declares a namespace.
    std::optional<StartTag> read_start_tag(std::size_t open, std::string_view wanted) const
    {
        const char* data = m_xml.data();
        const std::size_t size = m_xml.size();
        std::size_t at = open + 1;
        while (at < size && !ends_name(data[at]))
            ++at;
        if (at == open + 1)
            return std::nullopt;
        StartTag tag;
        tag.name = std::string_view(data + open + 1, at - open - 1);
        while (true) {
            while (at < size && is_space(data[at]))
                ++at;
            if (at >= size)
                return std::nullopt;
            if (data[at] == '>') {
                tag.end = at + 1;
                return tag;
            }
            if (data[at] == '/') {
                if (at + 1 >= size || data[at + 1] != '>')
                    return std::nullopt;
                tag.empty = true;
                tag.end = at + 2;
                return tag;
            }
            std::size_t name_start = at;
            while (at < size && !has_class(data[at], attribute_end_class))
                ++at;
            std::string_view name(data + name_start, at - name_start);
            while (at < size && is_space(data[at]))
                ++at;
            if (at >= size || data[at] != '=')
                return std::nullopt;
            ++at;
            while (at < size && is_space(data[at]))
                ++at;
            if (at >= size || (data[at] != '"' && data[at] != '\''))
                return std::nullopt;
            const char quote = data[at++];
            std::size_t value_start = at;
            while (at < size && data[at] != quote)
                ++at;
            if (at >= size)
                return std::nullopt;
            if (same_name(name, wanted))
                tag.wanted = std::string_view(data + value_start, at - value_start);
            tag.declares_namespace = tag.declares_namespace || (name.size() >= 5 && name[0] == 'x' && name.starts_with("xmlns"));
            ++at;
        }
    }

    // The content and end tag of an element at `level` whose start tag ends
    // at `at`. An end tag with white space before its ">" is written back
    // without it, and an element past the depth limit fails the rewrite:
    // neither is clean. Comments, CDATA and processing instructions (which
    // may hold a "<") stop the scan.
    std::optional<Scanned> element_rest(std::size_t at, std::uint64_t level) const
    {
        std::uint64_t open = 1;
        bool clean = true;
        bool formulas = false;
        while (true) {
            auto found = next_tag(at);
            if (!found)
                return std::nullopt;
            if (found->end_gt != npos) {
                std::size_t gt = found->end_gt;
                clean = clean && !is_space(m_xml[gt - 1]);
                at = gt + 1;
                if (--open == 0)
                    return Scanned{at, clean, 0, formulas};
                continue;
            }
            const std::size_t lt = found->lt;
            if (m_xml[lt + 1] == '!' || m_xml[lt + 1] == '?')
                return std::nullopt;
            auto tag = read_start_tag(lt, {});
            if (!tag)
                return std::nullopt;
            clean = clean && level + open <= m_max_depth;
            formulas = formulas || (open == 1 && xml_local_name(tag->name) == "f");
            if (!tag->empty)
                ++open;
            at = tag->end;
        }
    }

    // The content of a cell whose start tag ends at `at`: the common
    // "<v>text</v></c>" read at once, anything else element by element.
    std::optional<Scanned> cell_rest(std::size_t at, std::string_view name) const
    {
        if (name.size() == 1 && holds_at(at, "<v>")) {
            std::size_t lt = next_lt(at + 3);
            if (lt != npos && holds_at(lt, "</v></c>"))
                return Scanned{lt + 8, cell_level + 1 <= m_max_depth};
        }
        return element_rest(at, cell_level);
    }

    // The common cell start tag, `<c r="` and a reference in row `row_text`
    // (capital letters and the row's own digits, without a leading zero),
    // then `">` or `"/>`, read at once with its column: the tag read_start_tag
    // gives for it and the column column_in_row gives. None for any other
    // tag, which is read the long way.
    struct PlainCellTag {
        StartTag tag;
        std::uint32_t column = 0;
    };

    std::optional<PlainCellTag> plain_cell_tag(std::size_t lt, std::string_view row_text) const
    {
        if (!holds_at(lt, "<c r=\"") || row_text.empty() || row_text.front() == '0')
            return std::nullopt;
        const char* data = m_xml.data();
        const std::size_t size = m_xml.size();
        const std::size_t reference = lt + 6;
        std::size_t at = reference;
        std::uint32_t column = 0;
        while (at < size && at - reference < 3 && data[at] >= 'A' && data[at] <= 'Z') {
            column = column * 26 + static_cast<std::uint32_t>(data[at] - 'A' + 1);
            ++at;
        }
        if (at == reference || column > workbook::max_column || size - at < row_text.size() + 2 ||
            std::memcmp(data + at, row_text.data(), row_text.size()) != 0)
            return std::nullopt;
        at += row_text.size();
        if (data[at] != '"')
            return std::nullopt;
        PlainCellTag plain;
        plain.column = column;
        plain.tag.name = std::string_view(data + lt + 1, 1);
        plain.tag.wanted = std::string_view(data + reference, at - reference);
        ++at;
        if (data[at] == '>') {
            plain.tag.end = at + 1;
        } else if (data[at] == '/' && at + 1 < size && data[at + 1] == '>') {
            plain.tag.empty = true;
            plain.tag.end = at + 2;
        } else {
            return std::nullopt;
        }
        return plain;
    }

    // The cells of row `row` (its number written as `row_text`) from `at`,
    // after its start tag, to its end tag. In a touched row, the runs of
    // cells no target touches are recorded. Every cell must carry a
    // reference in the row, in column order, or the scan stops: the rewrite
    // reports it.
    std::optional<Scanned> row_rest(std::size_t at, std::uint32_t row, std::string_view row_text,
                                    std::span<const CellAddress> row_targets, bool touched)
    {
        bool clean = true;
        std::uint64_t cell_count = 0;
        bool formulas = false;
        std::uint32_t last_column = 0;
        std::size_t next_target = 0;
        std::optional<SplicedRange> cells;  // the run of untouched cells still open
        auto close_cells = [&] {
            if (cells)
                m_ranges.push_back(*cells);
            cells.reset();
        };
        while (true) {
            auto found = next_tag(at);
            if (!found)
                return std::nullopt;
            const std::size_t lt = found->lt;
            if (found->end_gt != npos) {
                std::size_t gt = found->end_gt;
                close_cells();
                return Scanned{gt + 1, clean && !is_space(m_xml[gt - 1]), cell_count, formulas};
            }
            if (m_xml[lt + 1] == '!' || m_xml[lt + 1] == '?')
                return std::nullopt;
            std::optional<StartTag> tag;
            std::optional<std::uint32_t> plain_column;
            if (auto plain = plain_cell_tag(lt, row_text)) {
                tag = plain->tag;
                plain_column = plain->column;
            } else {
                tag = read_start_tag(lt, "r");
            }
            if (!tag)
                return std::nullopt;
            const bool is_cell = is_cell_name(tag->name);
            Scanned child{tag->end, cell_level <= m_max_depth && !tag->declares_namespace};
            if (!tag->empty) {
                auto rest = is_cell ? cell_rest(tag->end, tag->name) : element_rest(tag->end, cell_level);
                if (!rest)
                    return std::nullopt;
                child = Scanned{rest->end, child.clean && rest->clean, 0, is_cell && rest->formulas};
            }
            if (is_cell)
                ++cell_count;
            formulas = formulas || child.formulas;
            bool spliceable = false;
            if (is_cell) {
                if (!tag->wanted)
                    return std::nullopt;
                auto column = plain_column ? plain_column : column_in_row(*tag->wanted, row, row_text);
                if (!column || *column <= last_column)
                    return std::nullopt;
                last_column = *column;
                // A target before this cell is written right before it.
                bool targeted = false;
                while (next_target < row_targets.size() && row_targets[next_target].column <= *column) {
                    targeted = true;
                    ++next_target;
                }
                spliceable = child.clean && !targeted;
            }
            clean = clean && child.clean;
            if (touched && spliceable) {
                if (!cells)
                    cells = SplicedRange{lt, child.end, SplicedRange::Rows{RowRun{row, row}}};
                cells->end = child.end;
                SplicedRange::Rows& held = *cells->rows;
                if (held.cells++ == 0) {
                    held.first_cell_row = row;
                    held.run.first_column = last_column;
                }
                held.run.last_column = last_column;
                held.formulas = held.formulas || child.formulas;
            } else if (touched) {
                close_cells();
            }
            at = child.end;
        }
    }

public:
    // The scan read every row and cell to the sheetData's end.
    bool read_whole() const { return m_read_whole; }

private:
    std::string_view m_xml;
    std::span<const CellAddress> m_targets;
    std::uint64_t m_max_depth;
    std::vector<SplicedRange> m_ranges;
    bool m_read_whole = false;
};

} // namespace

std::vector<SplicedRange> plan_untouched_ranges(std::string_view xml, std::span<const workbook::CellAddress> targets,
                                                const SaveLimits& limits, bool* in_order)
{
    if (in_order)
        *in_order = false;
    auto start = find_sheet_data(xml, limits);
    if (!start)
        return {};
    SheetDataScan scan(xml, targets, limits.max_xml_depth);
    std::vector<SplicedRange> ranges = scan.run(start->content, start->row_name);
    if (in_order)
        *in_order = scan.read_whole();
    return ranges;
}

namespace {

// The value of the attribute r in a tag's attribute text, as written.
std::optional<std::string_view> reference_value(std::string_view attributes)
{
    std::size_t at = 0;
    while (at < attributes.size()) {
        while (at < attributes.size() && is_space(attributes[at]))
            ++at;
        std::size_t name_start = at;
        while (at < attributes.size() && !has_class(attributes[at], attribute_end_class))
            ++at;
        const std::string_view name = attributes.substr(name_start, at - name_start);
        while (at < attributes.size() && attributes[at] != '"' && attributes[at] != '\'')
            ++at;
        if (at >= attributes.size())
            return std::nullopt;
        const char quote = attributes[at++];
        const std::size_t value_end = attributes.find(quote, at);
        if (value_end == npos)
            return std::nullopt;
        if (name == "r")
            return attributes.substr(at, value_end - at);
        at = value_end + 1;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string_view> sheet_data_order_fault(std::string_view xml, std::span<const OrderedRows> known)
{
    constexpr std::string_view rows_fault = "worksheet rows are not in ascending order";
    constexpr std::string_view cells_fault = "worksheet cells are not in ascending column order";
    // Markup whose text may hold a "<": skipped to its end.
    auto skip_to = [&](std::size_t at, std::string_view end) {
        std::size_t found = xml.find(end, at);
        return found == npos ? xml.size() : found + end.size();
    };
    std::size_t at = 0;
    std::uint64_t depth = 0;       // below sheetData: 1 for a row, 2 for a cell
    bool in_sheet_data = false;
    std::uint32_t last_row = 0;
    std::uint32_t row = 0;         // the open row's number; 0 when it has none
    std::uint32_t last_column = 0;
    std::string_view row_text;     // the open row's number as written
    std::size_t next_known = 0;
    while ((at = xml.find('<', at)) != npos) {
        // A run of rows, or of cells of the open row, known to be in order
        // is passed at once: only its first row or cell is held against the
        // one before it.
        while (next_known < known.size() && known[next_known].begin < at)
            ++next_known;
        if (in_sheet_data && next_known < known.size() && known[next_known].begin == at) {
            const OrderedRows& run = known[next_known];
            if (run.rows.whole_rows() && depth == 0) {
                ++next_known;
                if (run.rows.first_row <= last_row)
                    return rows_fault;
                last_row = run.rows.last_row;
                at = run.end;
                continue;
            }
            if (!run.rows.whole_rows() && depth == 1 && row != 0 && row == run.rows.first_row) {
                ++next_known;
                if (run.rows.first_column <= last_column)
                    return cells_fault;
                last_column = run.rows.last_column;
                at = run.end;
                continue;
            }
        }
        if (xml.substr(at, 4) == "<!--") {
            at = skip_to(at + 4, "-->");
            continue;
        }
        if (xml.substr(at, 9) == "<![CDATA[") {
            at = skip_to(at + 9, "]]>");
            continue;
        }
        if (at + 1 < xml.size() && (xml[at + 1] == '?' || xml[at + 1] == '!')) {
            at = skip_to(at + 2, ">");
            continue;
        }
        const bool end_tag = at + 1 < xml.size() && xml[at + 1] == '/';
        std::size_t name_start = at + (end_tag ? 2 : 1);
        std::size_t name_end = name_start;
        while (name_end < xml.size() && !ends_name(xml[name_end]))
            ++name_end;
        const std::string_view local = xml_local_name(xml.substr(name_start, name_end - name_start));
        // The tag's end, past quoted values (which never hold a "<" but may hold a ">").
        std::size_t gt = name_end;
        for (char quote = 0; gt < xml.size(); ++gt) {
            if (quote != 0) {
                if (xml[gt] == quote)
                    quote = 0;
            } else if (xml[gt] == '"' || xml[gt] == '\'') {
                quote = xml[gt];
            } else if (xml[gt] == '>') {
                break;
            }
        }
        if (gt >= xml.size())
            return std::nullopt;  // not well formed: the reader's to report
        const bool empty = xml[gt - 1] == '/';
        at = gt + 1;
        if (end_tag) {
            if (in_sheet_data && depth == 0 && local == "sheetData")
                return std::nullopt;
            if (in_sheet_data && depth > 0)
                --depth;
            continue;
        }
        if (!in_sheet_data) {
            in_sheet_data = local == "sheetData";
            if (in_sheet_data && empty)
                return std::nullopt;
            continue;
        }
        if (depth <= 1) {
            const bool is_row = depth == 0 && local == "row";
            const bool is_cell = depth == 1 && local == "c" && row != 0;
            const std::optional<std::string_view> reference =
                is_row || is_cell ? reference_value(xml.substr(name_end, gt - name_end)) : std::nullopt;
            if (is_row) {
                row = 0;
                last_column = 0;
                if (auto number = reference ? plain_row_number(*reference) : std::nullopt) {
                    if (*number <= last_row)
                        return rows_fault;
                    last_row = row = *number;
                    row_text = *reference;
                }
            } else if (is_cell && reference) {
                // A reference of the row's own number is read at once; any
                // other is read whole, and one of another row is out of order.
                std::optional<std::uint32_t> column = column_in_row(*reference, row, row_text);
                if (!column && workbook::parse_a1_address(*reference))
                    return cells_fault;
                if (column) {
                    if (*column <= last_column)
                        return cells_fault;
                    last_column = *column;
                }
            }
            // The common "<v>text</v></c>" is passed at once: it holds no cell.
            if (is_cell && !empty && name_end - name_start == 1 && xml.substr(at, 3) == "<v>") {
                const std::size_t lt = xml.find('<', at + 3);
                if (lt != npos && xml.substr(lt, 8) == "</v></c>") {
                    at = lt + 8;
                    continue;
                }
            }
        }
        if (!empty)
            ++depth;
    }
    return std::nullopt;
}

} // namespace brindlex::xlsx::detail
