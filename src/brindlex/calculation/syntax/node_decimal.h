// The exact decimal reading of a number literal, kept small for tokens and nodes.
#pragma once

#include "brindlex/calculation/syntax/decimal.h"

#include <cstdint>
#include <optional>

namespace brindlex::calculation {

/// A number literal's exact decimal reading in a token or node: the
/// mantissa's two halves kept apart, so the holder needs no 16-byte alignment
/// and stays small.
class NodeDecimal {
public:
    NodeDecimal() = default;
    NodeDecimal(std::nullopt_t) {} // NOLINT: reads like the optional it stands for
    NodeDecimal(Decimal exact) : NodeDecimal(std::optional<Decimal>{exact}) {} // NOLINT: as the optional does
    NodeDecimal(const std::optional<Decimal>& exact) // NOLINT: reads like the optional it stands for
    {
        if (!exact)
            return;
        auto mantissa = static_cast<unsigned __int128>(exact->mantissa);
        m_low = static_cast<std::uint64_t>(mantissa);
        m_high = static_cast<std::uint64_t>(mantissa >> 64);
        m_exponent = exact->exponent;
        m_present = true;
    }
    [[nodiscard]] bool has_value() const { return m_present; }
    explicit operator bool() const { return m_present; }
    [[nodiscard]] std::optional<Decimal> get() const
    {
        if (!m_present)
            return std::nullopt;
        auto mantissa = (static_cast<unsigned __int128>(m_high) << 64) | m_low;
        return Decimal{static_cast<Int128>(mantissa), m_exponent};
    }
    operator std::optional<Decimal>() const { return get(); } // NOLINT: reads like the optional it stands for
    friend bool operator==(const NodeDecimal& left, const NodeDecimal& right) { return left.get() == right.get(); }

private:
    std::uint64_t m_low = 0;
    std::uint64_t m_high = 0;
    std::int32_t m_exponent = 0;
    bool m_present = false;
};

} // namespace brindlex::calculation
