// The non-cancellable table digests and the length-prefixed text writer.
#include "brindlex/calculation/identity/table_topology.h"

#include "brindlex/calculation/identity/detail/field_writer.h"
#include "brindlex/calculation/identity/detail/sha256.h"

#include <cassert>

namespace brindlex::calculation {

TableDigestMap table_topology_digests(const workbook::WorkbookModel& workbook)
{
    auto digests = name_graph_table_digests(workbook, NeverCancelled{});
    assert(digests && "non-cancellable table digests cannot be cancelled");
    return std::move(*digests);
}

} // namespace brindlex::calculation
