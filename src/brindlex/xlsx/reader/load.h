// Opening a package: from bytes or from an open file, under the archive byte
// limit, into a workbook model, its presentation data and the source package.
#pragma once

#include "brindlex/workbook/presentation.h"
#include "brindlex/workbook/read_limits.h"
#include "brindlex/workbook/source_package.h"
#include "brindlex/workbook/workbook_model.h"
#include "brindlex/xlsx/package/archive.h"
#include "brindlex/xlsx/package/copied_rows.h"
#include "brindlex/xlsx/package/read_error.h"
#include "brindlex/xlsx/package/source_package_digest.h"
#include "brindlex/xlsx/reader/cell_feed.h"
#include "brindlex/xlsx/reader/worksheet_presentation.h"

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace brindlex::xlsx {

struct LoadedPackage {
    workbook::WorkbookModel workbook;
    WorkbookPresentation presentation;
    SourcePackage source;
};

enum class SourceKind : std::uint8_t { File = 1, Bytes = 2 };

/// How the worksheets of one open are read: in workbook order on the calling
/// thread, or side by side (one thread per sheet, at most the hardware's
/// threads). Both give the same model, warnings and first error.
enum class SheetThreads : std::uint8_t { One, PerSheet };

/// How much of a worksheet part is in memory while it is read: a window of
/// `bytes` that the tokenizer refills as the walk goes (a token longer than
/// the window grows it), or the whole part inflated first. Both give the same
/// model, warnings and first error; the whole part stays so tests can prove it.
struct WorksheetWindow {
    static constexpr std::size_t whole_part = 0;
    // Large enough that a refill (one inflate call, one move of the unread
    // bytes) is rare next to the events in it, small enough to stay in cache.
    static constexpr std::size_t default_bytes = 64 * 1024;
    std::size_t bytes = default_bytes;
    /// A part declaring at least this many bytes is inflated ahead on a
    /// second thread while its walk parses (the same bytes, so the same
    /// load); `never` keeps every inflate on the walk's thread.
    static constexpr std::uint64_t never = UINT64_MAX;
    // Below a few megabytes a thread's start costs about what it would save.
    static constexpr std::uint64_t default_inflate_ahead_bytes = 4 * 1024 * 1024;
    std::uint64_t inflate_ahead_bytes = default_inflate_ahead_bytes;
    /// A part declaring at least this many bytes, read while no other sheet
    /// is, is inflated on a thread of its own and its rows split into chunks
    /// of about `split_chunk_bytes` that `split_threads` threads in all read
    /// (the same load again); `never` reads every part on one thread.
    static constexpr std::uint64_t default_split_from_bytes = 4 * 1024 * 1024;
    std::uint64_t split_from_bytes = default_split_from_bytes;
    // Past four threads the read in order, which takes the chunks, and the
    // inflate bound the open more than the chunks' parsing does.
    static constexpr unsigned default_split_threads = 4;
    unsigned split_threads = default_split_threads; // at most the hardware's
    // Small enough that four threads find work in a part of a few megabytes,
    // large enough that a chunk's start and hand-over are rare.
    static constexpr std::size_t default_split_chunk_bytes = 1024 * 1024;
    std::size_t split_chunk_bytes = default_split_chunk_bytes;
};

/// The load over archive bytes already in memory. Once `interrupt` is set
/// the load stops within a part, or a window of a streamed worksheet, and
/// fails with interrupted_read_error; nothing it read is kept.
[[nodiscard]] std::expected<LoadedPackage, XlsxReadError> load_package(SharedArchiveBytes archive,
                                                                      const ReadLimits& limits, SourceKind source_kind,
                                                                      std::optional<workbook::Sha256Digest> digest,
                                                                      SheetThreads threads = SheetThreads::PerSheet,
                                                                      WorksheetWindow window = {},
                                                                      ReadInterrupt interrupt = nullptr);

/// The load of a package written from `source` (bytes, no digest): a
/// worksheet whose entry holds the bytes the open of `source` read, against
/// the same styles, shared strings and cell metadata entries and under the
/// same limits, is taken from the source workbook and what the open recorded
/// of it instead of being read again. The model, warnings and first error are
/// those of load_package. A worksheet of `copied` is read but for the runs
/// of rows or cells it copied from the source, which are taken from the source
/// workbook where the open of `source` read them as they read here; a read
/// that cannot tell is a read of the whole part. The cells of a sheet read
/// so go to its feed of `feeds`, if it has one, and not into its store.
[[nodiscard]] std::expected<LoadedPackage, XlsxReadError> load_package_beside_source(
    SharedArchiveBytes archive, const ReadLimits& limits, const SourcePackage& source,
    const CopiedRowsByPart* copied = nullptr, const CellFeeds* feeds = nullptr);

/// Opens a package given as bytes (only read). More than max_archive_bytes is
/// "xlsx.archive_too_large" with the length.
[[nodiscard]] std::expected<LoadedPackage, XlsxReadError> load_package_bytes(std::string_view bytes,
                                                                            const ReadLimits& limits,
                                                                            SheetThreads threads = SheetThreads::PerSheet,
                                                                            WorksheetWindow window = {},
                                                                            ReadInterrupt interrupt = nullptr);

/// Opens a package from an open, readable, seekable file descriptor, which is
/// closed on every path. A file longer than the limit is refused from its
/// length; at most max_archive_bytes + 1 bytes are ever read, so a file that
/// grows (or a device that reports no length) fails instead of filling memory.
/// `path`, when given, is where the file was opened from: the details of its
/// failures to read and of an archive that is no ZIP archive begin with it.
[[nodiscard]] std::expected<LoadedPackage, XlsxReadError> open_package_file(int file_descriptor,
                                                                           const ReadLimits& limits,
                                                                           std::string_view path = {},
                                                                           ReadInterrupt interrupt = nullptr);

} // namespace brindlex::xlsx
