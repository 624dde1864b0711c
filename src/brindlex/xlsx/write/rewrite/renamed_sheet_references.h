// The formula texts a package keeps outside the workbook model (data
// validations, conditional formats and link locations in worksheets, chart
// series, pivot cache sources) follow a sheet rename: each is rewritten by the same formula
// rewriter the draft's rename uses.
#pragma once

#include "brindlex/workbook/part_name.h"
#include "brindlex/workbook/source_package.h"
#include "brindlex/workbook/workbook_model.h"
#include "brindlex/xlsx/package/source_package_digest.h"
#include "brindlex/xlsx/write/archive/package_rewrite.h"
#include "brindlex/xlsx/write/rewrite/pass_forward.h"
#include "brindlex/xlsx/write/save_limits.h"
#include "brindlex/xlsx/write/write_error.h"

#include <expected>
#include <memory>
#include <set>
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
/// rewritten from its replacement; a worksheet in `done` has had its renames
/// written in its own stream and is left as it is. A text that names the old
/// sheet and does not parse refuses the save with unsupported_preservation.
[[nodiscard]] std::expected<void, XlsxWriteError> rewrite_renamed_sheet_references(
    const SourceArchive& archive, const SourcePackage& source, const std::vector<SheetNameChange>& changes,
    bool cyclic, const SaveLimits& limits, PackageRewritePlan& plan, const std::set<PartName>& done = {});

/// The worksheet parts rewrite_renamed_sheet_references looks into.
[[nodiscard]] std::expected<std::set<PartName>, XlsxWriteError> renamed_worksheet_parts(const SourceArchive& archive,
                                                                                      const SourcePackage& source);

/// Whether a worksheet part can hold formula texts outside its cells; one
/// that cannot is never streamed for a rename.
[[nodiscard]] bool keeps_formulas_outside_cells(std::string_view worksheet_xml);

/// One worksheet's kept formula texts renamed as rewrite_renamed_sheet_references
/// renames them; nothing when no text changes.
[[nodiscard]] std::expected<std::optional<std::string>, XlsxWriteError>
rename_worksheet_kept_formulas(std::string_view xml, std::string_view part_name,
                               const std::vector<SheetNameChange>& changes, bool cyclic, const SaveLimits& limits);

/// The renames of one worksheet's kept formula texts behind its other
/// rewrites, in their stream: finish gives the part as they wrote it when no
/// text changes. `source_xml` sizes the output; `changes` and `limits` must
/// outlive the result.
[[nodiscard]] std::unique_ptr<detail::ForwardedPatch>
forwarded_sheet_renames(std::string_view source_xml, std::string_view part_name,
                        const std::vector<SheetNameChange>& changes, bool cyclic, const SaveLimits& limits);

} // namespace brindlex::xlsx
