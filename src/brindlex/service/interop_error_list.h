// The only place the boundary's own error codes are written down: one row per
// code with its kind and fixed message.
#pragma once

// X(Variant, code text, kind, message)
#define BX_INTEROP_ERRORS(X)                                                                                       \
    X(SessionUnavailable, "interop.session.unavailable", State, "workbook session state is unavailable")           \
    X(SessionClosed, "interop.session.closed", State, "workbook session is closed")                                \
    X(ChangeInvalid, "interop.change.invalid", Input, "workbook change failed transport validation")               \
    X(ChangePayloadInvalid, "interop.change.payload_invalid", Input, "edit batch payload is invalid")              \
    X(NumberInvalid, "interop.value.number_invalid", Input,                                                        \
      "number must be an integer or floating-point value; booleans are not accepted")                              \
    X(ExcelErrorInvalid, "interop.value.excel_error_invalid", Input, "Excel error value is not recognized")        \
    X(SheetNotFound, "interop.sheet.not_found", Input, "workbook does not contain the requested sheet")            \
    X(SheetIdExhausted, "interop.sheet.id_exhausted", State, "sheet identifier allocation failed")                 \
    X(PageLimitInvalid, "interop.page.limit_invalid", Input,                                                       \
      "page limit must be a non-negative integer within the unsigned 32-bit range")                                \
    X(PageOffsetInvalid, "interop.page.offset_invalid", Input, "page offset must be a non-negative integer")       \
    X(PageLimitExceeded, "interop.page.limit_exceeded", Input, "page size exceeds the interop limit")               \
    X(PageOffsetOutOfRange, "interop.page.offset_out_of_range", Input, "page offset exceeds the requested range")  \
    X(RevisionOrCursorInvalid, "interop.session.revision_or_cursor_invalid", Input,                                \
      "revision or cursor must be an unsigned 64-bit integer")                                                     \
    X(CalculationModeInvalid, "interop.calculation.mode_invalid", Input,                                           \
      "recalculation mode must be auto, incremental, or full")                                                     \
    X(ArithmeticSemanticsInvalid, "interop.calculation.arithmetic_semantics_invalid", Input,                       \
      "arithmetic semantics must be excel_near_zero or ieee_754")                                                  \
    X(FinancialSolverSemanticsInvalid, "interop.calculation.financial_solver_semantics_invalid", Input,            \
      "financial solver semantics must be excel_iteration_budget or extended_search")                              \
    X(RequestIdExhausted, "interop.calculation.request_id_exhausted", State,                                       \
      "calculation request identifier is exhausted")                                                               \
    X(CalculationRequired, "interop.calculation.required", State,                                                  \
      "calculate the current workbook revision before saving")                                                     \
    X(ArchiveLimitInvalid, "interop.workbook.archive_limit_invalid", Input,                                        \
      "archive byte limit must be greater than zero")                                                              \
    X(DefinedNameSheetIdentityInvalid, "interop.defined_name.sheet_identity_invalid", State,                       \
      "defined-name analysis returned an unknown sheet identity")
