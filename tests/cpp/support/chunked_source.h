// A part handed to a tokenizer a few bytes per refill at most, so that tests
// can put window edges everywhere.
#pragma once

#include "brindlex/xlsx/package/xml_tokenizer.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace brindlex::xlsx::testing {

class ChunkedSource final : public XmlChunkSource {
public:
    ChunkedSource(std::string_view text, std::size_t chunk) : m_text(text), m_chunk(chunk) {}

    std::size_t read_some(char* out, std::size_t room) override
    {
        std::size_t length = std::min({room, m_chunk, m_text.size()});
        std::memcpy(out, m_text.data(), length);
        m_text.remove_prefix(length);
        return length;
    }

private:
    std::string_view m_text;
    std::size_t m_chunk;
};

} // namespace brindlex::xlsx::testing
