// In-place edits of formula text: renames change only the bytes that name the
// renamed object, everything else stays exactly as written.
#pragma once

#include "brindlex/calculation/syntax/token.h"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace brindlex::calculation {

/// Replace bytes start..end (end exclusive; start == end inserts).
struct SourceEdit {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::string replacement;
};

enum class SourceEditError : std::uint8_t { OutOfRange = 0, NotCharBoundary = 1, Overlapping = 2 };

/// The text with every edit applied, edits in any order. The first breach in
/// start/end order fails the whole call and nothing is applied: a range past
/// the text, an offset inside a UTF-8 character, or edits that overlap (two
/// insertions at one offset overlap; edits that only touch do not).
[[nodiscard]] std::expected<std::string, SourceEditError> apply_source_edits(std::string_view text,
                                                                             std::span<const SourceEdit> edits);

/// Whether the token at `position` follows the "!" of a prefix naming another
/// workbook (an external workbook token or a quoted name holding "]" among
/// the four tokens before the "!").
[[nodiscard]] bool is_external_sheet_prefix(std::span<const Token> tokens, std::size_t position);

} // namespace brindlex::calculation
