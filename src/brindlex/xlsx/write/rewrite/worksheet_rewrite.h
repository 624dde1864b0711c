// The rewrite driver of an edited worksheet part: its cell edits, calculated
// results, frozen pane and renamed kept formulas, run in one stream of the
// part or one after the other.
#pragma once

#include "brindlex/workbook/address.h"
#include "brindlex/workbook/workbook_model.h"
#include "brindlex/xlsx/package/copied_rows.h"
#include "brindlex/xlsx/write/rewrite/part_rewrite.h"
#include "brindlex/xlsx/write/rewrite/phonetic_edit_check.h"
#include "brindlex/xlsx/write/rewrite/renamed_sheet_references.h"
#include "brindlex/xlsx/write/rewrite/source_part_bytes.h"
#include "brindlex/xlsx/write/rewrite/worksheet_cell_edits.h"
#include "brindlex/xlsx/write/save_limits.h"
#include "brindlex/xlsx/write/write_error.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace brindlex::xlsx {

/// What one worksheet part receives; an absent pointer leaves that rewrite out.
struct WorksheetRewrites {
    // Cells whose source text is checked before any rewrite.
    const std::set<workbook::CellAddress>* phonetic_cells = nullptr;
    const std::optional<SharedStringsSource>* shared_strings = nullptr;
    const CellEditMap* edits = nullptr;
    std::optional<workbook::CellRange> used_range;  // the dimension the cell edits write
    SourceCellStyles* written_styles = nullptr;
    const MaterializationTargets* results = nullptr;
    const std::optional<workbook::FrozenPane>* frozen_pane = nullptr;
    const std::vector<SheetNameChange>* renames = nullptr;
    bool cyclic_renames = false;
    // Fused: the rows and cells no rewrite touches are copied as bytes; off,
    // every event is streamed (the same bytes; the tests compare the two).
    bool splice_untouched = true;
    // Given, it receives the runs of whole rows a fused stream copied as
    // bytes that the check of the output may take from the source's open.
    std::vector<CopiedRows>* copied_rows = nullptr;
    // Given, it receives the formula cells such a stream's results wrote in
    // the form the check takes from their record, in order.
    std::vector<WrittenFormulaCell>* written_cells = nullptr;
    // Given, a fused stream of cell edits and results, with or without the
    // source check and a frozen pane, hands it its output as it is written;
    // what it was handed is the output's beginning when the rewrite
    // succeeds, and may be any bytes when it fails.
    detail::PartOutputStream* output_stream = nullptr;
    // Given, the part's own bytes, which the rewrite's `xml` views: a fused
    // stream that splices gives back what its first pass has passed, and
    // reads the part again where it runs once more. After such a rewrite the
    // part is read whole again (SourcePartBytes::restore) before anything
    // else reads it; the runs it gives in copied_rows hold their digests, and
    // the part the bytes before the first (copied_head), for keep_copied_rows.
    detail::SourcePartBytes* source = nullptr;
};

/// Fused: every rewrite in one stream of the part. Sequential: each rewrite
/// streams the output of the one before it.
enum class PartStreaming : std::uint8_t { Fused, Sequential };

/// The part, once check_phonetic_edit_sources passes, with patch_sheet_data, materialize_worksheet_formulas,
/// patch_frozen_panes and rename_worksheet_kept_formulas applied in that
/// order. Both forms give the same bytes when they succeed; when rewrites
/// fail, only Sequential is sure to report the first one's error, so a
/// failed Fused run is redone as Sequential by a caller that reports it.
/// A Fused run that splices gives what it gives without splicing, failures
/// included: a spliced run that fails is run again without.
/// `plan`, given, is the splice plan of `xml` for `rewrites` that
/// put_worksheet_in_order found.
[[nodiscard]] std::expected<std::string, XlsxWriteError> rewrite_worksheet(
    std::string_view xml, std::string_view part_name, const WorksheetRewrites& rewrites, const SaveLimits& limits,
    PartStreaming streaming, const std::optional<std::vector<detail::SplicedRange>>& plan = std::nullopt);

/// `xml` put in order as put_sheet_data_in_order does, read once: when a
/// Fused rewrite would splice it, the splice planner's scan tells its order,
/// and a sheet it reads whole in order is left as it is and its plan given,
/// for rewrite_worksheet; any other sheet is put in order, and no plan given.
[[nodiscard]] std::expected<std::optional<std::vector<detail::SplicedRange>>, XlsxWriteError>
put_worksheet_in_order(std::string& xml, std::string_view part_name, const WorksheetRewrites& rewrites,
                       const SaveLimits& limits);

/// The same over the part as the save holds it: a part put in order is moved
/// into a string first, and nothing of it is given back.
[[nodiscard]] std::expected<std::optional<std::vector<detail::SplicedRange>>, XlsxWriteError>
put_worksheet_in_order(detail::SourcePartBytes& xml, std::string_view part_name, const WorksheetRewrites& rewrites,
                       const SaveLimits& limits);

} // namespace brindlex::xlsx
