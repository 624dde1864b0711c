// A part handed to a tokenizer in pieces of at most a few bytes, so that tests
// can put window edges everywhere.
#pragma once

#include "brindlex/xlsx/package/xml_tokenizer.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace brindlex::xlsx::testing {

class PiecewiseSource final : public XmlChunkSource {
public:
    PiecewiseSource(std::string_view text, std::size_t piece) : m_text(text), m_piece(piece) {}

    std::size_t read_some(char* out, std::size_t room) override
    {
        std::size_t length = std::min({room, m_piece, m_text.size()});
        std::memcpy(out, m_text.data(), length);
        m_text.remove_prefix(length);
        return length;
    }

private:
    std::string_view m_text;
    std::size_t m_piece;
};

} // namespace brindlex::xlsx::testing
