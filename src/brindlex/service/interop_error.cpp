// The boundary's error records: the code table made from the one list, a
// builder per code, and one mapper per engine error family.
#include "brindlex/service/interop_error.h"

#include "brindlex/calculation/calculation_engine.h"
#include "brindlex/common/detail_text.h"
#include "brindlex/workbook/address.h"
#include "brindlex/workbook/edit_limits.h"
#include "brindlex/workbook/validation_error.h"
#include "brindlex/workbook/workbook_model.h"
#include "brindlex/xlsx/xlsx.h"

#include <algorithm>
#include <array>
#include <string>

namespace brindlex::service {

namespace {

// Turns failures from editing, calculation, package reading and writing, and defined-name analysis
// into one error shape of kind, code, message and extras. The boundary's own codes come from a
// table indexed by InteropCode, and the short builders take their row from it. The mappers for the
// lower layers use that layer's code text instead and repeat it as the source code. The detail
// travels apart from the message until display joins the two.
struct InteropCodeRow {
    std::string_view code;
    InteropErrorKind kind;
    std::string_view message;
};

// Rows stand in the order of BX_INTEROP_ERRORS, and row_of uses the enumerator's value as the
// index. InteropCode must therefore count from 0 in that same order, or codes would get each
// other's texts. The variant argument is not used in a row.
constexpr std::array interop_code_rows{
#define BX_INTEROP_ERROR_ROW(variant, code, kind, message) InteropCodeRow{code, InteropErrorKind::kind, message},
    BX_INTEROP_ERRORS(BX_INTEROP_ERROR_ROW)
#undef BX_INTEROP_ERROR_ROW
};

const InteropCodeRow& row_of(InteropCode code)
{
    // The value is used as the index directly, so the code must be one of the listed enumerators.
    return interop_code_rows[static_cast<std::size_t>(code)];
}

constexpr std::string_view cancelled_or_superseded_message = "calculation request was cancelled or superseded";
constexpr std::string_view annotated_text_detail =
    "the cell holds text with phonetic annotations; clear the cell first (clear_cell), then write its new value";

} // namespace

std::string_view interop_error_kind_text(InteropErrorKind kind)
{
    // With no default case, a compiler can warn when a new kind has no text here. The return after
    // the switch answers for a value outside the enumerators.
    switch (kind) {
    case InteropErrorKind::Input:
        return "input";
    case InteropErrorKind::Validation:
        return "validation";
    case InteropErrorKind::Read:
        return "read";
    case InteropErrorKind::Write:
        return "write";
    case InteropErrorKind::State:
        return "state";
    }
    return "state";
}

std::string_view interop_code_text(InteropCode code) { return row_of(code).code; }
std::string_view interop_code_message(InteropCode code) { return row_of(code).message; }
InteropErrorKind interop_code_kind(InteropCode code) { return row_of(code).kind; }

// The extras are allocated even when all of them are empty, so a newly built error has a record
// behind its pointer.
InteropError::InteropError(InteropErrorKind kind, std::string code, std::string message, InteropErrorExtras extras)
    : m_code(std::move(code))
    , m_message(std::move(message))
    , m_extras(std::make_unique<InteropErrorExtras>(std::move(extras)))
    , m_kind(kind)
{
}

std::string InteropError::display() const
{
    const std::optional<std::string>& text = detail();
    if (!text)
        return m_message;
    // The 2 counts the ": " separator. For the message "bad sheet: Foo" and the detail "Foo",
    // folded is 5 and the two characters at position 9 are ": ", so the message is returned alone.
    // The size test comes first because the subtraction would wrap on a shorter message. A message
    // that ends in the same words without the separator still gets the detail added.
    const std::size_t folded = text->size() + 2;
    if (m_message.size() >= folded && m_message.ends_with(*text)
        && std::string_view(m_message).substr(m_message.size() - folded, 2) == ": ")
        return m_message;
    return m_message + ": " + *text;
}

// For fixed texts, which are copied from the views; interop_error_with_message takes over a
// message that was composed at run time.
InteropError interop_error_new(InteropErrorKind kind, std::string_view code, std::string_view message,
                               InteropErrorExtras extras)
{
    return InteropError(kind, std::string(code), std::string(message), std::move(extras));
}

InteropError interop_error_with_message(InteropErrorKind kind, std::string_view code, std::string message,
                                       InteropErrorExtras extras)
{
    return InteropError(kind, std::string(code), std::move(message), std::move(extras));
}

InteropError interop_error(InteropCode code, std::optional<std::string> detail)
{
    const InteropCodeRow& row = row_of(code);
    // The first two extras, source code and source id, stay empty, as the boundary's own codes
    // have no lower layer's error behind them.
    return interop_error_new(row.kind, row.code, row.message, InteropErrorExtras{{}, {}, std::move(detail)});
}

InteropError sheet_not_found_error(std::string_view asked, std::span<const std::string_view> first_names,
                                   std::size_t sheet_count)
{
    std::string detail = "sheet ";
    append_detail_quote(detail, asked);
    detail += " not found; the workbook has ";
    // The caller may pass more names than the detail shows, so the cap is applied here as well.
    // The remainder below is counted from what is shown, not from what was passed.
    const std::size_t shown = std::min(first_names.size(), max_detail_sheet_names);
    for (std::size_t index = 0; index < shown; ++index) {
        if (index > 0)
            detail += ", ";
        append_detail_quote(detail, first_names[index]);
    }
    // With 3 names shown out of 12 sheets, the text ends " and 9 more (12 sheets)". When every
    // sheet is shown, only the total in brackets follows.
    if (sheet_count > shown)
        detail += (shown > 0 ? " and " : "") + std::to_string(sheet_count - shown) + " more";
    detail += " (" + std::to_string(sheet_count) + (sheet_count == 1 ? " sheet)" : " sheets)");
    return interop_error(InteropCode::SheetNotFound, std::move(detail));
}

InteropError sheet_not_found_error(std::string_view asked, const workbook::WorkbookModel& workbook)
{
    // These are views of the model's own names. They need to last only until the other overload
    // has copied them into the detail, and the span passed on covers just the filled part of the
    // array.
    std::array<std::string_view, max_detail_sheet_names> names;
    const std::size_t shown = std::min(workbook.sheets.size(), names.size());
    for (std::size_t index = 0; index < shown; ++index)
        names[index] = workbook.sheets[index].name.display;
    return sheet_not_found_error(asked, std::span(names.data(), shown), workbook.sheets.size());
}

InteropError session_unavailable_error() { return interop_error(InteropCode::SessionUnavailable); }
InteropError change_invalid_error(std::string detail) { return interop_error(InteropCode::ChangeInvalid, std::move(detail)); }
InteropError number_invalid_error(NumberProblem problem, std::string_view type_name, std::optional<std::string> detail)
{
    const InteropCodeRow& row = row_of(InteropCode::NumberInvalid);
    // All cases share the kind and code of NumberInvalid. Boolean uses the table's message, while
    // the other two word their own; type_name is read only for NotANumber.
    switch (problem) {
    case NumberProblem::Boolean:
        return interop_error(InteropCode::NumberInvalid, std::move(detail));
    case NumberProblem::NotANumber:
        return interop_error_with_message(row.kind, row.code,
                                          "number must be an integer or floating-point value, not "
                                              + std::string(type_name),
                                          InteropErrorExtras{{}, {}, std::move(detail)});
    case NumberProblem::TooLarge:
        return interop_error_new(row.kind, row.code, "number is too large for a finite 64-bit floating-point value",
                                 InteropErrorExtras{{}, {}, std::move(detail)});
    }
    return interop_error(InteropCode::NumberInvalid, std::move(detail));
}
InteropError session_closed_error() { return interop_error(InteropCode::SessionClosed); }
InteropError page_limit_invalid_error() { return interop_error(InteropCode::PageLimitInvalid); }
InteropError page_offset_invalid_error() { return interop_error(InteropCode::PageOffsetInvalid); }
InteropError change_payload_invalid_error(std::string detail)
{
    return interop_error(InteropCode::ChangePayloadInvalid, std::move(detail));
}
InteropError calculation_mode_invalid_error() { return interop_error(InteropCode::CalculationModeInvalid); }
InteropError revision_or_cursor_invalid_error() { return interop_error(InteropCode::RevisionOrCursorInvalid); }
InteropError arithmetic_semantics_invalid_error() { return interop_error(InteropCode::ArithmeticSemanticsInvalid); }
InteropError request_id_exhausted_error() { return interop_error(InteropCode::RequestIdExhausted); }
InteropError financial_solver_semantics_invalid_error()
{
    return interop_error(InteropCode::FinancialSolverSemanticsInvalid);
}

// Borrows the session's code for Cancelled, so a caller matches a superseded request and a
// cancelled one by the same code. The message is the boundary's own, and no source code is set.
InteropError calculation_superseded_error()
{
    return interop_error_new(InteropErrorKind::State,
                             calculation::session_error_code(calculation::SessionErrorKind::Cancelled),
                             cancelled_or_superseded_message);
}

// The given detail is used as it stands, in place of the one the overload without a detail
// parameter would choose for the error's kind.
InteropError interop_error_from_validation(const workbook::ValidationError& error, std::string detail)
{
    std::string message;
    workbook::fmt_validation_error(error, message);
    std::string_view code = workbook::validation_error_code(error);
    return interop_error_with_message(InteropErrorKind::Validation, code, std::move(message),
                                      InteropErrorExtras{std::string(code), {}, std::move(detail)});
}

InteropError interop_error_from_address(const workbook::ValidationError& error, std::string_view argument,
                                        std::string_view text, AddressForm form)
{
    std::string detail(argument);
    detail += ": ";
    append_detail_quote(detail, text);
    using Kind = workbook::ValidationErrorKind;
    // The order of the tests decides the advice. Kinds that already say what is wrong come first,
    // then the text itself is examined. Where one cell is wanted, a colon is tested before "$", so
    // "$B$2:$D$5" is answered as a range and not for its dollar signs.
    const bool range_given = text.find(':') != std::string_view::npos;
    if (error.kind() == Kind::RowOutOfRange) {
        // The limits quoted come from the workbook's constants, the column limit being turned into
        // letters, so the wording follows if they change.
        detail += " names a row outside 1 to " + std::to_string(workbook::max_row);
    } else if (error.kind() == Kind::ColumnOutOfRange) {
        detail += " names a column outside A to " + workbook::column_letters(workbook::max_column);
    } else if (error.kind() == Kind::RangeStartAfterEnd) {
        detail += " ends before it starts; give the top left cell first";
    } else if (form == AddressForm::Cell && range_given) {
        // Arguments named exactly "start" or "end" belong to a range given in two parts, so the
        // advice is to split the text between them; for other names it is to give a single cell.
        detail += argument == "start" || argument == "end"
                      ? " is not one cell address; a range is given as two addresses, start and end"
                      : " is not one cell address; give one cell, such as \"B2\"";
    } else if (text.find('$') != std::string_view::npos) {
        detail += form == AddressForm::Cell ? " is not a cell address; give it without \"$\", such as \"B2\""
                                            : " is not a range; give it without \"$\", such as \"B2:D5\"";
    } else {
        detail += form == AddressForm::Cell
                      ? " is not a cell address in A1 notation (column letters, then a row number, such as \"B2\")"
                      : " is not a range in A1 notation (two cell addresses joined by \":\", such as \"B2:D5\")";
    }
    return interop_error_from_validation(error, std::move(detail));
}

InteropError interop_error_from_validation(const workbook::ValidationError& error)
{
    std::string message;
    workbook::fmt_validation_error(error, message);
    std::string_view code = workbook::validation_error_code(error);
    // A value written over annotated text would drop its phonetic runs
    // unseen; the caller is told the way that works.
    std::optional<std::string> detail;
    // The detail depends on the kind: a fixed instruction for annotated text, the error's own text
    // for an array member, and whatever edit_limit_detail answers for the remaining kinds.
    if (error.kind() == workbook::ValidationErrorKind::AnnotatedTextReplacementRequired)
        detail = std::string(annotated_text_detail);
    // The array the refused cell belongs to: the range to edit instead.
    else if (error.kind() == workbook::ValidationErrorKind::ArrayMemberEdit)
        detail = error.text();
    else
        detail = workbook::edit_limit_detail(error);
    return interop_error_with_message(InteropErrorKind::Validation, code, std::move(message),
                                      InteropErrorExtras{std::string(code), {}, std::move(detail)});
}

namespace {

/// A package error keeps its code as the source code, its source id and its detail.
template <typename PackageError>
InteropError interop_error_from_package(InteropErrorKind kind, std::string_view code, PackageError& error)
{
    // The message is composed first, while the error still holds its source id and detail; the
    // next statement moves both out. If this text already ends in ": " and the detail,
    // InteropError's display will not add it again.
    std::string message = error.display();
    return interop_error_with_message(
        kind, code, std::move(message),
        InteropErrorExtras{std::string(code), std::move(error.source_id), std::move(error.detail)});
}

} // namespace

InteropError interop_error_from_read(xlsx::XlsxReadError error)
{
    // The error is passed as a named object, because the template takes a non-const reference and
    // empties its fields. Read errors give their code through code_text, write errors through
    // code, so each wrapper fetches it.
    return interop_error_from_package(InteropErrorKind::Read, error.code_text(), error);
}

InteropError interop_error_from_write(xlsx::XlsxWriteError error)
{
    return interop_error_from_package(InteropErrorKind::Write, error.code(), error);
}

InteropError interop_error_from_session(calculation::SessionError error)
{
    std::string_view code = calculation::session_error_code(error.kind);
    // Code and message depend on the kind alone; what is particular to this failure is carried in
    // the detail, which is moved out of the error.
    return interop_error_new(InteropErrorKind::State, code, calculation::session_error_message(error.kind),
                             InteropErrorExtras{std::string(code), {}, std::move(error.detail)});
}

InteropError interop_error_from_defined_name(calculation::DefinedNameAnalysisError error)
{
    InteropErrorKind kind = InteropErrorKind::State;
    // An unknown current sheet comes from what the caller passed, so it counts as Input; a
    // resource limit or a cancellation counts as State. State is also the starting value, which
    // covers a kind outside the listed cases.
    switch (error.kind) {
    case calculation::DefinedNameAnalysisErrorKind::UnknownCurrentSheet:
        kind = InteropErrorKind::Input;
        break;
    case calculation::DefinedNameAnalysisErrorKind::ResourceLimit:
    case calculation::DefinedNameAnalysisErrorKind::Cancelled:
        kind = InteropErrorKind::State;
        break;
    }
    std::string_view code = calculation::defined_name_error_code(error.kind);
    return interop_error_new(kind, code, calculation::defined_name_error_message(error.kind),
                             InteropErrorExtras{std::string(code), {}, std::move(error.detail)});
}

} // namespace brindlex::service
