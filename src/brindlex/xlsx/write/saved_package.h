// What every package writer returns, and the document a save reads.
#pragma once

#include "brindlex/workbook/document.h"
#include "brindlex/workbook/provider.h"
#include "brindlex/workbook/source_package.h"
#include "brindlex/workbook/workbook_model.h"
#include "brindlex/xlsx/package/source_package_digest.h"
#include "brindlex/xlsx/reader/worksheet_presentation.h"
#include "brindlex/xlsx/write/materialization.h"
#include "brindlex/xlsx/write/save_limits.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brindlex::xlsx {

enum class PackageKind : std::uint8_t { Xlsx = 0, Xlsm = 1 };

/// The session's document as a save reads it; nothing here is changed by a save.
struct SaveDocument {
    const workbook::WorkbookModel& workbook;
    const PresentationMap& presentations;
    std::uint64_t presentation_revision = 0;
    const SourcePackage* source = nullptr;  // null for a workbook created in memory
    /// The edit journal since the open; null or empty when nothing was edited.
    const workbook::DraftChanges* changes = nullptr;
};

struct SavedPackage {
    std::string bytes;
    PackageKind package_kind = PackageKind::Xlsx;
    workbook::Provider calculator;
    std::uint64_t semantic_revision = 0;
    std::uint64_t presentation_revision = 0;
    std::optional<std::array<std::uint8_t, 32>> source_digest;  // rewrites only
    std::vector<workbook::SheetCell> invalidated_cells;
    std::vector<std::string> changed_parts;  // part names, in archive order
    std::vector<std::string> removed_parts;
    std::vector<workbook::Diagnostic> diagnostics;
    std::uint64_t materialized_count = 0;
    bool complete = true;
    InvalidateUnavailable cache_policy = InvalidateUnavailable::No;
};

} // namespace brindlex::xlsx
