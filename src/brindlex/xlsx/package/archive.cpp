// Archive checks and part reading. The declared sizes of the central directory
// are trusted for nothing but these checks and a first buffer that the
// compressed bytes could fill: what is read is always measured against them.
#include "brindlex/xlsx/package/archive.h"

#include "brindlex/xlsx/package/compound_file.h"
#include "brindlex/xlsx/package/compression_ratio.h"
#include "brindlex/xlsx/package/xml_encoding.h"
#include "brindlex/common/unicode.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace brindlex::xlsx {
namespace {

// Validates a ZIP package before any part is parsed, then reads its parts within the size limits.
// check_archive works on directory data alone and yields the archive with a map from part name to
// entry index, which the readers use for lookup. A part then comes whole from read_part, as a view
// from read_part_in_place, or piecewise from PartChunks, which InflateAhead can drive on a second
// thread. These three paths share check_part_length, so they fail alike and add to the caller's
// running total in the same way. A PartChunks walk has to end with finish, since read_some reports
// end, corruption and interruption alike as 0.
struct DataSpan {
    std::uint64_t first;
    std::uint64_t last;
};

bool has_overlapping_span(const std::vector<DataSpan>& spans, DataSpan candidate)
{
    for (const DataSpan& span : spans)
        if (span.first <= candidate.last && candidate.first <= span.last)
            return true;
    return false;
}

std::string decimal(std::uint64_t value) { return std::to_string(value); }

/// How much of a file's start is looked at to call it text.
constexpr std::size_t text_sniff_bytes = 1024;

/// Whether the file is text (a CSV or a web page saved under the package's
/// name): no ZIP signature anywhere (nor a start of one), and its start valid
/// UTF-8 without control characters but tabs, line and page breaks.
bool looks_like_text(std::string_view bytes)
{
    constexpr std::string_view local_header_signature = "PK\x03\x04";
    constexpr std::string_view end_record_signature = "PK\x05\x06";
    // Testing for a bare "PK" at the start also catches a file cut off inside its first signature,
    // which the two searches would miss.
    if (bytes.starts_with("PK") || bytes.find(local_header_signature) != std::string_view::npos
        || bytes.find(end_record_signature) != std::string_view::npos)
        return false;
    std::string_view start = bytes.substr(0, text_sniff_bytes);
    // A character cut by the sniff window is not held against the text.
    if (start.size() < bytes.size())
        while (!start.empty() && (static_cast<unsigned char>(start.back()) & 0xC0) == 0x80)
            start.remove_suffix(1);
    // The loop above drops trailing continuation bytes, and this drops the lead byte they belonged
    // to. If C3 A9 straddles the window's end, the window ends in C3 and only this step acts. A
    // character that fitted whole is dropped too, which does no harm to the verdict.
    if (start.size() < bytes.size() && !start.empty() && static_cast<unsigned char>(start.back()) >= 0xC0)
        start.remove_suffix(1);
    if (first_invalid_utf8(start))
        return false;
    return std::ranges::none_of(start, [](char character) {
        const auto byte = static_cast<unsigned char>(character);
        return (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r' && byte != '\f') || byte == 0x7F;
    });
}

// Why the archive could not be opened, in the words of the person who picked
// the file: the commonest files that are no ZIP archive are told apart.
std::optional<std::string_view> archive_refusal_detail(std::string_view bytes, const ZipError& error)
{
    // The order matters: an empty file and a compound file are recognised by their bytes before
    // the ZIP error code is looked at. With nullopt the caller keeps the ZIP error as it is.
    if (bytes.empty())
        return "empty file";
    // A compound file holds a workbook encrypted with a password or one in
    // the binary format; one whose streams say neither is taken for the former.
    if (bytes.starts_with(compound_file_signature))
        return compound_file_kind(bytes) == CompoundFileKind::BinaryWorkbook
                   ? "a binary .xls workbook: save it as .xlsx"
                   : "an encrypted workbook: save it unencrypted first";
    if (error.code == ZipErrorCode::ArchiveTooShort || error.code == ZipErrorCode::EndRecordMissing)
        return looks_like_text(bytes) ? "no end of central directory: the file is text, not a ZIP package: save it "
                                        "as .xlsx from a spreadsheet application"
                                      : "no end of central directory: truncated or not a ZIP archive";
    return std::nullopt;
}

} // namespace

std::expected<CheckedArchive, XlsxReadError> check_archive(std::string_view bytes, const ReadLimits& limits)
{
    // The length is checked before the directory is parsed, so an oversized file costs no parsing.
    BX_TRY(check_read_limit(limits, ReadLimit::max_archive_bytes, bytes.size(), LimitDetail::Actual));
    auto opened = ZipArchive::open(bytes, limits.max_entries);
    if (!opened) {
        XlsxReadError error = read_error_from_zip(opened.error());
        if (auto detail = archive_refusal_detail(bytes, opened.error()))
            error = read_error_with_detail(std::move(error), std::string(*detail));
        return std::unexpected(std::move(error));
    }
    ZipArchive archive = std::move(*opened);
    BX_TRY(check_read_limit(limits, ReadLimit::max_entries, archive.entry_count(), LimitDetail::Actual));

    // Quadratic, but bounded by max_entries; touching ends count as overlap.
    std::vector<DataSpan> spans;
    spans.reserve(archive.entry_count());
    for (std::size_t index = 0; index < archive.entry_count(); ++index) {
        const ZipEntry& entry = archive.entry(index);
        // An entry without compressed bytes covers no range. As the span 500..500 it would collide
        // with a neighbour whose data ends at 500, because touching counts as overlap.
        if (entry.compressed_size == 0)
            continue;
        auto start = archive.data_start(index);
        if (!start)
            return std::unexpected(read_error_from_zip(std::move(start).error()));
        // Saturating keeps a huge declared size from wrapping to a small end, which would make the
        // span seem to lie clear of the others.
        std::uint64_t last = saturating_add(*start, entry.compressed_size);
        DataSpan span{*start, last};
        if (has_overlapping_span(spans, span))
            return std::unexpected(XlsxReadError(XlsxReadErrorCode::OverlappingEntries));
        spans.push_back(span);
    }

    PartEntries part_entries;
    // The sum is kept in 128 bits because declared sizes are 64-bit values: two entries of 2^63
    // bytes would add up to 0 in 64 bits and pass the total limit.
    unsigned __int128 declared_total = 0;
    // This is a second pass, so an overlap anywhere in the archive is reported before a fault in
    // an entry's name, method or size.
    for (std::size_t index = 0; index < archive.entry_count(); ++index) {
        const ZipEntry& entry = archive.entry(index);
        std::string_view raw_name = entry.name;
        // The slash of a directory entry is removed only for the name check: "xl/" is checked as
        // "xl" and then skipped below, so a directory with a bad name still fails the archive. An
        // entry named just "/" becomes empty and is passed over.
        if (!raw_name.empty() && raw_name.back() == '/')
            raw_name.remove_suffix(1);
        if (raw_name.empty())
            continue;
        PartName name = BX_TRY(part_name_from_zip_entry(raw_name));
        if (entry.name.ends_with('/') || entry.name.ends_with('\\'))
            continue;
        if (entry.encrypted())
            return std::unexpected(make_read_error(XlsxReadErrorCode::EncryptedEntry, std::nullopt,
                                                   name.to_source_id()));
        // Refusing other methods here means that later reads deal with stored or deflated entries
        // only. Method 12, for example, gives the detail "Unsupported(12)".
        if (entry.method != zip_method_stored && entry.method != zip_method_deflate)
            return std::unexpected(make_read_error(XlsxReadErrorCode::UnsupportedCompression,
                                                   "Unsupported(" + decimal(entry.method) + ")",
                                                   name.to_source_id()));
        BX_TRY(check_read_limit(limits, ReadLimit::max_entry_uncompressed_bytes, entry.uncompressed_size,
                                LimitDetail::Actual, name.to_source_id()));
        declared_total += entry.uncompressed_size;
        // The limit is tested after each addition, so the error names the total at the first entry
        // that passes it, not the sum over the whole archive.
        BX_TRY(check_read_limit(limits, ReadLimit::max_total_uncompressed_bytes, declared_total));
        if (!within_compression_ratio(entry.compressed_size, entry.uncompressed_size, limits.max_compression_ratio))
            return std::unexpected(make_read_error(XlsxReadErrorCode::CompressionRatioExceeded, std::nullopt,
                                                   name.to_source_id()));
        // The id is taken before the name is moved into the map, since emplace may consume the
        // name even when it inserts nothing. Keys compare without ASCII case, so "xl/a.xml" and
        // "XL/A.xml" are duplicates.
        std::string source_id = name.to_source_id();
        if (!part_entries.emplace(std::move(name), index).second)
            return std::unexpected(
                make_read_error(XlsxReadErrorCode::DuplicatePart, std::nullopt, std::move(source_id)));
    }
    return CheckedArchive{std::move(archive), std::move(part_entries)};
}

namespace {

// A failure at the Open stage keeps its own ZIP error and leaves source_id unused. A later one
// becomes InvalidZip for this part, with the ZIP message as its cause.
XlsxReadError inflate_failure(const ZipReadFailure& failure, std::string source_id)
{
    if (failure.stage == ZipReadFailure::Stage::Open)
        return read_error_from_zip(failure.error);
    return read_error_with_cause(make_read_error(XlsxReadErrorCode::InvalidZip, std::nullopt, std::move(source_id)),
                                 ReadErrorCauseKind::Io, failure.error.message());
}

// What read_part checks once the part is inflated, in its order.
std::expected<void, XlsxReadError> check_part_length(std::uint64_t length, std::uint64_t declared,
                                                     std::string_view source_id, const ReadLimits& limits,
                                                     std::uint64_t& total)
{
    // The part limit comes before the declared size because reading stops at one byte past the
    // limit. A longer part would otherwise be reported as a mismatch with a length that is merely
    // the cap.
    BX_TRY(check_read_limit(limits, ReadLimit::max_entry_uncompressed_bytes, length, LimitDetail::None, source_id));
    if (length != declared)
        return std::unexpected(make_read_error(XlsxReadErrorCode::DeclaredSizeMismatch,
                                               "declared " + decimal(declared) + " bytes, read " + decimal(length) +
                                                   " bytes",
                                               std::string(source_id)));
    // Length and declared size are equal by now, so either could be added. The total has already
    // grown when the next check fails, and saturating keeps it from wrapping back below the limit.
    total = saturating_add(total, declared);
    BX_TRY(check_read_limit(limits, ReadLimit::max_total_uncompressed_bytes, total, LimitDetail::Actual));
    return {};
}

} // namespace

std::expected<std::string, XlsxReadError> read_part(const ZipArchive& archive, const PartEntries& entries,
                                                    const PartName& name, const ReadLimits& limits,
                                                    std::uint64_t& total)
{
    auto found = entries.find(name);
    if (found == entries.end())
        return std::unexpected(make_read_error(XlsxReadErrorCode::MissingPart, std::nullopt, name.to_source_id()));
    auto index = static_cast<std::size_t>(found->second);
    // One byte over the limit is enough to tell "exactly at the limit" from "too long": with a
    // limit of 1000, a part of 5000 bytes comes back as 1001 and fails. Saturating keeps the
    // largest possible limit from becoming a cap of 0.
    std::uint64_t cap = saturating_add(limits.max_entry_uncompressed_bytes, 1);
    auto bytes = archive.read_uncompressed(index, cap);
    if (!bytes)
        return std::unexpected(inflate_failure(bytes.error(), name.to_source_id()));
    // The checks measure the bytes as stored in the package, before any conversion, so a UTF-16
    // part counts towards the total with its UTF-16 size.
    BX_TRY(check_part_length(bytes->size(), archive.entry(index).uncompressed_size, name.to_source_id(), limits, total));
    if (is_utf16_xml(std::string_view(*bytes).substr(0, xml_encoding_head_bytes)))
        return part_as_utf8(*bytes, name.to_source_id(), limits);
    return std::move(*bytes);
}

std::expected<PartBytes, XlsxReadError> read_part_in_place(const ZipArchive& archive, const PartEntries& entries,
                                                          const PartName& name, const ReadLimits& limits,
                                                          std::uint64_t& total)
{
    // What read_part would copy and accept, taken as it stands; anything
    // else goes through read_part, for its bytes or its failure.
    if (auto found = entries.find(name); found != entries.end()) {
        auto index = static_cast<std::size_t>(found->second);
        const ZipEntry& entry = archive.entry(index);
        // Only a stored entry has raw bytes that are the part itself. The empty view for other
        // methods is a filler that the method test below rules out.
        auto raw = entry.method == zip_method_stored ? archive.raw_data(index)
                                                     : std::expected<std::string_view, ZipError>(std::string_view());
        // The size is compared first because the checksum walks all the bytes. A failed condition
        // is not reported here: read_part meets the same fault and words the error.
        if (entry.method == zip_method_stored && raw && raw->size() <= limits.max_entry_uncompressed_bytes &&
            zip_crc32(*raw) == entry.crc32 && !is_utf16_xml(raw->substr(0, xml_encoding_head_bytes))) {
            // The declared size is checked inside the branch, not in the condition, because this
            // call grows the total. Both outcomes return from here; falling through to read_part
            // would count the part twice.
            BX_TRY(check_part_length(raw->size(), entry.uncompressed_size, name.to_source_id(), limits, total));
            PartBytes bytes;
            bytes.in_place = *raw;
            bytes.is_in_place = true;
            return bytes;
        }
    }
    PartBytes bytes;
    bytes.owned = BX_TRY(read_part(archive, entries, name, limits, total));
    return bytes;
}

std::expected<std::string, XlsxReadError> part_as_utf8(std::string_view utf16_bytes, std::string source_id,
                                                       const ReadLimits& limits)
{
    // The limit applies to the UTF-8 result, which can be longer than its source: 300 characters
    // of U+4E00 take 600 bytes in UTF-16 but 900 in UTF-8, so a part that passed the limit before
    // can fail here.
    auto converted = utf8_from_utf16_xml(utf16_bytes, limits.max_entry_uncompressed_bytes);
    if (converted)
        return std::move(*converted);
    const Utf16ConversionError& error = converted.error();
    if (error.kind == Utf16ConversionError::Kind::TooLarge)
        return std::unexpected(make_read_error(XlsxReadErrorCode::EntryTooLarge, std::nullopt, std::move(source_id)));
    return std::unexpected(xml_syntax_read_error(
        XmlSyntaxError{error.offset, error.message, XmlSyntaxKind::WellFormedness}, XlsxReadErrorCode::InvalidXml,
        std::move(source_id)));
}

XlsxReadError interrupted_read_error() { return make_read_error(XlsxReadErrorCode::Io, "the open was interrupted"); }

PartChunks::PartChunks(ZipEntryInflater inflater, std::string source_id, const ReadLimits& limits,
                       std::uint64_t declared_size, ReadInterrupt interrupt)
    : m_inflater(std::move(inflater)), m_source_id(std::move(source_id)), m_limits(limits),
      m_declared_size(declared_size), m_max_bytes(saturating_add(limits.max_entry_uncompressed_bytes, 1)),
      m_interrupt(interrupt)
{
}

std::expected<PartChunks, XlsxReadError> PartChunks::open(const ZipArchive& archive, const PartEntries& entries,
                                                          const PartName& name, const ReadLimits& limits,
                                                          ReadInterrupt interrupt)
{
    auto found = entries.find(name);
    if (found == entries.end())
        return std::unexpected(make_read_error(XlsxReadErrorCode::MissingPart, std::nullopt, name.to_source_id()));
    auto index = static_cast<std::size_t>(found->second);
    // The cap is the one read_part uses, so an overlong part shows up in finish as limit plus one
    // and gets the same error.
    auto inflater = ZipEntryInflater::open(archive, index, saturating_add(limits.max_entry_uncompressed_bytes, 1));
    if (!inflater)
        return std::unexpected(inflate_failure(inflater.error(), name.to_source_id()));
    return PartChunks(std::move(*inflater), name.to_source_id(), limits, archive.entry(index).uncompressed_size,
                      interrupt);
}

// The head is drawn from the inflater's current position, so it holds the part's first bytes only
// if this is called before read_some. The view points into this object and does not survive moving
// it.
std::string_view PartChunks::head()
{
    while (!m_head_read) {
        std::size_t got = m_inflater.read_some(m_head.data() + m_head_size, m_head.size() - m_head_size);
        m_head_size += got;
        // Reads may come up short, so the loop runs until the array is full or a read gives 0, as
        // for a part shorter than the head. Later calls inflate nothing more.
        m_head_read = got == 0 || m_head_size == m_head.size();
    }
    return std::string_view(m_head.data(), m_head_size);
}

std::size_t PartChunks::read_some(char* out, std::size_t room)
{
    // Bytes that head took are given out first. If it holds 40 and room is 16, the calls give 16,
    // 16 and 8 before the inflater is asked again, so a short count does not mean the end.
    if (m_head_taken < m_head_size) {
        std::size_t taken = std::min(room, m_head_size - m_head_taken);
        std::memcpy(out, m_head.data() + m_head_taken, taken);
        m_head_taken += taken;
        return taken;
    }
    // Polled once per chunk: a window or an inflate-ahead buffer of bytes.
    if (is_interrupted(m_interrupt)) {
        // The 0 returned here looks like the end of the part, so the interruption is remembered
        // for finish to report.
        m_interrupted = true;
        return 0;
    }
    return m_inflater.read_some(out, room);
}

std::optional<std::size_t> PartChunks::read_whole(char* out, std::size_t room)
{
    // Once part of the head has been given out, the caller already holds the start, and a whole
    // read at `out` would repeat it.
    if (m_head_taken > 0)
        return std::nullopt;
    if (is_interrupted(m_interrupt)) {
        m_interrupted = true;
        return std::nullopt;
    }
    auto whole = m_inflater.read_whole(out, room);
    // Marking the head as taken keeps read_some from giving it a second time. When read_whole
    // declines, the mark stays at 0 and read_some starts with the head as usual.
    if (whole)
        m_head_taken = m_head_size; // the head is the whole part's first bytes
    return whole;
}

std::expected<void, XlsxReadError> PartChunks::finish(std::uint64_t& total)
{
    // This comes before the rest is inflated, so an interrupted open does not pay for the
    // remainder, and its cut-short walk is not taken for a damaged part.
    if (m_interrupted || is_interrupted(m_interrupt))
        return std::unexpected(interrupted_read_error());
    auto length = m_inflater.finish();
    if (!length)
        return std::unexpected(inflate_failure(length.error(), m_source_id));
    return check_part_length(*length, m_declared_size, m_source_id, m_limits, total);
}

InflateAhead::InflateAhead(PartChunks& chunks) : m_chunks(chunks)
{
    for (Buffer& buffer : m_buffers)
        buffer.bytes = allocate_page_bytes(buffer_bytes);
    // Without a thread to be had, read_some inflates on the walk's own thread.
    static_cast<void>(m_inflate.start([this] { inflate(); }));
}

// The thread uses the chunks and the buffers, so it must be gone before either is touched again.
// Bytes inflated but not yet read are dropped, which finish does not mind: it needs the length,
// not the bytes.
InflateAhead::~InflateAhead() { m_inflate.stop(); }

void InflateAhead::inflate()
{
    // Buffers are filled in turn; the reader takes them in the same turn.
    for (std::size_t next = 0;; next = (next + 1) % buffer_count) {
        // A count below buffer_count means that the buffer at `next` is free; with all three
        // filled, the thread sleeps until the reader releases one.
        const bool stopping = m_inflate.wait_then([&] { return m_inflate.stopping() || m_ready < buffer_count; },
                                                  [&] { return m_inflate.stopping(); });
        if (stopping)
            return;
        Buffer& buffer = m_buffers[next];
        std::size_t size = 0;
        bool ended = false;
        // The buffer is filled to the brim across short reads, so that hand-overs stay rare. No
        // lock is needed meanwhile, as the reader does not touch a buffer before m_ready counts
        // it.
        while (size < buffer_bytes) {
            std::size_t got = m_chunks.read_some(buffer.bytes.get() + size, buffer_bytes - size);
            if (got == 0) {
                ended = true;
                break;
            }
            size += got;
        }
        buffer.size = size;
        // Count and end mark change in one step, so the reader cannot see the last buffer without
        // learning that it is the last. A part of 600000 bytes arrives as 262144, 262144 and 75712
        // with the mark. One of exactly 262144 fills a buffer unmarked, and an empty marked one
        // follows.
        m_inflate.hand_over([&] {
            ++m_ready;
            m_ended = ended;
        });
        if (ended)
            return;
    }
}

std::size_t InflateAhead::read_some(char* out, std::size_t room)
{
    if (!m_inflate.running())
        return m_chunks.read_some(out, room);
    while (true) {
        m_inflate.wait([&] { return m_ready > 0; });
        Buffer& buffer = m_buffers[m_read_buffer];
        // A buffer is read without the lock because it still counts in m_ready, which keeps the
        // inflating thread from refilling it.
        if (m_read_offset < buffer.size) {
            std::size_t taken = std::min(room, buffer.size - m_read_offset);
            std::memcpy(out, buffer.bytes.get() + m_read_offset, taken);
            m_read_offset += taken;
            return taken;
        }
        // This buffer is read: an empty one that ended the chunks ends the walk too.
        bool last = false;
        m_inflate.hand_over([&] {
            // An end mark with more than one buffer ready means there are others still to read.
            // The last buffer is never released: m_ready stays at 1, so another call after the end
            // returns 0 again instead of waiting for a thread that has finished.
            last = m_ended && m_ready == 1;
            if (!last)
                --m_ready;
        });
        if (last)
            return 0;
        // Both sides step through the buffers from 0 in the same circle, which keeps the bytes in
        // order. After the release above, the old buffer may be refilled at once and must not be
        // read again.
        m_read_buffer = (m_read_buffer + 1) % buffer_count;
        m_read_offset = 0;
    }
}

std::expected<PartName, XlsxReadError> entry_part_name(const PartEntries& entries, const PartName& name)
{
    auto found = entries.find(name);
    if (found == entries.end())
        return std::unexpected(make_read_error(XlsxReadErrorCode::MissingPart, std::nullopt, name.to_source_id()));
    // The stored key is returned, not the name asked for: the two may differ in ASCII case.
    return found->first;
}

std::expected<void, XlsxReadError> require_part(const PartEntries& entries, const PartName& name)
{
    if (!entries.contains(name))
        return std::unexpected(make_read_error(XlsxReadErrorCode::MissingPart, std::nullopt, name.to_source_id()));
    return {};
}

} // namespace brindlex::xlsx
