// Central-directory parsing (with ZIP64 records) and capped streaming inflate.
#include "brindlex/xlsx/package/zip_archive.h"

#include "brindlex/xlsx/package/little_endian.h"
#include "brindlex/xlsx/package/page_memory.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

namespace brindlex::xlsx {
namespace {

constexpr std::uint32_t end_record_signature = 0x06054b50;
constexpr std::uint32_t zip64_locator_signature = 0x07064b50;
constexpr std::uint32_t zip64_end_signature = 0x06064b50;
constexpr std::uint32_t central_header_signature = 0x02014b50;
constexpr std::uint32_t local_header_signature = 0x04034b50;
// The record sizes cover only the fixed part of each record. Names, extra fields and comments
// follow it, and their lengths are read from the record and added where they are needed.
constexpr std::size_t end_record_size = 22;
constexpr std::size_t central_header_size = 46;
constexpr std::size_t local_header_size = 30;
// The comment length is a 16-bit field, so this is its largest value. It bounds how far back open
// searches for the end record.
constexpr std::size_t max_comment_size = 65535;
// Serves twice: as the smallest first buffer of a streaming inflate (unless the cap is lower) and
// as the scratch size with which finish drains an entry.
constexpr std::size_t inflate_first_chunk = 64 * 1024;
// DEFLATE's largest expansion: one 258-byte match per two bits, about 1032:1.
constexpr std::uint64_t max_deflate_ratio = 1032;

// The first output buffer: the declared size, but never more than the cap nor
// than the compressed bytes could fill, so a lying header reserves nothing
// the data cannot back; the buffer still grows past it if the data goes on.
std::uint64_t first_inflate_buffer(const ZipEntry& entry, std::uint64_t max_output_bytes)
{
    // The multiplication saturates instead of wrapping, since a ZIP64 compressed size can be any
    // 64-bit value.
    std::uint64_t fillable = entry.compressed_size > std::numeric_limits<std::uint64_t>::max() / max_deflate_ratio
                                 ? std::numeric_limits<std::uint64_t>::max()
                                 : entry.compressed_size * max_deflate_ratio;
    std::uint64_t hint = std::min({entry.uncompressed_size, max_output_bytes, fillable});
    // With 100 compressed bytes, a declared size of 1 GB and a large cap, fillable is 103,200 and
    // so is the buffer. With 10 compressed bytes fillable is 10,320, and the buffer is raised to
    // 65,536. The cap is applied last, so it wins over that minimum.
    return std::min<std::uint64_t>(std::max<std::uint64_t>(hint, inflate_first_chunk), max_output_bytes);
}

// Applies the ZIP64 extra field to the fields the 32-bit record saturated.
bool apply_zip64_extra(std::string_view extra, ZipEntry& entry, bool need_uncompressed, bool need_compressed,
                       bool need_offset)
{
    std::size_t at = 0;
    // Walks the extra area as a run of blocks, each a 2-byte id, a 2-byte size and that many
    // bytes. Fewer than 4 bytes left at the end cannot hold a block header and are ignored.
    while (at + 4 <= extra.size()) {
        std::uint16_t id = read_u16(extra, at);
        std::uint16_t size = read_u16(extra, at + 2);
        // A block that claims more bytes than remain makes the whole area invalid, and this also
        // keeps the reads in take inside it.
        if (at + 4 + size > extra.size())
            return false;
        if (id == 0x0001) {
            std::string_view field = extra.substr(at + 4, size);
            std::size_t position = 0;
            // Reads the next 8-byte value in sequence, and fails when the block is too short to
            // hold it.
            auto take = [&](std::uint64_t& target) {
                if (position + 8 > field.size())
                    return false;
                target = read_u64(field, position);
                position += 8;
                return true;
            };
            // The block holds only the values whose 32-bit fields were saturated, in this fixed
            // order, so a value that is not needed must not advance the position. If only the
            // offset is needed, it sits at position 0, not 16.
            if (need_uncompressed && !take(entry.uncompressed_size)) return false;
            if (need_compressed && !take(entry.compressed_size)) return false;
            if (need_offset && !take(entry.local_header_offset)) return false;
            return true;
        }
        at += 4 + size;
    }
    // Without a ZIP64 block the result is good only if nothing had to come from it.
    return !(need_uncompressed || need_compressed || need_offset);
}

// Whether the entry is worth inflating whole into a buffer of its declared
// size: that size is within the cap and the compressed bytes could fill it,
// so a lying header reserves nothing the data cannot back.
bool inflates_whole(std::uint64_t declared_size, std::size_t compressed_size, std::uint64_t max_output_bytes)
{
    // The comparison with the cap is strict, so an entry declared at exactly the cap goes to the
    // streaming read, which decides whether it is complete or cut. Dividing the declared size
    // avoids an overflow that multiplying the compressed size could cause. The quotient rounds
    // down: 100 compressed bytes admit a declared size up to 104,231.
    return declared_size < max_output_bytes && declared_size != 0 && declared_size / max_deflate_ratio <= compressed_size;
}

// The entry inflated whole at `out` (its declared size long) in one call.
// Anything else than exactly that many bytes with the entry's checksum (a
// stream longer or shorter than declared, corrupt data, a checksum that
// differs) answers false, and the streaming inflate reads the entry again to
// give the outcome, and the words, it always gave.
bool inflate_exactly(std::string_view raw, std::uint32_t crc32, char* out, std::size_t size)
{
    struct DecompressorFree {
        void operator()(libdeflate_decompressor* decompressor) const { libdeflate_free_decompressor(decompressor); }
    };
    // One decompressor per thread is kept and reused across entries, because a libdeflate
    // decompressor must not be used by two threads at once. It is freed when the thread ends.
    thread_local std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor(
        libdeflate_alloc_decompressor());
    if (!decompressor)
        return false;
    // Passing `produced` lets libdeflate succeed on a stream shorter than the buffer, hence the
    // separate size test. A longer stream fails for lack of space.
    std::size_t produced = 0;
    return libdeflate_deflate_decompress(decompressor.get(), raw.data(), raw.size(), out, size, &produced) ==
               LIBDEFLATE_SUCCESS &&
           produced == size && libdeflate_crc32(0, out, size) == crc32;
}

// An empty answer means either that the attempt was not worthwhile or that it did not match the
// header. Neither is an error here: read_uncompressed then runs the zlib loop, which determines
// the actual failure, if there is one.
std::optional<std::string> inflate_declared_size(std::string_view raw, const ZipEntry& entry,
                                                 std::uint64_t max_output_bytes)
{
    if (!inflates_whole(entry.uncompressed_size, raw.size(), max_output_bytes))
        return std::nullopt;
    std::string out;
    out.resize_and_overwrite(static_cast<std::size_t>(entry.uncompressed_size), [](char*, std::size_t size) {
        return size;
    });
    if (!inflate_exactly(raw, entry.crc32, out.data(), out.size()))
        return std::nullopt;
    return out;
}

} // namespace

// The cases are generated from BX_ZIP_ERRORS, so a row added there gets its text here. The empty
// text after the switch is reached only by a value outside that list.
std::string_view zip_error_fixed_message(ZipErrorCode code)
{
    switch (code) {
#define BX_ZIP_ERROR_MESSAGE(variant, argument, message) \
    case ZipErrorCode::variant: return message;
        BX_ZIP_ERRORS(BX_ZIP_ERROR_MESSAGE)
#undef BX_ZIP_ERROR_MESSAGE
    }
    return {};
}

// Uses the second column of the same table; message() relies on it to know which field of ZipError
// to append.
ZipErrorArgument zip_error_argument(ZipErrorCode code)
{
    switch (code) {
#define BX_ZIP_ERROR_ARGUMENT(variant, argument, message) \
    case ZipErrorCode::variant: return ZipErrorArgument::argument;
        BX_ZIP_ERRORS(BX_ZIP_ERROR_ARGUMENT)
#undef BX_ZIP_ERROR_ARGUMENT
    }
    return ZipErrorArgument::None;
}

// InvalidLocalHeader with number 3 reads "invalid local file header at entry 3", and
// UnsupportedMethod with number 12 reads "unsupported compression method 12".
std::string ZipError::message() const
{
    std::string text(zip_error_fixed_message(code));
    switch (zip_error_argument(code)) {
    case ZipErrorArgument::None: break;
    case ZipErrorArgument::Entry:
    case ZipErrorArgument::Method: text += ' ' + std::to_string(number); break;
    case ZipErrorArgument::Zlib:
        text += ": ";
        text += zlib_message != nullptr ? zlib_message : "corrupt DEFLATE data";
        break;
    }
    return text;
}

std::uint32_t zip_crc32(std::string_view bytes)
{
    return libdeflate_crc32(0, bytes.data(), bytes.size());
}

std::expected<ZipArchive, ZipError> ZipArchive::open(std::string_view bytes, std::uint64_t max_loaded_entries)
{
    // Besides rejecting short input, this keeps the subtractions of end_record_size below from
    // wrapping.
    if (bytes.size() < end_record_size)
        return std::unexpected(ZipError{ZipErrorCode::ArchiveTooShort});
    // The end record is the last signature within the final 22 + 65535 bytes.
    std::size_t lowest = bytes.size() > end_record_size + max_comment_size
                             ? bytes.size() - end_record_size - max_comment_size
                             : 0;
    std::size_t end_at = std::string_view::npos;
    // The condition tests before it decrements, so the body runs from size - 22 down to and
    // including `lowest`, and never below 0. For a 100-byte archive that is 78 down to 0.
    for (std::size_t at = bytes.size() - end_record_size + 1; at-- > lowest;) {
        // The signature bytes can also occur by chance inside a comment, so a match counts only if
        // the comment length it declares fits in the archive. Otherwise the search goes on
        // backwards.
        if (read_u32(bytes, at) == end_record_signature &&
            at + end_record_size + read_u16(bytes, at + 20) <= bytes.size()) {
            end_at = at;
            break;
        }
    }
    if (end_at == std::string_view::npos)
        return std::unexpected(ZipError{ZipErrorCode::EndRecordMissing});

    std::uint64_t count = read_u16(bytes, end_at + 10);
    std::uint64_t directory_size = read_u32(bytes, end_at + 12);
    std::uint64_t directory_offset = read_u32(bytes, end_at + 16);
    // Both disk numbers must be 0, and the entry count of this disk must equal the total count.
    if (read_u16(bytes, end_at + 4) != 0 || read_u16(bytes, end_at + 6) != 0 ||
        read_u16(bytes, end_at + 8) != read_u16(bytes, end_at + 10))
        return std::unexpected(ZipError{ZipErrorCode::MultiDisk});
    // A saturated field says that the real value may be in the ZIP64 record. If no locator stands
    // just before the end record, the values are taken literally, so an archive with exactly
    // 65,535 entries still opens.
    if (count == 0xFFFF || directory_size == 0xFFFFFFFF || directory_offset == 0xFFFFFFFF) {
        if (end_at >= 20 && read_u32(bytes, end_at - 20) == zip64_locator_signature) {
            std::uint64_t record_at = read_u64(bytes, end_at - 20 + 8);
            // The record offset is an arbitrary 64-bit value from the file. Comparing it with the
            // size first and then subtracting avoids the overflow that record_at + 56 could have.
            if (record_at > bytes.size() || bytes.size() - record_at < 56 ||
                read_u32(bytes, record_at) != zip64_end_signature)
                return std::unexpected(ZipError{ZipErrorCode::InvalidZip64EndRecord});
            count = read_u64(bytes, record_at + 32);
            directory_size = read_u64(bytes, record_at + 40);
            directory_offset = read_u64(bytes, record_at + 48);
        }
    }
    // Once this holds, directory_offset + directory_size cannot overflow and lies within the
    // archive, which the reads of the loop below rely on.
    if (directory_offset > bytes.size() || directory_size > bytes.size() - directory_offset)
        return std::unexpected(ZipError{ZipErrorCode::DirectoryOutsideArchive});
    // Every record takes at least 46 bytes, so a 460-byte directory can hold 10 at most. This
    // bounds the reserve below by the real size of the archive rather than by a claimed count.
    if (count > directory_size / central_header_size)
        return std::unexpected(ZipError{ZipErrorCode::DirectoryTooSmall});

    ZipArchive archive;
    archive.m_bytes = bytes;
    archive.m_declared_count = count;
    archive.m_comment = bytes.substr(end_at + end_record_size, read_u16(bytes, end_at + 20));
    // Over the limit the archive is still returned, with its count and comment but no entries, so
    // entries_loaded() is false and the methods that take an index must not be called.
    if (count > max_loaded_entries)
        return archive;

    archive.m_entries.reserve(count);
    std::uint64_t at = directory_offset;
    std::uint64_t directory_end = directory_offset + directory_size;
    for (std::uint64_t index = 0; index < count; ++index) {
        // `at` never passes directory_end, because each record is checked in full before it is
        // stepped over; the subtraction therefore cannot wrap.
        if (directory_end - at < central_header_size || read_u32(bytes, at) != central_header_signature)
            return std::unexpected(ZipError{ZipErrorCode::InvalidCentralHeader, index});
        ZipEntry entry;
        entry.version_made_by = read_u16(bytes, at + 4);
        entry.version_needed = read_u16(bytes, at + 6);
        entry.flags = read_u16(bytes, at + 8);
        entry.modified_time = read_u16(bytes, at + 12);
        entry.modified_date = read_u16(bytes, at + 14);
        entry.external_attributes = read_u32(bytes, at + 38);
        entry.method = read_u16(bytes, at + 10);
        entry.crc32 = read_u32(bytes, at + 16);
        entry.compressed_size = read_u32(bytes, at + 20);
        entry.uncompressed_size = read_u32(bytes, at + 24);
        std::uint16_t name_length = read_u16(bytes, at + 28);
        std::uint16_t extra_length = read_u16(bytes, at + 30);
        std::uint16_t comment_length = read_u16(bytes, at + 32);
        entry.local_header_offset = read_u32(bytes, at + 42);
        // At most 46 + 3 * 65,535 = 196,651, so the sum cannot overflow.
        std::uint64_t record_size = central_header_size + name_length + extra_length + comment_length;
        if (directory_end - at < record_size)
            return std::unexpected(ZipError{ZipErrorCode::CentralRecordOverrun, index});
        entry.name = bytes.substr(at + central_header_size, name_length);
        std::string_view extra = bytes.substr(at + central_header_size + name_length, extra_length);
        // Like the name, this views the archive bytes and is valid only as long as they are.
        entry.central_extra = extra;
        // The flags are taken before apply_zip64_extra overwrites the fields they are derived
        // from.
        bool need_uncompressed = entry.uncompressed_size == 0xFFFFFFFF;
        bool need_compressed = entry.compressed_size == 0xFFFFFFFF;
        bool need_offset = entry.local_header_offset == 0xFFFFFFFF;
        if ((need_uncompressed || need_compressed || need_offset) &&
            !apply_zip64_extra(extra, entry, need_uncompressed, need_compressed, need_offset))
            return std::unexpected(ZipError{ZipErrorCode::InvalidZip64Extra, index});
        // Entries keep the directory's order, so an entry's index here is the one that error
        // messages name.
        archive.m_entries.push_back(entry);
        at += record_size;
    }
    return archive;
}

// The index must be below the number of loaded entries; it is not checked here, nor in the methods
// that build on this one.
std::expected<std::uint64_t, ZipError> ZipArchive::data_start(std::size_t index) const
{
    const ZipEntry& entry = m_entries[index];
    std::uint64_t at = entry.local_header_offset;
    if (at > m_bytes.size() || m_bytes.size() - at < local_header_size ||
        read_u32(m_bytes, at) != local_header_signature)
        return std::unexpected(ZipError{ZipErrorCode::InvalidLocalHeader, index});
    // The name and extra lengths come from the local header, because its extra field may differ in
    // length from the central one. With the header at 1,000, an 11-byte name and 20 bytes of
    // extra, the data starts at 1,061.
    std::uint64_t start = at + local_header_size + read_u16(m_bytes, at + 26) + read_u16(m_bytes, at + 28);
    if (start > m_bytes.size())
        return std::unexpected(ZipError{ZipErrorCode::LocalHeaderOverrun, index});
    return start;
}

std::expected<std::string_view, ZipError> ZipArchive::raw_data(std::size_t index) const
{
    auto start = data_start(index);
    if (!start)
        return std::unexpected(std::move(start).error());
    // The size comes from the central record, with any ZIP64 value already applied. data_start
    // guarantees a start within the archive, so the subtraction below cannot wrap.
    std::uint64_t size = m_entries[index].compressed_size;
    if (size > m_bytes.size() - *start)
        return std::unexpected(ZipError{ZipErrorCode::DataOverrun, index});
    return m_bytes.substr(*start, size);
}

std::expected<std::string, ZipReadFailure> ZipArchive::read_uncompressed(std::size_t index,
                                                                        std::uint64_t max_output_bytes) const
{
    auto raw = raw_data(index);
    if (!raw)
        return std::unexpected(ZipReadFailure{ZipReadFailure::Stage::Open, std::move(raw).error()});
    const ZipEntry& entry = m_entries[index];
    auto read_failure = [](ZipError error) {
        return std::unexpected(ZipReadFailure{ZipReadFailure::Stage::Read, error});
    };
    std::string out;
    if (entry.method == zip_method_stored) {
        // With a cap of 100 and 250 stored bytes, the first 100 are returned without a checksum
        // test, since the CRC-32 covers the whole entry.
        std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(raw->size(), max_output_bytes));
        out.assign(raw->substr(0, length));
        if (length < raw->size())
            return out; // cut at the cap: the caller refuses it as too large
    } else if (entry.method == zip_method_deflate) {
        // This result has already passed the size and checksum tests, so it skips the check at the
        // end.
        if (auto whole = inflate_declared_size(*raw, entry, max_output_bytes))
            return std::move(*whole);
        z_stream stream{};
        // Negative window bits select raw DEFLATE, which is what ZIP entries hold: no zlib header
        // or trailer.
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
            return read_failure(ZipError{ZipErrorCode::InflateInitialisation});
        const auto* input = reinterpret_cast<const Bytef*>(raw->data());
        std::size_t input_left = raw->size();
        std::size_t produced = 0;
        bool ended = false;
        while (true) {
            // The buffer grows only when full, by doubling up to the cap. With a cap of 200,000
            // and a small entry it goes 65,536, 131,072, 200,000. A cap of 0 stops here at once
            // with empty output.
            if (produced == out.size()) {
                if (out.size() >= max_output_bytes)
                    break; // cap reached before the end of the stream
                std::uint64_t grown =
                    out.empty() ? first_inflate_buffer(entry, max_output_bytes) : std::uint64_t{out.size()} * 2;
                out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(grown, max_output_bytes)));
            }
            if (stream.avail_in == 0 && input_left > 0) {
                // zlib counts in 32-bit uInt, so both input and output are handed over in pieces
                // of at most 1 GiB.
                auto chunk = static_cast<uInt>(std::min<std::size_t>(input_left, 1U << 30));
                stream.next_in = const_cast<Bytef*>(input);
                stream.avail_in = chunk;
                input += chunk;
                input_left -= chunk;
            }
            auto room = static_cast<uInt>(std::min<std::size_t>(out.size() - produced, 1U << 30));
            // Set again on each pass, because the resize above may have moved the buffer.
            stream.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
            stream.avail_out = room;
            int status = inflate(&stream, Z_NO_FLUSH);
            produced += room - stream.avail_out;
            if (status == Z_STREAM_END) {
                ended = true;
                break;
            }
            // Z_BUF_ERROR only means that no progress was possible. It marks a truncated stream
            // when no input is left at all; otherwise the next pass supplies more input or room.
            if (status == Z_BUF_ERROR && stream.avail_in == 0 && input_left == 0) {
                inflateEnd(&stream);
                return read_failure(ZipError{ZipErrorCode::UnexpectedDeflateEnd});
            }
            if (status != Z_OK && status != Z_BUF_ERROR) {
                const char* message = stream.msg; // zlib's static text, kept past inflateEnd
                inflateEnd(&stream);
                return read_failure(ZipError{ZipErrorCode::CorruptDeflate, 0, message});
            }
        }
        inflateEnd(&stream);
        // Drops the part of the buffer that was grown but not filled.
        out.resize(produced);
        if (!ended)
            return out; // cut at the cap
    } else {
        return read_failure(ZipError{ZipErrorCode::UnsupportedMethod, entry.method});
    }
    // Reached only by a stored entry taken in full or a stream that ended; cut output has already
    // returned.
    if (zip_crc32(out) != entry.crc32)
        return read_failure(ZipError{ZipErrorCode::ChecksumMismatch});
    return out;
}

// The header holds the stream as void*, so the type is restored here. inflateEnd must run before
// the delete, as it frees the state that the z_stream points to.
void ZipEntryInflater::InflateEnd::operator()(void* stream) const
{
    auto* zlib_stream = static_cast<z_stream*>(stream);
    inflateEnd(zlib_stream);
    delete zlib_stream;
}

ZipEntryInflater::ZipEntryInflater(std::string_view raw, std::uint32_t crc32_value, std::uint64_t declared_size,
                                   std::uint64_t max_output_bytes)
    : m_raw(raw), m_entry_raw(raw), m_expected_crc32(crc32_value), m_crc32(0), m_declared_size(declared_size),
      m_max_output_bytes(max_output_bytes)
{
}

std::expected<ZipEntryInflater, ZipReadFailure> ZipEntryInflater::open(const ZipArchive& archive, std::size_t index,
                                                                        std::uint64_t max_output_bytes)
{
    auto raw = archive.raw_data(index);
    if (!raw)
        return std::unexpected(ZipReadFailure{ZipReadFailure::Stage::Open, std::move(raw).error()});
    const ZipEntry& entry = archive.entry(index);
    ZipEntryInflater inflater(*raw, entry.crc32, entry.uncompressed_size, max_output_bytes);
    // Leaves m_stream null, which is how read_some and whole_size recognise a stored entry.
    if (entry.method == zip_method_stored)
        return inflater;
    if (entry.method != zip_method_deflate)
        return std::unexpected(
            ZipReadFailure{ZipReadFailure::Stage::Read, ZipError{ZipErrorCode::UnsupportedMethod, entry.method}});
    // Allocated on its own because zlib's state points back to the z_stream. Moving the inflater,
    // as returning it may do, then moves only the pointer.
    auto* stream = new z_stream{};
    // zlib's state and window stay through the reader's walk: see page_memory.h.
    stream->zalloc = [](voidpf, uInt items, uInt size) -> voidpf {
        return allocate_pages(std::size_t{items} * size); // both are 32-bit: no overflow
    };
    stream->zfree = [](voidpf, voidpf memory) { free_pages(memory); };
    if (inflateInit2(stream, -MAX_WBITS) != Z_OK) {
        delete stream;
        return std::unexpected(
            ZipReadFailure{ZipReadFailure::Stage::Read, ZipError{ZipErrorCode::InflateInitialisation}});
    }
    // Ownership passes only after a successful initialisation, because the deleter calls
    // inflateEnd.
    inflater.m_stream.reset(stream);
    return inflater;
}

void ZipEntryInflater::fail(ZipError error)
{
    m_progress = Progress::Failed;
    m_failure = error;
}

// Expects count to have taken in the last bytes already, as the checksum is compared here once and
// for all.
void ZipEntryInflater::complete()
{
    if (m_crc32 != m_expected_crc32)
        fail(ZipError{ZipErrorCode::ChecksumMismatch});
    else
        m_progress = Progress::Complete;
}

// Carries the checksum on from the previous chunk, so the final value equals that of the whole
// entry in one piece.
void ZipEntryInflater::count(const char* bytes, std::size_t length)
{
    m_crc32 = libdeflate_crc32(m_crc32, bytes, length);
    m_produced += length;
}

std::optional<std::size_t> ZipEntryInflater::whole_size() const
{
    // A stored entry streams as a copy already; only a deflated one gains.
    if (m_progress != Progress::Reading || !m_stream ||
        !inflates_whole(m_declared_size, m_entry_raw.size(), m_max_output_bytes))
        return std::nullopt;
    return static_cast<std::size_t>(m_declared_size);
}

std::optional<std::size_t> ZipEntryInflater::read_whole(char* out, std::size_t room)
{
    const std::optional<std::size_t> size = whole_size();
    // On refusal no member has changed, so read_some can go on from where it was, though `out` may
    // have been written to.
    if (!size || *size > room || !inflate_exactly(m_entry_raw, m_expected_crc32, out, *size))
        return std::nullopt;
    // The length is assigned, not added, since earlier read_some output is included in the whole.
    // The checksum was verified by inflate_exactly, so it can be set to the expected value.
    m_raw = {};
    m_produced = *size;
    m_crc32 = m_expected_crc32;
    m_progress = Progress::Complete;
    return size;
}

std::size_t ZipEntryInflater::read_some(char* out, std::size_t room)
{
    if (m_progress != Progress::Reading || room == 0)
        return 0;
    // The cap bounds what is ever produced, as it bounds the buffer of a whole read.
    auto allowed = static_cast<std::size_t>(
        std::min<std::uint64_t>({room, m_max_output_bytes - m_produced, std::uint64_t{1} << 30}));
    if (!m_stream) {
        std::size_t written = std::min(allowed, m_raw.size());
        if (written > 0)
            std::memcpy(out, m_raw.data(), written);
        m_raw.remove_prefix(written);
        count(out, written);
        // The end is tested before the cap, so a 100-byte entry with a cap of 100 is complete and
        // verified, while a 101-byte one is cut. An empty entry completes on its first call.
        if (m_raw.empty())
            complete();
        else if (m_produced >= m_max_output_bytes)
            m_progress = Progress::Cut;
        return written;
    }
    if (allowed == 0) {
        m_progress = Progress::Cut; // the cap reached before the end of the stream
        return 0;
    }
    auto* stream = static_cast<z_stream*>(m_stream.get());
    std::size_t written = 0;
    // zlib can consume input, such as a block header, without producing a byte. Returning 0 then
    // would tell the caller that the entry is over, so the loop runs until there is output or the
    // state changes.
    while (written == 0 && m_progress == Progress::Reading) {
        if (stream->avail_in == 0 && !m_raw.empty()) {
            auto chunk = static_cast<uInt>(std::min<std::size_t>(m_raw.size(), 1U << 30));
            stream->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(m_raw.data()));
            stream->avail_in = chunk;
            m_raw.remove_prefix(chunk);
        }
        stream->next_out = reinterpret_cast<Bytef*>(out);
        stream->avail_out = static_cast<uInt>(allowed);
        int status = inflate(stream, Z_NO_FLUSH);
        written = allowed - stream->avail_out;
        // Must precede complete(), which compares the checksum. Bytes produced by a call that ends
        // in failure are still returned; the next call gives 0 and finish reports the failure.
        count(out, written);
        if (status == Z_STREAM_END)
            complete();
        else if (status == Z_BUF_ERROR && stream->avail_in == 0 && m_raw.empty())
            fail(ZipError{ZipErrorCode::UnexpectedDeflateEnd});
        else if (status != Z_OK && status != Z_BUF_ERROR)
            fail(ZipError{ZipErrorCode::CorruptDeflate, 0, stream->msg}); // zlib's static text
    }
    return written;
}

std::expected<std::uint64_t, ZipReadFailure> ZipEntryInflater::finish()
{
    if (m_progress == Progress::Reading) {
        // read_some answers 0 only once the entry is over.
        auto scratch = std::make_unique_for_overwrite<char[]>(inflate_first_chunk);
        while (read_some(scratch.get(), inflate_first_chunk) > 0) {
        }
    }
    switch (m_progress) {
    case Progress::Failed: return std::unexpected(ZipReadFailure{ZipReadFailure::Stage::Read, m_failure});
    // The drain above leaves this state before it ends, so the case only completes the switch. A
    // cut entry counts as success, with its length equal to the cap.
    case Progress::Reading:
    case Progress::Cut:
    case Progress::Complete: break;
    }
    return m_produced;
}

} // namespace brindlex::xlsx
