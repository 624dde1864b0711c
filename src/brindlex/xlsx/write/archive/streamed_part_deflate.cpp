// What was handed over is checked against the part by two checksums, taken
// as it went and of the part's beginning: a pass that changed bytes it had
// already handed over costs the streamed deflate, never the part's bytes.
#include "brindlex/xlsx/write/archive/streamed_part_deflate.h"

#include <libdeflate.h>

#include <mutex>
#include <utility>

namespace brindlex::xlsx::detail {

struct PendingDeflate {
    std::unique_ptr<SlicedDeflateStream> stream;
    std::optional<std::string> finished;
    std::once_flag once;
};

std::optional<std::string_view> DeflatedPart::stream_bytes() const
{
    if (!pending)
        return std::string_view(stream);
    std::call_once(pending->once, [&] {
        pending->finished = pending->stream->finish();
        pending->stream.reset();
    });
    if (!pending->finished)
        return std::nullopt;
    return std::string_view(*pending->finished);
}

void StreamedPartDeflate::written(std::string_view bytes)
{
    if (!m_stream)
        m_stream = std::make_unique<SlicedDeflateStream>();
    m_stream->append(bytes);
    m_adler = libdeflate_adler32(m_adler, bytes.data(), bytes.size());
}

void StreamedPartDeflate::restart()
{
    m_stream.reset();
    m_adler = 1;
}

std::optional<DeflatedPart> StreamedPartDeflate::finish(std::string_view part)
{
    if (!m_stream)
        return std::nullopt;
    const std::uint64_t handed = m_stream->size();
    bool begins_part = handed <= part.size();
    if (begins_part) {
        const std::string_view head = part.substr(0, handed);
        begins_part = libdeflate_crc32(0, head.data(), head.size()) == m_stream->crc32() &&
                      libdeflate_adler32(1, head.data(), head.size()) == m_adler;
    }
    std::optional<DeflatedPart> deflated;
    if (begins_part) {
        m_stream->append(part.substr(handed));
        auto pending = std::make_shared<PendingDeflate>();
        deflated = DeflatedPart{{}, m_stream->crc32(), part.size(), pending};
        pending->stream = std::move(m_stream);
    }
    restart();
    return deflated;
}

} // namespace brindlex::xlsx::detail
