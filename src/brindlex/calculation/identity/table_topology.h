// Table topology digests: SHA-256 of one table's shape (sheet position and id,
// table id, range, header and totals rows, names, column ids and names), the
// key of the incremental calculation state's table map.
#pragma once

#include "brindlex/common/common.h"
#include "brindlex/workbook/provider.h"
#include "brindlex/workbook/sheet.h"
#include "brindlex/workbook/table.h"
#include "brindlex/workbook/workbook_model.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

namespace brindlex::calculation {

using TableTopologyDigest = std::array<std::uint8_t, 32>;
using TableDigestMap = std::map<workbook::TableId, TableTopologyDigest>;

/// Opens every stream, written without a length.
inline constexpr std::string_view table_topology_tag = "brindlex.table-topology.v1";

/// Every table of the workbook; an empty map for a workbook without tables.
[[nodiscard]] TableDigestMap table_topology_digests(const workbook::WorkbookModel& workbook);

/// The same, polling before each sheet, each table and each column; nothing when cancelled.
template <CancellationToken Token>
[[nodiscard]] std::optional<TableDigestMap> name_graph_table_digests(const workbook::WorkbookModel& workbook, const Token& token);

enum class TableDigestOutcome : std::uint8_t { Present, Absent, Cancelled };

struct TableDigestLookup {
    TableDigestOutcome outcome = TableDigestOutcome::Absent;
    workbook::TableId table_id = 0;
    TableTopologyDigest digest{};
};

/// One table found through the table index: Cancelled (polled first and before
/// each column), Absent for an unknown id or a stale location, else Present.
template <CancellationToken Token>
[[nodiscard]] TableDigestLookup table_topology_digest(const workbook::WorkbookModel& workbook, workbook::TableId table_id,
                                                      const Token& token);

} // namespace brindlex::calculation

#include "brindlex/calculation/identity/detail/table_topology_digests.h"
