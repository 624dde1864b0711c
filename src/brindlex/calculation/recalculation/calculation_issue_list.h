// The reasons a formula cell is left without a calculated value: the only
// place their codes and messages are written down, in code order.
#pragma once

// Feeds each row (enumerator, code, message) to the macro passed as X, so the enum and the two
// text functions are built from the same rows and cannot drift apart. Row order is also
// precedence: issues compare by kind first, screening sorts them, and a cell reports the front
// one. A formula screened with ResourceLimitExceeded and then UnsupportedName therefore reports
// UnsupportedName, whose row is higher, so moving a row can change the issue a cell shows. A new
// kind also needs its case in issue_read_value, whose switch names the kinds without a default.
#define BX_CALCULATION_ISSUES(X)                                                                                       \
    X(MissingFormulaText, "calculation.missing_formula_text", "formula text is unavailable")                         \
    X(ParseError, "calculation.parse_error", "formula cannot be parsed")                                               \
    X(UnsupportedFunction, "calculation.unsupported_function", "formula uses an unsupported function")                \
    X(UnsupportedName, "calculation.unsupported_name", "formula uses an unsupported defined name")                    \
    X(UnsupportedSheetRange, "calculation.unsupported_sheet_range",                                                    \
        "formula uses an unsupported 3-D sheet-range reference")                                                       \
    X(UnsupportedStructuredReference, "calculation.unsupported_structured_reference",                                 \
        "formula uses an unsupported structured table reference")                                                      \
    X(UnsupportedExpression, "calculation.unsupported_expression", "formula uses an unsupported expression")          \
    X(ResourceLimitExceeded, "calculation.resource_limit_exceeded",                                                    \
        "formula calculation exceeds a configured resource limit")                                                     \
    X(VolatileInputMissing, "calculation.volatile_input_missing", "formula requires a deterministic volatile input")  \
    X(CircularReference, "calculation.circular_reference", "formula participates in a circular reference")           \
    X(BlockedByUpstream, "calculation.blocked_by_upstream", "formula depends on a cell that could not be calculated")
