// The two ends of saving: the dispatch that turns a session's document into
// package bytes, and the safe placement of finished bytes in a destination file
// through a synced sibling temporary file.
#pragma once

#include "brindlex/xlsx/write/materialization.h"
#include "brindlex/xlsx/write/save_document.h"
#include "brindlex/xlsx/write/saved_package.h"
#include "brindlex/xlsx/write/write_error.h"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace brindlex::xlsx {

/// A document with a source package is saved by rewriting it; one created in
/// memory is written as a fresh canonical package. The result is returned unchanged.
[[nodiscard]] std::expected<SavedPackage, XlsxWriteError> write_workbook_package(const SaveDocument& document,
                                                                                const SaveCalculation& calculation,
                                                                                const SaveOptions& options);

inline constexpr std::string_view extension_mismatch_detail = "destination extension does not match the document package kind";
inline constexpr std::string_view temporary_file_detail = "could not allocate a sibling temporary output file";
inline constexpr int max_temporary_name_attempts = 100;

/// The POSIX calls of a path save; tests replace them to make one step fail.
/// Each returns what the system call returns and leaves errno set on failure.
/// What stands at a path, following links.
enum class PathKind : std::uint8_t { Missing, RegularFile, Directory, Other };

class FileSystem {
public:
    virtual ~FileSystem() = default;
    virtual int status(const char* path) = 0;  // stat, following links
    /// Through status() unless replaced: what a test's file system has are files.
    virtual PathKind path_kind(const char* path) { return status(path) == 0 ? PathKind::RegularFile : PathKind::Missing; }
    virtual int create_exclusive(const char* path) = 0;
    virtual long write(int file, const char* bytes, std::size_t length) = 0;
    virtual int full_sync(int file) = 0;
    virtual int close(int file) = 0;
    virtual int rename(const char* from, const char* to) = 0;
    virtual int link(const char* existing, const char* new_name) = 0;
    virtual int unlink(const char* path) = 0;
    virtual int open_directory(const char* path) = 0;
    virtual long process_id() = 0;
    /// Appends the names of the directory's entries; -1 when it cannot be read.
    virtual int list_directory(const char* path, std::vector<std::string>& names) = 0;
    /// False only when no process of that id exists.
    virtual bool process_running(long process_id) = 0;
};

/// The real calls.
[[nodiscard]] FileSystem& posix_file_system();

/// Checks the extension against the kind, refuses a destination that is a
/// directory or another file that is not regular, and an existing one unless
/// replacing, removes the temporary files of this destination's name
/// left by processes that no longer run, writes and syncs a sibling temporary
/// file, moves it into place (rename, or a link that never replaces), then
/// syncs the directory. Every failure before the move leaves the destination
/// untouched and removes the temporary file. A failed system call is "io"
/// with the detail "<path>: <reason>" (the destination, or the directory for
/// its sync).
[[nodiscard]] std::expected<void, XlsxWriteError> save_bytes_to_path(std::string_view bytes, PackageKind package_kind,
                                                                    const std::string& destination,
                                                                    ReplaceExisting replace_existing,
                                                                    FileSystem& file_system = posix_file_system());

/// Moves a complete, synced, closed temporary file to the destination.
[[nodiscard]] std::expected<void, XlsxWriteError> persist_temporary_file(const std::string& temporary_path,
                                                                        const std::string& destination,
                                                                        ReplaceExisting replace_existing,
                                                                        FileSystem& file_system = posix_file_system());

/// Syncs the destination's parent directory ("." for a bare file name).
[[nodiscard]] std::expected<void, XlsxWriteError> sync_parent_directory(const std::string& destination,
                                                                       FileSystem& file_system = posix_file_system());

/// "." + file name + ".brindlex-" + process id + "-" + counter + ".tmp".
[[nodiscard]] std::string temporary_file_name(std::string_view file_name, long process_id, std::uint64_t counter);

/// The counter of temporary names, shared by every save of the process.
[[nodiscard]] std::uint64_t take_temporary_name_counter();

} // namespace brindlex::xlsx
