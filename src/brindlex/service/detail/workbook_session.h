// The engine state behind one Python Workbook: the document, the installed
// calculation, the change log, the session limits and the current calculation
// request. Made by create, from bytes or from a path. Only the service's own
// files (and its tests) look inside; the binding holds a session through the
// face, session.h.
#pragma once

#include "brindlex/calculation/session/calculation_records.h"
#include "brindlex/common/cancellation.h"
#include "brindlex/service/interop_error.h"
#include "brindlex/service/session.h"
#include "brindlex/workbook/document.h"
#include "brindlex/workbook/read_limits.h"

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace brindlex::service {

/// The archive byte limit of from_bytes and open_path (256 MiB).
inline constexpr std::uint64_t default_max_archive_bytes = workbook::default_max_package_bytes;

/// Load warnings and the reader's presentation warnings together.
[[nodiscard]] std::uint64_t document_diagnostic_count(const workbook::WorkbookDocument& document);

struct WorkbookSession {
    /// The model, what the load kept beside it and the edit journal.
    workbook::WorkbookDocument document;
    /// The installed calculation, its options, the dirty bookkeeping, the
    /// session limits and the change log: written only by the commit and the
    /// edit hooks.
    calculation::CalculationSessionState calculation;
    std::uint64_t active_request_id = 0; ///< meaningful only while cancel_flag is present
    std::optional<SharedCancellationFlag> cancel_flag;
    /// Why the current request's flag was set; present exactly while cancel_flag is.
    std::shared_ptr<calculation::CalculationInterruption> interruption;
    std::uint64_t next_request_id = 1;

    [[nodiscard]] std::uint64_t semantic_revision() const { return document.model.semantic_revision; }
    /// The installed calculation when it belongs to the current revision, else null.
    [[nodiscard]] const calculation::CalculationResult* current_calculation() const;
};

/// One sheet "Sheet1", revision 0, nothing installed. Cannot fail.
[[nodiscard]] WorkbookSession create_session();

/// open_workbook_bytes_with_limit with the default archive limit.
/// A set `interrupt` (Ctrl-C, from another thread or a signal handler) stops
/// the open within bounded time with "xlsx.io" "the open was interrupted".
[[nodiscard]] std::expected<WorkbookSession, InteropError> open_workbook_bytes(std::string_view bytes,
                                                                             const std::atomic<bool>* interrupt = nullptr);

/// A limit of 0 is "interop.workbook.archive_limit_invalid" (nothing read);
/// a read failure is its mapped read error. The bytes are only borrowed.
[[nodiscard]] std::expected<WorkbookSession, InteropError>
open_workbook_bytes_with_limit(std::string_view bytes, std::uint64_t max_archive_bytes,
                               const std::atomic<bool>* interrupt = nullptr);

/// Reads the file at the path under the default limits; at most the archive
/// limit plus one byte is ever read, whatever the file reports. A file that
/// cannot be opened, or is not a regular file, is "xlsx.io" with the path and
/// the reason as detail ("<path>: not a regular file").
[[nodiscard]] std::expected<WorkbookSession, InteropError> open_workbook_path(const std::string& path,
                                                                            const std::atomic<bool>* interrupt = nullptr);

/// An installed edit made the current request's result stale: its flag is set
/// so the run ends now, with the "session.stale_result" it would end with.
/// Nothing happens when no calculation is active.
void interrupt_stale_calculation(WorkbookSession& session);

} // namespace brindlex::service
