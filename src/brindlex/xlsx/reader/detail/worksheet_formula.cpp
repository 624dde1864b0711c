// A formula element resolved into the model's formula kinds, and the shift of
// a shared formula's anchor text to each follower: references move, while
// strings, quoted sheet names and bracketed parts are copied as written.
#include "brindlex/xlsx/reader/detail/worksheet_formula.h"

#include "brindlex/common/common.h"
#include "brindlex/xlsx/reader/detail/worksheet_cell_reference.h"

#include <cassert>

namespace brindlex::xlsx {
namespace {

// The accepted values of the "t" attribute. read_formula_attributes refuses a formula whose type
// matches none of them, while an absent "t" never reaches this table and leaves the record's
// default type.
constexpr std::array<AttributeToken<FormulaType>, 4> formula_types = {{
    {"normal", FormulaType::Normal},
    {"shared", FormulaType::Shared},
    {"array", FormulaType::Array},
    {"dataTable", FormulaType::DataTable},
}};

// Builds the error used for broken formula metadata, tied to the part by its source id. The detail
// is either the offending attribute value or a short sentence, and stays empty where neither would
// add anything.
XlsxReadError metadata_error(const PartReadContext& context, std::optional<std::string> detail = std::nullopt)
{
    return make_read_error(XlsxReadErrorCode::InvalidFormulaMetadata, std::move(detail), context.source_id);
}

// An absent attribute reads as false, so callers cannot tell it from one written as false. A value
// that is no XML boolean is an error carrying that value, not a silent false.
std::expected<bool, XlsxReadError> formula_bool(std::span<const XmlAttribute> attributes, std::string_view name,
                                                const PartReadContext& context)
{
    auto value = find_plain_attribute(attributes, name);
    if (!value)
        return false;
    if (auto flag = parse_xml_boolean(*value))
        return *flag;
    return std::unexpected(metadata_error(context, std::string(*value)));
}


/// Position after the closing quote, or none when the run is unterminated.
std::optional<std::size_t> skip_quoted(std::string_view text, std::size_t position, char quote)
{
    // `position` stands on the opening quote. A doubled quote is an escaped one and does not close
    // the run: in "a""b" the scan jumps from index 2 to 4, finds the closing quote at 5 and
    // returns 6.
    std::size_t i = position + 1;
    while (i < text.size()) {
        if (text[i] == quote) {
            if (i + 1 < text.size() && text[i + 1] == quote) {
                i += 2;
                continue;
            }
            return i + 1;
        }
        ++i;
    }
    return std::nullopt;
}

// One half of a reference as parsed: `end` is the position just past it, `value` its column or row
// number counted from 1, and `absolute` tells whether a "$" stood before it. The "$" is not part
// of the value, so write_part has to put it back.
struct Part {
    std::size_t end;
    std::uint32_t value;
    bool absolute;
};

std::optional<Part> parse_column_part(std::string_view text, std::size_t position)
{
    bool absolute = position < text.size() && text[position] == '$';
    std::size_t i = position + (absolute ? 1 : 0);
    // Four letters at most are read: a fourth one already refuses the part.
    workbook::ColumnLetters letters = workbook::parse_column_letters(text.substr(std::min(i, text.size()), 4));
    // The value is checked as well as the length, since three letters can still name a column past
    // the last one. What passes lies in 1..max_column.
    if (letters.length == 0 || letters.length > 3 || letters.column < 1 || letters.column > workbook::max_column)
        return std::nullopt;
    return Part{i + letters.length, letters.column, absolute};
}

// Reads an optional "$" and then the whole run of digits, so that `end` never falls inside a
// number. Leading zeros are accepted and lost when the row is written again: "007" gives 7.
std::optional<Part> parse_row_part(std::string_view text, std::size_t position)
{
    bool absolute = position < text.size() && text[position] == '$';
    std::size_t i = position + (absolute ? 1 : 0);
    std::uint64_t value = 0;
    std::size_t digits = 0;
    bool overflow = false;
    while (i < text.size() && is_ascii_digit(text[i])) {
        value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
        // Once past 32 bits the value is pinned at UINT32_MAX + 1. The next multiplication by ten
        // then still fits 64 bits, however many digits follow, and the flag remembers that the
        // number was too large.
        if (value > UINT32_MAX)
            overflow = true, value = UINT32_MAX + std::uint64_t{1};
        ++i;
        ++digits;
    }
    if (digits == 0 || overflow || value < 1 || value > workbook::max_row)
        return std::nullopt;
    return Part{i, static_cast<std::uint32_t>(value), absolute};
}

// The column or the row part of a reference.
enum class Axis : bool { Column, Row };

std::optional<Part> parse_part(Axis axis, std::string_view text, std::size_t position)
{
    return axis == Axis::Column ? parse_column_part(text, position) : parse_row_part(text, position);
}

// Appends the part, shifted by `offset` unless it is absolute; false when it
// would leave the sheet.
bool write_part(std::string& out, Axis axis, const Part& part, std::int64_t offset)
{
    // The sum is signed and 64 bits wide so that a shift past the first row or column shows up as
    // a value below 1 instead of wrapping. Row 3 with offset -3 gives 0 and is refused; row 5 with
    // offset 2 is written as 7, and "$5" stays "$5".
    std::int64_t value = part.value;
    if (part.absolute) {
        out += '$';
    } else {
        value += offset;
        if (value < 1 || value > (axis == Axis::Column ? workbook::max_column : workbook::max_row))
            return false;
    }
    if (axis == Axis::Column)
        out += workbook::column_letters(static_cast<std::uint32_t>(value));
    else
        out += std::to_string(value);
    return true;
}

// Tells whether the second part of a whole range really ends here. A digit counts as a
// continuation, because in "A:C5" the "C" is the column of a cell and not the end of a column
// range.
bool ends_range_reference(std::string_view text, std::size_t end)
{
    if (end >= text.size())
        return true;
    char c = text[end];
    return !(is_ascii_letter(c) || is_ascii_digit(c) || c == '!' || c == '(' || c == '.' || c == '[' || c == '\\' ||
             c == '_');
}

// Separates two kinds of failure for the caller: no range at all, where other readings may be
// tried, is an empty optional, while a range that was recognised but cannot be moved is `shifted`
// == false and ends the whole shift.
struct WholeRange {
    std::size_t end;
    bool shifted; // false: a part would leave the sheet
};

// A range of whole columns ("A:C") or rows ("1:3") at `position`, appended
// shifted; none (nothing appended) when none stands there.
std::optional<WholeRange> shift_whole_range(Axis axis, std::string_view text, std::size_t position,
                                            std::int64_t offset, std::string& out)
{
    auto first = parse_part(axis, text, position);
    if (!first || first->end >= text.size() || text[first->end] != ':')
        return std::nullopt;
    // Both parts and the character after them are checked before anything is appended. A failed
    // try as columns therefore leaves `out` untouched for the try as rows that follows it.
    auto second = parse_part(axis, text, first->end + 1);
    if (!second || !ends_range_reference(text, second->end))
        return std::nullopt;
    if (!write_part(out, axis, *first, offset))
        return WholeRange{second->end, false};
    out += ':';
    return WholeRange{second->end, write_part(out, axis, *second, offset)};
}

// Unlike ends_range_reference this does not test for a digit, since parse_row_part has already
// taken every digit. A following "(" makes the name a function, as in "LOG10(", and a following
// "!" makes it a sheet name.
bool ends_cell_reference(std::string_view text, std::size_t end)
{
    if (end >= text.size())
        return true;
    char c = text[end];
    return !(is_ascii_letter(c) || c == '!' || c == '(' || c == '.' || c == '[' || c == '\\' || c == '_');
}

/// A cell followed by ":" and a sheet name and "!" names the first sheet of a
/// sheet range, not a cell.
bool names_first_sheet(std::string_view text, std::size_t end)
{
    // In "Q1:Q4!A1" the "Q1" looks like a cell, but the scan over "Q4" ends at "!", so it is a
    // sheet name. In "A1:B2" the scan runs to the end without meeting "!", and "A1" remains a
    // cell.
    if (end >= text.size() || text[end] != ':')
        return false;
    std::size_t i = end + 1;
    if (i < text.size() && text[i] == '\'') {
        auto after = skip_quoted(text, i, '\'');
        return after && *after < text.size() && text[*after] == '!';
    }
    while (i < text.size() && (is_ascii_letter(text[i]) || is_ascii_digit(text[i]) || text[i] == '.' ||
                               text[i] == '_' || text[i] == '\\'))
        ++i;
    return i < text.size() && text[i] == '!';
}

} // namespace

// Walks the text once from left to right, copying or shifting one piece at a time. With a row
// offset of 2 and a column offset of 1, "A1+$B$2" becomes "B3+$B$2". `text` must not view `out`,
// which is cleared first, and after a false return `out` holds only a partial result.
bool shift_formula_references(std::string_view text, std::int64_t row_offset, std::int64_t column_offset,
                              std::string& out)
{
    out.clear();
    out.reserve(text.size() + 8);
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        // Quoted runs are copied whole, so "A1" inside a string does not move. After a quoted
        // sheet name the loop goes on at the "!", and the reference behind it is shifted as usual.
        // An unterminated quote fails the shift.
        if (c == '"' || c == '\'') {
            auto after = skip_quoted(text, i, c);
            if (!after)
                return false;
            out.append(text.substr(i, *after - i));
            i = *after;
            continue;
        }
        if (c == '[') {
            // The copy ends at the first closing bracket. In "T[[A1]:[B2]]" it takes "[[A1]", the
            // colon is copied alone, then "[B2]" is taken and the last "]" is copied alone.
            std::size_t close = text.find(']', i + 1);
            if (close == std::string_view::npos)
                return false;
            out.append(text.substr(i, close + 1 - i));
            i = close + 1;
            continue;
        }
        // Copies a whole UTF-8 sequence so that the next step does not begin inside a character;
        // the minimum keeps a sequence cut short at the end within the text.
        auto copy_character = [&] {
            std::size_t length = std::min(utf8_sequence_length(static_cast<unsigned char>(c)), text.size() - i);
            out.append(text.substr(i, length));
            i += length;
        };
        // A reference can only start where no name or number is already under way. Without this
        // test a tail such as the "L1" of "TOTAL1" would be taken for a cell and moved. "$" is in
        // the list because a reference with a leading "$" was already tried from that "$".
        if (i > 0) {
            char before = text[i - 1];
            if (is_ascii_letter(before) || is_ascii_digit(before) || before == '$' || before == '.' ||
                before == '\\' || before == '_') {
                copy_character();
                continue;
            }
        }
        // A column range, else a row range.
        std::optional<WholeRange> range = shift_whole_range(Axis::Column, text, i, column_offset, out);
        // Column ranges move by the column offset alone and row ranges by the row offset alone:
        // with 2 rows and 1 column, "A:C" becomes "B:D" and "1:3" becomes "3:5".
        if (!range)
            range = shift_whole_range(Axis::Row, text, i, row_offset, out);
        if (range) {
            if (!range->shifted)
                return false;
            i = range->end;
            continue;
        }
        // Cell.
        if (auto column = parse_column_part(text, i)) {
            // A range of cells needs no case of its own: in "A1:B2" the first cell is shifted
            // here, the colon is copied as a character, and the second cell is shifted in its
            // turn.
            if (auto row = parse_row_part(text, column->end); row && ends_cell_reference(text, row->end)) {
                if (names_first_sheet(text, row->end)) {
                    // Only the first sheet name of a sheet range comes here. The second one is
                    // followed by "!", which ends_cell_reference refuses, so it is copied
                    // character by character.
                    out.append(text.substr(i, row->end - i));
                } else {
                    if (!write_part(out, Axis::Column, *column, column_offset) ||
                        !write_part(out, Axis::Row, *row, row_offset))
                        return false;
                }
                i = row->end;
                continue;
            }
        }
        copy_character();
    }
    return true;
}

// Reads each attribute on its own first and only then checks the combination against the formula
// type, so a malformed value is reported before a misplaced one.
std::expected<FormulaRecord, XlsxReadError> read_formula_attributes(std::span<const XmlAttribute> attributes,
                                                                    const PartReadContext& context)
{
    FormulaRecord record;
    // Most formulas are plain <f> elements: the defaults pass every check below.
    if (attributes.empty())
        return record;
    if (auto type = find_plain_attribute(attributes, "t")) {
        auto formula_type = match_attribute_token(*type, formula_types);
        if (!formula_type)
            return std::unexpected(metadata_error(context, std::string(*type)));
        record.formula_type = *formula_type;
    }
    if (auto ref = find_plain_attribute(attributes, "ref"))
        record.range = BX_TRY(parse_range_reference(*ref, context));
    if (auto si = find_plain_attribute(attributes, "si")) {
        // The bound makes the narrowing cast below lossless. A value that cannot be parsed is
        // reported as a metadata error with the parse error as its cause, whereas a bad "ref"
        // passes on its own error unchanged.
        auto value = parse_unsigned_decimal(*si, UINT32_MAX);
        if (!value)
            return std::unexpected(read_error_with_cause(metadata_error(context), std::move(value).error()));
        record.shared_index = static_cast<std::uint32_t>(*value);
    }
    record.aca = BX_TRY(formula_bool(attributes, "aca", context));
    record.ca = BX_TRY(formula_bool(attributes, "ca", context));
    auto input_cell = [&](std::string_view name) -> std::expected<std::optional<workbook::CellAddress>, XlsxReadError> {
        auto text = find_plain_attribute(attributes, name);
        if (!text)
            return std::nullopt;
        auto address = parse_cell_reference(*text, context);
        if (!address)
            return std::unexpected(read_error_with_cause(metadata_error(context), std::move(address).error()));
        return *address;
    };
    record.input_cell_1 = BX_TRY(input_cell("r1"));
    record.input_cell_2 = BX_TRY(input_cell("r2"));
    record.dt2d = BX_TRY(formula_bool(attributes, "dt2D", context));
    record.dtr = BX_TRY(formula_bool(attributes, "dtr", context));
    record.del1 = BX_TRY(formula_bool(attributes, "del1", context));
    record.del2 = BX_TRY(formula_bool(attributes, "del2", context));
    bool bx = BX_TRY(formula_bool(attributes, "bx", context));
    // A true "bx" is refused for every formula type; a false one is accepted and not kept in the
    // record.
    if (bx)
        return std::unexpected(metadata_error(context));
    // The attributes that only a data table may carry, apart from "del2", which the cases test
    // beside it. Flags count only when true, so a normal formula with dt2D="0" still passes.
    bool data_table_inputs = record.input_cell_1 || record.input_cell_2 || record.dt2d || record.dtr || record.del1;
    bool allowed = true;
    switch (record.formula_type) {
    case FormulaType::Normal:
        // Some writers mark every formula "always calculate array"; on a
        // normal formula it means nothing, and a save copies the element as is.
        allowed = !record.shared_index && !record.range && !record.del2 && !data_table_inputs;
        break;
    case FormulaType::Shared:
        // The range is left optional here because it tells the two roles apart: resolve_formula
        // takes a shared formula with a range as the anchor of its group and one without as a
        // follower.
        allowed = record.shared_index && !record.aca && !record.del2 && !data_table_inputs;
        break;
    case FormulaType::Array:
        // A missing range is not refused yet. resolve_formula accepts that for a dynamic array and
        // refuses it for an ordinary array formula, and the record alone does not tell which it
        // is.
        allowed = !record.shared_index && !record.del2 && !data_table_inputs;
        break;
    case FormulaType::DataTable:
        allowed = !record.shared_index && record.range && !record.aca;
        break;
    }
    if (!allowed)
        return std::unexpected(metadata_error(context));
    return record;
}

std::expected<void, XlsxReadError> append_formula_text(FormulaRecord& record, std::string_view text,
                                                       const PartReadContext& context)
{
    // The limit is checked against the joined length before the buffer grows, so a refused piece
    // leaves the record's text as it was. The saturating sum cannot wrap round to a small length.
    BX_TRY(check_part_limit(context, ReadLimit::max_formula_bytes, saturating_add(record.text.size(), text.size())));
    record.text.append(text);
    return {};
}

namespace {

/// check_formula_text's checks, for a text that stays in the record's buffer.
std::expected<void, XlsxReadError> check_formula_text_in_place(std::string_view text, const PartReadContext& context)
{
    BX_TRY(check_part_limit(context, ReadLimit::max_formula_bytes, text.size()));
    if (auto valid = workbook::validate_formula_text(text); !valid)
        return std::unexpected(
            part_validation_error(context, XlsxReadErrorCode::InvalidFormulaMetadata, valid.error()));
    return {};
}

} // namespace

std::expected<workbook::FormulaText, XlsxReadError> check_formula_text(std::string_view text,
                                                                       const PartReadContext& context)
{
    BX_TRY(check_formula_text_in_place(text, context));
    // The checks above must cover all that new_formula_text refuses, because the result is
    // dereferenced on that promise alone.
    auto formula = workbook::new_formula_text(text);
    assert(formula && "the text passed the same checks");
    return std::move(*formula);
}

// Turns one record into a formula cell. The text ends up either in the cell itself or, for normal
// formulas and shifted followers, as `buffered_text` referring to `record.text`; the record must
// then stay alive and unchanged until that text has been used.
std::expected<ResolvedFormula, XlsxReadError> resolve_formula(FormulaRecord& record, const CellMaterial& material,
                                                              workbook::CellAddress cell, bool dynamic_array,
                                                              SharedFormulaGroups& groups,
                                                              const PartReadContext& context)
{
    ResolvedFormula resolved{workbook::FormulaCell{BX_TRY(read_saved_result(material, context)), std::nullopt,
                                                   workbook::NormalFormula{}, record.ca},
                             std::nullopt};
    workbook::FormulaCell& content = resolved.formula;
    auto starts_at_cell = [&] { return record.range && record.range->start == cell; };
    // White space alone counts as no text. A normal or data table formula then gets none and is
    // still returned as a formula cell, while the array kinds hand their text to the checks
    // whatever it holds.
    bool blank = trim_unicode_white_space(record.text).empty();
    // The flag outranks the element's own type: a normal or an array formula becomes a dynamic
    // array here. Its range may be absent, but one that is given must start at this cell.
    if (dynamic_array) {
        if (record.formula_type == FormulaType::Shared || record.formula_type == FormulaType::DataTable)
            return std::unexpected(metadata_error(context));
        if (record.range && !starts_at_cell())
            return std::unexpected(metadata_error(context));
        content.text = BX_TRY(check_formula_text(record.text, context));
        content.kind = workbook::DynamicArrayFormula{record.range, record.aca};
        return resolved;
    }
    switch (record.formula_type) {
    case FormulaType::Normal:
        // The text stays in the record's buffer, from which the store builds its record.
        if (!blank) {
            BX_TRY(check_formula_text_in_place(record.text, context));
            resolved.buffered_text = record.text;
        }
        return resolved;
    case FormulaType::Array:
        // Refuses both a missing range and one that starts at another cell, which is also what
        // makes the dereference of the range below valid.
        if (!starts_at_cell())
            return std::unexpected(metadata_error(context));
        content.text = BX_TRY(check_formula_text(record.text, context));
        content.kind = workbook::ArrayFormula{*record.range, record.aca};
        return resolved;
    case FormulaType::DataTable:
        if (!starts_at_cell())
            return std::unexpected(metadata_error(context));
        if (!blank)
            content.text = BX_TRY(check_formula_text(record.text, context));
        content.kind = workbook::DataTableFormula{*record.range, record.input_cell_1, record.input_cell_2, record.dt2d,
                                                  record.dtr,     record.del1,         record.del2};
        return resolved;
    case FormulaType::Shared:
        break;
    }
    if (!record.shared_index)
        return std::unexpected(metadata_error(context));
    std::uint32_t index = *record.shared_index;
    if (record.range) {
        // The anchor has to lie inside its range but need not be its first cell. Followers are
        // therefore measured from the anchor's own cell and not from the start of the range.
        if (!record.range->contains(cell))
            return std::unexpected(metadata_error(context, "shared formula follower is outside the anchor range"));
        workbook::FormulaText text = BX_TRY(check_formula_text(record.text, context));
        // The group keeps its own copy of the text, since followers read it later. An index
        // already present is left unchanged and reported as a duplicate.
        auto [entry, inserted] = groups.try_emplace(index, SharedFormulaGroup{text, cell.row, cell.column, *record.range});
        if (!inserted)
            return std::unexpected(metadata_error(context, "duplicate shared formula group anchor"));
        content.text = std::move(text);
        content.kind = workbook::SharedFormula{index, std::nullopt, record.range};
        return resolved;
    }
    // Followers find only groups whose anchor has already been resolved, so cells must be passed
    // in an order that puts each anchor before its followers.
    auto group = groups.find(index);
    if (group == groups.end())
        return std::unexpected(metadata_error(context, "unknown shared formula group"));
    // The offsets are the follower's cell minus the anchor's: an anchor in B2 with text "A1" gives
    // a follower in B4 a row offset of 2 and the text "A3". They are negative for a follower above
    // or to the left of the anchor.
    const SharedFormulaGroup& anchor = group->second;
    if (!anchor.range.contains(cell))
        return std::unexpected(metadata_error(context, "shared formula follower is outside the anchor range"));
    // Even white space is refused here, because this buffer is about to receive the shifted text.
    if (!record.text.empty())
        return std::unexpected(metadata_error(context));
    if (cell.row == anchor.row && cell.column == anchor.column) {
        content.text = anchor.text;
    } else {
        // The follower's own (empty) text buffer takes the shifted text.
        if (!shift_formula_references(anchor.text.view(),
                                      static_cast<std::int64_t>(cell.row) - static_cast<std::int64_t>(anchor.row),
                                      static_cast<std::int64_t>(cell.column) - static_cast<std::int64_t>(anchor.column),
                                      record.text))
            return std::unexpected(metadata_error(context, "shared formula reference shift failed"));
        // A text without relative references shifts to itself: the follower
        // shares the anchor's characters (which passed the same checks).
        if (record.text == anchor.text.view()) {
            content.text = anchor.text;
        } else {
            // The shifted text is checked anew because it can be longer than the anchor's, as when
            // "A9" becomes "A10", and so may pass the length limit.
            BX_TRY(check_formula_text_in_place(record.text, context));
            resolved.buffered_text = record.text;
        }
    }
    // A follower carries the anchor's address and no range, the reverse of what the anchor itself
    // stores.
    content.kind = workbook::SharedFormula{index, workbook::CellAddress{anchor.row, anchor.column}, std::nullopt};
    return resolved;
}

// Resolves any formula kind, not just shared ones, for callers that want a cell owning its text.
// The buffered text is turned into a formula text here, while the record it refers to is still
// alive.
std::expected<workbook::FormulaCell, XlsxReadError> resolve_shared_formula(FormulaRecord& record,
                                                                           const CellMaterial& material,
                                                                           workbook::CellAddress cell,
                                                                           bool dynamic_array,
                                                                           SharedFormulaGroups& groups,
                                                                           const PartReadContext& context)
{
    ResolvedFormula resolved = BX_TRY(resolve_formula(record, material, cell, dynamic_array, groups, context));
    if (resolved.buffered_text) {
        auto text = workbook::new_formula_text(*resolved.buffered_text);
        assert(text && "the buffered text passed the checks");
        resolved.formula.text = std::move(*text);
    }
    // The explicit move is needed because a member of a local object is not moved implicitly on
    // return.
    return std::move(resolved.formula);
}

} // namespace brindlex::xlsx
