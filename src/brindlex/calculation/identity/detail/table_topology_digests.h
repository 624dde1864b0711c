// Bodies of the cancellable table topology digests.
#pragma once

#include "brindlex/calculation/identity/detail/field_writer.h"
#include "brindlex/calculation/identity/detail/sha256.h"
#include "brindlex/calculation/identity/table_topology.h"

namespace brindlex::calculation {

namespace detail {

/// The digest of one table at a sheet position; nothing when cancelled.
template <CancellationToken Token>
std::optional<TableTopologyDigest> digest_table(std::uint64_t sheet_position, workbook::SheetId sheet_id,
                                                const workbook::Table& table, const Token& token)
{
    Sha256Sink sink;
    FieldWriter<Sha256Sink, Token> out(sink, token);
    // The tag can go without a length because it is the same constant in front of each stream, so
    // it cannot blur where the next field starts.
    sink.append(reinterpret_cast<const std::uint8_t*>(table_topology_tag.data()), table_topology_tag.size());
    // Position and id both count, so moving a sheet changes the digests of its tables even when
    // the tables stay as they were.
    out.u64(sheet_position);
    out.u32(sheet_id);
    out.u32(table.id);
    out.range(table.range);
    out.u32(table.header_row_count);
    out.u32(table.totals_row_count);
    out.flag(table.totals_row_shown);
    out.text(table.name.display);
    out.text(table.display_name.display);
    // The count and the length before each name keep column boundaries fixed. A column named "Tax"
    // takes 15 bytes: 4 for the id, 8 for the length and 3 for the text.
    out.u64(table.columns.size());
    for (const workbook::TableColumn& column : table.columns) {
        if (out.cancelled())
            return std::nullopt;
        out.u32(column.id);
        out.text(column.name);
    }
    return sink.finish();
}

} // namespace detail

template <CancellationToken Token>
std::optional<TableDigestMap> name_graph_table_digests(const workbook::WorkbookModel& workbook, const Token& token)
{
    TableDigestMap digests;
    for (std::size_t sheet_position = 0; sheet_position < workbook.sheets.size(); ++sheet_position) {
        if (token.is_cancelled())
            return std::nullopt;
        const workbook::Sheet& sheet = workbook.sheets[sheet_position];
        for (const workbook::Table& table : sheet.tables) {
            if (token.is_cancelled())
                return std::nullopt;
            auto digest = detail::digest_table(sheet_position, sheet.id, table, token);
            // digest_table returns nothing only on cancellation, so the digests gathered so far
            // are dropped rather than returned as a partial map.
            if (!digest)
                return std::nullopt;
            // Assignment through the key means that, if an id occurs twice, the later table's
            // digest stays.
            digests[table.id] = *digest;
        }
    }
    return digests;
}

template <CancellationToken Token>
TableDigestLookup table_topology_digest(const workbook::WorkbookModel& workbook, workbook::TableId table_id, const Token& token)
{
    if (token.is_cancelled())
        return {TableDigestOutcome::Cancelled};
    auto location = workbook.table_index.ids.find(table_id);
    // The end test must come first, since the second test reads through the iterator. Positions
    // count from 0, so with three sheets position 3 is already Absent.
    if (location == workbook.table_index.ids.end() || location->second.sheet_position >= workbook.sheets.size())
        return {TableDigestOutcome::Absent};
    const workbook::Sheet& sheet = workbook.sheets[location->second.sheet_position];
    if (location->second.table_position >= sheet.tables.size())
        return {TableDigestOutcome::Absent};
    auto digest = detail::digest_table(location->second.sheet_position, sheet.id,
                                       sheet.tables[location->second.table_position], token);
    // Here and above, the id stays 0 and the digest all zero, so callers must read the outcome
    // first.
    if (!digest)
        return {TableDigestOutcome::Cancelled};
    return {TableDigestOutcome::Present, table_id, *digest};
}

} // namespace brindlex::calculation
