// What both source-preserving saves share as they rewrite an opened package:
// the worksheet targets of a materialisation, what a streamed worksheet hands
// back, the kept copied rows, and the report of what was written.
#pragma once

#include "brindlex/xlsx/package/copied_rows.h"
#include "brindlex/xlsx/write/archive/package_rewrite.h"
#include "brindlex/xlsx/write/archive/streamed_part_deflate.h"
#include "brindlex/xlsx/write/materialization.h"
#include "brindlex/xlsx/write/rewrite/part_rewrite.h"
#include "brindlex/xlsx/write/rewrite/source_part_bytes.h"
#include "brindlex/xlsx/write/rewrite/worksheet_rewrite.h"
#include "brindlex/xlsx/write/save_document.h"
#include "brindlex/xlsx/write/save_limits.h"
#include "brindlex/xlsx/write/saved_package.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brindlex::xlsx::detail {

/// The worksheet targets by sheet, in address order: every materialised cell,
/// a resized spill's anchor with its new range, and each member the old spill
/// wrote outside the new one, cleared.
[[nodiscard]] std::map<workbook::SheetId, MaterializationTargets> materialization_targets(
    const Materialization& materialization, const WriteExpectations& expectations);

/// The replaced, then added, and the removed parts' names, as the save report lists them.
[[nodiscard]] std::pair<std::vector<std::string>, std::vector<std::string>> part_texts(const PackageRewritePlan& plan);

/// The report both rewrites return: what was written, for which revision, and
/// what the materialisation left without a value.
[[nodiscard]] SavedPackage rewritten_package(std::string output, const SourceArchive& archive,
    const SaveCalculation& calculation, std::uint64_t semantic_revision, const SaveDocument& document,
    const SourcePackage& source, const Materialization& materialization,
    std::pair<std::vector<std::string>, std::vector<std::string>> part_names, const SaveOptions& options);

/// The runs a rewrite of `part` copied, kept for the check with the digests
/// of the source bytes they were copied from, and the formula cells it wrote
/// among them; a rewrite that copied none keeps nothing.
void keep_copied_rows(CopiedRowsByPart& kept, const PartName& part, std::string_view source,
    std::vector<CopiedRows>&& runs, std::vector<WrittenFormulaCell>&& written);

/// The same for a part a rewrite may have given back as it went: the runs
/// then hold their digests, and the part what stood before the first.
void keep_copied_rows(CopiedRowsByPart& kept, const PartName& part, const SourcePartBytes& source,
    std::vector<CopiedRows>&& runs, std::vector<WrittenFormulaCell>&& written);

/// What a worksheet rewrite streamed in one pass hands back beside its bytes:
/// the rows it copied and the formula cells it wrote among them, for the
/// check, and the deflate of its output as it was written.
struct StreamedSheetOutput {
    std::vector<CopiedRows> copied;
    std::vector<WrittenFormulaCell> written_cells;
    StreamedPartDeflate streamed;

    /// The rewrites hand their copied rows, written cells and output here.
    void attach(WorksheetRewrites& rewrites)
    {
        rewrites.copied_rows = &copied;
        rewrites.written_cells = &written_cells;
        rewrites.output_stream = &streamed;
    }
    /// keep_copied_rows of what the rewrite of `part` handed back.
    void keep(CopiedRowsByPart& kept, const PartName& part, const SourcePartBytes& source)
    {
        keep_copied_rows(kept, part, source, std::move(copied), std::move(written_cells));
    }
    /// Ends the stream over the rewritten `bytes` and puts them, and their
    /// deflate where the stream made one, in the plan as the part's output.
    void replace_in(PackageRewritePlan& plan, const PartName& part, std::string bytes)
    {
        if (auto deflated = streamed.finish(bytes))
            plan.deflated.insert_or_assign(part, std::move(*deflated));
        plan.replacements.insert_or_assign(part, std::move(bytes));
    }
};

} // namespace brindlex::xlsx::detail
