// Saving a session: the installed calculation of the current revision and the
// document become package bytes (a rewrite of the opened package, or a fresh
// canonical one), returned as bytes or placed in a destination file, with the
// report of what the writer did. A save never changes the session.
#pragma once

#include "brindlex/service/interop_error.h"
#include "brindlex/service/query.h"
#include "brindlex/service/session.h"
#include "brindlex/xlsx/write/save_limits.h"
#include "brindlex/xlsx/write/saved_package.h"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace brindlex::calculation {
struct CalculationResult;
}
namespace brindlex::xlsx {
struct SaveCalculation;
}

namespace brindlex::service {

using xlsx::InvalidateUnavailable;
using xlsx::ReplaceExisting;

struct SaveReport {
    std::uint32_t schema_version = 1;
    bool complete = true;
    std::string_view policy; ///< "require_complete" or "invalidate_unavailable"
    std::uint64_t materialized_count = 0;
    std::vector<CellReference> invalidated_cells; ///< the writer's order, current sheet names
    std::vector<std::string> changed_parts;
    std::vector<std::string> removed_parts;
    std::uint64_t diagnostic_count = 0;
};

/// The written package with its report, and the options it was written
/// under (the path step reads replace_existing from them).
struct SerializedWorkbook {
    xlsx::SavedPackage package;
    SaveReport report;
    xlsx::SaveOptions options;
};

struct SerializedBytes {
    std::string bytes;
    SaveReport report;
};

/// The default save limits with the caller's two flags.
[[nodiscard]] xlsx::SaveOptions save_options(InvalidateUnavailable invalidate_unavailable,
                                             ReplaceExisting replace_existing);

/// What the writers read of an installed calculation: its identity, its
/// cells (read in place, not copied; a result other than the installed one
/// must outlive the returned value) and the report fields of the delta that
/// installed it.
[[nodiscard]] xlsx::SaveCalculation save_calculation(const WorkbookSession& session,
                                                     const calculation::CalculationResult& result);

/// No calculation installed for the current revision is
/// "interop.calculation.required" (nothing written); a writer refusal is its
/// write error. The package was reopened and checked by the writer.
[[nodiscard]] std::expected<SerializedWorkbook, InteropError> serialize_workbook(
    const WorkbookSession& session, InvalidateUnavailable invalidate_unavailable, ReplaceExisting replace_existing);

/// serialize_workbook keeping only the bytes and the report.
[[nodiscard]] std::expected<SerializedBytes, InteropError> serialize_to_bytes(
    const WorkbookSession& session, InvalidateUnavailable invalidate_unavailable, ReplaceExisting replace_existing);

/// The writer's report with the invalidated cells named against the
/// session's document.
[[nodiscard]] SaveReport save_report(const WorkbookSession& session, const xlsx::SavedPackage& package);

/// Places the bytes at the path (extension checked against the package kind,
/// synced sibling temporary file, no replacement unless asked) and answers the
/// report; the bytes are released either way. Needs no session.
[[nodiscard]] std::expected<SaveReport, InteropError> save_to_path(SerializedWorkbook serialized,
                                                                 const std::string& path);

} // namespace brindlex::service
