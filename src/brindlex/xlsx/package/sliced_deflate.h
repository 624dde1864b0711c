// Raw DEFLATE of a part as ZIP entries carry it. A large part is cut into
// slices compressed side by side on worker threads and joined into one stream
// that inflates to the same bytes; a small part is one call, as it always was.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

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

/// Where the last block of a whole raw stream starts and where it ends, in
/// bits from the stream's first byte; empty when the bytes are not one
/// complete stream ending in a final block that fills its last byte.
struct DeflateLastBlock {
    std::size_t header_bit = 0;
    std::size_t end_bit = 0;
};
[[nodiscard]] std::optional<DeflateLastBlock> find_last_deflate_block(std::string_view stream);

} // namespace brindlex::xlsx
