// libdeflate compresses whole buffers and always ends them in a final block,
// so slices compressed apart are joined by walking each slice's blocks to its
// last one, clearing that block's final bit and closing it with an empty
// stored block, which ends on a byte boundary as the next slice begins. The
// walk reads block headers and Huffman codes only; it copies nothing.
#include "brindlex/xlsx/package/sliced_deflate.h"

#include <libdeflate.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

namespace brindlex::xlsx {
namespace {

struct CompressorFree {
    void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorFree>;

// The stream of `data` in one call into `out`, grown to the bound and cut to
// what was written; false when nothing could be written.
bool compress_whole(libdeflate_compressor* compressor, std::string_view data, std::string& out)
{
    std::size_t written = 0;
    out.resize_and_overwrite(libdeflate_deflate_compress_bound(compressor, data.size()),
                             [&](char* buffer, std::size_t room) {
                                 written = libdeflate_deflate_compress(compressor, data.data(), data.size(), buffer,
                                                                       room);
                                 return written;
                             });
    return written != 0;
}

std::optional<std::string> one_call(std::string_view data, int level)
{
    Compressor compressor(libdeflate_alloc_compressor(level));
    std::string out;
    if (!compressor || !compress_whole(compressor.get(), data, out))
        return std::nullopt;
    return out;
}

// Bits are read from the low end of each byte first, as DEFLATE packs them.
class StreamBits {
public:
    explicit StreamBits(std::string_view bytes) : m_bytes(bytes) {}

    [[nodiscard]] std::size_t position() const { return m_position; }
    [[nodiscard]] std::string_view bytes() const { return m_bytes; }
    void set_position(std::size_t position) { m_position = position; }

    // Up to 24 bits from the position; bits past the end read as zeros, and
    // skipping over them fails.
    [[nodiscard]] std::uint32_t peek(unsigned count) const
    {
        const std::size_t byte = m_position >> 3;
        std::uint32_t window = 0;
        if (byte + 4 <= m_bytes.size()) {
            std::memcpy(&window, m_bytes.data() + byte, 4);
        } else {
            for (std::size_t index = 0; byte + index < m_bytes.size(); ++index)
                window |= std::uint32_t{static_cast<std::uint8_t>(m_bytes[byte + index])} << (8 * index);
        }
        return (window >> (m_position & 7)) & ((std::uint32_t{1} << count) - 1);
    }
    [[nodiscard]] bool skip(std::size_t count)
    {
        m_position += count;
        return m_position <= m_bytes.size() * 8;
    }
    [[nodiscard]] std::optional<std::uint32_t> take(unsigned count)
    {
        std::uint32_t value = peek(count);
        if (!skip(count))
            return std::nullopt;
        return value;
    }
    void align_to_byte() { m_position = (m_position + 7) & ~std::size_t{7}; }

private:
    std::string_view m_bytes;
    std::size_t m_position = 0;
};

constexpr unsigned max_code_bits = 15;

constexpr std::uint32_t end_of_block = 256;
constexpr std::uint32_t last_length_symbol = 285;
constexpr std::uint32_t last_distance_symbol = 29;

unsigned length_extra_bits(std::uint32_t symbol)
{
    return symbol < 265 || symbol == last_length_symbol ? 0 : (symbol - 261) / 4;
}

unsigned distance_extra_bits(std::uint32_t symbol) { return symbol < 4 ? 0 : symbol / 2 - 1; }

// A block's codes as the walk passes them: indexed by the next bits of the
// stream, as many as its longest code, each entry says how many bits the
// symbol takes with its extra bits and what kind it is, so that passing a
// symbol is one look-up and one shift. 0 where no code begins.
constexpr std::uint16_t skip_bits_mask = 0x1F;
constexpr std::uint16_t skip_length_flag = 0x20;   // a distance code follows
constexpr std::uint16_t skip_end_flag = 0x40;      // the end of the block
constexpr std::uint16_t skip_invalid_flag = 0x80;  // a code no stream may use

struct SkipTable {
    unsigned bits = 0;
    std::vector<std::uint16_t> entries;

    // A canonical Huffman code from its lengths; `entry_of` gives a symbol's
    // entry less its code length. False for lengths that over-subscribe the
    // code; an incomplete code is allowed (a stream with one distance code
    // has one), its gaps decode to nothing.
    template <typename EntryOf>
    [[nodiscard]] bool build(std::span<const std::uint8_t> lengths, EntryOf entry_of)
    {
        std::array<std::uint32_t, max_code_bits + 1> counts{};
        for (std::uint8_t length : lengths)
            ++counts[length];
        counts[0] = 0;
        bits = 1;
        for (unsigned length = 1; length <= max_code_bits; ++length)
            if (counts[length] != 0)
                bits = length;
        std::int64_t left = 1;
        std::array<std::uint32_t, max_code_bits + 2> next_code{};
        for (unsigned length = 1; length <= max_code_bits; ++length) {
            left = left * 2 - counts[length];
            if (left < 0)
                return false;
            next_code[length + 1] = (next_code[length] + counts[length]) << 1;
        }
        entries.assign(std::size_t{1} << bits, 0);
        for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
            const unsigned length = lengths[symbol];
            if (length == 0)
                continue;
            std::uint32_t code = next_code[length]++;
            std::uint32_t reversed = 0;
            for (unsigned bit = 0; bit < length; ++bit)
                reversed |= ((code >> bit) & 1u) << (length - 1 - bit);
            const auto entry = static_cast<std::uint16_t>(entry_of(static_cast<std::uint32_t>(symbol)) + length);
            for (std::size_t index = reversed; index < entries.size(); index += std::size_t{1} << length)
                entries[index] = entry;
        }
        return true;
    }

    // For a table whose entries are symbol << 4 | code length: the next symbol.
    [[nodiscard]] std::optional<std::uint32_t> decode(StreamBits& stream) const
    {
        const std::uint16_t entry = entries[stream.peek(bits)];
        const unsigned length = entry & 0xF;
        if (length == 0 || !stream.skip(length))
            return std::nullopt;
        return entry >> 4;
    }
};

bool build_literal_skips(SkipTable& table, std::span<const std::uint8_t> lengths)
{
    return table.build(lengths, [](std::uint32_t symbol) -> std::uint16_t {
        if (symbol < end_of_block)
            return 0;
        if (symbol == end_of_block)
            return skip_end_flag;
        if (symbol > last_length_symbol)
            return skip_invalid_flag;
        return static_cast<std::uint16_t>(skip_length_flag | length_extra_bits(symbol));
    });
}

bool build_distance_skips(SkipTable& table, std::span<const std::uint8_t> lengths)
{
    return table.build(lengths, [](std::uint32_t symbol) -> std::uint16_t {
        if (symbol > last_distance_symbol)
            return skip_invalid_flag;
        return static_cast<std::uint16_t>(distance_extra_bits(symbol));
    });
}

// Passes the symbols of one Huffman-coded block, through its end-of-block
// code. The loop holds the next bits in a word of its own, refilled only
// when fewer than the 48 bits a length and its distance can take are left.
bool skip_coded_symbols(StreamBits& stream, const SkipTable& literals, const SkipTable& distances)
{
    const std::string_view bytes = stream.bytes();
    std::size_t next_byte = stream.position() >> 3;
    std::uint64_t buffer = 0;
    unsigned count = 0;
    auto refill = [&] {
        if (next_byte + 8 <= bytes.size()) {
            std::uint64_t word = 0;
            std::memcpy(&word, bytes.data() + next_byte, 8);
            buffer |= word << count;
            next_byte += (63 - count) >> 3;
            count |= 56;
            return;
        }
        // Past the end the bits read as zeros; the position then tells.
        for (; count <= 56; count += 8, ++next_byte)
            if (next_byte < bytes.size())
                buffer |= std::uint64_t{static_cast<std::uint8_t>(bytes[next_byte])} << count;
    };
    const std::uint64_t literal_mask = (std::uint64_t{1} << literals.bits) - 1;
    const std::uint64_t distance_mask = (std::uint64_t{1} << distances.bits) - 1;
    const std::uint16_t* literal_entries = literals.entries.data();
    const std::uint16_t* distance_entries = distances.entries.data();
    refill();
    {
        const unsigned skipped = static_cast<unsigned>(stream.position() & 7);
        buffer >>= skipped;
        count -= skipped;
    }
    constexpr unsigned symbol_pair_bits = 48;
    while (next_byte <= bytes.size() + 8) {
        if (count < symbol_pair_bits)
            refill();
        const std::uint16_t entry = literal_entries[buffer & literal_mask];
        const unsigned taken = entry & skip_bits_mask;
        buffer >>= taken;
        count -= taken;
        if (entry <= skip_bits_mask) {
            if (taken == 0)
                return false;
            continue;
        }
        if ((entry & skip_end_flag) != 0) {
            const std::size_t position = next_byte * 8 - count;
            if (position > bytes.size() * 8)
                return false;
            stream.set_position(position);
            return true;
        }
        if ((entry & skip_invalid_flag) != 0)
            return false;
        const std::uint16_t distance = distance_entries[buffer & distance_mask];
        if (distance == 0 || (distance & skip_invalid_flag) != 0)
            return false;
        buffer >>= distance & skip_bits_mask;
        count -= distance & skip_bits_mask;
    }
    return false;
}

bool skip_fixed_block(StreamBits& stream)
{
    // The fixed codes are the same for every block: built once.
    struct FixedSkips {
        SkipTable literals;
        SkipTable distances;
        bool built = false;
    };
    static const FixedSkips fixed = [] {
        std::array<std::uint8_t, 288> literal_lengths{};
        for (std::size_t symbol = 0; symbol < literal_lengths.size(); ++symbol)
            literal_lengths[symbol] = symbol < 144 ? 8 : symbol < 256 ? 9 : symbol < 280 ? 7 : 8;
        std::array<std::uint8_t, 32> distance_lengths{};
        distance_lengths.fill(5);
        FixedSkips skips;
        skips.built = build_literal_skips(skips.literals, literal_lengths) &&
                      build_distance_skips(skips.distances, distance_lengths);
        return skips;
    }();
    return fixed.built && skip_coded_symbols(stream, fixed.literals, fixed.distances);
}

bool skip_dynamic_block(StreamBits& stream, SkipTable& literals, SkipTable& distances)
{
    auto literal_count = stream.take(5);
    auto distance_count = stream.take(5);
    auto length_code_count = stream.take(4);
    if (!literal_count || !distance_count || !length_code_count)
        return false;
    const std::size_t literal_codes = *literal_count + 257;
    const std::size_t distance_codes = *distance_count + 1;
    if (literal_codes > 286 || distance_codes > 30)
        return false;
    // The order the code-length code's lengths are sent in.
    constexpr std::array<std::uint8_t, 19> length_code_order{16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                             11, 4,  12, 3, 13, 2, 14, 1, 15};
    std::array<std::uint8_t, 19> length_code_lengths{};
    for (std::size_t index = 0; index < *length_code_count + 4; ++index) {
        auto length = stream.take(3);
        if (!length)
            return false;
        length_code_lengths[length_code_order[index]] = static_cast<std::uint8_t>(*length);
    }
    SkipTable length_codes;
    if (!length_codes.build(length_code_lengths,
                            [](std::uint32_t symbol) { return static_cast<std::uint16_t>(symbol << 4); }))
        return false;
    std::array<std::uint8_t, 286 + 30> lengths{};
    const std::size_t total = literal_codes + distance_codes;
    for (std::size_t index = 0; index < total;) {
        auto symbol = length_codes.decode(stream);
        if (!symbol)
            return false;
        if (*symbol < 16) {
            lengths[index++] = static_cast<std::uint8_t>(*symbol);
            continue;
        }
        std::uint8_t value = 0;
        std::optional<std::uint32_t> repeat;
        if (*symbol == 16) {
            if (index == 0)
                return false;
            value = lengths[index - 1];
            repeat = stream.take(2).transform([](std::uint32_t extra) { return extra + 3; });
        } else if (*symbol == 17) {
            repeat = stream.take(3).transform([](std::uint32_t extra) { return extra + 3; });
        } else {
            repeat = stream.take(7).transform([](std::uint32_t extra) { return extra + 11; });
        }
        if (!repeat || index + *repeat > total)
            return false;
        for (std::uint32_t count = 0; count < *repeat; ++count)
            lengths[index++] = value;
    }
    if (lengths[end_of_block] == 0)
        return false;
    return build_literal_skips(literals, std::span(lengths).first(literal_codes)) &&
           build_distance_skips(distances, std::span(lengths).subspan(literal_codes, distance_codes)) &&
           skip_coded_symbols(stream, literals, distances);
}

// The slice's stream, its final block made unfinal and closed by an empty
// stored block (three zero bits, zeros to the byte boundary, LEN 0, NLEN
// 0xFFFF), appended to `out`.
void append_unfinished(std::string& out, std::string_view slice, DeflateLastBlock last)
{
    const std::size_t whole_bytes = last.end_bit / 8;
    const unsigned rest_bits = last.end_bit % 8;
    const std::size_t start = out.size();
    out.append(slice.substr(0, whole_bytes));
    std::uint8_t partial = rest_bits == 0 ? 0 : static_cast<std::uint8_t>(slice[whole_bytes]) & ((1u << rest_bits) - 1);
    const auto final_bit = static_cast<std::uint8_t>(1u << (last.header_bit % 8));
    if (last.header_bit / 8 < whole_bytes)
        out[start + last.header_bit / 8] = static_cast<char>(static_cast<std::uint8_t>(out[start + last.header_bit / 8]) & ~final_bit);
    else
        partial = static_cast<std::uint8_t>(partial & ~final_bit);
    out += static_cast<char>(partial);
    if (rest_bits > 5)
        out += '\0';  // the stored block's header runs into the next byte
    out.append("\x00\x00\xFF\xFF", 4);
}

} // namespace

unsigned deflate_thread_count()
{
    unsigned cores = 0;
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        cores = static_cast<unsigned>(CPU_COUNT(&allowed));
    if (cores == 0)
        cores = std::thread::hardware_concurrency();
    return std::clamp(cores, 1u, max_deflate_threads);
}

std::optional<DeflateLastBlock> find_last_deflate_block(std::string_view stream)
{
    StreamBits bits(stream);
    SkipTable literals;
    SkipTable distances;
    while (true) {
        const std::size_t header = bits.position();
        auto final_block = bits.take(1);
        auto type = bits.take(2);
        if (!final_block || !type)
            return std::nullopt;
        bool passed = false;
        if (*type == 0) {
            bits.align_to_byte();
            auto length = bits.take(16);
            auto complement = bits.take(16);
            passed = length && complement && (*length ^ 0xFFFFu) == *complement && bits.skip(std::size_t{*length} * 8);
        } else if (*type == 1) {
            passed = skip_fixed_block(bits);
        } else if (*type == 2) {
            passed = skip_dynamic_block(bits, literals, distances);
        }
        if (!passed)
            return std::nullopt;
        if (*final_block) {
            // The stream's own end is the end of its last byte: nothing may follow.
            if ((bits.position() + 7) / 8 != stream.size())
                return std::nullopt;
            return DeflateLastBlock{header, bits.position()};
        }
    }
}

std::optional<std::string> deflate_raw(std::string_view data, int level, std::size_t slice_bytes, unsigned threads)
{
    if (slice_bytes == 0 || data.size() <= slice_bytes)
        return one_call(data, level);
    SlicedDeflateStream stream(level, slice_bytes, threads);
    stream.append(data);
    return stream.finish();
}

// A slice's input until it is compressed, then its stream and, but for the
// last slice, where its last block lies.
struct SlicedDeflateStream::Slice {
    std::string input;
    std::string output;
    std::optional<DeflateLastBlock> last_block;
    bool taken = false;
    bool done = false;
    bool failed = false;
};

namespace {

// How many slices may wait to be compressed or joined: two a thread on two
// cores, and on more no more than two beyond one a thread, which keeps every
// thread fed. Each holds a slice of the part, so more add only memory.
std::size_t slices_waiting_for(unsigned threads) { return std::size_t{threads} + std::min(threads, 2u); }

// The slice compressed and walked to its last block. A stream the walk does
// not follow, which libdeflate never writes, is written again in stored
// blocks, which it does follow: the part still inflates to its bytes.
void compress_slice(libdeflate_compressor* compressor, std::string& input, std::string& output,
                    std::optional<DeflateLastBlock>& last_block, bool& failed)
{
    if (!compressor || !compress_whole(compressor, input, output)) {
        failed = true;
        return;
    }
    last_block = find_last_deflate_block(output);
    if (!last_block) {
        Compressor stored(libdeflate_alloc_compressor(0));
        if (!stored || !compress_whole(stored.get(), input, output) ||
            !(last_block = find_last_deflate_block(output))) {
            failed = true;
            return;
        }
    }
    std::string().swap(input);
}

} // namespace

SlicedDeflateStream::SlicedDeflateStream(int level, std::size_t slice_bytes, unsigned threads)
    : m_level(level), m_slice_bytes(std::max<std::size_t>(slice_bytes, 1)), m_threads(std::max(threads, 1u))
{
}

SlicedDeflateStream::~SlicedDeflateStream() { stop_workers(); }

void SlicedDeflateStream::stop_workers()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_work_ready.notify_all();
    m_workers.clear();  // joins them
}

void SlicedDeflateStream::append(std::string_view bytes)
{
    if (m_failed || bytes.empty())
        return;
    m_crc = libdeflate_crc32(m_crc, bytes.data(), bytes.size());
    m_size += bytes.size();
    while (!bytes.empty()) {
        // A full slice goes once a byte after it shows that it is not the last.
        if (m_pending.size() >= m_slice_bytes) {
            submit();
            if (m_failed)
                return;
        }
        if (m_pending.capacity() < m_slice_bytes)
            m_pending.reserve(m_slice_bytes);
        const std::size_t taken = std::min(bytes.size(), m_slice_bytes - m_pending.size());
        m_pending.append(bytes.substr(0, taken));
        bytes.remove_prefix(taken);
    }
}

void SlicedDeflateStream::work()
{
    try {
        Compressor compressor(libdeflate_alloc_compressor(m_level));
        while (true) {
            std::shared_ptr<Slice> slice;
            {
                std::unique_lock lock(m_mutex);
                m_work_ready.wait(lock, [&] {
                    if (m_stopping)
                        return true;
                    for (const auto& waiting : m_slices)
                        if (!waiting->taken)
                            return true;
                    return false;
                });
                if (m_stopping)
                    return;
                for (const auto& waiting : m_slices)
                    if (!waiting->taken) {
                        slice = waiting;
                        break;
                    }
                slice->taken = true;
            }
            try {
                compress_slice(compressor.get(), slice->input, slice->output, slice->last_block, slice->failed);
            } catch (const std::bad_alloc&) {
                slice->failed = true;
            }
            {
                std::lock_guard lock(m_mutex);
                slice->done = true;
            }
            m_slice_done.notify_all();
        }
    } catch (const std::bad_alloc&) {
        // No compressor: the writer compresses the slices itself.
    }
}

void SlicedDeflateStream::compress(Slice& slice)
{
    if (!m_compressor)
        m_compressor = std::shared_ptr<libdeflate_compressor>(libdeflate_alloc_compressor(m_level), CompressorFree{});
    compress_slice(m_compressor.get(), slice.input, slice.output, slice.last_block, slice.failed);
}

void SlicedDeflateStream::join_done_slices()
{
    while (true) {
        std::shared_ptr<Slice> slice;
        {
            std::lock_guard lock(m_mutex);
            if (m_slices.empty() || !m_slices.front()->done)
                return;
            slice = std::move(m_slices.front());
            m_slices.pop_front();
        }
        if (slice->failed || m_failed) {
            m_failed = true;
            continue;
        }
        append_unfinished(m_out, slice->output, *slice->last_block);
    }
}

void SlicedDeflateStream::submit()
{
    auto slice = std::make_shared<Slice>();
    slice->input = std::move(m_pending);
    m_pending = std::string();
    m_submitted = true;
    if (m_threads > 1 && m_workers.empty()) {
        m_workers.reserve(m_threads - 1);
        for (unsigned count = 1; count < m_threads; ++count) {
            try {
                m_workers.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break;  // no more threads: those started and the writer share the slices
            }
        }
    }
    {
        std::lock_guard lock(m_mutex);
        if (m_workers.empty())
            slice->taken = true;
        m_slices.push_back(slice);
    }
    if (m_workers.empty()) {
        compress(*slice);
        slice->done = true;
    } else {
        m_work_ready.notify_one();
    }
    // Ahead of the workers, the writer compresses the first slice none has
    // taken, or waits for the first to be done.
    while (help_while_more_than(slices_waiting_for(m_threads))) {
    }
}

bool SlicedDeflateStream::help_while_more_than(std::size_t waiting_left)
{
    join_done_slices();
    std::shared_ptr<Slice> own;
    {
        std::unique_lock lock(m_mutex);
        if (m_slices.size() <= waiting_left)
            return false;
        for (const auto& waiting : m_slices)
            if (!waiting->taken) {
                own = waiting;
                own->taken = true;
                break;
            }
        if (!own) {
            m_slice_done.wait(lock, [&] { return m_slices.front()->done; });
            return true;
        }
    }
    compress(*own);
    std::lock_guard lock(m_mutex);
    own->done = true;
    return true;
}

std::optional<std::string> SlicedDeflateStream::finish()
{
    if (!m_submitted) {
        if (m_failed)
            return std::nullopt;
        return one_call(m_pending, m_level);
    }
    // The last slice ends the stream: its final block stays final.
    std::string last;
    if (!m_compressor)
        m_compressor = std::shared_ptr<libdeflate_compressor>(libdeflate_alloc_compressor(m_level), CompressorFree{});
    if (!m_compressor || !compress_whole(m_compressor.get(), m_pending, last))
        m_failed = true;
    std::string().swap(m_pending);
    while (!m_failed && help_while_more_than(0)) {
    }
    stop_workers();
    if (m_failed)
        return std::nullopt;
    m_out += last;
    return std::move(m_out);
}

} // namespace brindlex::xlsx
