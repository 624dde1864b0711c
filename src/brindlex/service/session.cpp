// Sessions made new or opened from package bytes or a file, the owning pointer
// the face hands out, and the few facts of a session's state the binding reads.
#include "brindlex/service/session.h"

#include "brindlex/service/detail/workbook_session.h"
#include "brindlex/xlsx/reader/load.h"
#include "brindlex/xlsx/xlsx.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

namespace brindlex::service {

namespace {

// Both ways of opening, from bytes and from a path, end here. The loaded package is taken by value
// and emptied by moves, so its model, presentation and source are handed on, not copied.
WorkbookSession session_of(xlsx::LoadedPackage loaded)
{
    WorkbookSession session;
    session.document.model = std::move(loaded.workbook);
    session.document.presentation = std::move(loaded.presentation);
    // The session has to keep the source package: serialize_workbook lends the writer a bare
    // pointer to it. It is held as const, so a save can read it but not alter it.
    session.document.source_package = std::make_shared<const workbook::SourcePackage>(std::move(loaded.source));
    return session;
}

/// The value-made session moved into the owning pointer the face hands out.
std::expected<OwnedSession, InteropError> owned(std::expected<WorkbookSession, InteropError> opened)
{
    if (!opened)
        return std::unexpected(std::move(opened).error());
    // make_unique would produce a pointer with the default deleter, which is not an OwnedSession;
    // the new object goes straight into the owner instead.
    return OwnedSession(new WorkbookSession(std::move(*opened)));
}

} // namespace

// The delete has to be compiled here, where detail/workbook_session.h completes the type. Callers
// of session.h see only a forward declaration, through which the members could not be destroyed
// properly.
void SessionDeleter::operator()(WorkbookSession* session) const noexcept
{
    delete session;
}

OwnedSession create_owned_session()
{
    return OwnedSession(new WorkbookSession(create_session()));
}

std::expected<OwnedSession, InteropError> open_owned_workbook_bytes(std::string_view bytes,
                                                                    const std::atomic<bool>* interrupt)
{
    return owned(open_workbook_bytes(bytes, interrupt));
}

std::expected<OwnedSession, InteropError> open_owned_workbook_path(const std::string& path,
                                                                   const std::atomic<bool>* interrupt)
{
    return owned(open_workbook_path(path, interrupt));
}

// The presence of the flag is what counts, not whether it is set, so this still answers true after
// cancel_running_calculation.
bool calculation_running(const WorkbookSession& session)
{
    return session.cancel_flag.has_value();
}

std::shared_ptr<std::atomic<bool>> running_calculation_flag(const WorkbookSession& session)
{
    if (!session.cancel_flag)
        return nullptr;
    // The caller gets a share in the flag, so it can still be set after the session has dropped
    // its own.
    return session.cancel_flag->flag();
}

std::string_view date_system(const WorkbookSession& session)
{
    return workbook::date_system_text(session.document.model.date_system);
}

std::uint64_t document_diagnostic_count(const workbook::WorkbookDocument& document)
{
    return document.model.diagnostics.size() + document.presentation.warnings.size();
}

// A result counts only while its revision equals the document's. With a result of revision 4 and
// the document at 5, this returns null and serialize_workbook refuses the save. The pointer is
// borrowed from the installed result and must not outlive it.
const calculation::CalculationResult* WorkbookSession::current_calculation() const
{
    const auto& installed = calculation.installed;
    if (installed && installed->revision == semantic_revision())
        return installed.get();
    return nullptr;
}

WorkbookSession create_session()
{
    WorkbookSession session;
    session.document.model = workbook::new_workbook();
    return session;
}

std::expected<WorkbookSession, InteropError> open_workbook_bytes(std::string_view bytes,
                                                                 const std::atomic<bool>* interrupt)
{
    return open_workbook_bytes_with_limit(bytes, default_max_archive_bytes, interrupt);
}

std::expected<WorkbookSession, InteropError> open_workbook_bytes_with_limit(std::string_view bytes,
                                                                          std::uint64_t max_archive_bytes,
                                                                          const std::atomic<bool>* interrupt)
{
    // Zero is refused before any byte is read; it does not mean "no limit".
    if (max_archive_bytes == 0)
        return std::unexpected(interop_error(InteropCode::ArchiveLimitInvalid));
    xlsx::ReadLimits limits;
    limits.max_archive_bytes = max_archive_bytes;
    auto loaded = xlsx::load_package_bytes(bytes, limits, xlsx::SheetThreads::PerSheet, {}, interrupt);
    if (!loaded)
        return std::unexpected(interop_error_from_read(std::move(loaded).error()));
    return session_of(std::move(*loaded));
}

std::expected<WorkbookSession, InteropError> open_workbook_path(const std::string& path,
                                                                const std::atomic<bool>* interrupt)
{
    xlsx::ReadLimits limits;
    limits.max_archive_bytes = default_max_archive_bytes;
    // The detail names the path and the system's reason. Only a regular file
    // is read: a directory opens for reading on Linux, and a FIFO or a device
    // could keep the read waiting or going for ever. The open does not wait
    // for a FIFO's writer; the flag is cleared once the file is known regular.
    auto io_failure = [&](std::string_view reason) {
        return std::unexpected(interop_error_from_read(
            xlsx::make_read_error(xlsx::XlsxReadErrorCode::Io, path + ": " + std::string(reason))));
    };
    int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // errno is turned into text before the detail is built, since later calls could overwrite it.
    if (descriptor < 0)
        return io_failure(std::system_category().message(errno));
    struct stat status {};
    std::optional<std::string_view> refusal;
    // The checks go through the open descriptor, not the path, so they hold for the very file that
    // is read even if the path is replaced meanwhile. Each test runs only when those before it
    // passed, so the mode is never looked at after a failed fstat.
    if (::fstat(descriptor, &status) != 0)
        refusal = "its status cannot be read";
    else if (S_ISDIR(status.st_mode))
        refusal = "is a directory";
    else if (!S_ISREG(status.st_mode))
        refusal = "not a regular file";
    else if (int flags = ::fcntl(descriptor, F_GETFL); flags < 0 || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0)
        refusal = "its blocking mode cannot be set";
    if (refusal) {
        ::close(descriptor);
        // The reason is fixed text, not errno, so closing first cannot change it.
        return io_failure(*refusal);
    }
    auto loaded = xlsx::open_package_file(descriptor, limits, path, interrupt);
    if (!loaded)
        return std::unexpected(interop_error_from_read(std::move(loaded).error()));
    return session_of(std::move(*loaded));
}

bool cancel_running_calculation(WorkbookSession& session)
{
    if (!session.cancel_flag)
        return false;
    // The cause is recorded before the flag is raised, so a calculation that stops on the flag
    // finds it already there. Without a record the flag is still raised.
    if (session.interruption)
        session.interruption->cancelled = true;
    session.cancel_flag->request_cancellation();
    return true;
}

void interrupt_stale_calculation(WorkbookSession& session)
{
    // Unlike a cancellation, this does nothing without a record, as the stop could not then be
    // told as stale.
    if (!session.cancel_flag || !session.interruption)
        return;
    // This is the revision at the time of the call, so an edit must have raised it beforehand.
    session.interruption->stale_revision = session.semantic_revision();
    session.cancel_flag->request_cancellation();
}

} // namespace brindlex::service
