// What every iterator writes alike: the post-increment (and, for one that
// steps back, the post-decrement) made from the pre-step, and the member
// types of one that reads the values it holds or points at.
#pragma once

#include <cstddef>
#include <iterator>

namespace brindlex {

/// Gives `Derived` `it++` from its `++it`, and `it--` from its `--it` where it
/// has one: the copy before the step, as every iterator returns it.
template <typename Derived>
class IteratorSteps {
public:
    friend Derived operator++(Derived& it, int)
    {
        Derived before = it;
        ++it;
        return before;
    }
    friend Derived operator--(Derived& it, int)
        requires requires { --it; }
    {
        Derived before = it;
        --it;
        return before;
    }
};

/// The steps of IteratorSteps and the member types of an iterator of
/// `Category` whose reads are `const Value&`.
template <typename Derived, typename Value, typename Category>
class ReadingIterator : public IteratorSteps<Derived> {
public:
    using iterator_category = Category;
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    using pointer = const Value*;
    using reference = const Value&;
};

} // namespace brindlex
