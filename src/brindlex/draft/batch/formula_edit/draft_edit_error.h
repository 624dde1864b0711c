// The working records one edit batch lends to its renames and table edits:
// the shared rewrite limits and counters, and the failures a draft edit can
// end with.
#pragma once

#include "brindlex/calculation/formula/formula_rewrite.h"
#include "brindlex/calculation/formula/rewrite_limits.h"
#include "brindlex/workbook/table.h"
#include "brindlex/workbook/validation_error.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace brindlex::draft {

// The formula text rewriter lives beside the formula language, its control and
// failures in formula_rewrite.h; a batch lends them under these names.
using calculation::FormulaRewriteError;
using calculation::RewriteCancelled;
using calculation::RewriteControl;
using calculation::RewriteLimitExceeded;
using calculation::RewriteLimitKind;
using calculation::RewriteLimits;
using calculation::RewriteParseFailed;
using calculation::RewriteSourceEditFailed;
using calculation::rewrite_limit_kind_text;

/// One per batch, shared by every table resize of it (table_edit/materialization_budget.h).
struct MaterializationBudget;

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
