// The grammar of structured table references (Sales[[#Data],[Amount]], [@Price]).
#pragma once

#include "brindlex/calculation/syntax/reference.h"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace brindlex::calculation {

enum class StructuredReferenceErrorKind : std::uint8_t {
    Empty = 0,
    Malformed = 1,
    InvalidItem = 2,
    InvalidEscape = 3,
    TooManyParts = 4,
};

/// The record of one bracket token's text; segments are offsets into `text`.
[[nodiscard]] std::expected<StructuredReference, StructuredReferenceErrorKind>
parse_structured_reference(std::string_view text);

/// Pieces cut at `separator` outside inner brackets and apostrophe escapes;
/// always at least one piece, untrimmed, viewing into `text`.
[[nodiscard]] std::vector<std::string_view> split_structured_reference_items(std::string_view text, char separator);

/// A bracketed column name with its apostrophe escapes removed.
[[nodiscard]] std::expected<std::string, StructuredReferenceErrorKind>
unescape_structured_column_name(std::string_view text);

/// The stricter short form (Table[Name], @Name).
[[nodiscard]] std::expected<std::string, StructuredReferenceErrorKind>
parse_simple_column_name(std::string_view text);

/// The keyword the writer uses ("#All", "#Data", "#Headers", "#Totals", "#This Row").
[[nodiscard]] std::string_view structured_item_keyword(StructuredItem item);

} // namespace brindlex::calculation
