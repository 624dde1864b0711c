#include "brindlex/common/copy_assignment.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

namespace {

using namespace brindlex;

// Owns one int on the heap and counts the ones alive, so a leak or a double
// release shows in the count.
class OwnedInt {
public:
    explicit OwnedInt(int value) : m_value(new int(value)) { ++alive; }
    OwnedInt(const OwnedInt& other) : OwnedInt(*other.m_value) {}
    OwnedInt(OwnedInt&& other) noexcept : m_value(std::exchange(other.m_value, nullptr)) {}
    OwnedInt& operator=(const OwnedInt& other) { return assign_by_copy(*this, other); }
    OwnedInt& operator=(OwnedInt&& other) noexcept
    {
        if (this != &other) {
            release();
            m_value = std::exchange(other.m_value, nullptr);
        }
        return *this;
    }
    ~OwnedInt() { release(); }
    [[nodiscard]] const int* address() const { return m_value; }
    [[nodiscard]] int value() const { return *m_value; }

    static inline int alive = 0;

private:
    void release()
    {
        if (m_value != nullptr) {
            delete m_value;
            --alive;
        }
    }
    int* m_value = nullptr;
};

// The target lets go of what it held and gets a copy of its own; a
// self-assignment changes nothing.
TEST(CopyAssignment, CopiesThenMovesAndIgnoresSelfAssignment)
{
    {
        OwnedInt target(1);
        const OwnedInt source(2);
        target = source;
        EXPECT_EQ(target.value(), 2);
        EXPECT_NE(target.address(), source.address());
        EXPECT_EQ(OwnedInt::alive, 2);

        const int* held = target.address();
        OwnedInt& self = target;
        target = self;
        EXPECT_EQ(target.address(), held);
        EXPECT_EQ(target.value(), 2);
        EXPECT_EQ(OwnedInt::alive, 2);
    }
    EXPECT_EQ(OwnedInt::alive, 0);
}

} // namespace
