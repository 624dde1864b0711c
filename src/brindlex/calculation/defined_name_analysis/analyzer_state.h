// The state one analysis call shares between its pre-scan and classification:
// the parse cache of definitions, the budgets, the sets of definitions being
// followed, and the intermediate classification the phases produce.
#pragma once

#include "brindlex/calculation/defined_name_analysis/analyzer.h"
#include "brindlex/calculation/formula/parser.h"
#include "brindlex/calculation/reference_resolution/reference_area.h"
#include "brindlex/calculation/runtime/counters.h"

#include <map>
#include <memory>
#include <set>
#include <utility>

namespace brindlex::calculation {

struct Classification {
    struct References {
        std::optional<std::vector<ReferenceArea>> areas;
    };
    struct Dynamic {
        DynamicKind kind = DynamicKind::Offset;
        std::string formula;
    };
    struct Constant {
        std::string formula;
    };
    using External = DefinedNameOutcome::ExternalReference;
    using Invalid = DefinedNameOutcome::Invalid;
    using Unsupported = DefinedNameOutcome::Unsupported;

    using Variant = std::variant<References, Dynamic, Constant, External, Invalid, Unsupported>;
    Variant value;
};

/// (definition position, current sheet position).
using DefinitionKey = std::pair<std::size_t, std::optional<std::uint64_t>>;

/// The tasks of the analyses' explicit stacks around one definition: entering
/// it as seen from a sheet (none: from the workbook) at its depth in the name
/// chain, and leaving it once its nodes are done.
struct EnterDefinition {
    std::optional<std::uint64_t> current_sheet;
    std::size_t definition = 0;
    std::uint64_t level = 1;
};
struct LeaveDefinition {
    DefinitionKey key;
};

struct DefinedNameAnalyzer {
    DefinedNameAnalysisOptions options;
    const workbook::WorkbookModel* workbook = nullptr;
    CancellationPoll cancellation;
    std::map<std::size_t, std::expected<ParsedFormula, FormulaSyntaxError>> parse_cache;
    std::map<std::size_t, bool> shape_cache; ///< whether the formula is a LAMBDA value
    std::set<std::size_t> values_following;
    std::set<DefinitionKey> values_done;
    std::set<DefinitionKey> callables_following;
    std::set<DefinitionKey> callables_done;
    std::set<DefinitionKey> classifying;
    std::map<DefinitionKey, Classification> memo;
    std::uint64_t scan_budget = 0;
    std::uint64_t intersection_work_total = 0;
    /// Native depth of the shape analysis, which follows calls of names.
    std::uint64_t shape_depth = 0;

    DefinedNameAnalyzer(const workbook::WorkbookModel& model, const DefinedNameAnalysisOptions& analysis_options,
                        CancellationPoll poll);

    [[nodiscard]] const CalculationLimits& limits() const { return options.calculation.limits; }
};

using AnalysisResult = std::expected<void, DefinedNameAnalysisError>;

/// Nothing when `actual` is within the analysis's own limit `limit`; else the
/// ResourceLimit failure of its kind.
[[nodiscard]] inline AnalysisResult check_analysis_limit(const DefinedNameAnalyzer& analyzer, AnalysisLimit limit,
                                                         std::uint64_t actual)
{
    if (analyzer.options.limits.within(limit, actual)) [[likely]]
        return {};
    return std::unexpected(analysis_limit_error(analysis_limit_kind(limit)));
}

/// Polls the cancellation, then takes `units` from the scan budget (fewer
/// left: ResourceLimit "scan_nodes", the budget unchanged).
[[nodiscard]] AnalysisResult charge_scan_nodes(DefinedNameAnalyzer& analyzer, std::uint64_t units);

/// A copy of the definition's tree (a shared formula: the copy is cheap), or
/// Invalid "parse_error" with the syntax error's text; a parse limit fails.
using ParsedDefinition = std::variant<ParsedFormula, Classification::Invalid>;
[[nodiscard]] std::expected<ParsedDefinition, DefinedNameAnalysisError> parse_definition(DefinedNameAnalyzer& analyzer,
                                                                                         std::size_t position);

/// The limit kind a parse or a formula error carries, as an analysis limit.
[[nodiscard]] AnalysisLimitKind analysis_limit_of(LimitKind kind);

/// Invalid "invalid_reference" with the error's literal; a resource-limit
/// error fails (Cancelled when the cancellation answers yes).
[[nodiscard]] std::expected<Classification, DefinedNameAnalysisError>
classification_from_formula_error(const DefinedNameAnalyzer& analyzer, FormulaError error);

/// The name in the sheet's scope, then the workbook's (only the workbook's for scope 0).
[[nodiscard]] std::optional<std::size_t> find_name_in_sheet_scope(const workbook::WorkbookModel& workbook,
                                                                  workbook::DefinedNameScope scope,
                                                                  std::string_view name);

/// The scope of the sheet at a position.
[[nodiscard]] workbook::DefinedNameScope scope_of_sheet(const workbook::WorkbookModel& workbook,
                                                        std::uint64_t position);

/// Why a reference in a definition has no sheet yet.
enum class ReferenceSheetMiss : std::uint8_t {
    UnknownSheet,   ///< its sheet prefix names no sheet of the workbook
    NoCurrentSheet, ///< it has no prefix and the definition is seen from the workbook
};

/// The sheet a reference points at: the one its prefix names, else the sheet
/// the definition is seen from.
[[nodiscard]] std::expected<std::uint64_t, ReferenceSheetMiss>
reference_sheet(const workbook::WorkbookModel& workbook, const ReferenceSyntax& reference,
                std::optional<std::uint64_t> current_sheet);

/// The first problem of the definition and of every definition it reaches:
/// an Invalid outcome, none when there is nothing, or a failure.
[[nodiscard]] std::expected<std::optional<Classification::Invalid>, DefinedNameAnalysisError>
prescan_definition(DefinedNameAnalyzer& analyzer, std::optional<std::uint64_t> current_sheet, std::size_t definition,
                   std::uint64_t level);

/// What the definition denotes.
[[nodiscard]] std::expected<Classification, DefinedNameAnalysisError>
classify_definition(DefinedNameAnalyzer& analyzer, std::optional<std::uint64_t> current_sheet, std::size_t definition,
                    std::uint64_t level);

[[nodiscard]] std::expected<DefinedNameOutcome, DefinedNameAnalysisError>
finish_outcome(const DefinedNameAnalyzer& analyzer, Classification classification);

} // namespace brindlex::calculation
