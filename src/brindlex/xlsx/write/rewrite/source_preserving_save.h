// The saves of a document opened from a package, which rewrite its source
// archive: the edited save and the save of the calculation alone.
#pragma once

#include "brindlex/xlsx/write/materialization.h"
#include "brindlex/xlsx/write/save_document.h"
#include "brindlex/xlsx/write/save_limits.h"
#include "brindlex/xlsx/write/saved_package.h"
#include "brindlex/xlsx/write/write_error.h"

#include <expected>

namespace brindlex::xlsx {

/// The source-preserving save of a document opened from a package.
[[nodiscard]] std::expected<SavedPackage, XlsxWriteError> save_document_backed(const SaveDocument& document,
                                                                              const SaveCalculation& calculation,
                                                                              const SaveOptions& options);

/// The save of an opened, unedited workbook: only the cached results, calcPr
/// and the calculation chain change.
[[nodiscard]] std::expected<SavedPackage, XlsxWriteError> save_calculated_values_only(const SaveDocument& document,
                                                                                     const SaveCalculation& calculation,
                                                                                     const SaveOptions& options);

} // namespace brindlex::xlsx
