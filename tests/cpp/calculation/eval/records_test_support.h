// What the tests of the run's records read them back into: a plain ordered
// map of what iteration yields, each key met once.
#pragma once

#include "brindlex/calculation/eval/cell_records.h"

#include <gtest/gtest.h>

#include <map>

namespace brindlex::calculation::testing {

template <typename Records>
std::map<CellKey, typename Records::mapped_type> contents_of(const Records& records)
{
    std::map<CellKey, typename Records::mapped_type> contents;
    for (const auto& [key, value] : records)
        EXPECT_TRUE(contents.emplace(key, value).second) << "a key met twice";
    return contents;
}

} // namespace brindlex::calculation::testing
