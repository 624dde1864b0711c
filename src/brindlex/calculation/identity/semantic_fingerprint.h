// The semantic fingerprint: SHA-256 over a canonical little-endian encoding of
// what gives a workbook its meaning (settings, sheets, cells, merged ranges,
// tables, defined names, hidden rows and sheet filters). Cached results,
// revisions, the provider, indexes and the presentation state are not part of it.
#pragma once

#include "brindlex/common/cancellation.h"
#include "brindlex/workbook/source_digest.h"

#include <array>
#include <cstdint>
#include <optional>

namespace brindlex::workbook {
struct WorkbookModel;
}

namespace brindlex::calculation {

using SemanticFingerprint = std::array<std::uint8_t, 32>;

/// What a calculation result records about the workbook it was computed from.
struct CalculationResultIdentity {
    std::uint64_t semantic_revision = 0;
    SemanticFingerprint fingerprint{};
    std::optional<workbook::Sha256Digest> source_input_hash;
};

/// The non-cancellable fingerprint.
[[nodiscard]] SemanticFingerprint encode_semantic_content(const workbook::WorkbookModel& workbook);

/// The same digest, polling before each sheet, cell, merged range, table,
/// column, filter column, value-list item, custom filter, sort condition,
/// defined name and hidden-row span, and before each 64 KiB piece of every
/// table text; nothing when cancelled.
template <CancellationToken Token>
[[nodiscard]] std::optional<SemanticFingerprint> semantic_fingerprint_cancellable(const workbook::WorkbookModel& workbook,
                                                                                  const Token& token);

/// True when the revision, then the fingerprint, then the source input hash
/// (both absent or both equal) of the result match the workbook.
[[nodiscard]] bool semantic_fingerprint(const CalculationResultIdentity& identity, const workbook::WorkbookModel& workbook);

} // namespace brindlex::calculation
