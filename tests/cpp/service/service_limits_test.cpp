// The service layer's own bounds: their rows in order, as the range read, the
// batch reader and the Python binding compare against them.
#include "brindlex/service/service_limits.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string_view>

namespace brindlex::service {
namespace {

TEST(ServiceLimits, KeepTheirNamesDefaultsAndOrder)
{
    struct Row {
        std::string_view name;
        std::uint64_t value;
    };
    const std::array<Row, 3> rows = {{
        {"max_page_size", 10000},
        {"max_edit_batch_nesting", 127},
        {"max_edit_batch_text_bytes", 268435456},
    }};
    ASSERT_EQ(service_limit_count, rows.size());
    static_assert(sizeof(ServiceLimits) == 3 * sizeof(std::uint64_t));
    for (std::size_t index = 0; index < rows.size(); ++index) {
        auto limit = static_cast<ServiceLimit>(index);
        SCOPED_TRACE(rows[index].name);
        EXPECT_EQ(service_limit_name(limit), rows[index].name);
        EXPECT_EQ(service_limits.limit(limit), rows[index].value);
        EXPECT_FALSE(service_limit_reason(limit).empty());
        EXPECT_TRUE(service_limits.within(limit, rows[index].value));
        EXPECT_FALSE(service_limits.within(limit, rows[index].value + 1));
    }
    EXPECT_EQ(default_page_size, 1000u);
}

} // namespace
} // namespace brindlex::service
