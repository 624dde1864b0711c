// The working records one edit batch lends to its renames and table edits:
// the shared rewrite limits and counters, the materialisation budget, and the
// failures a draft edit can end with.
#pragma once

#include "brindlex/calculation/formula_language.h"
#include "brindlex/common/common.h"
#include "brindlex/workbook/workbook.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace brindlex::draft {

enum class RewriteLimitKind : std::uint8_t { Formulas = 0, SourceBytes = 1, AstNodes = 2, SourceEdits = 3 };

/// "formulas", "source_bytes", "ast_nodes", "source_edits".
[[nodiscard]] std::string_view rewrite_limit_kind_text(RewriteLimitKind kind);

struct RewriteLimits {
    std::uint64_t formulas = 1000000;
    std::uint64_t source_bytes = 268435456;
    std::uint64_t ast_nodes = 10000000;
    std::uint64_t source_edits = 10000000;
};

/// One per batch, shared by every rewrite of it: the counters are never reset
/// between formulas, so the limits bound the whole batch. Increments saturate.
struct RewriteControl {
    SharedCancellationFlag cancel;
    RewriteLimits limits;
    RewriteLimits counters{0, 0, 0, 0};
};

/// One per batch, shared by every table resize of it.
struct MaterializationBudget {
    SharedCancellationFlag cancel;
    std::uint64_t limit = 1000000;  // max_table_materialization_cells
    std::uint64_t counted = 0;
};

struct RewriteParseFailed {
    std::optional<std::string> owner;  // filled by the whole-workbook pass
    calculation::Span span;
    calculation::SyntaxErrorKind syntax_error_kind = calculation::SyntaxErrorKind::UnexpectedToken;
};
struct RewriteCancelled {};
struct RewriteLimitExceeded {
    RewriteLimitKind kind = RewriteLimitKind::Formulas;
    std::uint64_t actual = 0;
    std::uint64_t limit = 0;
};
struct RewriteSourceEditFailed {
    calculation::SourceEditError error = calculation::SourceEditError::OutOfRange;
};
using FormulaRewriteError = std::variant<RewriteParseFailed, RewriteCancelled, RewriteLimitExceeded, RewriteSourceEditFailed>;

struct MaterializationCancelled {};
struct MaterializationLimitExceeded {
    std::uint64_t limit = 0;
    std::uint64_t counted = 0;
};
using TableMaterializationError = std::variant<MaterializationCancelled, MaterializationLimitExceeded>;

using DraftEditError = std::variant<workbook::ValidationError, FormulaRewriteError, TableMaterializationError>;

/// (sheet position, table position in the sheet, column position in the
/// table) of a column with a calculated-column or totals-row formula. Built
/// once per batch: batches add and remove no tables or columns.
struct TableFormulaLocation {
    std::size_t sheet = 0;
    std::size_t table = 0;
    std::size_t column = 0;
};

/// TableId -> (sheet position, table position in that sheet), once per batch.
using TableLocator = std::map<workbook::TableId, std::pair<std::size_t, std::size_t>>;

/// The ValidationError a failure becomes once the session has mapped
/// cancellations and limits (reaching here with one of those is a fault).
[[nodiscard]] workbook::ValidationError rewrite_failure_code(DraftEditError error);

} // namespace brindlex::draft
