// Structured references: splitting, column-name escapes, items and segments.
#include "brindlex/calculation/formula/structured_reference.h"

#include "brindlex/common/common.h"

#include <optional>

namespace brindlex::calculation {

namespace {

using Error = StructuredReferenceErrorKind;

// The characters an apostrophe may stand before. "@" is among them although a bare "@" inside a
// name is accepted too, so "a'@b" and "a@b" both read as "a@b".
bool is_escapable(char c)
{
    return c == '#' || c == '\'' || c == '@' || c == '[' || c == ']';
}

// A column name with its "'" escapes undone. `refused` holds the characters
// that stand in the name only escaped, `refusal` the error when one does not.
std::expected<std::string, Error> unescape_column_name(std::string_view text, std::string_view refused, Error refusal)
{
    if (text.empty())
        return std::unexpected(Error::Empty);
    std::string name;
    name.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // An apostrophe takes the next character literally. With nothing after it the text is
        // Malformed; before a character outside the escapable set it is InvalidEscape, so "it's"
        // fails and has to be written "it''s".
        if (c == '\'') {
            if (i + 1 == text.size())
                return std::unexpected(Error::Malformed);
            if (!is_escapable(text[i + 1]))
                return std::unexpected(Error::InvalidEscape);
            // The increment steps over the escaped character, so it is neither checked against
            // `refused` nor read as the start of another escape: "''" yields one apostrophe and
            // "a'#b" yields "a#b".
            name.push_back(text[++i]);
            continue;
        }
        if (refused.find(c) != std::string_view::npos)
            return std::unexpected(refusal);
        name.push_back(c);
    }
    return name;
}

// Offsets of the trimmed (U+0020 only) piece within its parent.
struct Trimmed {
    std::size_t offset;
    std::string_view text;
};

// `offset` moves along with each blank taken off the front, so it still says where the remaining
// text begins: " ab " at offset 5 comes back as "ab" at 6. Tabs and line feeds stay, since they
// may belong to a column name.
Trimmed trim_spaces(std::size_t offset, std::string_view text)
{
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
        ++offset;
    }
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return Trimmed{offset, text};
}

// The whole text has to equal a keyword, with ASCII letter case ignored: "#data" matches and
// "#Data " does not, so callers trim first.
std::optional<StructuredItem> match_keyword(std::string_view text)
{
    constexpr StructuredItem items[] = {StructuredItem::All, StructuredItem::Data, StructuredItem::Headers,
                                        StructuredItem::Totals, StructuredItem::ThisRow};
    for (StructuredItem item : items) {
        if (equals_ignoring_ascii_case(text, structured_item_keyword(item)))
            return item;
    }
    return std::nullopt;
}

// A "[name]" piece: its trimmed inner text and offset. Inner text of blanks
// alone is kept whole: stored tables name columns with spaces only.
std::expected<Trimmed, Error> bracketed_piece(std::size_t offset, std::string_view piece)
{
    // The size test comes first because front() and back() need a character and the subtraction
    // below needs two.
    if (piece.size() < 2 || piece.front() != '[' || piece.back() != ']')
        return std::unexpected(Error::Malformed);
    const std::string_view inner = piece.substr(1, piece.size() - 2);
    Trimmed trimmed = trim_spaces(offset + 1, inner);
    // The offset has to be the one before trimming, as trim_spaces has moved past every blank. For
    // "[]" the inner text is still empty, and unescaping it then reports Empty.
    if (trimmed.text.empty())
        return Trimmed{offset + 1, inner};
    return trimmed;
}

enum class Brackets : bool { Without, With };

SourcePart segment(SourcePartKind kind, std::size_t start, std::size_t length, Brackets brackets = Brackets::Without,
                   std::uint16_t item_index = 0)
{
    SourcePart part;
    part.span = Span{start, start + length};
    part.kind = kind;
    part.bracketed = brackets == Brackets::With;
    part.item_index = item_index;
    return part;
}

// Offset of a view inside its parent text.
std::size_t offset_in(std::string_view parent, std::string_view piece)
{
    // Pointer subtraction: `piece` has to view into the same buffer as `parent`. A copy of the
    // text would give a meaningless offset, so pieces are handed on as views.
    return static_cast<std::size_t>(piece.data() - parent.data());
}

// `text` is the whole reference, so segment offsets count from its start. Both ends must be
// exactly "[name]", so "[a] : [b]" is Malformed. This overwrites `result.columns`; the caller
// checks beforehand that no column is set.
std::expected<void, Error> parse_range(std::string_view text, std::string_view first, std::string_view last,
                                       StructuredReference& result, std::vector<SourcePart>& segments)
{
    auto start = BX_TRY(bracketed_piece(offset_in(text, first), first));
    auto end = BX_TRY(bracketed_piece(offset_in(text, last), last));
    // The segments cover the text as written, escapes included, because they point into the
    // formula; only the names in the record are unescaped.
    segments.push_back(segment(SourcePartKind::RangeStart, start.offset, start.text.size(), Brackets::With));
    segments.push_back(segment(SourcePartKind::RangeEnd, end.offset, end.text.size(), Brackets::With));
    auto first_name = BX_TRY(unescape_structured_column_name(start.text));
    auto last_name = BX_TRY(unescape_structured_column_name(end.text));
    result.columns = StructuredColumnsRange{std::move(first_name), std::move(last_name)};
    return {};
}

} // namespace

std::string_view structured_item_keyword(StructuredItem item)
{
    switch (item) {
    case StructuredItem::All: return "#All";
    case StructuredItem::Data: return "#Data";
    case StructuredItem::Headers: return "#Headers";
    case StructuredItem::Totals: return "#Totals";
    case StructuredItem::ThisRow: return "#This Row";
    }
    return "";
}

namespace {

// Cuts only at bracket depth 0 and outside an escape: "[a,b],[c]" at "," gives "[a,b]" and "[c]".
// An empty text gives one empty piece, and callers rely on that when they read pieces[0].
void split_items_into(std::string_view text, char separator, std::vector<std::string_view>& pieces)
{
    pieces.clear();
    bool escaped = false;
    int depth = 0;
    std::size_t cut = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (escaped) {
            escaped = false;
            continue;
        }
        if (c == '\'') {
            escaped = true;
        } else if (c == '[') {
            ++depth;
        } else if (c == ']') {
            // An unmatched closer leaves the depth at 0; a negative depth would hide the
            // separators after it.
            if (depth > 0)
                --depth;
        } else if (c == separator && depth == 0) {
            pieces.push_back(text.substr(cut, i - cut));
            cut = i + 1;
        }
    }
    pieces.push_back(text.substr(cut));
}

// Working lists reused by every reference a thread reads: the record keeps
// its items and segments, copied out at their exact size (into the parse's
// arena when a formula is being parsed).
struct StructuredScratch {
    // `items` and `pieces` view into the text being read and may dangle once the call returns, so
    // they are refilled before use and not read across calls.
    std::vector<std::string_view> items;
    std::vector<StructuredItem> found_items;
    std::vector<std::string_view> pieces;
    std::vector<SourcePart> segments;
};

} // namespace

std::vector<std::string_view> split_structured_reference_items(std::string_view text, char separator)
{
    std::vector<std::string_view> pieces;
    split_items_into(text, separator, pieces);
    return pieces;
}

// A column name may hold any character; "[", "]" and "#" stand in it only
// escaped by "'" (as does "'" itself). Stored files write names with line
// feeds, "?" or "_" without inner brackets, so both forms take the same names.
constexpr std::string_view escaped_only = "#[]";

// A bare "#", "[" or "]" is InvalidEscape here and Malformed in parse_simple_column_name; the two
// differ in nothing else.
std::expected<std::string, StructuredReferenceErrorKind> unescape_structured_column_name(std::string_view text)
{
    return unescape_column_name(text, escaped_only, Error::InvalidEscape);
}

std::expected<std::string, StructuredReferenceErrorKind> parse_simple_column_name(std::string_view text)
{
    return unescape_column_name(text, escaped_only, Error::Malformed);
}

namespace {

std::expected<void, StructuredReferenceErrorKind> read_structured_reference(std::string_view text,
                                                                            StructuredReference& result,
                                                                            StructuredScratch& scratch)
{
    std::vector<StructuredItem>& found = scratch.found_items;
    // The first bracket ends the table name. An empty text has none and leaves here, which is why
    // text.back() can be called further down.
    auto open = text.find('[');
    if (open == std::string_view::npos)
        return std::unexpected(Error::Malformed);
    if (open != 0) {
        result.table_name = std::string(text.substr(0, open));
        scratch.segments.push_back(segment(SourcePartKind::TableNameRef, 0, open));
    }
    if (text.back() != ']' || open + 1 == text.size())
        return std::unexpected(Error::Malformed);
    // For "Sales[Amount]", `open` is 5 and the size 13, so the inner text starts at 6 and has 13 -
    // 5 - 2 = 6 bytes.
    std::string_view inner = text.substr(open + 1, text.size() - open - 2);
    // Empty brackets after a table name mean its data rows; "[]" alone names nothing and is Empty.
    if (inner.empty()) {
        if (!result.table_name)
            return std::unexpected(Error::Empty);
        found.push_back(StructuredItem::Data);
        return {};
    }
    auto trimmed = trim_spaces(open + 1, inner);
    std::string_view t = trimmed.text;
    if (t == "@") {
        found.push_back(StructuredItem::ThisRow);
        scratch.segments.push_back(segment(SourcePartKind::Item, trimmed.offset, 1));
        return {};
    }
    // The "@" gets a one-byte Item segment of its own, with index 0 as ThisRow is the first item
    // found. This branch returns by itself, so no item keyword can be combined with "@".
    if (!t.empty() && t.front() == '@') {
        scratch.segments.push_back(segment(SourcePartKind::Item, trimmed.offset, 1));
        found.push_back(StructuredItem::ThisRow);
        std::string_view rest = t.substr(1);
        std::vector<std::string_view>& pieces = scratch.pieces;
        // A ":" outside brackets cuts here even between bare names: "@a:b" makes two pieces, which
        // parse_range refuses as Malformed, whereas "Sales[a:b]" names one column "a:b".
        split_items_into(rest, ':', pieces);
        if (pieces.size() > 2)
            return std::unexpected(Error::TooManyParts);
        if (pieces.size() == 2) {
            BX_TRY(parse_range(text, pieces[0], pieces[1], result, scratch.segments));
            return {};
        }
        std::string_view piece = pieces[0];
        if (!piece.empty() && piece.front() == '[') {
            auto column = BX_TRY(bracketed_piece(offset_in(text, piece), piece));
            scratch.segments.push_back(segment(SourcePartKind::Column, column.offset, column.text.size(), Brackets::With));
            result.columns = StructuredColumnsSingle{BX_TRY(unescape_structured_column_name(column.text))};
        } else {
            scratch.segments.push_back(segment(SourcePartKind::Column, offset_in(text, piece), piece.size(), Brackets::Without));
            result.columns = StructuredColumnsSingle{BX_TRY(parse_simple_column_name(piece))};
        }
        return {};
    }
    // The first character picks the form. "Sales[[#Data],[Amount]]" holds a list to cut at its
    // commas; in "Sales[a,b]" the comma belongs to the one column name.
    bool list_form = !t.empty() && t.front() == '[';
    std::vector<std::string_view>& items = scratch.items;
    items.clear();
    if (list_form)
        split_items_into(t, ',', items);
    else
        items.push_back(t);
    for (std::string_view raw_item : items) {
        std::string_view item = list_form ? trim_spaces(0, raw_item).text : raw_item;
        std::vector<std::string_view>& pieces = scratch.pieces;
        // A column range needs its inner brackets; in the short form a ":"
        // is part of the one column name.
        if (list_form)
            split_items_into(item, ':', pieces);
        else
            pieces.assign(1, item);
        if (pieces.size() > 2)
            return std::unexpected(Error::TooManyParts);
        if (pieces.size() == 2) {
            // A reference carries one column or one range, so "[[a],[b]:[c]]" is TooManyParts.
            if (result.columns)
                return std::unexpected(Error::TooManyParts);
            BX_TRY(parse_range(text, pieces[0], pieces[1], result, scratch.segments));
            continue;
        }
        Trimmed taken{offset_in(text, item), item};
        if (list_form)
            taken = BX_TRY(bracketed_piece(offset_in(text, item), item));
        // Keywords are tried before column names, so "Sales[#All]" is an item. A column called
        // "#All" has to be written "'#All", which does not match.
        if (auto keyword = match_keyword(taken.text)) {
            for (StructuredItem existing : found) {
                if (existing == *keyword)
                    return std::unexpected(Error::InvalidItem);
            }
            // The index is read before the push below, so it is the position this item is about to
            // take: "[[#Headers],[#Data]]" gives 0 and 1.
            scratch.segments.push_back(segment(SourcePartKind::Item, taken.offset, taken.text.size(), Brackets::Without,
                                              static_cast<std::uint16_t>(found.size())));
            found.push_back(*keyword);
            continue;
        }
        // An unknown "#" word is reported as a bad item; the name check would otherwise refuse it
        // as a bad escape or a malformed name.
        if (!taken.text.empty() && taken.text.front() == '#')
            return std::unexpected(Error::InvalidItem);
        if (result.columns)
            return std::unexpected(Error::TooManyParts);
        scratch.segments.push_back(segment(SourcePartKind::Column, taken.offset, taken.text.size(),
                                          list_form ? Brackets::With : Brackets::Without));
        if (list_form)
            result.columns = StructuredColumnsSingle{BX_TRY(unescape_structured_column_name(taken.text))};
        else
            result.columns = StructuredColumnsSingle{BX_TRY(parse_simple_column_name(taken.text))};
    }
    if (found.empty() && !result.columns)
        return std::unexpected(Error::Empty);
    // Two items are accepted only as Headers then Data or Data then Totals, in that order.
    // "[[#Data],[#Headers]]" is InvalidItem, and so is #All or #This Row beside another item.
    if (found.size() == 2) {
        bool data_totals = found[0] == StructuredItem::Data && found[1] == StructuredItem::Totals;
        bool headers_data = found[0] == StructuredItem::Headers && found[1] == StructuredItem::Data;
        if (!data_totals && !headers_data)
            return std::unexpected(Error::InvalidItem);
    } else if (found.size() > 2) {
        return std::unexpected(Error::InvalidItem);
    }
    return {};
}

} // namespace

std::expected<StructuredReference, StructuredReferenceErrorKind> parse_structured_reference(std::string_view text)
{
    thread_local StructuredScratch scratch;
    // The lists hold what the thread's previous call left, also after an error partway, so both
    // are cleared before reading.
    scratch.segments.clear();
    scratch.found_items.clear();
    StructuredReference result;
    BX_TRY(read_structured_reference(text, result, scratch));
    // The record takes the lists only after the read has succeeded, so segments pushed before a
    // failing name check do not reach the caller.
    result.items = ArenaList<StructuredItem>::moved_from(scratch.found_items);
    result.segments = ArenaList<SourcePart>::moved_from(scratch.segments);
    return result;
}

} // namespace brindlex::calculation
