// Save dispatch and the destination file. A reader of the destination never
// sees a partly written file: the bytes reach it only by a rename or a link
// of a complete, synced temporary file in the same directory.
#include "brindlex/xlsx/write/save_dispatch.h"

#include "brindlex/common/common.h"
#include "brindlex/xlsx/write/detail/canonical_package.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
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
};

XlsxWriteError io_error(int error_number)
{
    return write_error_with_errno_cause(XlsxWriteError(XlsxWriteErrorKind::Io), error_number);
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

bool extension_matches(std::string_view file_name, PackageKind kind)
{
    std::size_t dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return false;
    std::string_view extension = file_name.substr(dot + 1);
    if (!is_valid_utf8(extension))
        return false;
    std::string lowered(extension);
    for (char& character : lowered)
        if (character >= 'A' && character <= 'Z')
            character = static_cast<char>(character - 'A' + 'a');
    return lowered == (kind == PackageKind::Xlsm ? "xlsm" : "xlsx");
}

int retry_sync(FileSystem& file_system, int file)
{
    int result;
    do {
        result = file_system.full_sync(file);
    } while (result != 0 && errno == EINTR);
    return result;
}

std::expected<void, XlsxWriteError> write_all(FileSystem& file_system, int file, std::string_view bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        long count = file_system.write(file, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return std::unexpected(io_error(errno));
        if (count == 0)
            return std::unexpected(io_error(EIO));  // a write that accepts nothing would loop forever
        written += static_cast<std::size_t>(count);
    }
    return {};
}

struct TemporaryFile {
    std::string path;
    int file;
};

std::expected<TemporaryFile, XlsxWriteError> create_temporary_file(FileSystem& file_system, const std::string& directory,
                                                                   std::string_view file_name)
{
    for (int attempt = 0; attempt < max_temporary_name_attempts; ++attempt) {
        std::string path = directory;
        path += '/';
        path += temporary_file_name(file_name, file_system.process_id(), take_temporary_name_counter());
        int file = file_system.create_exclusive(path.c_str());
        if (file >= 0)
            return TemporaryFile{std::move(path), file};
        if (errno != EEXIST)
            return std::unexpected(io_error(errno));
    }
    return std::unexpected(make_write_error(XlsxWriteErrorKind::Io, temporary_file_detail));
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
    if (!extension_matches(file_name, package_kind))
        return std::unexpected(make_write_error(XlsxWriteErrorKind::OutputKindMismatch, extension_mismatch_detail));
    if (file_system.status(destination.c_str()) == 0 && replace_existing == ReplaceExisting::No)
        return std::unexpected(XlsxWriteError(XlsxWriteErrorKind::DestinationExists));
    if (file_name.empty() || !is_valid_utf8(file_name))
        return std::unexpected(make_write_error(XlsxWriteErrorKind::Io, temporary_file_detail));
    std::string directory = parent_directory_of(destination);
    TemporaryFile temporary = BX_TRY(create_temporary_file(file_system, directory, file_name));
    if (auto written = write_all(file_system, temporary.file, bytes); !written)
        return std::unexpected(abandon(file_system, temporary, std::move(written).error()));
    if (retry_sync(file_system, temporary.file) != 0)
        return std::unexpected(abandon(file_system, temporary, io_error(errno)));
    if (file_system.close(temporary.file) != 0) {
        int close_errno = errno;
        file_system.unlink(temporary.path.c_str());
        return std::unexpected(io_error(close_errno));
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
        XlsxWriteErrorKind kind = file_system.status(destination.c_str()) == 0 ? XlsxWriteErrorKind::AtomicReplaceFailed
                                                                                : XlsxWriteErrorKind::Io;
        return std::unexpected(write_error_with_errno_cause(XlsxWriteError(kind), rename_errno));
    }
    // A link never replaces an existing name, even one created since the existence check.
    if (file_system.link(temporary_path.c_str(), destination.c_str()) == 0) {
        file_system.unlink(temporary_path.c_str());
        return {};
    }
    int link_errno = errno;
    if (link_errno == EEXIST)
        return std::unexpected(write_error_with_errno_cause(XlsxWriteError(XlsxWriteErrorKind::DestinationExists), link_errno));
    // No hard links here: reserve the name exclusively, then rename onto it.
    int reserved = file_system.create_exclusive(destination.c_str());
    if (reserved < 0) {
        int create_errno = errno;
        XlsxWriteErrorKind kind = create_errno == EEXIST ? XlsxWriteErrorKind::DestinationExists : XlsxWriteErrorKind::Io;
        return std::unexpected(write_error_with_errno_cause(XlsxWriteError(kind), create_errno));
    }
    file_system.close(reserved);
    if (file_system.rename(temporary_path.c_str(), destination.c_str()) != 0) {
        int rename_errno = errno;
        file_system.unlink(destination.c_str());
        return std::unexpected(io_error(rename_errno));
    }
    return {};
}

std::expected<void, XlsxWriteError> sync_parent_directory(const std::string& destination, FileSystem& file_system)
{
    std::string directory = parent_directory_of(destination);
    int file = file_system.open_directory(directory.c_str());
    if (file < 0)
        return std::unexpected(io_error(errno));
    if (retry_sync(file_system, file) != 0) {
        int sync_errno = errno;
        file_system.close(file);
        return std::unexpected(io_error(sync_errno));
    }
    file_system.close(file);
    return {};
}

} // namespace brindlex::xlsx
