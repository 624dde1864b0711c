// The non-cancellable workbook assembly: the cancellable body with NeverCancelled.
#include "brindlex/workbook/snapshot.h"

#include <cassert>

namespace brindlex::workbook {

std::expected<WorkbookModel, ValidationError> build_snapshot(WorkbookParts parts)
{
    // The token argument selects the template overload, so this call does not recurse.
    auto model = build_snapshot(std::move(parts), NeverCancelled{});
    if (!model) {
        assert(std::holds_alternative<ValidationError>(model.error()) &&
               "the non-cancellable snapshot builder cannot be cancelled");
        // Narrows the variant error to its ValidationError; with assertions compiled out, std::get
        // would throw std::bad_variant_access on the other alternative.
        return std::unexpected(std::get<ValidationError>(std::move(model.error())));
    }
    return std::move(*model);
}

} // namespace brindlex::workbook
