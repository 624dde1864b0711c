// An iterator over a list read by position: it holds the list and an index
// and makes each element when it is read, so a list kept packed (offsets,
// shared keys, encoded words) is walked without building its elements first.
#pragma once

#include "brindlex/common/iterator_steps.h"

#include <compare>
#include <cstddef>
#include <iterator>

namespace brindlex {

/// Walks `Owner` by position; `Read{}(owner, index)` makes the element at
/// `index` (a type nested in the owner may read its private parts). Only the
/// owner makes iterators other than the empty one.
template <typename Owner, typename Value, typename Read>
class PositionIterator : public IteratorSteps<PositionIterator<Owner, Value, Read>> {
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Value;

    PositionIterator() = default;
    Value operator*() const { return Read{}(*m_owner, m_index); }
    Value operator[](difference_type offset) const
    {
        return Read{}(*m_owner, static_cast<std::size_t>(static_cast<difference_type>(m_index) + offset));
    }
    PositionIterator& operator++()
    {
        ++m_index;
        return *this;
    }
    PositionIterator& operator--()
    {
        --m_index;
        return *this;
    }
    PositionIterator& operator+=(difference_type offset)
    {
        m_index = static_cast<std::size_t>(static_cast<difference_type>(m_index) + offset);
        return *this;
    }
    PositionIterator& operator-=(difference_type offset) { return *this += -offset; }
    friend PositionIterator operator+(PositionIterator it, difference_type offset) { return it += offset; }
    friend PositionIterator operator+(difference_type offset, PositionIterator it) { return it += offset; }
    friend PositionIterator operator-(PositionIterator it, difference_type offset) { return it -= offset; }
    friend difference_type operator-(const PositionIterator& left, const PositionIterator& right)
    {
        return static_cast<difference_type>(left.m_index) - static_cast<difference_type>(right.m_index);
    }
    friend bool operator==(const PositionIterator& left, const PositionIterator& right)
    {
        return left.m_index == right.m_index;
    }
    friend auto operator<=>(const PositionIterator& left, const PositionIterator& right)
    {
        return left.m_index <=> right.m_index;
    }

private:
    friend Owner;
    PositionIterator(const Owner* owner, std::size_t index)
        : m_owner(owner)
        , m_index(index)
    {
    }
    const Owner* m_owner = nullptr;
    std::size_t m_index = 0;
};

} // namespace brindlex
