// Checks of package read errors: the exact code, detail and source id.
#pragma once

#include "brindlex/xlsx/package/read_error.h"

#include <gtest/gtest.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace brindlex::testing {

/// What a read error must carry; a field left empty must be absent.
struct ExpectedReadError {
    std::string_view code;
    std::optional<std::string> detail;
    std::optional<std::string> source_id;
};

inline void expect_read_error(const xlsx::XlsxReadError& error, const ExpectedReadError& expected)
{
    EXPECT_EQ(error.code_text(), expected.code);
    EXPECT_EQ(error.detail, expected.detail);
    EXPECT_EQ(error.source_id, expected.source_id);
}

/// Only the code and the source id (for readers whose details vary by case).
inline void expect_read_error_at(const xlsx::XlsxReadError& error, std::string_view code, std::string_view source_id)
{
    EXPECT_EQ(error.code_text(), code);
    ASSERT_TRUE(error.source_id.has_value()) << code;
    EXPECT_EQ(*error.source_id, source_id);
}

/// The result failed, with exactly that error.
template <typename Value>
void expect_read_error(const std::expected<Value, xlsx::XlsxReadError>& result, const ExpectedReadError& expected)
{
    ASSERT_FALSE(result.has_value()) << "expected " << expected.code;
    expect_read_error(result.error(), expected);
}

} // namespace brindlex::testing
