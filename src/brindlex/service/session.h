// One Python Workbook's session as the binding holds it: owned through a
// pointer, its insides out of sight (service/detail/workbook_session.h), made
// by create, from bytes or from a path, and read only through the calls
// below, so the binding compiles without the document or the calculation.
#pragma once

#include "brindlex/service/interop_error.h"

#include <atomic>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace brindlex::service {

struct WorkbookSession;

/// Destroys the session where its definition is seen.
struct SessionDeleter {
    void operator()(WorkbookSession* session) const noexcept;
};

using OwnedSession = std::unique_ptr<WorkbookSession, SessionDeleter>;

/// One sheet "Sheet1", revision 0, nothing installed.
[[nodiscard]] OwnedSession create_owned_session();

/// Under the default archive limit (256 MiB). A set `interrupt` (Ctrl-C, from
/// another thread or a signal handler) stops the open within bounded time
/// with "xlsx.io" "the open was interrupted"; a read failure is its mapped
/// read error. The bytes are only borrowed.
[[nodiscard]] std::expected<OwnedSession, InteropError>
open_owned_workbook_bytes(std::string_view bytes, const std::atomic<bool>* interrupt = nullptr);

/// The file at the path under the default limits; a file that cannot be
/// opened, or is not a regular file, is "xlsx.io" with the path and the
/// reason as detail ("<path>: not a regular file").
[[nodiscard]] std::expected<OwnedSession, InteropError>
open_owned_workbook_path(const std::string& path, const std::atomic<bool>* interrupt = nullptr);

/// Sets the current request's flag and answers true; false when no calculation
/// is active. The flag stays installed until the request's commit or clean-up.
bool cancel_running_calculation(WorkbookSession& session);

/// Whether a calculation request holds the session's flag (prepared and not
/// yet committed or released).
[[nodiscard]] bool calculation_running(const WorkbookSession& session);

/// The current request's flag itself, for a Ctrl-C handler to set; null when
/// no calculation is active.
[[nodiscard]] std::shared_ptr<std::atomic<bool>> running_calculation_flag(const WorkbookSession& session);

/// "excel_1900" or "excel_1904".
[[nodiscard]] std::string_view date_system(const WorkbookSession& session);

} // namespace brindlex::service
