// Streaming rewrites of single XML parts of a source package: one forward pass
// over the pull tokenizer, every event the rewrite does not own written back
// from its raw text.
#pragma once

#include "brindlex/workbook/address.h"
#include "brindlex/workbook/cell.h"
#include "brindlex/workbook/part_name.h"
#include "brindlex/workbook/workbook_model.h"
#include "brindlex/xlsx/package/copied_rows.h"
#include "brindlex/xlsx/package/part_name_resolution.h"
#include "brindlex/xlsx/write/rewrite/pass_forward.h"
#include "brindlex/xlsx/write/rewrite/source_part_bytes.h"
#include "brindlex/xlsx/write/save_limits.h"
#include "brindlex/xlsx/write/write_error.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brindlex::xlsx {

/// What one cell receives from the calculation: its value (none drops the
/// cached value under the invalidating policy) and whether it holds the formula.
struct MaterializationTarget {
    std::uint32_t row = 0;
    std::uint32_t column = 0;
    std::optional<workbook::CellValue> value;
    bool formula_cell = true;
    // A dynamic-array anchor whose spill changed shape records its new range.
    std::optional<workbook::CellRange> spill_range{};
    // A member the old spill wrote outside the new one: its value is removed
    // where the cell exists; an absent cell needs nothing.
    bool clear_only = false;
};

/// Targets in (row, column) order, each address once.
using MaterializationTargets = std::vector<MaterializationTarget>;

struct CachedCellText {
    std::string text;
    std::string_view cell_type;  // "n", "str", "b" or "e"
};

[[nodiscard]] std::expected<std::optional<CachedCellText>, XlsxWriteError>
cached_value_text(const std::optional<workbook::CellValue>& value, std::string_view source_id);

using detail::ForwardedPatch;

/// Writes the calculated results into one worksheet part as cached values,
/// creating the spill cells (and rows) the source lacks. With `next`, that
/// rewrite runs in the same stream and its output is the result. `splices`
/// are copied without being read (plan_untouched_ranges). Without `next`,
/// `written` receives the formula cells written in the form the check takes
/// from their record (written_formula_cell), at their places in the output.
/// `release`, given, is told what the pass reaches of `xml` (SourceRelease).
[[nodiscard]] std::expected<std::string, XlsxWriteError>
materialize_worksheet_formulas(std::string_view xml, std::string_view part_name, const MaterializationTargets& targets,
                               const SaveLimits& limits, ForwardedPatch* next = nullptr,
                               std::span<const detail::SplicedRange> splices = {},
                               detail::PartOutputStream* stream = nullptr,
                               std::vector<WrittenFormulaCell>* written = nullptr,
                               detail::SourceRelease* release = nullptr);

/// materialize_worksheet_formulas run behind another pass over the same
/// worksheet, in the same stream: that pass forwards its output to it
/// (PartPass::forward_to) and hands its whole output to finish, which gives
/// what materialize_worksheet_formulas gives for that output, failures
/// included. `source_xml` sizes the output; `targets`, `limits` and `next` must outlive the result;
/// `written` as for materialize_worksheet_formulas, of the output finish gives.
[[nodiscard]] std::unique_ptr<ForwardedPatch> forwarded_results(std::string_view source_xml,
                                                                  std::string_view part_name,
                                                                  const MaterializationTargets& targets,
                                                                  const SaveLimits& limits,
                                                                  ForwardedPatch* next = nullptr,
                                                                  detail::PartOutputStream* stream = nullptr,
                                                                  std::vector<WrittenFormulaCell>* written = nullptr);

/// Rebuilds (or inserts) the workbook's calcPr. Without settings the source's
/// own attributes are kept and only the two full-calculation flags change;
/// with them, their absent values are not written.
[[nodiscard]] std::expected<std::string, XlsxWriteError>
rewrite_calc_pr(std::string_view xml, std::string_view part_name, bool require_full_recalculation,
                const std::optional<workbook::CalculationSettings>& settings, const SaveLimits& limits);

struct CalcChainRemoval {
    std::optional<std::string> rewritten;  // absent when nothing was removed
    std::set<PartName> removed;            // the relationships' targets, held by the package or not
};

/// Drops the workbook's internal calculation-chain relationships.
[[nodiscard]] std::expected<CalcChainRemoval, XlsxWriteError>
remove_calc_chain_relationship(std::string_view xml, const PartName& relationships_part, const PartName& workbook_part,
                               const SaveLimits& limits);

/// Drops the content-type overrides of the removed chain parts; a chain part
/// without one (the package may lack the part as well) has nothing to drop.
[[nodiscard]] std::expected<std::string, XlsxWriteError>
remove_calc_chain_content_type(std::string_view xml, const PartName& content_types_part,
                               const std::set<PartName>& chain_parts, const SaveLimits& limits);

/// The prefix of `reference` (up to and including its last colon) and `local`.
[[nodiscard]] std::string prefixed_element_name(std::string_view reference, std::string_view local);

} // namespace brindlex::xlsx
