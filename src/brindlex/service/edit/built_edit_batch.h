// An edit batch's service in its two steps, for a caller that builds and
// commits apart: the build converts the changes and prepares the draft, the
// commit installs it. The single-call services of edit_service.h are made of
// these two.
#pragma once

#include "brindlex/service/edit/edit_batch.h"
#include "brindlex/service/edit/edit_records.h"
#include "brindlex/service/edit/edit_service.h"
#include "brindlex/service/interop_error.h"
#include "brindlex/service/session.h"

#include <cstdint>
#include <expected>

namespace brindlex::service {

/// What the build step hands to the commit: the prepared draft and the
/// result already made from it (cell references name the draft's sheets).
struct BuiltEditBatch {
    PreparedEditBatch prepared;
    EditResult result;
};

/// Converts the changes against the current workbook (a conversion failure
/// first, before the revision and the operation count are looked at), then
/// prepares the draft. The session is not changed.
[[nodiscard]] std::expected<BuiltEditBatch, InteropError>
build_edit_batch(const WorkbookSession& session, std::uint64_t expected_revision, EditBatchDto batch);
/// The same with the table changes; the result has schema_version 2.
[[nodiscard]] std::expected<BuiltEditBatch, InteropError>
build_edit_batch_v2(const WorkbookSession& session, std::uint64_t expected_revision, EditBatchV2Dto batch);

/// Installs the draft: "session.revision_mismatch" when the session moved on
/// since the build, the session then unchanged. Returns the result of the build.
[[nodiscard]] std::expected<EditResult, InteropError> commit_edit_batch(WorkbookSession& session, BuiltEditBatch built);

} // namespace brindlex::service
