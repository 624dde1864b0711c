// Save dispatch and the destination file. A reader of the destination never
// sees a partly written file: the bytes reach it only by a rename or a link
// of a complete, synced temporary file in the same directory.
#include "brindlex/xlsx/write/save_dispatch.h"

#include "brindlex/common/ascii.h"
#include "brindlex/common/common.h"
#include "brindlex/xlsx/write/canonical/canonical_package.h"
#include "brindlex/xlsx/write/rewrite/source_preserving_save.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <signal.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace brindlex::xlsx {
namespace {

std::atomic<std::uint64_t> temporary_name_counter{0};

class PosixFileSystem final : public FileSystem {
public:
    int status(const char* path) override
    {
        struct stat info;
        return ::stat(path, &info);
    }
    PathKind path_kind(const char* path) override
    {
        struct stat info;
        if (::stat(path, &info) != 0)
            return PathKind::Missing;
        if (S_ISREG(info.st_mode))
            return PathKind::RegularFile;
        return S_ISDIR(info.st_mode) ? PathKind::Directory : PathKind::Other;
    }
    int create_exclusive(const char* path) override { return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); }
    long write(int file, const char* bytes, std::size_t length) override { return ::write(file, bytes, length); }
    int full_sync(int file) override
    {
#ifdef F_FULLFSYNC
        return ::fcntl(file, F_FULLFSYNC);
#else
        // Without the full-sync command, fsync is the strongest flush of data and metadata.
        return ::fsync(file);
#endif
    }
    int close(int file) override { return ::close(file); }
    int rename(const char* from, const char* to) override { return ::rename(from, to); }
    int link(const char* existing, const char* new_name) override { return ::link(existing, new_name); }
    int unlink(const char* path) override { return ::unlink(path); }
    int open_directory(const char* path) override { return ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }
    long process_id() override { return static_cast<long>(::getpid()); }
    int list_directory(const char* path, std::vector<std::string>& names) override
    {
        DIR* directory = ::opendir(path);
        if (!directory)
            return -1;
        while (const dirent* entry = ::readdir(directory))
            names.emplace_back(entry->d_name);
        ::closedir(directory);
        return 0;
    }
    bool process_running(long process_id) override
    {
        // A process of another user answers EPERM: it runs all the same.
        return ::kill(static_cast<pid_t>(process_id), 0) == 0 || errno != ESRCH;
    }
};

// "<path>: <the system's reason>", as an open names the file it could not
// read, so a missing folder, a full disk or a too-long name read apart.
XlsxWriteError io_error(std::string_view path, int error_number)
{
    std::string detail(path);
    detail += ": ";
    detail += std::system_category().message(error_number);
    return write_error_with_errno_cause(write_error_with_detail(XlsxWriteError(XlsxWriteErrorKind::Io), std::move(detail)),
                                        error_number);
}

bool is_valid_utf8(std::string_view text)
{
    for (std::size_t offset = 0; offset < text.size();) {
        Utf8Step step = decode_utf8(text, offset);
        if (!step.valid)
            return false;
        offset += step.length;
    }
    return true;
}

std::string_view file_name_of(std::string_view path)
{
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string parent_directory_of(std::string_view path)
{
    std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return ".";
    if (slash == 0)
        return "/";
    return std::string(path.substr(0, slash));
}

// The fixed sentence first (as the detail always began), then the path and
// the extension this kind of package is saved under.
std::string extension_mismatch_text(std::string_view destination, PackageKind kind)
{
    std::string detail(extension_mismatch_detail);
    detail += ": ";
    detail += destination;
    detail += kind == PackageKind::Xlsm ? ": a macro-enabled workbook needs the extension .xlsm"
                                        : ": this workbook needs the extension .xlsx";
    return detail;
}

XlsxWriteError destination_exists_error(std::string_view destination)
{
    std::string detail(destination);
    detail += " exists; replace_existing=True replaces it";
    return write_error_with_detail(XlsxWriteError(XlsxWriteErrorKind::DestinationExists), std::move(detail));
}

bool extension_matches(std::string_view file_name, PackageKind kind)
{
    std::size_t dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return false;
    std::string_view extension = file_name.substr(dot + 1);
    if (!is_valid_utf8(extension))
        return false;
    return equals_ignoring_ascii_case(extension, kind == PackageKind::Xlsm ? "xlsm" : "xlsx");
}

int retry_sync(FileSystem& file_system, int file)
{
    int result;
    do {
        result = file_system.full_sync(file);
    } while (result != 0 && errno == EINTR);
    return result;
}

std::expected<void, XlsxWriteError> write_all(FileSystem& file_system, int file, std::string_view bytes,
                                              std::string_view destination)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        long count = file_system.write(file, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return std::unexpected(io_error(destination, errno));
        if (count == 0)
            return std::unexpected(io_error(destination, EIO));  // a write that accepts nothing would loop forever
        written += static_cast<std::size_t>(count);
    }
    return {};
}

struct TemporaryFile {
    std::string path;
    int file;
};

std::expected<TemporaryFile, XlsxWriteError> create_temporary_file(FileSystem& file_system, const std::string& directory,
                                                                   std::string_view file_name, std::string_view destination)
{
    for (int attempt = 0; attempt < max_temporary_name_attempts; ++attempt) {
        std::string path = directory;
        path += '/';
        path += temporary_file_name(file_name, file_system.process_id(), take_temporary_name_counter());
        int file = file_system.create_exclusive(path.c_str());
        if (file >= 0)
            return TemporaryFile{std::move(path), file};
        if (errno != EEXIST)
            return std::unexpected(io_error(destination, errno));
    }
    return std::unexpected(make_write_error(XlsxWriteErrorKind::Io, temporary_file_detail));
}

// The process id of a temporary file name made for `file_name` by
// temporary_file_name, or nothing for any other name: digits exactly as
// to_string writes them, and a process id a signal can be sent to.
std::optional<long> temporary_file_process(std::string_view entry, std::string_view file_name)
{
    constexpr std::string_view marker = ".brindlex-";
    constexpr std::string_view suffix = ".tmp";
    if (entry.size() <= 1 + file_name.size() + marker.size() + suffix.size() || entry[0] != '.' ||
        entry.substr(1, file_name.size()) != file_name || entry.substr(1 + file_name.size(), marker.size()) != marker ||
        !entry.ends_with(suffix))
        return std::nullopt;
    std::string_view numbers = entry.substr(1 + file_name.size() + marker.size());
    numbers.remove_suffix(suffix.size());
    std::size_t dash = numbers.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    std::string_view process = numbers.substr(0, dash);
    std::string_view counter = numbers.substr(dash + 1);
    auto is_decimal = [](std::string_view digits) {
        return !digits.empty() && (digits.size() == 1 || digits[0] != '0') &&
               digits.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (!is_decimal(process) || !is_decimal(counter))
        return std::nullopt;
    std::uint64_t counter_value = 0;
    if (std::from_chars(counter.data(), counter.data() + counter.size(), counter_value).ec != std::errc{})
        return std::nullopt;
    long process_id = 0;
    auto parsed = std::from_chars(process.data(), process.data() + process.size(), process_id);
    // 0 and the values past pid_t would name process groups or nothing at all.
    if (parsed.ec != std::errc{} || process_id <= 0 || process_id > INT_MAX)
        return std::nullopt;
    return process_id;
}

// A save killed during its final write leaves its temporary file behind,
// megabytes that nothing else would remove. Those of this destination's name
// whose process no longer runs are removed; a live process may still be
// writing its own. Best effort: a failure here never fails the save.
void remove_abandoned_temporary_files(FileSystem& file_system, const std::string& directory, std::string_view file_name)
{
    std::vector<std::string> names;
    if (file_system.list_directory(directory.c_str(), names) != 0)
        return;
    for (const std::string& name : names) {
        std::optional<long> process_id = temporary_file_process(name, file_name);
        if (!process_id || file_system.process_running(*process_id))
            continue;
        std::string path = directory;
        path += '/';
        path += name;
        file_system.unlink(path.c_str());
    }
}

// Closes and removes the temporary file after a failed write or sync.
XlsxWriteError abandon(FileSystem& file_system, const TemporaryFile& temporary, XlsxWriteError error)
{
    int saved_errno = errno;
    file_system.close(temporary.file);
    file_system.unlink(temporary.path.c_str());
    errno = saved_errno;
    return error;
}

} // namespace

std::expected<SavedPackage, XlsxWriteError> write_workbook_package(const SaveDocument& document,
                                                                  const SaveCalculation& calculation,
                                                                  const SaveOptions& options)
{
    if (document.source)
        return save_document_backed(document, calculation, options);
    return write_canonical_package(document, calculation, options);
}

FileSystem& posix_file_system()
{
    static PosixFileSystem file_system;
    return file_system;
}

std::string temporary_file_name(std::string_view file_name, long process_id, std::uint64_t counter)
{
    std::string name = ".";
    name += file_name;
    name += ".brindlex-";
    name += std::to_string(process_id);
    name += '-';
    name += std::to_string(counter);
    name += ".tmp";
    return name;
}

std::uint64_t take_temporary_name_counter()
{
    // Only uniqueness matters, not ordering with other memory.
    return temporary_name_counter.fetch_add(1, std::memory_order_relaxed);
}

std::expected<void, XlsxWriteError> save_bytes_to_path(std::string_view bytes, PackageKind package_kind,
                                                      const std::string& destination, ReplaceExisting replace_existing,
                                                      FileSystem& file_system)
{
    std::string_view file_name = file_name_of(destination);
    // A directory is told as one before its name is judged as a file name:
    // the caller meant a folder, not a file without the extension.
    const PathKind existing = file_system.path_kind(destination.c_str());
    if (existing == PathKind::Directory)
        return std::unexpected(make_write_error(XlsxWriteErrorKind::AtomicReplaceFailed, destination + ": is a directory"));
    if (!extension_matches(file_name, package_kind))
        return std::unexpected(make_write_error(XlsxWriteErrorKind::OutputKindMismatch,
                                                extension_mismatch_text(destination, package_kind)));
    // A rename would refuse a directory only at the end, and would put the
    // file in the place of a FIFO or a device: both are refused first.
    switch (existing) {
    case PathKind::Missing: break;
    case PathKind::RegularFile:
        if (replace_existing == ReplaceExisting::No)
            return std::unexpected(destination_exists_error(destination));
        break;
    case PathKind::Directory:
        break; // refused above
    case PathKind::Other:
        return std::unexpected(make_write_error(XlsxWriteErrorKind::Io, destination + ": not a regular file"));
    }
    if (file_name.empty() || !is_valid_utf8(file_name))
        return std::unexpected(make_write_error(XlsxWriteErrorKind::Io, temporary_file_detail));
    std::string directory = parent_directory_of(destination);
    remove_abandoned_temporary_files(file_system, directory, file_name);
    TemporaryFile temporary = BX_TRY(create_temporary_file(file_system, directory, file_name, destination));
    if (auto written = write_all(file_system, temporary.file, bytes, destination); !written)
        return std::unexpected(abandon(file_system, temporary, std::move(written).error()));
    if (retry_sync(file_system, temporary.file) != 0)
        return std::unexpected(abandon(file_system, temporary, io_error(destination, errno)));
    if (file_system.close(temporary.file) != 0) {
        int close_errno = errno;
        file_system.unlink(temporary.path.c_str());
        return std::unexpected(io_error(destination, close_errno));
    }
    if (auto persisted = persist_temporary_file(temporary.path, destination, replace_existing, file_system); !persisted) {
        file_system.unlink(temporary.path.c_str());
        return persisted;
    }
    return sync_parent_directory(destination, file_system);
}

std::expected<void, XlsxWriteError> persist_temporary_file(const std::string& temporary_path, const std::string& destination,
                                                          ReplaceExisting replace_existing, FileSystem& file_system)
{
    if (replace_existing == ReplaceExisting::Yes) {
        if (file_system.rename(temporary_path.c_str(), destination.c_str()) == 0)
            return {};
        int rename_errno = errno;
        if (file_system.status(destination.c_str()) == 0)
            return std::unexpected(
                write_error_with_errno_cause(XlsxWriteError(XlsxWriteErrorKind::AtomicReplaceFailed), rename_errno));
        return std::unexpected(io_error(destination, rename_errno));
    }
    // A link never replaces an existing name, even one created since the existence check.
    if (file_system.link(temporary_path.c_str(), destination.c_str()) == 0) {
        file_system.unlink(temporary_path.c_str());
        return {};
    }
    int link_errno = errno;
    if (link_errno == EEXIST)
        return std::unexpected(write_error_with_errno_cause(destination_exists_error(destination), link_errno));
    // No hard links here: reserve the name exclusively, then rename onto it.
    int reserved = file_system.create_exclusive(destination.c_str());
    if (reserved < 0) {
        int create_errno = errno;
        if (create_errno == EEXIST)
            return std::unexpected(write_error_with_errno_cause(destination_exists_error(destination), create_errno));
        return std::unexpected(io_error(destination, create_errno));
    }
    file_system.close(reserved);
    if (file_system.rename(temporary_path.c_str(), destination.c_str()) != 0) {
        int rename_errno = errno;
        file_system.unlink(destination.c_str());
        return std::unexpected(io_error(destination, rename_errno));
    }
    return {};
}

std::expected<void, XlsxWriteError> sync_parent_directory(const std::string& destination, FileSystem& file_system)
{
    std::string directory = parent_directory_of(destination);
    int file = file_system.open_directory(directory.c_str());
    if (file < 0)
        return std::unexpected(io_error(directory, errno));
    if (retry_sync(file_system, file) != 0) {
        int sync_errno = errno;
        file_system.close(file);
        return std::unexpected(io_error(directory, sync_errno));
    }
    file_system.close(file);
    return {};
}

} // namespace brindlex::xlsx
