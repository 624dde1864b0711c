// A worksheet part inflated on a thread of its own into one buffer, with the
// row boundaries where the split read may start its chunks, and the source
// that hands the read in order those bytes as they arrive.
#pragma once

#include "brindlex/common/common.h"
#include "brindlex/xlsx/package/archive.h"
#include "brindlex/xlsx/package/inflate_thread.h"
#include "brindlex/xlsx/package/page_memory.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

namespace brindlex::xlsx {

// Bytes a read_some hands the inflated buffer at a time: a notice to the
// walks waiting for bytes per step, rare next to the parsing of its bytes.
constexpr std::size_t inflate_step = 256 * 1024;
// At most this many chunks per part; past it the last chunk grows.
constexpr std::size_t max_split_chunks = 1 << 16;

// The byte after "<row" in a row's start tag.
inline bool ends_row_tag_name(char byte)
{
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r' || byte == '>' || byte == '/';
}

// The part inflated on a thread of its own into one buffer, with the places
// where a chunk of rows may begin: a "<row" start at least a chunk's bytes
// after the last one. Nothing proves such a place is a row of sheetData (it
// may sit in a comment or CDATA section): the walks check that.
class InflatedPart {
public:
    InflatedPart(PartChunks& chunks, std::size_t chunk_bytes)
        : m_chunks(chunks), m_chunk_bytes(std::max<std::size_t>(chunk_bytes, 1))
    {
        // A part longer than it declares fails its finish, whatever its walk
        // made of the first bytes, so one byte past the declared size is enough.
        std::uint64_t capacity = std::min<std::uint64_t>(chunks.max_bytes(), saturating_add(chunks.declared_size(), 1));
        m_capacity = static_cast<std::size_t>(std::clamp<std::uint64_t>(capacity, 1, SIZE_MAX));
        m_bytes = allocate_page_bytes(m_capacity);
        m_split_capacity = std::min(m_capacity / m_chunk_bytes + 2, max_split_chunks);
        m_splits = std::make_unique_for_overwrite<std::size_t[]>(m_split_capacity);
    }
    InflatedPart(const InflatedPart&) = delete;
    InflatedPart& operator=(const InflatedPart&) = delete;
    ~InflatedPart() { stop(); }

    void start()
    {
        if (!m_inflate.start([this] { inflate(); }))
            inflate(); // no thread to be had: inflated first, then walked
    }
    /// Ends the inflate where it is and joins its thread; the chunks are then the caller's again.
    void stop() { m_inflate.stop(); }

    /// The bytes inflated once there are more than `offset` or the inflate ended.
    [[nodiscard]] std::size_t wait_beyond(std::size_t offset)
    {
        return m_inflate.wait_then([&] { return inflated() > offset || m_ended || stopping(); },
                                   [&] { return inflated(); });
    }
    /// The bytes inflated in all, once the inflate ended.
    [[nodiscard]] std::size_t wait_end()
    {
        return m_inflate.wait_then([&] { return m_ended || stopping(); }, [&] { return inflated(); });
    }
    /// Chunk boundary `index` once found; none when the inflate ended (or was stopped) without it.
    [[nodiscard]] std::optional<std::size_t> wait_boundary(std::size_t index)
    {
        return m_inflate.wait_then([&] { return known_boundaries() > index || m_ended || stopping(); },
                                   [&]() -> std::optional<std::size_t> {
                                       if (known_boundaries() > index)
                                           return m_splits[index];
                                       return std::nullopt;
                                   });
    }
    /// Whether the open was interrupted, which a part inflated at once no longer tells its walks by ending.
    [[nodiscard]] bool interrupted() const { return m_chunks.interrupted(); }
    [[nodiscard]] std::size_t known_boundaries() const { return m_split_count.load(std::memory_order_acquire); }
    /// Boundary `index`, which must be known.
    [[nodiscard]] std::size_t boundary(std::size_t index) const { return m_splits[index]; }
    [[nodiscard]] std::size_t chunk_capacity() const { return m_split_capacity + 1; }
    /// Inflated bytes, from `from` to `to`.
    [[nodiscard]] std::string_view bytes(std::size_t from, std::size_t to) const
    {
        return std::string_view(m_bytes.get() + from, to - from);
    }
    /// Gives back the pages of the bytes before `offset`, which no walk reads
    /// again; they were inflated, and neither the inflate nor its search for
    /// boundaries, which look only past the last boundary, come back to them.
    void release_before(std::size_t offset)
    {
        if (offset > m_released)
            m_released = release_pages(m_bytes.get(), m_released, offset);
    }

private:
    [[nodiscard]] std::size_t inflated() const { return m_inflated.load(std::memory_order_acquire); }
    [[nodiscard]] bool stopping() const { return m_inflate.stopping(); }

    void inflate()
    {
        std::size_t filled = 0;
        std::size_t search_from = m_chunk_bytes;
        // One call inflates a sound part at once, about twice as fast as the
        // stream; the walks then wait for its end instead of each step.
        if (auto whole = m_chunks.read_whole(m_bytes.get(), m_capacity)) {
            filled = *whole;
            find_boundaries(filled, search_from);
            m_inflate.hand_over([&] {
                m_inflated.store(filled, std::memory_order_release);
                m_ended = true;
            });
            return;
        }
        while (!stopping() && filled < m_capacity) {
            std::size_t got = m_chunks.read_some(m_bytes.get() + filled, std::min(inflate_step, m_capacity - filled));
            if (got == 0)
                break;
            filled += got;
            find_boundaries(filled, search_from);
            m_inflate.hand_over([&] { m_inflated.store(filled, std::memory_order_release); });
        }
        m_inflate.hand_over([&] { m_ended = true; });
    }

    void find_boundaries(std::size_t filled, std::size_t& search_from)
    {
        const std::string_view inflated_bytes(m_bytes.get(), filled);
        std::size_t count = m_split_count.load(std::memory_order_relaxed);
        while (count < m_split_capacity && search_from + 5 <= filled) {
            std::size_t found = inflated_bytes.find("<row", search_from);
            if (found == std::string_view::npos || found + 5 > filled) {
                // The last bytes may begin a "<row" that the next step completes.
                search_from = std::max(search_from, filled - 4);
                return;
            }
            if (!ends_row_tag_name(inflated_bytes[found + 4])) {
                search_from = found + 1;
                continue;
            }
            m_splits[count] = found;
            m_split_count.store(++count, std::memory_order_release);
            search_from = saturating_add(found, m_chunk_bytes);
        }
    }

    PartChunks& m_chunks;
    std::size_t m_chunk_bytes;
    std::size_t m_capacity = 0;
    PageBytes m_bytes;
    std::size_t m_split_capacity = 0;
    std::unique_ptr<std::size_t[]> m_splits;
    std::atomic<std::size_t> m_split_count{0};
    std::atomic<std::size_t> m_inflated{0};
    std::size_t m_released = 0; // the read in order's side: the bytes before it are given back
    bool m_ended = false; // guarded by the thread's lock
    InflateThread m_inflate;
};

// The inflated bytes from an offset on, for the read in order's window.
class InflatedSource final : public XmlChunkSource {
public:
    InflatedSource(InflatedPart& part, std::size_t offset) : m_part(part), m_offset(offset) {}

    [[nodiscard]] std::size_t read_some(char* out, std::size_t room) override
    {
        if (m_part.interrupted())
            return 0;
        std::size_t available = m_part.wait_beyond(m_offset);
        if (available <= m_offset)
            return 0;
        std::size_t count = std::min(room, available - m_offset);
        std::memcpy(out, m_part.bytes(m_offset, m_offset + count).data(), count);
        m_offset += count;
        return count;
    }

private:
    InflatedPart& m_part;
    std::size_t m_offset;
};

} // namespace brindlex::xlsx
