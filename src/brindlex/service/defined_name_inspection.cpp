// What a defined name refers to, as the service's records: the analysis's
// outcome with sheet ids turned into names and formulas shown with their "=".
#include "brindlex/service/defined_name_inspection.h"

#include "brindlex/calculation/formula/formula_language.h"
#include "brindlex/service/detail/record_builders.h"
#include "brindlex/service/detail/workbook_session.h"
#include "brindlex/service/query.h"

namespace brindlex::service {

namespace {

// The sheet ids of an outcome are resolved here, so an id the workbook does not have ends the
// conversion with DefinedNameSheetIdentityInvalid before a record is made. The pointer leads into
// the workbook passed in; the callers copy the id and the display name out of it at once.
std::expected<const workbook::Sheet*, InteropError> known_sheet(const workbook::WorkbookModel& workbook,
                                                                workbook::SheetId id)
{
    const workbook::Sheet* sheet = workbook::sheet_by_id(workbook, id);
    if (!sheet)
        return std::unexpected(interop_error(InteropCode::DefinedNameSheetIdentityInvalid));
    return sheet;
}

// Keeps the two ends in the order given: nothing here compares their places in the workbook or
// swaps them. Equal ids are accepted and give a span whose start and end are the same sheet.
std::expected<SheetSpan, InteropError> inspection_sheet_span(const workbook::WorkbookModel& workbook,
                                                             workbook::SheetId start, workbook::SheetId end)
{
    const workbook::Sheet* first = BX_TRY(known_sheet(workbook, start));
    const workbook::Sheet* last = BX_TRY(known_sheet(workbook, end));
    return SheetSpan{first->id, first->name.display, last->id, last->name.display};
}

std::expected<InspectionRectangular, InteropError> rectangular(const workbook::WorkbookModel& workbook,
                                                               workbook::SheetId id, const workbook::CellRange& range)
{
    const workbook::Sheet* sheet = BX_TRY(known_sheet(workbook, id));
    return InspectionRectangular{sheet->id, sheet->name.display, range_text(range)};
}

std::expected<InspectionThreeDimensional, InteropError> three_dimensional(const workbook::WorkbookModel& workbook,
                                                                          workbook::SheetId start,
                                                                          workbook::SheetId end,
                                                                          const workbook::CellRange& range)
{
    SheetSpan span = BX_TRY(inspection_sheet_span(workbook, start, end));
    return InspectionThreeDimensional{std::move(span), range_text(range)};
}

/// "=" and the stored text as the user writes it (without the file format's prefixes).
std::string with_equals(std::string_view formula)
{
    // The view below may point into this string, so it has to live until the text is put together.
    // When there is no shown form, the formula goes out as it was passed: "A1*2" then becomes
    // "=A1*2".
    std::optional<std::string> shown = calculation::shown_formula_text(formula);
    const std::string_view body = shown ? std::string_view(*shown) : formula;
    std::string text;
    text.reserve(body.size() + 1);
    text += '=';
    text += body;
    return text;
}

} // namespace

std::expected<DefinedNameInspection, InteropError> defined_name_inspection(const workbook::WorkbookModel& workbook,
                                                                         const calculation::DefinedNameOutcome& outcome)
{
    using Outcome = calculation::DefinedNameOutcome;
    // The branch is chosen by type at compile time, and the static_assert in the last one stops
    // the build when an outcome is added without a branch here. The explicit return type lets the
    // branches return different records and BX_TRY return an error.
    auto convert = [&](const auto& variant) -> std::expected<InspectionResult, InteropError> {
        using T = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<T, Outcome::Rectangular>) {
            return BX_TRY(rectangular(workbook, variant.sheet_id, variant.range));
        } else if constexpr (std::is_same_v<T, Outcome::ThreeDimensional>) {
            return BX_TRY(three_dimensional(workbook, variant.start_sheet_id, variant.end_sheet_id, variant.range));
        } else if constexpr (std::is_same_v<T, Outcome::NonRectangular>) {
            InspectionNonRectangular result;
            result.areas.reserve(variant.areas.size());
            for (const calculation::OutcomeArea& area : variant.areas) {
                // With a start sheet the area runs from it to sheet_id, which is then the last
                // sheet; without one, sheet_id is the only sheet. The first area that fails to
                // convert ends the loop, and the areas gathered before it are dropped with the
                // result.
                if (area.start_sheet_id)
                    result.areas.emplace_back(
                        BX_TRY(three_dimensional(workbook, *area.start_sheet_id, area.sheet_id, area.range)));
                else
                    result.areas.emplace_back(BX_TRY(rectangular(workbook, area.sheet_id, area.range)));
            }
            return result;
        } else if constexpr (std::is_same_v<T, Outcome::EmptyReference>) {
            return InspectionEmptyReference{};
        } else if constexpr (std::is_same_v<T, Outcome::DynamicFormula>) {
            return InspectionDynamicFormula{variant.dynamic_kind, with_equals(variant.formula)};
        } else if constexpr (std::is_same_v<T, Outcome::Constant>) {
            return InspectionConstant{with_equals(variant.formula)};
        } else if constexpr (std::is_same_v<T, Outcome::ExternalReference>) {
            // The workbook and sheets of an external reference are texts, not ids of this
            // workbook, so they are copied without a lookup and cannot fail here.
            return InspectionExternalReference{variant.locator, variant.workbook,    variant.sheet,
                                               variant.sheet_end, variant.target_kind, variant.target_text};
        } else if constexpr (std::is_same_v<T, Outcome::Invalid>) {
            return InspectionInvalid{variant.reason, variant.detail};
        } else if constexpr (std::is_same_v<T, Outcome::Unsupported>) {
            // The detail quotes the formula text that is no reference.
            std::optional<std::string> shown =
                variant.detail ? calculation::shown_formula_text(*variant.detail) : std::nullopt;
            // Unlike the formulas above, the detail gets no "=" in front. An absent detail stays
            // absent, and one without a shown form is passed on as the analysis gave it.
            return InspectionUnsupported{variant.reason, shown ? std::move(shown) : variant.detail};
        } else {
            static_assert(std::is_same_v<T, Outcome::NotFound>);
            return InspectionNotFound{};
        }
    };
    InspectionResult result = BX_TRY(std::visit(convert, outcome.value));
    // The 1 is the record's schema_version; a change to the shape of the result has to be
    // considered together with it.
    return DefinedNameInspection{1, std::move(result)};
}

std::expected<DefinedNameInspection, InteropError>
query_inspect_defined_name(const WorkbookSession& session, std::string_view name,
                           std::optional<std::string_view> current_sheet)
{
    const workbook::WorkbookModel& workbook = session.document.model;
    std::optional<workbook::SheetId> current_sheet_id;
    // The sheet name is settled before the analysis runs, so an unknown current sheet is reported
    // even when the defined name does not exist either. Without a current sheet the analysis is
    // given an empty id.
    if (current_sheet) {
        const workbook::Sheet* sheet = workbook::sheet_by_name(workbook, *current_sheet);
        if (!sheet)
            return std::unexpected(sheet_not_found_error(*current_sheet, workbook));
        current_sheet_id = sheet->id;
    }
    auto outcome = calculation::analyze_defined_name_with_defaults(workbook, name, current_sheet_id);
    if (!outcome)
        return std::unexpected(interop_error_from_defined_name(std::move(outcome).error()));
    // The ids in the outcome come from this same model, so the conversion must be given the same
    // one to find their names.
    return defined_name_inspection(workbook, *outcome);
}

} // namespace brindlex::service
