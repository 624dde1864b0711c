/*
 * Pins the exact code, kind, message and optional fields of the errors that the service hands to
 * its callers. One test covers errors made at the service boundary, which carry no source code.
 * The other converts errors of the validation, read, write, session and defined-name families,
 * where the engine's code appears both as the code and as the source code. Both go through one
 * field-by-field comparison, so any change of wording fails here.
 */
#include "brindlex/service/interop_error.h"

#include "brindlex/calculation/calculation_engine.h"
#include "brindlex/workbook/validation_error.h"
#include "brindlex/xlsx/xlsx.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using namespace brindlex;
using namespace brindlex::service;

// The first three members are views and own nothing, so the text behind them must live until the
// comparison ends. Literals do, and so does a temporary created within the same call expression.
struct Expected {
    std::string_view code;
    std::string_view kind;
    std::string_view message;
    // The engine's own code, or empty when the error did not come from an engine family. An absent
    // value differs from an empty string in this and the next two members.
    std::optional<std::string> source_code;
    // Names what the error is about, such as the package part "xl/workbook.xml" or the file
    // "book.xlsx".
    std::optional<std::string> source_id;
    // The variable part of the error, such as "300" or "expected=1, current=2". Whether the
    // message repeats it depends on the family.
    std::optional<std::string> detail;
};

// The checks do not stop at the first mismatch, so one run shows every field that differs. The
// expected code is added to the later failures to tell which table row they belong to.
void expect_error(const InteropError& error, const Expected& expected)
{
    EXPECT_EQ(error.code(), expected.code);
    // The kind is compared as text, which also pins the words that interop_error_kind_text
    // returns.
    EXPECT_EQ(interop_error_kind_text(error.kind()), expected.kind) << expected.code;
    EXPECT_EQ(error.message(), expected.message) << expected.code;
    EXPECT_EQ(error.source_code(), expected.source_code) << expected.code;
    EXPECT_EQ(error.source_id(), expected.source_id) << expected.code;
    EXPECT_EQ(error.detail(), expected.detail) << expected.code;
}

TEST(InteropError, BoundaryConstructorsCarryFixedTextsAndNoSourceCode)
{
    struct Case {
        InteropError error;
        Expected expected;
    };
    // The last three values of each row are source code, source id and detail. A caller's text
    // such as "bad sheet" goes into the detail while the message stays fixed. The number errors
    // share one code but have three messages, and the type name "NoneType" goes into the message,
    // not the detail. The superseded error reuses the code session.cancelled, yet has its own
    // message and no source code.
    Case cases[] = {
        {session_unavailable_error(),
         {"interop.session.unavailable", "state", "workbook session state is unavailable", {}, {}, {}}},
        {session_closed_error(), {"interop.session.closed", "state", "workbook session is closed", {}, {}, {}}},
        {change_invalid_error("bad sheet"),
         {"interop.change.invalid", "input", "workbook change failed transport validation", {}, {}, "bad sheet"}},
        {change_payload_invalid_error("eof"),
         {"interop.change.payload_invalid", "input", "edit batch payload is invalid", {}, {}, "eof"}},
        {number_invalid_error(),
         {"interop.value.number_invalid", "input",
          "number must be an integer or floating-point value; booleans are not accepted", {}, {}, {}}},
        {number_invalid_error(NumberProblem::NotANumber, "NoneType"),
         {"interop.value.number_invalid", "input", "number must be an integer or floating-point value, not NoneType", {},
          {}, {}}},
        {number_invalid_error(NumberProblem::TooLarge),
         {"interop.value.number_invalid", "input", "number is too large for a finite 64-bit floating-point value", {},
          {}, {}}},
        {page_limit_invalid_error(),
         {"interop.page.limit_invalid", "input",
          "page limit must be a non-negative integer within the unsigned 32-bit range", {}, {}, {}}},
        {page_offset_invalid_error(),
         {"interop.page.offset_invalid", "input", "page offset must be a non-negative integer", {}, {}, {}}},
        {calculation_mode_invalid_error(),
         {"interop.calculation.mode_invalid", "input", "recalculation mode must be auto, incremental, or full", {}, {},
          {}}},
        {revision_or_cursor_invalid_error(),
         {"interop.session.revision_or_cursor_invalid", "input", "revision or cursor must be an unsigned 64-bit integer",
          {}, {}, {}}},
        {arithmetic_semantics_invalid_error(),
         {"interop.calculation.arithmetic_semantics_invalid", "input",
          "arithmetic semantics must be excel_near_zero or ieee_754", {}, {}, {}}},
        {financial_solver_semantics_invalid_error(),
         {"interop.calculation.financial_solver_semantics_invalid", "input",
          "financial solver semantics must be excel_iteration_budget or extended_search", {}, {}, {}}},
        {request_id_exhausted_error(),
         {"interop.calculation.request_id_exhausted", "state", "calculation request identifier is exhausted", {}, {},
          {}}},
        {interop_error(InteropCode::CalculationRequired),
         {"interop.calculation.required", "state", "calculate the current workbook revision before saving", {}, {}, {}}},
        {interop_error(InteropCode::ArchiveLimitInvalid),
         {"interop.workbook.archive_limit_invalid", "input", "archive byte limit must be greater than zero", {}, {}, {}}},
        {interop_error(InteropCode::DefinedNameSheetIdentityInvalid),
         {"interop.defined_name.sheet_identity_invalid", "state",
          "defined-name analysis returned an unknown sheet identity", {}, {}, {}}},
        {interop_error(InteropCode::SheetNotFound),
         {"interop.sheet.not_found", "input", "workbook does not contain the requested sheet", {}, {}, {}}},
        {calculation_superseded_error(),
         {"session.cancelled", "state", "calculation request was cancelled or superseded", {}, {}, {}}},
    };
    for (const Case& entry : cases)
        expect_error(entry.error, entry.expected);
}

TEST(InteropError, EngineFamiliesKeepTheirCodeInSourceCode)
{
    // The expected message is taken from the engine's error itself, so this checks that conversion
    // passes it on unchanged.
    expect_error(interop_error_from_validation(workbook::ValidationError(workbook::ValidationErrorKind::LastVisibleSheet)),
                 {"validation.last_visible_sheet", "validation",
                  workbook::ValidationError(workbook::ValidationErrorKind::LastVisibleSheet).message(),
                  "validation.last_visible_sheet", {}, {}});
    // The offending number, 0, is added to the end of the message, and the detail stays empty.
    expect_error(interop_error_from_validation(
                     workbook::ValidationError::with_numbers(workbook::ValidationErrorKind::RowOutOfRange, 0)),
                 {"validation.row_out_of_range", "validation", "row is outside the supported Excel range: 0",
                  "validation.row_out_of_range", {}, {}});

    // For read errors the value 300 shows up twice, at the end of the message and as the detail,
    // while the part name goes only to the source id.
    expect_error(interop_error_from_read(xlsx::make_read_error(xlsx::XlsxReadErrorCode::ArchiveTooLarge, "300",
                                                                "xl/workbook.xml")),
                 {"xlsx.archive_too_large", "read", "archive byte length exceeds the configured limit: 300",
                  "xlsx.archive_too_large", "xl/workbook.xml", "300"});
    // The underlying cause, "No such file", appears in neither the message nor the detail, so
    // callers see only the general read failure.
    expect_error(interop_error_from_read(xlsx::read_error_with_cause(
                     xlsx::make_read_error(xlsx::XlsxReadErrorCode::Io), xlsx::ReadErrorCauseKind::Io, "No such file")),
                 {"xlsx.io", "read", "failed to read XLSX input", "xlsx.io", {}, {}});

    xlsx::XlsxWriteError write_error(xlsx::XlsxWriteErrorKind::DestinationExists);
    write_error.source_id = "book.xlsx";
    // The text has to be taken before the error is moved into the conversion below, and after its
    // source id is set. The conversion is expected to use this display text as its message.
    std::string write_message = write_error.display();
    expect_error(interop_error_from_write(std::move(write_error)),
                 {"xlsx.write.destination_exists", "write", write_message, "xlsx.write.destination_exists",
                  "book.xlsx", {}});

    // Unlike a read error, a session error keeps its detail out of the message, so the two
    // revisions are found only in the detail.
    expect_error(interop_error_from_session(calculation::SessionError{calculation::SessionErrorKind::RevisionMismatch,
                                                                       "expected=1, current=2"}),
                 {"session.revision_mismatch", "state", "expected workbook revision does not match current state",
                  "session.revision_mismatch", {}, "expected=1, current=2"});
    // This has the same code and kind as the superseded error of the test above. The two are told
    // apart by the message and by the source code, which is filled in here.
    expect_error(interop_error_from_session(calculation::SessionError{calculation::SessionErrorKind::Cancelled, {}}),
                 {"session.cancelled", "state", "calculation was cancelled", "session.cancelled", {}, {}});

    using calculation::DefinedNameAnalysisErrorKind;
    // The kind is chosen per error and not per family: an unknown current sheet counts as input,
    // while the exceeded limit below counts as state.
    expect_error(interop_error_from_defined_name({DefinedNameAnalysisErrorKind::UnknownCurrentSheet, {}, "7"}),
                 {"defined_name.unknown_current_sheet", "input", "current sheet does not exist in the workbook",
                  "defined_name.unknown_current_sheet", {}, "7"});
    // The message is the same general sentence for a resource limit, and the detail "scan_nodes"
    // tells which limit was reached.
    expect_error(interop_error_from_defined_name(calculation::analysis_limit_error(calculation::AnalysisLimitKind::ScanNodes)),
                 {"defined_name.resource_limit", "state", "defined-name analysis exceeded a configured resource limit",
                  "defined_name.resource_limit", {}, "scan_nodes"});
}

} // namespace
