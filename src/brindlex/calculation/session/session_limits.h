// The limits of a calculation session, in their fixed order, with the defaults
// every session starts with, the one check that refuses a count past one, and
// the test of the delta ring's bound, which trims instead.
#pragma once

#include "brindlex/calculation/formula/rewrite_limits.h"
#include "brindlex/calculation/session/session_error.h"
#include "brindlex/common/limit_list.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

namespace brindlex::calculation {

// The one list of the session's limits, in field order: X(field and name,
// default, why the default is that value, what it protects against, the
// SessionErrorKind a count over it is refused with, or std::nullopt for a
// bound of the delta ring, which drops its oldest deltas instead and never
// refuses). The ring keeps the changed cells
// of min_retained_delta_cells, or of the installed calculation when that holds
// more, so what edits leave behind stays bounded by the workbook however many
// large deltas (a column of formulas replaced again and again) come; the
// newest delta is always kept. The rewrite limits take the defaults of
// RewriteLimits, the record the rewriter counts against.
#define BX_SESSION_LIMITS(X)                                                                                          \
    X(max_edit_batch_operations, 100000, "",                                                                          \
      "an edit batch of countless operations, held and applied at once", EditBatchLimitExceeded)                      \
    X(max_evaluations, 1000000, "",                                                                                   \
      "a calculation evaluating countless formulas, as planned or as run", EvaluationLimitExceeded)                   \
    X(max_delta_cells, 1000000, "", "a calculation delta listing countless changed cells", DeltaLimitExceeded)        \
    X(max_retained_deltas, 256, "", "a change log of countless deltas: the oldest are dropped past it", std::nullopt) \
    X(min_retained_delta_cells, 65536, "",                                                                            \
      "a small workbook's change log dropping its recent deltas: the cells the ring may keep however few the "        \
      "calculation holds",                                                                                            \
      std::nullopt)                                                                                                   \
    X(max_delta_page, 100, "",                                                                                        \
      "a page of countless deltas at once; also the page a read asking none gets", DeltaPageLimitExceeded)            \
    X(max_rewrite_formulas, RewriteLimits{}.formulas, "the rewriter's own default",                                   \
      "a batch rewriting countless formulas (a rename reaching all)", FormulaRewriteLimitExceeded)                    \
    X(max_rewrite_source_bytes, RewriteLimits{}.source_bytes, "the rewriter's own default",                           \
      "a batch's rewrites reading past 256 MiB of formula text", FormulaRewriteLimitExceeded)                         \
    X(max_rewrite_ast_nodes, RewriteLimits{}.ast_nodes, "the rewriter's own default",                                 \
      "a batch's rewrites parsing countless formula nodes", FormulaRewriteLimitExceeded)                              \
    X(max_rewrite_source_edits, RewriteLimits{}.source_edits, "the rewriter's own default",                           \
      "a batch's rewrites making countless text edits", FormulaRewriteLimitExceeded)                                  \
    X(max_table_materialization_cells, 1000000, "",                                                                   \
      "a batch's table resizes writing countless calculated-column cells", TableMaterializationLimitExceeded)

// SessionLimit, one session limit in field order; session_limit_count;
// SessionLimits, the session's eleven limits, always these defaults unless a
// caller sets them (its within is the test of a bound of the delta ring, which
// trims rather than refuses: check_session_limit refuses);
// session_limit_name(SessionLimit), the matching field name, and
// session_limit_reason(SessionLimit), what the limit protects against.
BX_DEFINE_LIMIT_FAMILY(SessionLimits, SessionLimit, BX_SESSION_LIMITS, session_limit_count, session_limit_name,
                       session_limit_reason)

// session_limit_refusal(SessionLimit), the error a count over the limit is
// refused with; none for a bound of the delta ring.
BX_DEFINE_LIMIT_COLUMN(SessionLimits, SessionLimit, BX_SESSION_LIMITS, std::optional<SessionErrorKind>,
                       SessionErrorKind, session_limit_refusal, std::nullopt)

/// The refusal over the limit `limit`, whose value is `bound`: its error, with
/// the detail "<measure>=<actual>, limit=<bound>". The caller compared; a bound
/// of the delta ring is never refused and must not be asked.
[[nodiscard]] SessionError session_limit_error(SessionLimit limit, std::string_view measure, std::uint64_t actual,
                                               std::uint64_t bound);

/// Nothing when `actual` is within `bound`, the value of the limit `limit`;
/// else session_limit_error.
[[nodiscard]] inline std::expected<void, SessionError> check_session_limit(SessionLimit limit,
    std::string_view measure, std::uint64_t actual, std::uint64_t bound)
{
    if (actual <= bound) [[likely]]
        return {};
    return std::unexpected(session_limit_error(limit, measure, actual, bound));
}

/// The same against `limits`' own value of the limit.
[[nodiscard]] inline std::expected<void, SessionError> check_session_limit(const SessionLimits& limits,
    SessionLimit limit, std::string_view measure, std::uint64_t actual)
{
    return check_session_limit(limit, measure, actual, limits.limit(limit));
}

} // namespace brindlex::calculation
