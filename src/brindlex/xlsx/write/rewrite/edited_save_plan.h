// The plan of an edited save of an opened package: what it writes, decided
// from the draft, its calculation and the source before any part is streamed.
// edited_save.cpp carries it out.
#pragma once

#include "brindlex/xlsx/write/archive/package_rewrite.h"
#include "brindlex/xlsx/write/materialization.h"
#include "brindlex/xlsx/write/rewrite/package_additions.h"
#include "brindlex/xlsx/write/rewrite/part_rewrite.h"
#include "brindlex/xlsx/write/rewrite/source_part_bytes.h"
#include "brindlex/xlsx/write/rewrite/workbook_part.h"
#include "brindlex/xlsx/write/rewrite/worksheet_cell_edits.h"
#include "brindlex/xlsx/write/save_document.h"
#include "brindlex/xlsx/write/save_limits.h"
#include "brindlex/xlsx/write/write_error.h"

#include <expected>
#include <map>
#include <string>
#include <vector>

namespace brindlex::xlsx {

// One edited or recalculated worksheet of the source: its part, its edit
// targets, and once read its bytes and the targets' source styles.
struct EditedSheet {
    PartName part;
    EditedCellSet targets;
    detail::SourcePartBytes bytes;
    SourceCellStyles source_styles;
    bool scanned = false;  // the source styles were read before the patch
};

// A sheet added since the open: its relationship Id and its new part.
struct AddedSheet {
    std::string relationship_id;
    PartName part;
};

// What an edited save writes, decided before any part is streamed.
struct EditedSavePlan {
    const workbook::WorkbookModel* source_model = nullptr;
    Materialization materialization;
    WriteExpectations expectations;
    std::map<workbook::SheetId, MaterializationTargets> results;
    std::map<workbook::SheetId, EditedSheet> sheets;
    std::map<workbook::SheetId, AddedSheet> added_sheets;
    AddedSheetRelationshipIds added_sheet_ids;
    std::vector<RelationshipAddition> added_relationships;
    ContentTypeOverrides added_overrides;
    PartName relationships_part;
    std::string relationship_bytes;
    RelationshipIds used_ids;
};

// Decides what an edited save writes before any part is streamed: the
// checks of the draft against its calculation and source, the materialised
// results, the edited source sheets with their targets, the added sheets with
// their relationship Ids and the shapes the check expects.
[[nodiscard]] std::expected<EditedSavePlan, XlsxWriteError> plan_edited_save(const SaveDocument& document,
                                                                             const SaveCalculation& calculation,
                                                                             const SaveOptions& options,
                                                                             const SourceArchive& archive);

/// A worksheet the plan or the run needs has no part in the source.
[[nodiscard]] XlsxWriteError missing_sheet_part();

} // namespace brindlex::xlsx
