// The session's document as a package writer reads it: the model, the
// presentation state, the opened package and the edit journal, all borrowed.
#pragma once

#include "brindlex/workbook/document.h"
#include "brindlex/workbook/source_package.h"
#include "brindlex/workbook/workbook_model.h"
#include "brindlex/xlsx/package/source_package_digest.h"
#include "brindlex/xlsx/reader/worksheet_presentation.h"

#include <cstdint>

namespace brindlex::xlsx {

/// The session's document as a save reads it; nothing here is changed by a save.
struct SaveDocument {
    const workbook::WorkbookModel& workbook;
    const PresentationMap& presentations;
    std::uint64_t presentation_revision = 0;
    const SourcePackage* source = nullptr;  // null for a workbook created in memory
    /// The edit journal since the open; null or empty when nothing was edited.
    const workbook::DraftChanges* changes = nullptr;
};

} // namespace brindlex::xlsx
