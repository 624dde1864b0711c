// A complete, fresh, byte-reproducible package for a workbook created in
// memory: content types, relationships, the workbook part, the styles part,
// dynamic-array metadata when needed, and per sheet its worksheet, its
// relationships and its table parts, checked, archived and verified.
#pragma once

#include "brindlex/xlsx/write/archive/package_archive.h"
#include "brindlex/xlsx/write/materialization.h"
#include "brindlex/xlsx/write/save_document.h"
#include "brindlex/xlsx/write/saved_package.h"

#include <expected>
#include <string>

namespace brindlex::xlsx {

inline constexpr std::string_view stale_calculation_detail = "calculation does not belong to the current draft";

/// Changes nothing; the first error of a step or a callee is returned unchanged.
[[nodiscard]] std::expected<SavedPackage, XlsxWriteError> write_canonical_package(const SaveDocument& document,
                                                                                 const SaveCalculation& calculation,
                                                                                 const SaveOptions& options);

/// Whether some cell of some sheet holds a dynamic-array formula.
[[nodiscard]] bool has_dynamic_array_formula(const std::vector<workbook::Sheet>& sheets);

/// The calcMode value of a calculation mode: "auto", "autoNoTable" or "manual".
[[nodiscard]] std::string_view calc_mode_text(workbook::CalculationMode mode);

/// The fixed cell-metadata part whose single record marks dynamic-array formulas.
[[nodiscard]] std::string write_dynamic_array_metadata();

/// The parts of a fresh package before the limits and the archive; what the
/// writer does between materialisation and archiving. A resized spill is
/// written with the range of `expectations`.
[[nodiscard]] std::expected<PartMap, XlsxWriteError> build_canonical_parts(const SaveDocument& document,
                                                                          const Materialization& materialization,
                                                                          const WriteExpectations& expectations = {});

} // namespace brindlex::xlsx
