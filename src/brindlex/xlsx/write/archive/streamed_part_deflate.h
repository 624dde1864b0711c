// The deflate of a rewritten part run while the part is written: the pass
// that writes it hands its output over as it goes, and the stream is kept
// only if what it was handed is the part as it finally stands.
#pragma once

#include "brindlex/xlsx/package/sliced_deflate.h"
#include "brindlex/xlsx/write/archive/part_output_stream.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace brindlex::xlsx::detail {

struct PendingDeflate;

/// A part's raw DEFLATE stream with the CRC-32 and length of the bytes it inflates to.
struct DeflatedPart {
    std::string stream;
    std::uint32_t crc32 = 0;
    std::uint64_t size = 0;
    // Set while its last slices are still to be compressed: the first read
    // of stream_bytes() finishes them, so that they are compressed beside
    // what runs before the archive is written (the check of the output).
    std::shared_ptr<PendingDeflate> pending;

    /// The stream; none when a pending one could not be finished (memory
    /// or a compressor could not be had). Safe from one thread at a time.
    [[nodiscard]] std::optional<std::string_view> stream_bytes() const;
};

class StreamedPartDeflate final : public PartOutputStream {
public:
    void written(std::string_view bytes) override;
    void restart() override;

    /// The stream of `part`, its rest handed over now, when what was handed
    /// over before is where `part` begins (its CRC-32 and Adler-32 agree);
    /// none when nothing was handed over or it is not, and the part is then
    /// deflated whole as any other. The stream's last slices go on being
    /// compressed on worker threads until it is read (a deflate that fails
    /// then leaves it to be deflated whole as well).
    [[nodiscard]] std::optional<DeflatedPart> finish(std::string_view part);

private:
    std::unique_ptr<SlicedDeflateStream> m_stream;
    std::uint32_t m_adler = 1;
};

} // namespace brindlex::xlsx::detail
