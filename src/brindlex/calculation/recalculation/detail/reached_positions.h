// The places among a formula list that a walk reaches, kept unique without a
// set: a list of them while few, a mark per place once they come to a share
// of the list.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace brindlex::calculation::detail {

template <typename Position>
class ReachedPositions {
public:
    /// For a list of `count` places.
    explicit ReachedPositions(std::size_t count) : m_count(count) {}

    /// Places reached, repeats and all, until they come to a share of the
    /// list: a mark per place then keeps them unique at a byte each.
    void reach(Position position)
    {
        if (!m_reached.empty()) {
            if (m_reached[position] == 0) {
                m_reached[position] = 1;
                m_positions.push_back(position);
            }
            return;
        }
        m_positions.push_back(position);
        if (m_positions.size() * marked_share < m_count)
            return;
        m_reached.assign(m_count, 0);
        std::erase_if(m_positions, [&](Position at) { return std::exchange(m_reached[at], std::uint8_t{1}) != 0; });
    }

    /// The places reached, ascending, each once: sorted while few, read off
    /// the marks in order once marked (a walk reaches them back and forth).
    [[nodiscard]] std::vector<Position> ascending() &&
    {
        if (m_reached.empty()) {
            std::sort(m_positions.begin(), m_positions.end());
            m_positions.erase(std::unique(m_positions.begin(), m_positions.end()), m_positions.end());
            return std::move(m_positions);
        }
        m_positions.clear();
        for (std::size_t position = 0; position < m_count; ++position)
            if (m_reached[position] != 0)
                m_positions.push_back(static_cast<Position>(position));
        return std::move(m_positions);
    }

private:
    static constexpr std::size_t marked_share = 32;
    std::size_t m_count;
    std::vector<std::uint8_t> m_reached;
    std::vector<Position> m_positions;
};

} // namespace brindlex::calculation::detail
