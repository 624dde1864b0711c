// The non-cancellable fingerprint and the check of a result's identity.
#include "brindlex/calculation/identity/semantic_fingerprint.h"
#include "brindlex/calculation/identity/detail/semantic_stream.h"

#include <cassert>

namespace brindlex::calculation {

// Fingerprints a workbook without cancellation and checks whether a stored result identity still
// matches a workbook. The check compares revisions first, since that costs one integer comparison
// while the fingerprint walks and hashes the whole workbook; a differing revision thus skips the
// hashing.
SemanticFingerprint encode_semantic_content(const workbook::WorkbookModel& workbook)
{
    auto fingerprint = semantic_fingerprint_cancellable(workbook, NeverCancelled{});
    assert(fingerprint && "non-cancellable fingerprinting cannot be cancelled");
    return *fingerprint;
}

bool semantic_fingerprint(const CalculationResultIdentity& identity, const workbook::WorkbookModel& workbook)
{
    if (identity.semantic_revision != workbook.semantic_revision)
        return false;
    if (encode_semantic_content(workbook) != identity.fingerprint)
        return false;
    return identity.source_input_hash == workbook.source_input_hash;
}

} // namespace brindlex::calculation
