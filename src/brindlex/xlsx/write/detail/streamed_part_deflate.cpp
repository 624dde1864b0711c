// What was handed over is checked against the part by two checksums, taken
// as it went and of the part's beginning: a pass that changed bytes it had
// already handed over costs the streamed deflate, never the part's bytes.
#include "brindlex/xlsx/write/detail/streamed_part_deflate.h"

#include <libdeflate.h>

#include <utility>

namespace brindlex::xlsx::detail {

void StreamedPartDeflate::written(std::string_view bytes)
{
    if (!m_stream)
        m_stream.emplace();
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
        const std::uint32_t crc = m_stream->crc32();
        if (auto stream = m_stream->finish())
            deflated = DeflatedPart{std::move(*stream), crc, part.size()};
    }
    restart();
    return deflated;
}

} // namespace brindlex::xlsx::detail
