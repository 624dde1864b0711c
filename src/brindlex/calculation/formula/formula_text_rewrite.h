// Rewriting one formula text for a sheet, table or column rename: the bytes
// that spell the old name are replaced in place, nothing is printed again
// from the tree, and the result must parse. All work counts against the
// caller's shared rewrite limits (an edit batch, or a save's kept formulas).
#pragma once

#include "brindlex/calculation/formula/formula_rewrite.h"
#include "brindlex/calculation/formula/rewrite_limits.h"
#include "brindlex/calculation/syntax/expression.h"
#include "brindlex/calculation/syntax/span.h"
#include "brindlex/calculation/syntax/syntax_error.h"
#include "brindlex/common/common.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brindlex::calculation {

enum class RewriteMode : std::uint8_t { SheetRename = 0, TableRename = 1, ColumnRename = 2 };

/// A structured reference without a table name refers to the renamed
/// column's table only when the formula stands inside that table.
enum class InsideTable : bool { No, Yes };

/// What one formula is rewritten for; the texts are borrowed.
struct FormulaRewriteRequest {
    RewriteMode mode = RewriteMode::SheetRename;
    std::string_view old_name;    // the sheet, table or column name that changes
    std::string_view new_name;
    std::string_view table_name;  // column renames: the column's table
    InsideTable inside_table = InsideTable::No;
};

/// Unchanged (nullopt, nothing allocated), the new text, or the first failure.
/// A formula that does not parse is only scanned token by token: it fails
/// with ParseFailed (its own syntax error, no owner) when it mentions the
/// old name and is unchanged otherwise.
[[nodiscard]] std::expected<std::optional<std::string>, FormulaRewriteError>
rewrite_formula_text(std::string_view text, const FormulaRewriteRequest& request, RewriteControl& control);

/// A copy with "'" put before every # ' @ [ ].
[[nodiscard]] std::string escape_column_name(std::string_view name);

/// The name can stand bare before "!": a plain identifier that reads neither
/// as a cell reference (A1 within the sheet, R1C1 forms) nor as TRUE or FALSE.
[[nodiscard]] bool sheet_name_stands_bare(std::string_view name);

/// The replacement of one sheet-name piece at start..end of `text`: the new
/// name with its apostrophes doubled, quoted when it cannot stand bare and
/// the formula has no quotes around the piece already.
[[nodiscard]] std::string sheet_name_replacement_text(std::string_view text, std::uint64_t start, std::uint64_t end,
                                                      std::string_view new_name);

/// The edit for one column piece: the escaped name, put in brackets when the
/// piece has none of its own and the name needs them.
[[nodiscard]] SourceEdit column_name_replacement(const SourcePart& piece,
                                                              std::string_view new_name);

/// Walks a syntax tree without recursion and counts every node against the
/// ast_nodes limit, polling cancellation per node.
[[nodiscard]] std::expected<void, FormulaRewriteError> count_rewritten_nodes(const ParsedFormula& tree,
                                                                             RewriteControl& control);

} // namespace brindlex::calculation
