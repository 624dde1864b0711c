// The function catalog the host API publishes: one entry per function and per
// alias, as records alone, without the table behind them.
#pragma once

#include <string>
#include <vector>

namespace brindlex::calculation {

/// One entry of the published function catalog.
struct FunctionCatalogEntry {
    std::string name;           ///< the function or alias name
    std::string canonical_name; ///< for an alias, the function it stands for
    bool alias = false;
    bool returns_array = false;
    bool official = true;

    friend bool operator==(const FunctionCatalogEntry&, const FunctionCatalogEntry&) = default;
};

/// Every enabled row of tier at most 2 (all of them), each followed by its
/// aliases, sorted by the bytes of their names. Built anew on every call and
/// owned by the caller.
[[nodiscard]] std::vector<FunctionCatalogEntry> build_function_catalog();

} // namespace brindlex::calculation
