// One stream per edited worksheet: each later rewrite is fed the output of
// the one before it as that output is written.
#include "brindlex/xlsx/write/rewrite/worksheet_rewrite.h"

#include "brindlex/common/common.h"
#include "brindlex/xlsx/write/rewrite/part_pass.h"
#include "brindlex/xlsx/write/rewrite/sheet_data_order.h"
#include "brindlex/xlsx/write/rewrite/worksheet_splice.h"
#include "brindlex/xlsx/write/rewrite/worksheet_view_edit.h"

#include <algorithm>
#include <memory>

namespace brindlex::xlsx {
namespace {

bool has_renames(const WorksheetRewrites& rewrites) { return rewrites.renames && !rewrites.renames->empty(); }

bool has_phonetic_check(const WorksheetRewrites& rewrites)
{
    return rewrites.phonetic_cells && !rewrites.phonetic_cells->empty();
}

const std::optional<SharedStringsSource> no_shared_strings;

const std::optional<SharedStringsSource>& shared_strings_of(const WorksheetRewrites& rewrites)
{
    return rewrites.shared_strings ? *rewrites.shared_strings : no_shared_strings;
}

// Every reader expects rows and cells in order, and the next save's passes
// refuse them otherwise: such a part is never written.
std::expected<std::string, XlsxWriteError> checked_order(std::expected<std::string, XlsxWriteError> rewritten,
                                                         std::string_view part)
{
    if (rewritten)
        if (auto fault = detail::sheet_data_order_fault(*rewritten))
            return std::unexpected(detail::generated_xml_error(part, *fault));
    return rewritten;
}

std::expected<std::string, XlsxWriteError> rewrite_one_after_another(std::string_view xml, std::string_view part,
                                                                     const WorksheetRewrites& rewrites,
                                                                     const SaveLimits& limits)
{
    if (has_phonetic_check(rewrites))
        BX_TRY(check_phonetic_edit_sources(xml, part, *rewrites.phonetic_cells, shared_strings_of(rewrites), limits));
    std::string current(xml);
    if (rewrites.edits)
        current = BX_TRY(patch_sheet_data(current, part, *rewrites.edits, rewrites.used_range, limits,
                                          rewrites.written_styles));
    if (rewrites.results)
        current = BX_TRY(materialize_worksheet_formulas(current, part, *rewrites.results, limits));
    if (rewrites.frozen_pane)
        current = BX_TRY(patch_frozen_panes(current, part, *rewrites.frozen_pane, limits));
    if (has_renames(rewrites))
        if (auto renamed = BX_TRY(
                rename_worksheet_kept_formulas(current, part, *rewrites.renames, rewrites.cyclic_renames, limits)))
            current = std::move(*renamed);
    return current;
}

// The chain is built from its last rewrite back to its first, which reads the
// part itself; with the source check, one pass reads it and feeds both.
std::expected<std::string, XlsxWriteError> rewrite_in_one_stream(std::string_view xml, std::string_view part,
                                                                 const WorksheetRewrites& rewrites,
                                                                 const SaveLimits& limits,
                                                                 std::span<const detail::SplicedRange> splices,
                                                                 std::vector<WrittenFormulaCell>* written = nullptr,
                                                                 detail::SourceRelease* release = nullptr)
{
    bool checked = has_phonetic_check(rewrites);
    if (!checked && !rewrites.edits && !rewrites.results && !rewrites.frozen_pane) {
        if (!has_renames(rewrites))
            return std::string(xml);
        auto renamed =
            BX_TRY(rename_worksheet_kept_formulas(xml, part, *rewrites.renames, rewrites.cyclic_renames, limits));
        return renamed ? std::move(*renamed) : std::string(xml);
    }
    std::unique_ptr<ForwardedPatch> renames;
    std::unique_ptr<ForwardedPatch> frozen_pane;
    std::unique_ptr<ForwardedPatch> results;
    std::unique_ptr<ForwardedPatch> edits;
    ForwardedPatch* first = nullptr;
    if (has_renames(rewrites)) {
        renames = forwarded_sheet_renames(xml, part, *rewrites.renames, rewrites.cyclic_renames, limits);
        first = renames.get();
    }
    if (rewrites.frozen_pane) {
        if (!checked && !rewrites.edits && !rewrites.results)
            return patch_frozen_panes(xml, part, *rewrites.frozen_pane, limits, first);
        frozen_pane = forwarded_frozen_panes(xml, part, *rewrites.frozen_pane, limits, first);
        first = frozen_pane.get();
    }
    // The last rewrite of the chain writes the output and hands it over as it goes.
    detail::PartOutputStream* stream = rewrites.output_stream;
    if (renames && stream) {
        renames->stream_output(stream);
        stream = nullptr;
    }
    if (frozen_pane && stream) {
        frozen_pane->stream_output(stream);
        stream = nullptr;
    }
    // Without the check, the first rewrite reads the part itself.
    if (rewrites.results) {
        if (!checked && !rewrites.edits)
            return materialize_worksheet_formulas(xml, part, *rewrites.results, limits, first, splices, stream,
                                                  written, release);
        results = forwarded_results(xml, part, *rewrites.results, limits, first, stream, written);
        first = results.get();
        stream = nullptr;
    }
    if (rewrites.edits) {
        if (!checked)
            return patch_sheet_data(xml, part, *rewrites.edits, rewrites.used_range, limits, rewrites.written_styles,
                                    first, splices, stream, release);
        edits = forwarded_sheet_data_patch(xml, part, *rewrites.edits, rewrites.used_range, limits,
                                           rewrites.written_styles, first);
        edits->stream_output(stream);
        first = edits.get();
    }
    std::unique_ptr<PhoneticSourceCheck> check;
    if (checked)
        check = fed_phonetic_check(xml, part, *rewrites.phonetic_cells, shared_strings_of(rewrites), limits);

    detail::PartPass source(xml, part, limits, detail::PassOutput::None);
    BX_TRY(detail::drive_part(source, [&](const XmlEvent& event) -> std::expected<void, XlsxWriteError> {
        if (check)
            check->event(event);
        if (first)
            first->event(event);
        return {};
    }));
    if (check)
        BX_TRY(check->finish());
    if (!first)
        return std::string(xml);
    return first->finish(xml);
}

// Every address the rewrites act on, in order, when they act on cells
// alone; none when one reads more of the part (the source check, renamed
// formulas) or nothing is rewritten cell by cell.
std::optional<std::vector<workbook::CellAddress>> splice_targets(std::string_view xml,
                                                                 const WorksheetRewrites& rewrites,
                                                                 const SaveLimits& limits)
{
    if (!rewrites.splice_untouched || has_phonetic_check(rewrites) || has_renames(rewrites) ||
        (!rewrites.edits && !rewrites.results) || !limits.within(SaveLimit::max_rewritten_xml_bytes, xml.size()))
        return std::nullopt;
    std::vector<workbook::CellAddress> targets;
    targets.reserve((rewrites.edits ? rewrites.edits->size() : 0) + (rewrites.results ? rewrites.results->size() : 0));
    if (rewrites.edits)
        for (const auto& [address, edit] : *rewrites.edits)
            targets.push_back(address);
    if (rewrites.results)
        for (const MaterializationTarget& target : *rewrites.results) {
            targets.push_back(workbook::CellAddress{target.row, target.column});
            // A cell the edits remove and the results write again is written
            // where the results meet the next cell of its row: that cell is
            // not spliced past them, or the row would come out of order.
            if (rewrites.edits && !rewrites.edits->empty() && !target.clear_only &&
                target.column < workbook::max_column)
                if (auto edit = rewrites.edits->find(workbook::CellAddress{target.row, target.column});
                    edit != rewrites.edits->end() && !edit->second.cell)
                    targets.push_back(workbook::CellAddress{target.row, target.column + 1});
        }
    std::sort(targets.begin(), targets.end());
    targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
    return targets;
}

// Where the output holds each run of rows or cells the plan copied, found in
// order by its bytes, so that an offset is never taken on trust: the search
// starts after the run before, and one not found ends the list. A run's first
// bytes name its first row or cell, so the places they are found at are few.
struct FoundRows {
    std::size_t output_begin = 0;
    const detail::SplicedRange* range = nullptr;
};

// The same where the source was given back as the pass went: each run is
// matched by the first bytes and the digest taken of it as it was reached;
// one not reached ends the list.
std::vector<FoundRows> find_taken_rows(const detail::SourceRelease& release, std::string_view output,
                                       std::span<const detail::SplicedRange> plan)
{
    std::vector<FoundRows> found;
    std::size_t from = 0;
    for (std::size_t index = 0; index < plan.size(); ++index) {
        const detail::SplicedRange& range = plan[index];
        if (!range.rows)
            continue;
        const detail::SourceRelease::TakenRun& taken = release.taken()[index];
        if (!taken.taken)
            break;
        const std::size_t size = range.end - range.begin;
        const std::string_view head = taken.head_view();
        std::size_t at = output.find(head, from);
        while (at != std::string_view::npos &&
               (output.size() - at < size || copied_run_digest(output.substr(at, size)) != taken.digest))
            at = output.find(head, at + 1);
        if (at == std::string_view::npos)
            break;
        found.push_back(FoundRows{at, &range});
        from = at + size;
    }
    return found;
}

std::vector<FoundRows> find_copied_rows(std::string_view source, std::string_view output,
                                        std::span<const detail::SplicedRange> plan)
{
    constexpr std::size_t head_bytes = 32;
    std::vector<FoundRows> found;
    std::size_t from = 0;
    for (const detail::SplicedRange& range : plan) {
        if (!range.rows)
            continue;
        const std::string_view copied = source.substr(range.begin, range.end - range.begin);
        const std::string_view head = copied.substr(0, head_bytes);
        std::size_t at = output.find(head, from);
        while (at != std::string_view::npos && output.compare(at, copied.size(), copied) != 0)
            at = output.find(head, at + 1);
        if (at == std::string_view::npos)
            break;
        found.push_back(FoundRows{at, &range});
        from = at + copied.size();
    }
    return found;
}

// The order fault of a spliced output: the rows and cells copied were in
// order in the source, so only what lies around them is scanned.
std::optional<std::string_view> spliced_order_fault(std::string_view output, std::span<const FoundRows> found)
{
    std::vector<detail::OrderedRows> known;
    known.reserve(found.size());
    for (const FoundRows& rows : found) {
        const detail::SplicedRange::Rows& held = *rows.range->rows;
        known.push_back(detail::OrderedRows{rows.output_begin,
                                            rows.output_begin + (rows.range->end - rows.range->begin), held.run});
    }
    return detail::sheet_data_order_fault(output, known);
}

// The runs free of formulas, whole rows or cells of one row, which the check
// of the output may take from the source's open.
std::vector<CopiedRows> rows_for_the_check(std::span<const FoundRows> found)
{
    std::vector<CopiedRows> runs;
    for (const FoundRows& rows : found) {
        const detail::SplicedRange::Rows& held = *rows.range->rows;
        if (!held.formulas)
            runs.push_back(CopiedRows{rows.output_begin, rows.range->begin, rows.range->end - rows.range->begin,
                                      held.run, held.cells, held.first_cell_row});
    }
    return runs;
}

// The digests taken of the runs rows_for_the_check gave of `found`, in order.
void take_digests(const detail::SourceRelease& release, std::span<const detail::SplicedRange> plan,
                  std::span<const FoundRows> found, std::vector<CopiedRows>& runs)
{
    std::size_t next = 0;
    for (const FoundRows& rows : found)
        if (!rows.range->rows->formulas && next < runs.size())
            runs[next++].source_digest = release.taken()[static_cast<std::size_t>(rows.range - plan.data())].digest;
}

// One stream, splicing what no rewrite touches; a spliced run that fails is
// run again without, so that its failure is the one the stream reports.
std::expected<std::string, XlsxWriteError> rewrite_fused(std::string_view xml, std::string_view part,
                                                         const WorksheetRewrites& rewrites, const SaveLimits& limits,
                                                         const std::optional<std::vector<detail::SplicedRange>>& given)
{
    std::vector<detail::SplicedRange> planned;
    if (!given)
        if (auto targets = splice_targets(xml, rewrites, limits))
            planned = detail::plan_untouched_ranges(xml, *targets, limits);
    const std::vector<detail::SplicedRange>& plan = given ? *given : planned;
    if (!plan.empty()) {
        std::optional<SourceCellStyles> styles;
        if (rewrites.written_styles)
            styles = *rewrites.written_styles;
        std::vector<WrittenFormulaCell> written;
        // The part's own bytes go as the first pass passes them, where that
        // pass reads the part itself (no source check before it).
        std::optional<detail::SourceRelease> release;
        if (rewrites.source && rewrites.source->releasable() && rewrites.source->view().data() == xml.data() &&
            !has_phonetic_check(rewrites))
            release.emplace(*rewrites.source, plan);
        auto spliced = rewrite_in_one_stream(xml, part, rewrites, limits, plan,
                                             rewrites.written_cells ? &written : nullptr,
                                             release ? &*release : nullptr);
        // Copied bytes are no pass's to order: a run they put out of
        // order is run again without them.
        if (spliced) {
            const std::vector<FoundRows> found =
                release ? find_taken_rows(*release, *spliced, plan) : find_copied_rows(xml, *spliced, plan);
            if (!spliced_order_fault(*spliced, found)) {
                if (rewrites.copied_rows) {
                    *rewrites.copied_rows = rows_for_the_check(found);
                    if (release)
                        take_digests(*release, plan, found, *rewrites.copied_rows);
                }
                if (rewrites.written_cells)
                    *rewrites.written_cells = std::move(written);
                return spliced;
            }
        }
        if (rewrites.written_styles)
            *rewrites.written_styles = std::move(*styles);
        if (rewrites.output_stream)
            rewrites.output_stream->restart();
        if (release) {
            rewrites.source->copied_head.reset();
            BX_TRY(rewrites.source->restore());
            xml = rewrites.source->view();
        }
    }
    return checked_order(rewrite_in_one_stream(xml, part, rewrites, limits, {}), part);
}

} // namespace

std::expected<std::string, XlsxWriteError> rewrite_worksheet(std::string_view xml, std::string_view part_name,
                                                             const WorksheetRewrites& rewrites,
                                                             const SaveLimits& limits, PartStreaming streaming,
                                                             const std::optional<std::vector<detail::SplicedRange>>& plan)
{
    // Each form checks the order of what it gives, once.
    switch (streaming) {
    case PartStreaming::Fused: return rewrite_fused(xml, part_name, rewrites, limits, plan);
    case PartStreaming::Sequential: return checked_order(rewrite_one_after_another(xml, part_name, rewrites, limits), part_name);
    }
    return checked_order(rewrite_one_after_another(xml, part_name, rewrites, limits), part_name);
}

std::expected<std::optional<std::vector<detail::SplicedRange>>, XlsxWriteError>
put_worksheet_in_order(std::string& xml, std::string_view part_name, const WorksheetRewrites& rewrites,
                       const SaveLimits& limits)
{
    if (auto targets = splice_targets(xml, rewrites, limits)) {
        bool in_order = false;
        std::vector<detail::SplicedRange> plan = detail::plan_untouched_ranges(xml, *targets, limits, &in_order);
        if (in_order)
            return plan;
    }
    BX_TRY(detail::put_sheet_data_in_order(xml, part_name, limits));
    return std::nullopt;
}

std::expected<std::optional<std::vector<detail::SplicedRange>>, XlsxWriteError>
put_worksheet_in_order(detail::SourcePartBytes& xml, std::string_view part_name, const WorksheetRewrites& rewrites,
                       const SaveLimits& limits)
{
    if (auto targets = splice_targets(xml.view(), rewrites, limits)) {
        bool in_order = false;
        std::vector<detail::SplicedRange> plan = detail::plan_untouched_ranges(xml.view(), *targets, limits, &in_order);
        if (in_order)
            return plan;
    }
    BX_TRY(detail::put_sheet_data_in_order(xml.text(), part_name, limits));
    return std::nullopt;
}

} // namespace brindlex::xlsx
