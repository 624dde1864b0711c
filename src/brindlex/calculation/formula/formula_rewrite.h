// In-place edits of formula text: renames change only the bytes that name the
// renamed object, everything else stays exactly as written. The rewrite's
// control and failures sit here too, so an edit batch can hold and report
// them without the rewriter and the syntax tree.
#pragma once

#include "brindlex/calculation/formula/rewrite_limits.h"
#include "brindlex/calculation/syntax/span.h"
#include "brindlex/calculation/syntax/syntax_error.h"
#include "brindlex/common/cancellation.h"
#include "brindlex/common/kind_texts.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace brindlex::calculation {

struct Token;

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

/// Each limit of a batch's rewrites: its kind, the field of RewriteLimits
/// that holds its limit (and its counter), and its text.
#define BX_REWRITE_LIMIT_KINDS(X)                 \
    X(Formulas, formulas, "formulas")             \
    X(SourceBytes, source_bytes, "source_bytes")  \
    X(AstNodes, ast_nodes, "ast_nodes")           \
    X(SourceEdits, source_edits, "source_edits")

enum class RewriteLimitKind : std::uint8_t { BX_REWRITE_LIMIT_KINDS(BX_KIND_ENUMERATOR) };

/// "formulas", "source_bytes", "ast_nodes", "source_edits".
[[nodiscard]] std::string_view rewrite_limit_kind_text(RewriteLimitKind kind);

/// One per batch, shared by every rewrite of it: the counters are never reset
/// between formulas, so the limits bound the whole batch. Increments saturate.
struct RewriteControl {
    SharedCancellationFlag cancel;
    RewriteLimits limits;
    RewriteLimits counters{0, 0, 0, 0};
};

struct RewriteParseFailed {
    std::optional<std::string> owner;  // filled by the whole-workbook pass
    Span span;
    SyntaxErrorKind syntax_error_kind = SyntaxErrorKind::UnexpectedToken;
};
struct RewriteCancelled {};
struct RewriteLimitExceeded {
    RewriteLimitKind kind = RewriteLimitKind::Formulas;
    std::uint64_t actual = 0;
    std::uint64_t limit = 0;
};
struct RewriteSourceEditFailed {
    SourceEditError error = SourceEditError::OutOfRange;
};
using FormulaRewriteError =
    std::variant<RewriteParseFailed, RewriteCancelled, RewriteLimitExceeded, RewriteSourceEditFailed>;

/// Whether the token at `position` follows the "!" of a prefix naming another
/// workbook (an external workbook token or a quoted name holding "]" among
/// the four tokens before the "!").
[[nodiscard]] bool is_external_sheet_prefix(std::span<const Token> tokens, std::size_t position);

} // namespace brindlex::calculation
