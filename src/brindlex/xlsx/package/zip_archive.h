// A ZIP central-directory reader over archive bytes held in memory. It inflates
// an entry in one libdeflate call into a buffer of its declared size only when
// the compressed bytes could fill it, and with zlib's stream otherwise, and
// exposes each entry's raw compressed bytes so that writers can copy it as is.
#pragma once

#include "brindlex/common/kind_texts.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindlex::xlsx {

inline constexpr std::uint16_t zip_method_stored = 0;
inline constexpr std::uint16_t zip_method_deflate = 8;

/// How an entry's data is stored and what it inflates to: the values of its
/// header that a read of the data depends on, and that a writer copies with
/// the data it copies.
struct ZipEntryData {
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    friend bool operator==(const ZipEntryData&, const ZipEntryData&) = default;
};

/// One central-directory record. `name` views the archive bytes.
struct ZipEntry : ZipEntryData {
    std::string_view name;
    std::uint64_t local_header_offset = 0;
    // Header values a rewrite keeps when it copies or replaces the entry.
    std::uint16_t version_made_by = 0;
    std::uint16_t version_needed = 0;
    std::uint16_t modified_time = 0;
    std::uint16_t modified_date = 0;
    std::uint32_t external_attributes = 0;
    std::string_view central_extra;

    [[nodiscard]] bool encrypted() const { return (flags & 1U) != 0; }
};
static_assert(sizeof(ZipEntry) <= 80, "an archive holds one entry record per part");

/// What the text of a ZIP failure appends to the fixed message.
enum class ZipErrorArgument : std::uint8_t {
    None,
    Entry,  // " <entry index>"
    Method, // " <compression method>"
    Zlib,   // ": <zlib's message>"
};

/// Every failure of the ZIP reader: variant, argument kind, fixed message.
#define BX_ZIP_ERRORS(X)                                                                                       \
    X(ArchiveTooShort, None, "archive is too short for an end-of-central-directory record")                     \
    X(EndRecordMissing, None, "end-of-central-directory record not found")                                      \
    X(MultiDisk, None, "multi-disk archives are not supported")                                                 \
    X(InvalidZip64EndRecord, None, "invalid ZIP64 end-of-central-directory record")                             \
    X(DirectoryOutsideArchive, None, "central directory lies outside the archive")                              \
    X(DirectoryTooSmall, None, "central directory is too small for its entry count")                            \
    X(InvalidCentralHeader, Entry, "invalid central directory header at entry")                                 \
    X(CentralRecordOverrun, Entry, "central directory record overruns the directory at entry")                  \
    X(InvalidZip64Extra, Entry, "invalid ZIP64 extra field at entry")                                           \
    X(InvalidLocalHeader, Entry, "invalid local file header at entry")                                          \
    X(LocalHeaderOverrun, Entry, "local file header overruns the archive at entry")                             \
    X(DataOverrun, Entry, "entry data overruns the archive at entry")                                           \
    X(InflateInitialisation, None, "inflate initialisation failed")                                             \
    X(UnexpectedDeflateEnd, None, "unexpected end of DEFLATE data")                                             \
    X(CorruptDeflate, Zlib, "corrupt DEFLATE data")                                                             \
    X(UnsupportedMethod, Method, "unsupported compression method")                                              \
    X(ChecksumMismatch, None, "CRC-32 checksum mismatch")

enum class ZipErrorCode : std::uint8_t { BX_ZIP_ERRORS(BX_KIND_ENUMERATOR) };

/// A ZIP failure: its code and the one number or zlib text the message names.
/// `zlib_message` points at zlib's static texts (or is null).
struct ZipError {
    ZipErrorCode code;
    std::uint64_t number = 0;
    const char* zlib_message = nullptr;

    /// The reader's text: the fixed message and its argument.
    [[nodiscard]] std::string message() const;
    friend bool operator==(const ZipError&, const ZipError&) = default;
};

[[nodiscard]] std::string_view zip_error_fixed_message(ZipErrorCode code);
[[nodiscard]] ZipErrorArgument zip_error_argument(ZipErrorCode code);

/// Why reading an entry failed: at opening it (bad local header, data outside
/// the archive) or while inflating (corrupt data, short data, checksum).
struct ZipReadFailure {
    enum class Stage : std::uint8_t { Open, Read } stage;
    ZipError error;
};

class ZipArchive {
public:
    /// Reads the end record and, when it declares at most `max_loaded_entries`
    /// entries, the whole central directory. Errors are the reader's own texts.
    /// The bytes must outlive the archive.
    [[nodiscard]] static std::expected<ZipArchive, ZipError> open(std::string_view bytes,
                                                                    std::uint64_t max_loaded_entries = UINT64_MAX);

    /// The entry count declared by the end record.
    [[nodiscard]] std::uint64_t entry_count() const { return m_declared_count; }
    /// Whether the central directory was loaded (the count was within bounds).
    [[nodiscard]] bool entries_loaded() const { return m_entries.size() == m_declared_count; }
    [[nodiscard]] const ZipEntry& entry(std::size_t index) const { return m_entries[index]; }
    [[nodiscard]] std::string_view bytes() const { return m_bytes; }
    /// The archive comment of the end record.
    [[nodiscard]] std::string_view comment() const { return m_comment; }

    /// Offset just after the local header (30 bytes, name and extra field of the
    /// local header itself).
    [[nodiscard]] std::expected<std::uint64_t, ZipError> data_start(std::size_t index) const;
    /// The entry's compressed bytes exactly as stored.
    [[nodiscard]] std::expected<std::string_view, ZipError> raw_data(std::size_t index) const;
    /// The uncompressed bytes, at most `max_output_bytes` of them: a longer entry
    /// comes back cut at that length (unchecked, the caller refuses it); a
    /// complete entry is verified against its CRC-32.
    [[nodiscard]] std::expected<std::string, ZipReadFailure> read_uncompressed(std::size_t index,
                                                                               std::uint64_t max_output_bytes) const;

private:
    std::string_view m_bytes;
    std::string_view m_comment;
    std::uint64_t m_declared_count = 0;
    std::vector<ZipEntry> m_entries;
};

/// The uncompressed bytes of one entry handed out chunk by chunk, under the
/// rules of read_uncompressed: at most `max_output_bytes` of them (a longer
/// entry is cut there, unchecked) and a complete entry verified against its
/// CRC-32. Lets a reader walk an entry that is never whole in memory.
class ZipEntryInflater {
public:
    /// Fails as read_uncompressed does before its first byte: the entry's
    /// local header or data (Open), inflate initialisation or the method (Read).
    /// The archive must outlive the inflater.
    [[nodiscard]] static std::expected<ZipEntryInflater, ZipReadFailure>
    open(const ZipArchive& archive, std::size_t index, std::uint64_t max_output_bytes);

    /// Writes up to `room` more bytes at `out` and returns how many; 0 once the
    /// entry is over: complete, failed or cut at the cap.
    [[nodiscard]] std::size_t read_some(char* out, std::size_t room);
    /// The whole entry from its first byte at `out`, in one call, when it is
    /// deflated and inflates to exactly its declared size (at most `room`
    /// and within the cap) with its CRC-32: the entry is then over, and
    /// finish gives that length. Otherwise nothing, with the entry where it
    /// was: read_some goes on as before and gives the outcome it always gave.
    /// Bytes read_some gave before are given again.
    [[nodiscard]] std::optional<std::size_t> read_whole(char* out, std::size_t room);
    /// The room read_whole asks for (the declared size) when it may take the
    /// entry: deflated, nothing over yet, within the cap and no more than
    /// its compressed bytes could fill.
    [[nodiscard]] std::optional<std::size_t> whole_size() const;
    /// Inflates and drops whatever is left, then gives read_uncompressed's
    /// outcome: the length read (the cap when cut), or the failure.
    [[nodiscard]] std::expected<std::uint64_t, ZipReadFailure> finish();

private:
    enum class Progress : std::uint8_t { Reading, Complete, Cut, Failed };
    struct InflateEnd {
        void operator()(void* stream) const;
    };

    ZipEntryInflater(std::string_view raw, std::uint32_t crc32, std::uint64_t declared_size,
                     std::uint64_t max_output_bytes);
    void fail(ZipError error);
    void complete();
    void count(const char* bytes, std::size_t length);

    std::string_view m_raw;             // compressed bytes not yet given to zlib (all of them when stored)
    std::string_view m_entry_raw;       // all of the entry's compressed bytes
    std::unique_ptr<void, InflateEnd> m_stream; // zlib's z_stream, deflated entries only; zlib keeps its address
    std::uint32_t m_expected_crc32;
    std::uint32_t m_crc32;
    std::uint64_t m_declared_size;
    std::uint64_t m_max_output_bytes;
    std::uint64_t m_produced = 0;
    Progress m_progress = Progress::Reading;
    ZipError m_failure{ZipErrorCode::ChecksumMismatch};
};

/// zlib's CRC-32 of a byte text.
[[nodiscard]] std::uint32_t zip_crc32(std::string_view bytes);

} // namespace brindlex::xlsx
