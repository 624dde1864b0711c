// Which functions a session's formulas call, and the catalog of every function
// name and alias the library accepts.
#pragma once

#include "brindlex/calculation/catalog/function_catalog.h"
#include "brindlex/service/query.h"

#include <cstdint>
#include <string>
#include <vector>

namespace brindlex::service {

struct WorkbookSession;

struct FunctionUsageEntry {
    std::string name;
    bool supported = true;
    std::uint64_t call_count = 0;
    std::uint64_t formula_count = 0;
    std::vector<CellReference> sample_cells;
};

struct FunctionUsage {
    std::uint32_t schema_version = 1;
    std::uint64_t formula_count = 0;
    std::uint64_t parsed_formula_count = 0;
    std::uint64_t unparsed_formula_count = 0;
    std::vector<FunctionUsageEntry> entries; ///< in byte order of the name
};

struct FunctionCatalogResult {
    std::uint32_t schema_version = 1;
    std::vector<calculation::FunctionCatalogEntry> entries; ///< sorted by name
};

/// Works on the document as it is now; never fails.
[[nodiscard]] FunctionUsage query_function_usage(const WorkbookSession& session);

/// Built afresh from the constant function table; takes no session.
[[nodiscard]] FunctionCatalogResult catalog_entries();

} // namespace brindlex::service
