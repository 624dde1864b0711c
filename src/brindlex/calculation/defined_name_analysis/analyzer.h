// What a defined name denotes, worked out from the formula texts of its
// definition and of every definition it names, without evaluating anything.
#pragma once

#include "brindlex/calculation/runtime/options.h"
#include "brindlex/common/kind_texts.h"
#include "brindlex/common/limit_list.h"
#include "brindlex/workbook/cell_location.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brindlex::workbook {
struct WorkbookModel;
}

namespace brindlex::calculation {

class CancellationPoll;

// The failures of the analysis: the only place their codes and messages are written down.
#define BX_DEFINED_NAME_ANALYSIS_ERRORS(X)                                                                       \
    X(UnknownCurrentSheet, "defined_name.unknown_current_sheet", "current sheet does not exist in the workbook") \
    X(ResourceLimit, "defined_name.resource_limit", "defined-name analysis exceeded a configured resource limit") \
    X(Cancelled, "defined_name.cancelled", "defined-name analysis was cancelled")

enum class DefinedNameAnalysisErrorKind : std::uint8_t { BX_DEFINED_NAME_ANALYSIS_ERRORS(BX_KIND_ENUMERATOR) };

[[nodiscard]] std::string_view defined_name_error_code(DefinedNameAnalysisErrorKind kind);
[[nodiscard]] std::string_view defined_name_error_message(DefinedNameAnalysisErrorKind kind);

/// The limits of the analysis, each with its name, which is the failure's detail.
#define BX_ANALYSIS_LIMIT_KINDS(X)                                                                                     \
    X(FormulaTokens, "formula_tokens") X(FormulaSourceBytes, "formula_source_bytes")                                   \
    X(FormulaAstNodes, "formula_ast_nodes") X(FormulaNestingDepth, "formula_nesting_depth")                            \
    X(NameChainDepth, "name_chain_depth") X(ScanNodes, "scan_nodes") X(ReferenceAreas, "reference_areas")              \
    X(FunctionIterations, "function_iterations")

enum class AnalysisLimitKind : std::uint8_t { BX_ANALYSIS_LIMIT_KINDS(BX_KIND_ENUMERATOR) };

/// "formula_tokens" ... "function_iterations".
[[nodiscard]] std::string_view analysis_limit_name(AnalysisLimitKind kind);

struct DefinedNameAnalysisError {
    DefinedNameAnalysisErrorKind kind = DefinedNameAnalysisErrorKind::Cancelled;
    std::optional<AnalysisLimitKind> limit;
    std::optional<std::string> detail;
    friend bool operator==(const DefinedNameAnalysisError&, const DefinedNameAnalysisError&) = default;
};

/// The ResourceLimit failure of a kind, with the kind's name as detail.
[[nodiscard]] DefinedNameAnalysisError analysis_limit_error(AnalysisLimitKind kind);
[[nodiscard]] DefinedNameAnalysisError analysis_cancelled();

// The analysis's own limits, in field order: X(field and name, default, why
// the default is that value, what it protects against, the AnalysisLimitKind
// a call over it fails with).
#define BX_ANALYSIS_LIMITS(X)                                                                                         \
    X(max_name_chain_depth, 256, "",                                                                                  \
      "following a chain of names each naming the next; the analysed definition is level 1", NameChainDepth)         \
    X(max_scan_nodes, 65536, "", "walking countless nodes: one budget for the whole call", ScanNodes)

// AnalysisLimit, one of the analysis's own limits in field order;
// analysis_limit_count; DefinedNameAnalysisLimits, the record of them;
// analysis_limit_key(AnalysisLimit), the matching field name, and
// analysis_limit_reason(AnalysisLimit), what the limit protects against.
BX_DEFINE_LIMIT_FAMILY(DefinedNameAnalysisLimits, AnalysisLimit, BX_ANALYSIS_LIMITS, analysis_limit_count,
                       analysis_limit_key, analysis_limit_reason)

// analysis_limit_kind(AnalysisLimit), the kind a call over the limit fails with.
BX_DEFINE_LIMIT_COLUMN(DefinedNameAnalysisLimits, AnalysisLimit, BX_ANALYSIS_LIMITS, AnalysisLimitKind,
                       AnalysisLimitKind, analysis_limit_kind, NameChainDepth)

struct DefinedNameAnalysisOptions {
    CalculationOptions calculation;
    DefinedNameAnalysisLimits limits;
};

// The kinds of a classification, each with the name the service layer
// reports it under.
#define BX_DYNAMIC_KINDS(X) X(Offset, "offset") X(Indirect, "indirect") X(Spill, "spill") X(Mixed, "mixed")
#define BX_EXTERNAL_TARGET_KINDS(X)                                                                                    \
    X(Reference, "reference") X(DefinedName, "defined_name") X(StructuredReference, "structured_reference")
#define BX_INVALID_REASONS(X)                                                                                          \
    X(ParseError, "parse_error") X(CircularReference, "circular_reference") X(UnresolvedName, "unresolved_name")       \
    X(InvalidReference, "invalid_reference")
#define BX_UNSUPPORTED_REASONS(X)                                                                                      \
    X(NonReferenceExpression, "non_reference_expression") X(ContextDependent, "context_dependent")                     \
    X(UnsupportedExpression, "unsupported_expression")

enum class DynamicKind : std::uint8_t { BX_DYNAMIC_KINDS(BX_KIND_ENUMERATOR) };
enum class ExternalTargetKind : std::uint8_t { BX_EXTERNAL_TARGET_KINDS(BX_KIND_ENUMERATOR) };
enum class InvalidReason : std::uint8_t { BX_INVALID_REASONS(BX_KIND_ENUMERATOR) };
enum class UnsupportedReason : std::uint8_t { BX_UNSUPPORTED_REASONS(BX_KIND_ENUMERATOR) };

/// The names the service layer reports the values under ("offset", "parse_error", ...).
[[nodiscard]] std::string_view dynamic_kind_name(DynamicKind kind);
[[nodiscard]] std::string_view external_target_kind_name(ExternalTargetKind kind);
[[nodiscard]] std::string_view invalid_reason_name(InvalidReason reason);
[[nodiscard]] std::string_view unsupported_reason_name(UnsupportedReason reason);

struct OutcomeArea {
    std::optional<workbook::SheetId> start_sheet_id; ///< only for an area over a span of sheets
    workbook::SheetId sheet_id;                      ///< the sheet, or the last sheet of the span
    workbook::CellRange range;
    friend bool operator==(const OutcomeArea&, const OutcomeArea&) = default;
};

struct DefinedNameOutcome {
    struct Rectangular {
        workbook::SheetId sheet_id;
        workbook::CellRange range;
        friend bool operator==(const Rectangular&, const Rectangular&) = default;
    };
    struct ThreeDimensional {
        workbook::SheetId start_sheet_id;
        workbook::SheetId end_sheet_id;
        workbook::CellRange range;
        friend bool operator==(const ThreeDimensional&, const ThreeDimensional&) = default;
    };
    struct NonRectangular {
        std::vector<OutcomeArea> areas;
        friend bool operator==(const NonRectangular&, const NonRectangular&) = default;
    };
    struct EmptyReference {
        friend bool operator==(const EmptyReference&, const EmptyReference&) = default;
    };
    struct DynamicFormula {
        DynamicKind dynamic_kind = DynamicKind::Offset;
        std::string formula;
        friend bool operator==(const DynamicFormula&, const DynamicFormula&) = default;
    };
    struct Constant {
        std::string formula;
        friend bool operator==(const Constant&, const Constant&) = default;
    };
    struct ExternalReference {
        std::string workbook;
        std::optional<std::string> locator;
        std::optional<std::string> sheet;
        std::optional<std::string> sheet_end;
        ExternalTargetKind target_kind = ExternalTargetKind::Reference;
        std::string target_text;
        friend bool operator==(const ExternalReference&, const ExternalReference&) = default;
    };
    struct Invalid {
        InvalidReason reason = InvalidReason::ParseError;
        std::optional<std::string> detail;
        friend bool operator==(const Invalid&, const Invalid&) = default;
    };
    struct Unsupported {
        UnsupportedReason reason = UnsupportedReason::NonReferenceExpression;
        std::optional<std::string> detail;
        friend bool operator==(const Unsupported&, const Unsupported&) = default;
    };
    struct NotFound {
        friend bool operator==(const NotFound&, const NotFound&) = default;
    };

    using Variant = std::variant<Rectangular, ThreeDimensional, NonRectangular, EmptyReference, DynamicFormula,
                                 Constant, ExternalReference, Invalid, Unsupported, NotFound>;
    Variant value{std::in_place_type<NotFound>};
    friend bool operator==(const DefinedNameOutcome&, const DefinedNameOutcome&) = default;
};

/// The outcome for the name, looked up in the current sheet's scope first and
/// then in the workbook scope (the workbook scope only without a current
/// sheet); NotFound when neither has it. Fails with UnknownCurrentSheet (detail
/// the decimal id) for a current sheet the workbook does not have, with
/// ResourceLimit at the first limit met and with Cancelled; never a partial outcome.
[[nodiscard]] std::expected<DefinedNameOutcome, DefinedNameAnalysisError> analyze_defined_name(
    const workbook::WorkbookModel& workbook, std::string_view name, std::optional<workbook::SheetId> current_sheet,
    const DefinedNameAnalysisOptions& options, CancellationPoll cancellation);

/// The default options and a cancellation that never answers yes.
[[nodiscard]] std::expected<DefinedNameOutcome, DefinedNameAnalysisError> analyze_defined_name_with_defaults(
    const workbook::WorkbookModel& workbook, std::string_view name, std::optional<workbook::SheetId> current_sheet);

} // namespace brindlex::calculation
