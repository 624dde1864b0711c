// One stream per edited worksheet: each later rewrite is fed the output of
// the one before it as that output is written.
#include "brindlex/xlsx/write/worksheet_rewrite.h"

#include "brindlex/common/expected.h"
#include "brindlex/xlsx/write/worksheet_view_edit.h"

#include <memory>

namespace brindlex::xlsx {
namespace {

// Applies up to four rewrites to one worksheet's XML in a fixed order: cell edits, calculated
// results, frozen panes, then renames in kept formulas. Run sequentially, each rewrite takes the
// complete text the previous one left; fused, the first rewrite present reads the source and
// passes its output through a chain of ForwardedPatch objects. Both ways skip a rewrite whose
// input is absent, and an empty rename list counts as absent. The first failure ends the run with
// its error, and with nothing to apply the XML comes back as a copy.
bool has_renames(const WorksheetRewrites& rewrites) { return rewrites.renames && !rewrites.renames->empty(); }

std::expected<std::string, XlsxWriteError> rewrite_one_after_another(std::string_view xml, std::string_view part,
                                                                     const WorksheetRewrites& rewrites,
                                                                     const SaveLimits& limits)
{
    std::string current(xml);
    if (rewrites.edits)
        current = BX_TRY(patch_sheet_data(current, part, *rewrites.edits, rewrites.used_range, limits,
                                          rewrites.written_styles));
    if (rewrites.results)
        current = BX_TRY(materialize_worksheet_formulas(current, part, *rewrites.results, limits));
    if (rewrites.frozen_pane)
        current = BX_TRY(patch_frozen_panes(current, part, *rewrites.frozen_pane, limits));
    // An empty optional from the rename step keeps the text as it stands, so current is replaced
    // only when a new text came back.
    if (has_renames(rewrites))
        if (auto renamed = BX_TRY(
                rename_worksheet_kept_formulas(current, part, *rewrites.renames, rewrites.cyclic_renames, limits)))
            current = std::move(*renamed);
    return current;
}

// The chain is built from its last rewrite back to its second; the first
// streams the part and feeds them.
std::expected<std::string, XlsxWriteError> rewrite_in_one_stream(std::string_view xml, std::string_view part,
                                                                 const WorksheetRewrites& rewrites,
                                                                 const SaveLimits& limits)
{
    // The owners live at function scope because next is a bare pointer into them and must stay
    // valid until the final call returns. They are destroyed in reverse order, so each patch goes
    // before the one it feeds.
    std::unique_ptr<ForwardedPatch> renames;
    std::unique_ptr<ForwardedPatch> frozen_pane;
    std::unique_ptr<ForwardedPatch> results;
    ForwardedPatch* next = nullptr;
    if (has_renames(rewrites)) {
        // With no earlier rewrite to feed it, the rename runs directly on the part instead of
        // becoming a link in the chain.
        if (!rewrites.edits && !rewrites.results && !rewrites.frozen_pane) {
            auto renamed = BX_TRY(
                rename_worksheet_kept_formulas(xml, part, *rewrites.renames, rewrites.cyclic_renames, limits));
            return renamed ? std::move(*renamed) : std::string(xml);
        }
        renames = forwarded_sheet_renames(xml, part, *rewrites.renames, rewrites.cyclic_renames, limits);
        next = renames.get();
    }
    if (rewrites.frozen_pane) {
        // When no earlier rewrite exists, this one reads the part itself and passes its output to
        // next, which is null without renames.
        if (!rewrites.edits && !rewrites.results)
            return patch_frozen_panes(xml, part, *rewrites.frozen_pane, limits, next);
        frozen_pane = forwarded_frozen_panes(xml, part, *rewrites.frozen_pane, limits, next);
        next = frozen_pane.get();
    }
    if (rewrites.results) {
        if (!rewrites.edits)
            return materialize_worksheet_formulas(xml, part, *rewrites.results, limits, next);
        results = forwarded_results(xml, part, *rewrites.results, limits, next);
        next = results.get();
    }
    // Edits come first in the order, so they are never a forwarded link. With edits and renames
    // only, next still points at the renames here.
    if (rewrites.edits)
        return patch_sheet_data(xml, part, *rewrites.edits, rewrites.used_range, limits, rewrites.written_styles,
                                next);
    return std::string(xml);
}

} // namespace

std::expected<std::string, XlsxWriteError> rewrite_worksheet(std::string_view xml, std::string_view part_name,
                                                             const WorksheetRewrites& rewrites,
                                                             const SaveLimits& limits, PartStreaming streaming)
{
    switch (streaming) {
    case PartStreaming::Fused: return rewrite_in_one_stream(xml, part_name, rewrites, limits);
    case PartStreaming::Sequential: return rewrite_one_after_another(xml, part_name, rewrites, limits);
    }
    // Reached only for a value outside the enumerators handled above, which then runs
    // sequentially.
    return rewrite_one_after_another(xml, part_name, rewrites, limits);
}

} // namespace brindlex::xlsx
