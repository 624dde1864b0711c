/*
 * Checks ReadingIterator, the base that supplies an iterator's member types and post-steps from
 * the pre-steps its derived class defines. IntWalk is a minimal derived class over a pointer,
 * instantiated once as a forward and once as a bidirectional iterator. Static assertions settle
 * the categories and size at compile time, and the test then walks a small array both ways.
 */
#include "brindlex/common/iterator_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <vector>

namespace {

using namespace brindlex;

// A walk over an array of ints that steps back only when asked to.
template <typename Category>
class IntWalk : public ReadingIterator<IntWalk<Category>, int, Category> {
public:
    // Forward iterators must be default constructible, so the concept checks below depend on this.
    IntWalk() = default;
    explicit IntWalk(const int* at) : m_at(at) {}
    const int& operator*() const { return *m_at; }
    IntWalk& operator++()
    {
        ++m_at;
        return *this;
    }
    // The constraint removes the pre-decrement from the forward walk, which therefore fails the
    // bidirectional concept.
    IntWalk& operator--()
        requires std::derived_from<Category, std::bidirectional_iterator_tag>
    {
        --m_at;
        return *this;
    }
    friend bool operator==(const IntWalk& left, const IntWalk& right) { return left.m_at == right.m_at; }

private:
    const int* m_at = nullptr;
};

using ForwardWalk = IntWalk<std::forward_iterator_tag>;
using BidirectionalWalk = IntWalk<std::bidirectional_iterator_tag>;

static_assert(std::forward_iterator<ForwardWalk>);
static_assert(!std::bidirectional_iterator<ForwardWalk>);
static_assert(std::bidirectional_iterator<BidirectionalWalk>);
static_assert(std::is_same_v<std::iterator_traits<ForwardWalk>::iterator_category, std::forward_iterator_tag>);
// The base must add no storage: the walk stays as small as its one pointer.
static_assert(sizeof(ForwardWalk) == sizeof(const int*));

// A post-step hands back the place before the step and moves the iterator;
// the standard algorithms walk it as any iterator of its category.
TEST(IteratorSteps, PostStepsReturnThePlaceBeforeTheStep)
{
    const std::array<int, 3> values{4, 5, 6};
    BidirectionalWalk walk(values.data());
    const BidirectionalWalk before = walk++;
    EXPECT_EQ(*before, 4);
    EXPECT_EQ(*walk, 5);
    const BidirectionalWalk back = walk--;
    EXPECT_EQ(*back, 5);
    EXPECT_EQ(*walk, 4);

    const ForwardWalk begin(values.data());
    const ForwardWalk end(values.data() + values.size());
    EXPECT_EQ(std::vector<int>(begin, end), (std::vector<int>{4, 5, 6}));
    // A reverse iterator reads the element before its base, so the one made from the end yields 6
    // first and the one made from the start is never read.
    std::vector<int> reversed(std::make_reverse_iterator(BidirectionalWalk(values.data() + values.size())),
        std::make_reverse_iterator(BidirectionalWalk(values.data())));
    EXPECT_EQ(reversed, (std::vector<int>{6, 5, 4}));
}

} // namespace
