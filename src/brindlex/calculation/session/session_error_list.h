// The errors of planning, running and committing calculations, the delta log
// and edit batches: the only place their codes and messages are written down.
#pragma once

// Expands the macro passed as X once per error, handing it the enumerator, the code string and the
// message, so one row feeds both the enum and its texts. SessionErrorKind is built by passing
// BX_KIND_ENUMERATOR, and session_error.cpp passes the whole list to BX_DEFINE_KIND_TEXTS for the
// two lookup functions. Messages hold no numbers; a failure puts those in SessionError's detail,
// as session_limit_error does with "cells=12, limit=10". The enumerators named in
// BX_SESSION_LIMITS must stay in step with the rows here. Each line but the last needs its
// trailing backslash, and a // comment between rows would swallow the rest of the list.
#define BX_SESSION_ERRORS(X)                                                                                           \
    X(RevisionMismatch, "session.revision_mismatch", "expected workbook revision does not match current state")      \
    X(CalculationUninitialized, "session.calculation_uninitialized",                                                  \
        "incremental calculation requires an installed complete calculation state")                                   \
    X(StateRevisionMismatch, "session.state_revision_mismatch",                                                        \
        "calculation state does not match the current workbook revision")                                             \
    X(IncrementalUnsafe, "session.incremental_unsafe",                                                                 \
        "the requested workbook change cannot be recalculated incrementally")                                         \
    X(StaleResult, "session.stale_result", "calculation completed for a stale workbook revision")                    \
    X(LimitsInvalid, "session.limits_invalid", "session limits must be greater than zero")                           \
    X(EditBatchEmpty, "session.edit_batch_empty", "edit batch must contain at least one operation")                  \
    X(EditBatchLimitExceeded, "session.edit_batch_limit_exceeded", "edit batch exceeds the configured operation limit") \
    X(EvaluationLimitExceeded, "session.evaluation_limit_exceeded",                                                    \
        "calculation exceeds the configured evaluation limit")                                                        \
    X(DeltaLimitExceeded, "session.delta_limit_exceeded", "calculation delta exceeds the configured cell limit")     \
    X(DeltaCursorExpired, "session.delta_cursor_expired", "calculation delta cursor is no longer retained")          \
    X(DeltaPageLimitExceeded, "session.delta_page_limit_exceeded", "calculation delta page exceeds the configured limit") \
    X(Cancelled, "session.cancelled", "calculation was cancelled")                                                     \
    X(FormulaRewriteLimitExceeded, "session.formula_rewrite_limit_exceeded",                                           \
        "formula rewrite exceeds the configured whole-workbook limit")                                                \
    X(TableMaterializationLimitExceeded, "session.table_materialization_limit_exceeded",                              \
        "table resize exceeds the configured materialization-cell limit")
