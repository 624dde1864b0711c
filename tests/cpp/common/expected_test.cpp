/*
 * Checks that BX_TRY yields the value of a successful call and otherwise makes the enclosing
 * function return the error at once.
 */
#include "brindlex/common/expected.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::expected<int, std::string> parse_digit(char c)
{
    if (c < '0' || c > '9')
        return std::unexpected(std::string("not a digit"));
    return c - '0';
}

std::expected<int, std::string> sum_digits(char a, char b)
{
    int first = BX_TRY(parse_digit(a));
    int second = BX_TRY(parse_digit(b));
    return first + second;
}

TEST(Expected, TryPassesValuesAndFirstError)
{
    EXPECT_EQ(sum_digits('3', '4').value(), 7);
    EXPECT_EQ(sum_digits('x', '4').error(), "not a digit");
    // The first digit has already parsed, yet the second one's error replaces the sum.
    EXPECT_EQ(sum_digits('3', 'y').error(), "not a digit");
}

} // namespace
