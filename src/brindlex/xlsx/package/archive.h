// The archive checks made before any part is parsed, and the reading of one
// part under the entry and total limits.
#pragma once

#include "brindlex/workbook/part_name.h"
#include "brindlex/workbook/read_limits.h"
#include "brindlex/xlsx/package/inflate_thread.h"
#include "brindlex/xlsx/package/page_memory.h"
#include "brindlex/xlsx/package/part_name_resolution.h"
#include "brindlex/xlsx/package/read_error.h"
#include "brindlex/xlsx/package/xml_encoding.h"
#include "brindlex/xlsx/package/xml_tokenizer.h"
#include "brindlex/xlsx/package/zip_archive.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>

namespace brindlex::xlsx {

/// Part name, as its entry spells it, to the index of its ZIP entry; names
/// are found whatever their ASCII case. Directories are left out.
using PartEntries = std::map<PartName, std::uint64_t, PartNameCaseLess>;

/// An opened archive that passed every check, with its part index.
struct CheckedArchive {
    ZipArchive archive;
    PartEntries part_entries;
};

/// Length, end record and central directory, entry count, overlapping data,
/// then per entry its name, encryption, method, declared size, the sum of
/// declared sizes and the compression ratio, and duplicate names, in that
/// order. Nothing is inflated. The bytes must outlive the result.
[[nodiscard]] std::expected<CheckedArchive, XlsxReadError> check_archive(std::string_view bytes,
                                                                        const ReadLimits& limits);

/// The uncompressed bytes of one part; `total` (the running total of bytes read
/// during the open) grows by the part's size, saturating. A part in UTF-16
/// (is_utf16_xml of its first bytes) comes as part_as_utf8 gives it.
[[nodiscard]] std::expected<std::string, XlsxReadError> read_part(const ZipArchive& archive,
                                                                 const PartEntries& entries, const PartName& name,
                                                                 const ReadLimits& limits, std::uint64_t& total);

/// A part's bytes as read_part gives them, either viewing the archive's own
/// bytes or held apart.
struct PartBytes {
    std::string owned;
    std::string_view in_place;
    bool is_in_place = false;
    [[nodiscard]] std::string_view view() const { return is_in_place ? in_place : std::string_view(owned); }
};

/// read_part, but a stored entry whose checksum holds, within the part limit
/// and not in UTF-16, is taken in place, not copied; the outcome is read_part's.
[[nodiscard]] std::expected<PartBytes, XlsxReadError> read_part_in_place(const ZipArchive& archive,
                                                                        const PartEntries& entries,
                                                                        const PartName& name, const ReadLimits& limits,
                                                                        std::uint64_t& total);

/// The UTF-8 text of a part in UTF-16, within the part limit: longer is
/// "xlsx.entry_too_large", an unpaired surrogate is invalid XML.
[[nodiscard]] std::expected<std::string, XlsxReadError> part_as_utf8(std::string_view utf16_bytes,
                                                                    std::string source_id, const ReadLimits& limits);

/// Where an open learns that it is to stop (Ctrl-C): a flag set from another
/// thread or a signal handler, read with relaxed loads; null never stops.
using ReadInterrupt = const std::atomic<bool>*;

[[nodiscard]] inline bool is_interrupted(ReadInterrupt interrupt)
{
    return interrupt != nullptr && interrupt->load(std::memory_order_relaxed);
}

/// "xlsx.io" saying that the open was interrupted.
[[nodiscard]] XlsxReadError interrupted_read_error();

/// One part inflated chunk by chunk for a tokenizer, so that it is never whole
/// in memory, under read_part's checks in read_part's order. A reader walks
/// it, then calls finish, whose failure comes before any the walk found: the
/// part's own faults are known before its XML when it is read whole.
class PartChunks final : public XmlChunkSource {
public:
    /// Fails as read_part does before it inflates anything: a missing part, a
    /// bad local header or data outside the archive, an unusable method.
    /// Once `interrupt` is set, read_some gives nothing more and finish fails
    /// with interrupted_read_error: the walk ends within a window's bytes.
    [[nodiscard]] static std::expected<PartChunks, XlsxReadError> open(const ZipArchive& archive,
                                                                      const PartEntries& entries,
                                                                      const PartName& name,
                                                                      const ReadLimits& limits,
                                                                      ReadInterrupt interrupt = nullptr);

    /// The part's first bytes (at most xml_encoding_head_bytes; fewer when
    /// the part is shorter), which read_some still gives.
    [[nodiscard]] std::string_view head();
    /// At most the part limit plus one byte, as read_part inflates; 0 at the
    /// end of the part, when it is corrupt, or past that length.
    [[nodiscard]] std::size_t read_some(char* out, std::size_t room) override;
    /// The whole part from its first byte at `out`, in one call, when
    /// read_some gave nothing yet and the entry inflates at once to exactly
    /// its declared size (ZipEntryInflater::read_whole): read_some then gives
    /// nothing more. Otherwise nothing, and read_some goes on as before.
    [[nodiscard]] std::optional<std::size_t> read_whole(char* out, std::size_t room);
    /// The room read_whole asks for, when it may take the part at once.
    [[nodiscard]] std::optional<std::size_t> whole_size() const
    {
        return m_head_taken > 0 ? std::nullopt : m_inflater.whole_size();
    }
    /// Whether the open was interrupted: a walk over bytes read whole stops there too.
    [[nodiscard]] bool interrupted() const { return is_interrupted(m_interrupt); }
    /// The uncompressed size the archive declares.
    [[nodiscard]] std::uint64_t declared_size() const { return m_declared_size; }
    /// The most bytes read_some gives in all: what a window never needs to pass.
    [[nodiscard]] std::uint64_t max_bytes() const { return m_max_bytes; }
    /// Inflates whatever the walk left and fails as read_part would have: the
    /// inflate or checksum failure, the part limit, the declared size, then
    /// `total` grown by the declared size against the total limit.
    [[nodiscard]] std::expected<void, XlsxReadError> finish(std::uint64_t& total);

private:
    PartChunks(ZipEntryInflater inflater, std::string source_id, const ReadLimits& limits, std::uint64_t declared_size,
               ReadInterrupt interrupt);

    ZipEntryInflater m_inflater;
    std::string m_source_id;
    ReadLimits m_limits;
    std::uint64_t m_declared_size;
    std::uint64_t m_max_bytes;
    std::array<char, xml_encoding_head_bytes> m_head{};
    std::size_t m_head_size = 0;
    std::size_t m_head_taken = 0;
    bool m_head_read = false;
    ReadInterrupt m_interrupt;
    bool m_interrupted = false;
};

/// A part's chunks inflated ahead on a second thread into a few buffers
/// handed over in order, so that the walk parses one buffer while the next
/// inflates. The walk gets the very bytes the chunks give, ending where they
/// end; once this is gone (its thread joined) the chunks are the caller's
/// again, for finish. Without a second thread it reads them directly.
class InflateAhead final : public XmlChunkSource {
public:
    explicit InflateAhead(PartChunks& chunks);
    InflateAhead(const InflateAhead&) = delete;
    InflateAhead& operator=(const InflateAhead&) = delete;
    /// Stops the inflating thread where it is and joins it.
    ~InflateAhead();

    [[nodiscard]] std::size_t read_some(char* out, std::size_t room) override;

private:
    // Large enough that a hand-over is rare next to the parsing of its bytes.
    static constexpr std::size_t buffer_bytes = 256 * 1024;
    static constexpr std::size_t buffer_count = 3;
    struct Buffer {
        PageBytes bytes;
        std::size_t size = 0;
    };
    void inflate();

    PartChunks& m_chunks;
    std::array<Buffer, buffer_count> m_buffers;
    std::size_t m_ready = 0;    // buffers filled and not yet read, guarded by the thread's lock
    bool m_ended = false;       // the chunks gave their last byte, guarded by the thread's lock
    std::size_t m_read_buffer = 0; // the reader's side: the buffer it reads and where
    std::size_t m_read_offset = 0;
    InflateThread m_inflate;
};

/// Fails with "xlsx.missing_part" (source id the name) when the part is absent.
[[nodiscard]] std::expected<void, XlsxReadError> require_part(const PartEntries& entries, const PartName& name);
/// The part's name as its entry spells it, which the model keeps so that a
/// save writes the entry it read; fails as require_part.
[[nodiscard]] std::expected<PartName, XlsxReadError> entry_part_name(const PartEntries& entries,
                                                                     const PartName& name);

} // namespace brindlex::xlsx
