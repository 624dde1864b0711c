// The field writers of the identity digests: little-endian primitives, texts
// as a u64 length and their bytes, optionals as a presence byte. The
// cancellable text writer polls before each piece of at most 64 KiB.
#pragma once

#include "brindlex/common/common.h"
#include "brindlex/workbook/address.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace brindlex::calculation::detail {

inline constexpr std::size_t text_piece_bytes = 65536;

template <typename Sink, CancellationToken Token>
class FieldWriter {
public:
    FieldWriter(Sink& sink, const Token& token) : m_sink(sink), m_token(token) {}

    /// Where the fields go, for a writer that lays many of them out at once.
    [[nodiscard]] Sink& sink() const { return m_sink; }
    /// One poll; true when cancellation was seen.
    [[nodiscard]] bool cancelled() const { return m_token.is_cancelled(); }

    void byte(std::uint8_t value) { m_sink.append(&value, 1); }
    void flag(bool value) { byte(value ? 1 : 0); }
    void u32(std::uint32_t value) { little_endian(value); }
    void u64(std::uint64_t value) { little_endian(value); }
    void number(double value) { u64(std::bit_cast<std::uint64_t>(value)); }
    void address(workbook::CellAddress value)
    {
        u32(value.row);
        u32(value.column);
    }
    void range(const workbook::CellRange& value)
    {
        address(value.start);
        address(value.end);
    }
    /// A text in one piece, without polling.
    void text(std::string_view value)
    {
        u64(value.size());
        m_sink.append(reinterpret_cast<const std::uint8_t*>(value.data()), value.size());
    }
    /// A text in pieces of at most 64 KiB with a poll before each; false when cancelled.
    [[nodiscard]] bool polled_text(std::string_view value)
    {
        u64(value.size());
        for (std::size_t offset = 0; offset < value.size(); offset += text_piece_bytes) {
            if (cancelled())
                return false;
            std::size_t piece = std::min(text_piece_bytes, value.size() - offset);
            m_sink.append(reinterpret_cast<const std::uint8_t*>(value.data() + offset), piece);
        }
        return true;
    }
    template <typename Value, typename Write>
    void optional(const std::optional<Value>& value, Write write)
    {
        byte(value ? 1 : 0);
        if (value)
            write(*value);
    }
    /// The presence byte, then (when present) `write(value) -> bool`; false when cancelled.
    template <typename Value, typename Write>
    [[nodiscard]] bool polled_optional(const std::optional<Value>& value, Write write)
    {
        byte(value ? 1 : 0);
        return !value || write(*value);
    }
    /// The count, then `write(item) -> bool` for each item with a poll
    /// before each; false when cancelled.
    template <typename Items, typename Write>
    [[nodiscard]] bool polled_list(const Items& items, Write write)
    {
        u64(items.size());
        for (const auto& item : items) {
            if (cancelled() || !write(item))
                return false;
        }
        return true;
    }

private:
    template <typename Integer>
    void little_endian(Integer value)
    {
        std::uint8_t bytes[sizeof(Integer)];
        for (std::size_t index = 0; index < sizeof(Integer); ++index)
            bytes[index] = static_cast<std::uint8_t>(value >> (8 * index));
        m_sink.append(bytes, sizeof(bytes));
    }

    Sink& m_sink;
    const Token& m_token;
};

} // namespace brindlex::calculation::detail
