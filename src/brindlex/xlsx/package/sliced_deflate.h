// Raw DEFLATE of a part as ZIP entries carry it. A large part is cut into
// slices compressed side by side on worker threads and joined into one stream
// that inflates to the same bytes; a small part is one call, as it always was.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct libdeflate_compressor;

namespace brindlex::xlsx {

/// Above a slice, a part is compressed in slices of this many bytes: about
/// what a worker compresses in a few milliseconds, and long enough that the
/// window each slice starts without costs little of the ratio.
inline constexpr std::size_t deflate_slice_bytes = std::size_t{1} << 20;

/// The level ZIP writers use when none is asked for.
inline constexpr int deflate_default_level = 6;

/// How many threads may compress slices at once: the cores this process may
/// run on, at most `max_deflate_threads`.
inline constexpr unsigned max_deflate_threads = 8;
[[nodiscard]] unsigned deflate_thread_count();

/// The raw stream of `data` at `level`. Data no longer than `slice_bytes` is
/// one libdeflate call; longer data is compressed in slices on up to
/// `threads` threads (the calling one among them), each slice's stream but
/// the last ending its last block unfinished and an empty stored block after
/// it, so that the next starts on a byte boundary. The bytes depend on the
/// data, the level and the slice length, never on the threads. Empty when
/// memory or a compressor could not be had.
[[nodiscard]] std::optional<std::string> deflate_raw(std::string_view data, int level = deflate_default_level,
                                                     std::size_t slice_bytes = deflate_slice_bytes,
                                                     unsigned threads = deflate_thread_count());

/// The raw stream of a part handed over in pieces as it is written: each
/// slice, once the next byte shows it is not the last, goes to worker threads
/// that compress it while the writer goes on, and is joined to the stream in
/// order as soon as it and those before it are done, so that the part is
/// never held whole and the stream grows as written. At most a few slices
/// per thread wait at once: a writer ahead of them compresses the next one
/// itself. The stream is the one deflate_raw gives for all the pieces at
/// once, whatever the pieces and the threads.
class SlicedDeflateStream {
public:
    explicit SlicedDeflateStream(int level = deflate_default_level, std::size_t slice_bytes = deflate_slice_bytes,
                                 unsigned threads = deflate_thread_count());
    ~SlicedDeflateStream();
    SlicedDeflateStream(const SlicedDeflateStream&) = delete;
    SlicedDeflateStream& operator=(const SlicedDeflateStream&) = delete;

    void append(std::string_view bytes);
    /// The bytes appended so far and their CRC-32.
    [[nodiscard]] std::uint64_t size() const { return m_size; }
    [[nodiscard]] std::uint32_t crc32() const { return m_crc; }
    /// The stream of everything appended; empty when memory or a compressor
    /// could not be had. Nothing may be appended after it.
    [[nodiscard]] std::optional<std::string> finish();

private:
    struct Slice;
    void submit();
    void compress(Slice& slice);
    void join_done_slices();
    /// Compresses the first slice no worker has taken, or waits for the
    /// first to be done; false once no more than `waiting_left` slices wait.
    bool help_while_more_than(std::size_t waiting_left);
    void work();
    void stop_workers();

    int m_level;
    std::size_t m_slice_bytes;
    unsigned m_threads;
    std::shared_ptr<libdeflate_compressor> m_compressor;  // the writer's own, made when first needed
    std::string m_pending;
    std::string m_out;
    std::uint64_t m_size = 0;
    std::uint32_t m_crc = 0;
    bool m_submitted = false;
    bool m_failed = false;
    // The slices handed over and not yet joined, in order; the workers take
    // the first not taken.
    std::deque<std::shared_ptr<Slice>> m_slices;
    std::mutex m_mutex;
    std::condition_variable m_work_ready;
    std::condition_variable m_slice_done;
    bool m_stopping = false;
    std::vector<std::jthread> m_workers;
};

/// Where the last block of a whole raw stream starts and where it ends, in
/// bits from the stream's first byte; empty when the bytes are not one
/// complete stream ending in a final block that fills its last byte.
struct DeflateLastBlock {
    std::size_t header_bit = 0;
    std::size_t end_bit = 0;
};
[[nodiscard]] std::optional<DeflateLastBlock> find_last_deflate_block(std::string_view stream);

} // namespace brindlex::xlsx
