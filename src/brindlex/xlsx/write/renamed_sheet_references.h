// The formula texts a package keeps outside the workbook model (data
// validations, conditional formats and link locations in worksheets, chart
// series, pivot cache sources) follow a sheet rename: each is rewritten by the same formula
// rewriter the draft's rename uses.
#pragma once

#include "brindlex/workbook/workbook.h"
#include "brindlex/xlsx/package/source_package_digest.h"
#include "brindlex/xlsx/write/package_rewrite.h"
#include "brindlex/xlsx/write/save_limits.h"
#include "brindlex/xlsx/write/write_error.h"

#include <expected>
#include <string>
#include <vector>

namespace brindlex::xlsx {

inline constexpr std::string_view renamed_sheet_formula_detail =
    "a formula kept outside the workbook model names a renamed sheet and cannot be rewritten";

struct SheetNameChange {
    std::string old_name;
    std::string new_name;
};

/// The source sheets the draft gives another name, in an order that applies
/// one after the other (a name freed by one rename is taken by a later one);
/// a cycle of renames comes back as a failure only when a text needs it.
[[nodiscard]] std::vector<SheetNameChange> sheet_name_changes(const workbook::WorkbookModel& source_model,
                                                              const workbook::WorkbookModel& draft, bool& cyclic);

/// Rewrites the kept formula texts of every worksheet, chart and pivot cache
/// part that names a renamed sheet. A part the plan replaces already is
/// rewritten from its replacement. A text that names the old sheet and does
/// not parse refuses the save with unsupported_preservation.
[[nodiscard]] std::expected<void, XlsxWriteError> rewrite_renamed_sheet_references(
    const SourceArchive& archive, const SourcePackage& source, const std::vector<SheetNameChange>& changes,
    bool cyclic, const SaveLimits& limits, PackageRewritePlan& plan);

} // namespace brindlex::xlsx
