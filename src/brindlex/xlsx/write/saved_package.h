// What every package writer returns: the bytes and the record of what was
// written. The document a save reads is in save_document.h.
#pragma once

#include "brindlex/workbook/cell_location.h"
#include "brindlex/workbook/provider.h"
#include "brindlex/workbook/source_digest.h"
#include "brindlex/xlsx/write/save_limits.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brindlex::xlsx {

enum class PackageKind : std::uint8_t { Xlsx = 0, Xlsm = 1 };

struct SavedPackage {
    std::string bytes;
    PackageKind package_kind = PackageKind::Xlsx;
    workbook::Provider calculator;
    std::uint64_t semantic_revision = 0;
    std::uint64_t presentation_revision = 0;
    workbook::SourceDigest source_digest;  // rewrites only: the source's, taken when first read
    std::vector<workbook::SheetCell> invalidated_cells;
    std::vector<std::string> changed_parts;  // part names, in archive order
    std::vector<std::string> removed_parts;
    std::vector<workbook::Diagnostic> diagnostics;
    std::uint64_t materialized_count = 0;
    bool complete = true;
    InvalidateUnavailable cache_policy = InvalidateUnavailable::No;
};

} // namespace brindlex::xlsx
