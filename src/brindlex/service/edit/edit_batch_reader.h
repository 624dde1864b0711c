// Reading the JSON text of an edit batch into its records: strict JSON,
// bounded in size and nesting, every field checked for its JSON type, the
// first failure reported with the position where reading stopped.
#pragma once

#include "brindlex/service/edit/edit_records.h"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace brindlex::service {

/// The failure text: the message, then " at line <line> column <column>".
struct EditBatchTextError {
    std::string message;
};

/// A first-version batch: an object {"changes": [...]} (or the one-element
/// array form) of workbook changes. No side effect, no state between calls.
[[nodiscard]] std::expected<EditBatchDto, EditBatchTextError> read_edit_batch(std::string_view text);

/// A second-version batch: each change a workbook change or, failing that,
/// a table change; one that is neither fails as matching no variant.
[[nodiscard]] std::expected<EditBatchV2Dto, EditBatchTextError> read_edit_batch_v2(std::string_view text);

} // namespace brindlex::service
