// The entry of the defined-name analysis, the cached parse of definitions and
// the conversion of the final classification into the outcome.
#include "brindlex/calculation/defined_name_analysis/analyzer.h"

#include "brindlex/calculation/defined_name_analysis/analyzer_state.h"
#include "brindlex/common/common.h"
#include "brindlex/common/kind_texts.h"

namespace brindlex::calculation {

// Takes one name to one outcome in order: the optional current sheet id is turned into a position,
// the name is looked up, its definition is prescanned, then classified, and the classification is
// converted. The steps share a DefinedNameAnalyzer, which holds the cancellation poll, the scan
// budget that charge_scan_nodes draws down, and the parses kept by definition position. What stops
// the analysis (a limit, cancellation, an unknown current sheet) travels as the error of
// std::expected, while a definition that is merely wrong comes back as an ordinary Invalid value.
BX_DEFINE_KIND_TEXTS(DefinedNameAnalysisErrorKind, BX_DEFINED_NAME_ANALYSIS_ERRORS, defined_name_error_code,
                     defined_name_error_message)

BX_DEFINE_KIND_NAME(AnalysisLimitKind, BX_ANALYSIS_LIMIT_KINDS, analysis_limit_name, {})
BX_DEFINE_KIND_NAME(DynamicKind, BX_DYNAMIC_KINDS, dynamic_kind_name, {})
BX_DEFINE_KIND_NAME(ExternalTargetKind, BX_EXTERNAL_TARGET_KINDS, external_target_kind_name, {})
BX_DEFINE_KIND_NAME(InvalidReason, BX_INVALID_REASONS, invalid_reason_name, {})
BX_DEFINE_KIND_NAME(UnsupportedReason, BX_UNSUPPORTED_REASONS, unsupported_reason_name, {})

DefinedNameAnalysisError analysis_limit_error(AnalysisLimitKind kind)
{
    return DefinedNameAnalysisError{DefinedNameAnalysisErrorKind::ResourceLimit, kind,
                                    std::string(analysis_limit_name(kind))};
}

DefinedNameAnalysisError analysis_cancelled()
{
    return DefinedNameAnalysisError{DefinedNameAnalysisErrorKind::Cancelled, std::nullopt, std::nullopt};
}

// The workbook is kept by pointer, so the model must outlive the analyzer. The scan budget starts
// full here, and analyze_defined_name builds a new analyzer per call, so one name's spending does
// not reduce the next one's.
DefinedNameAnalyzer::DefinedNameAnalyzer(const workbook::WorkbookModel& model,
                                         const DefinedNameAnalysisOptions& analysis_options, CancellationPoll poll)
    : options(analysis_options)
    , workbook(&model)
    , cancellation(poll)
    , scan_budget(analysis_options.limits.max_scan_nodes)
{
}

// Cancellation is asked first, so a cancelled call reports Cancelled even when its budget is spent
// too.
AnalysisResult charge_scan_nodes(DefinedNameAnalyzer& analyzer, std::uint64_t units)
{
    if (analyzer.cancellation.is_cancelled())
        return std::unexpected(analysis_cancelled());
    // Compared before the subtraction so the budget cannot go below zero. Spending exactly what is
    // left is allowed: with 5 left, a charge of 5 passes and leaves 0, and a further charge of 1
    // fails.
    if (analyzer.scan_budget < units)
        return std::unexpected(analysis_limit_error(AnalysisLimitKind::ScanNodes));
    analyzer.scan_budget -= units;
    return {};
}

AnalysisLimitKind analysis_limit_of(LimitKind kind)
{
    switch (kind) {
    case LimitKind::FormulaTokens: return AnalysisLimitKind::FormulaTokens;
    case LimitKind::FormulaSourceBytes: return AnalysisLimitKind::FormulaSourceBytes;
    case LimitKind::FormulaNestingDepth: return AnalysisLimitKind::FormulaNestingDepth;
    case LimitKind::ReferenceAreas: return AnalysisLimitKind::ReferenceAreas;
    case LimitKind::FunctionIterations: return AnalysisLimitKind::FunctionIterations;
    // These kinds have no counterpart in AnalysisLimitKind and leave through the return below, so
    // TextBytes, for example, is reported as FormulaAstNodes. Listing them instead of using a
    // default lets a compiler that checks enum switches point out a newly added kind.
    case LimitKind::FormulaAstNodes:
    case LimitKind::DependencyEdges:
    case LimitKind::ArrayCells:
    case LimitKind::TextBytes:
    case LimitKind::LetBindings:
    case LimitKind::LambdaDepth:
    case LimitKind::LambdaInvocations:
    case LimitKind::None: break;
    }
    return AnalysisLimitKind::FormulaAstNodes;
}

// The position must be a valid index into defined_names; it is not checked here.
std::expected<ParsedDefinition, DefinedNameAnalysisError> parse_definition(DefinedNameAnalyzer& analyzer,
                                                                           std::size_t position)
{
    if (analyzer.cancellation.is_cancelled())
        return std::unexpected(analysis_cancelled());
    auto cached = analyzer.parse_cache.find(position);
    // Failed parses are stored as well as good ones, so asking again for the same position repeats
    // the same answer without parsing again.
    if (cached == analyzer.parse_cache.end()) {
        const auto& definition = analyzer.workbook->defined_names[position];
        cached = analyzer.parse_cache
                     .emplace(position, parse_formula(definition.formula.view(), analyzer.limits()))
                     .first;
    }
    if (cached->second)
        return ParsedDefinition(*cached->second);
    const FormulaSyntaxError& error = cached->second.error();
    // Going over a limit says nothing about the definition itself, so it ends the whole analysis;
    // a plain syntax error only makes this definition Invalid.
    if (error.limit != LimitKind::None)
        return std::unexpected(analysis_limit_error(analysis_limit_of(error.limit)));
    return ParsedDefinition(Classification::Invalid{InvalidReason::ParseError, format_syntax_error(error)});
}

std::expected<Classification, DefinedNameAnalysisError>
classification_from_formula_error(const DefinedNameAnalyzer& analyzer, FormulaError error)
{
    if (!is_resource_limit(error))
        return Classification{Classification::Invalid{InvalidReason::InvalidReference,
                                                      std::string(formula_error_text(error))}};
    // The poll is asked again before a limit is blamed, so a call cancelled by now returns
    // Cancelled.
    if (analyzer.cancellation.is_cancelled())
        return std::unexpected(analysis_cancelled());
    return std::unexpected(analysis_limit_error(analysis_limit_of(error_limit_kind(error))));
}

std::optional<std::size_t> find_name_in_sheet_scope(const workbook::WorkbookModel& workbook,
                                                    workbook::DefinedNameScope scope, std::string_view name)
{
    // A sheet's own name hides a workbook name with the same text. The test avoids doing the same
    // lookup twice when the scope is already the workbook's.
    if (scope != workbook::workbook_scope)
        if (auto found = workbook::find_defined_name(workbook, scope, name))
            return found->first;
    if (auto found = workbook::find_defined_name(workbook, workbook::workbook_scope, name))
        return found->first;
    return std::nullopt;
}

std::expected<std::uint64_t, ReferenceSheetMiss> reference_sheet(const workbook::WorkbookModel& workbook,
                                                                 const ReferenceSyntax& reference,
                                                                 std::optional<std::uint64_t> current_sheet)
{
    // A sheet written in the reference wins over the current one, and an unknown one is a miss,
    // not a reason to fall back to the current sheet. Only the first sheet of a span is resolved
    // here.
    if (reference.first_sheet) {
        auto first = workbook::sheet_index_by_name(workbook, *reference.first_sheet);
        if (!first)
            return std::unexpected(ReferenceSheetMiss::UnknownSheet);
        return *first;
    }
    if (current_sheet)
        return *current_sheet;
    return std::unexpected(ReferenceSheetMiss::NoCurrentSheet);
}

workbook::DefinedNameScope scope_of_sheet(const workbook::WorkbookModel& workbook, std::uint64_t position)
{
    return workbook.sheets[position].id;
}

namespace {

// The rectangle of an area as a cell range, when it lies inside the grid.
std::optional<workbook::CellRange> area_range(const ReferenceArea& area)
{
    // Bounds are 1-based and inclusive, so a whole column, rows 1 to max_sheet_rows, passes.
    // Reversed bounds, such as rows 5 to 4, give none.
    if (area.first_row < 1 || area.last_row > max_sheet_rows || area.first_column < 1
        || area.last_column > max_sheet_columns || area.first_row > area.last_row
        || area.first_column > area.last_column)
        return std::nullopt;
    return workbook::CellRange{{area.first_row, area.first_column}, {area.last_row, area.last_column}};
}

} // namespace

std::expected<DefinedNameOutcome, DefinedNameAnalysisError> finish_outcome(const DefinedNameAnalyzer& analyzer,
                                                                           Classification classification)
{
    auto* references = std::get_if<Classification::References>(&classification.value);
    if (references == nullptr) {
        return std::visit(
            [](auto&& value) -> DefinedNameOutcome {
                using T = std::decay_t<decltype(value)>;
                // Dynamic and Constant are rebuilt as the outcome's own types; the alternatives
                // reaching the last branch are moved into the outcome as they are.
                if constexpr (std::is_same_v<T, Classification::Dynamic>)
                    return DefinedNameOutcome{DefinedNameOutcome::DynamicFormula{value.kind, std::move(value.formula)}};
                else if constexpr (std::is_same_v<T, Classification::Constant>)
                    return DefinedNameOutcome{DefinedNameOutcome::Constant{std::move(value.formula)}};
                else if constexpr (std::is_same_v<T, Classification::References>)
                    return DefinedNameOutcome{DefinedNameOutcome::EmptyReference{}};
                else
                    return DefinedNameOutcome{std::move(value)};
            },
            std::move(classification.value));
    }
    if (!references->areas || references->areas->empty())
        return DefinedNameOutcome{DefinedNameOutcome::EmptyReference{}};
    const auto& areas = *references->areas;
    // Checked before the reserve below, so an oversized list costs no allocation.
    if (!analyzer.limits().within(LimitKind::ReferenceAreas, areas.size()))
        return std::unexpected(analysis_limit_error(AnalysisLimitKind::ReferenceAreas));
    const auto& sheets = analyzer.workbook->sheets;
    std::vector<OutcomeArea> outcome_areas;
    outcome_areas.reserve(areas.size());
    for (const ReferenceArea& area : areas) {
        auto range = area_range(area);
        // One such area fails the whole call, so no list is returned with areas left out.
        if (!range || area.span.first >= sheets.size() || area.span.last >= sheets.size())
            return std::unexpected(analysis_limit_error(AnalysisLimitKind::ReferenceAreas));
        OutcomeArea entry{std::nullopt, sheets[area.span.last].id, *range};
        // The start sheet is set only for a span, and the choice between Rectangular and
        // ThreeDimensional below depends on that.
        if (area.span.is_range)
            entry.start_sheet_id = sheets[area.span.first].id;
        outcome_areas.push_back(entry);
    }
    if (outcome_areas.size() == 1) {
        const OutcomeArea& only = outcome_areas.front();
        if (!only.start_sheet_id)
            return DefinedNameOutcome{DefinedNameOutcome::Rectangular{only.sheet_id, only.range}};
        return DefinedNameOutcome{DefinedNameOutcome::ThreeDimensional{*only.start_sheet_id, only.sheet_id, only.range}};
    }
    // Two or more areas end here even if they touch; nothing in this function merges them.
    return DefinedNameOutcome{DefinedNameOutcome::NonRectangular{std::move(outcome_areas)}};
}

std::expected<DefinedNameOutcome, DefinedNameAnalysisError> analyze_defined_name(
    const workbook::WorkbookModel& workbook, std::string_view name, std::optional<workbook::SheetId> current_sheet,
    const DefinedNameAnalysisOptions& options, CancellationPoll cancellation)
{
    std::optional<std::uint64_t> sheet_position;
    if (current_sheet) {
        for (std::size_t i = 0; i < workbook.sheets.size(); ++i)
            if (workbook.sheets[i].id == *current_sheet) {
                sheet_position = i;
                break;
            }
        // Decided before the name is looked up, so an unknown sheet fails even when the workbook
        // scope has the name.
        if (!sheet_position)
            return std::unexpected(DefinedNameAnalysisError{DefinedNameAnalysisErrorKind::UnknownCurrentSheet,
                                                            std::nullopt, std::to_string(*current_sheet)});
    }
    const workbook::DefinedNameScope scope = current_sheet ? *current_sheet : workbook::workbook_scope;
    auto definition = find_name_in_sheet_scope(workbook, scope, name);
    if (!definition)
        return DefinedNameOutcome{DefinedNameOutcome::NotFound{}};
    DefinedNameAnalyzer analyzer(workbook, options, cancellation);
    // The last argument is the chain level, 1 for the analysed definition. A problem found here is
    // already the outcome, and classification is then skipped.
    auto problem = BX_TRY(prescan_definition(analyzer, sheet_position, *definition, 1));
    if (problem)
        return DefinedNameOutcome{std::move(*problem)};
    auto classification = BX_TRY(classify_definition(analyzer, sheet_position, *definition, 1));
    return finish_outcome(analyzer, std::move(classification));
}

std::expected<DefinedNameOutcome, DefinedNameAnalysisError> analyze_defined_name_with_defaults(
    const workbook::WorkbookModel& workbook, std::string_view name, std::optional<workbook::SheetId> current_sheet)
{
    // Default limits still apply, such as 65536 scan nodes and 256 chain levels, so ResourceLimit
    // remains possible.
    return analyze_defined_name(workbook, name, current_sheet, DefinedNameAnalysisOptions{},
                                CancellationPoll(NeverCancelled{}));
}

} // namespace brindlex::calculation
