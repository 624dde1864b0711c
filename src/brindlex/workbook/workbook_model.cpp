// The default workbook, the lookups by id and name, sheet id allocation and revisions.
#include "brindlex/workbook/workbook_model.h"

#include "brindlex/workbook/defined_name_index.h"

#include <algorithm>
#include <cassert>
#include <limits>

namespace brindlex::workbook {

// Builds the starting workbook, finds sheets and defined names, and hands out sheet ids and
// revisions. The indexes hold positions in the sheets and defined_names vectors, not pointers, so
// a lookup goes from id or name key to position to element. Code that inserts, removes or reorders
// elements must therefore bring the indexes back in step before the next lookup. Returned pointers
// refer into those vectors and last only until the vector reallocates or shifts its elements. Ids
// and revisions stop with an error at their maximum instead of wrapping to zero.
std::string_view date_system_text(DateSystem date_system)
{
    switch (date_system) {
    case DateSystem::Excel1900: return "excel_1900";
    case DateSystem::Excel1904: return "excel_1904";
    }
    // Reached only for a value outside the enumerators, which then reads as the default date
    // system. With no default label in the switch, compilers can warn when a new enumerator lacks
    // a case.
    return "excel_1900";
}

// Fills the sheet indexes by hand, so the sheet, its id entry and its name entry must change
// together. The defined-name index stays empty because there are no names yet.
WorkbookModel new_workbook()
{
    WorkbookModel workbook;
    workbook.sheets.push_back(new_sheet(1, new_sheet_name("Sheet1").value()));
    // The key 1 is the sheet's id and the 0 its position in the vector; the two differ by one
    // here, so they are easily confused.
    workbook.sheet_ids.emplace(1, 0);
    // Stored under name_key, the same conversion sheet_index_by_name applies to its argument; a
    // raw name here would not be comparable with the lookup.
    workbook.sheet_names.emplace(name_key("Sheet1"), 0);
    workbook.provider = writer_provider();
    return workbook;
}

// Intersects the range recorded now with the one the source holds for the same sheet id and
// anchor, so a spill that has grown since opening does not claim the added cells as cached
// members.
std::optional<CellRange> cached_member_range(const WorkbookModel* source, SheetId sheet_id, CellAddress anchor,
                                            const CellRange& recorded)
{
    if (source == nullptr)
        return recorded;
    const Sheet* sheet = sheet_by_id(*source, sheet_id);
    // A sheet that the source lacks, such as one added after opening, ends up the same as an
    // anchor without a recorded spill: no cached members.
    std::optional<CellRange> stored = sheet ? recorded_spill_range(*sheet, anchor.row, anchor.column) : std::nullopt;
    if (!stored)
        return std::nullopt;
    // The later start and the earlier end on each axis. Stored rows 2 to 10 in column 3 and
    // recorded rows 2 to 6 in columns 3 to 4 give rows 2 to 6 in column 3.
    const CellRange both{{std::max(stored->start.row, recorded.start.row), std::max(stored->start.column, recorded.start.column)},
                         {std::min(stored->end.row, recorded.end.row), std::min(stored->end.column, recorded.end.column)}};
    // Ranges that do not meet come out reversed: stored rows 2 to 4 against recorded rows 6 to 9
    // give start 6 and end 4. An equal start and end is a single cell and is kept.
    if (both.start.row > both.end.row || both.start.column > both.end.column)
        return std::nullopt;
    return both;
}

const Sheet* sheet_by_id(const WorkbookModel& workbook, SheetId id)
{
    auto found = workbook.sheet_ids.find(id);
    if (found == workbook.sheet_ids.end())
        return nullptr;
    // Checks only that the position is in range. An outdated position still inside the vector
    // passes and yields a different sheet, so the index must follow each reordering.
    assert(found->second < workbook.sheets.size() && "sheet id index out of step with the sheets");
    return &workbook.sheets[found->second];
}

Sheet* sheet_by_id(WorkbookModel& workbook, SheetId id)
{
    // The cast to const picks the other overload; without it this function would call itself
    // without end. Removing const from the result is allowed because the caller passed a workbook
    // it may modify.
    return const_cast<Sheet*>(sheet_by_id(static_cast<const WorkbookModel&>(workbook), id));
}

std::optional<std::size_t> sheet_index_by_name(const WorkbookModel& workbook, std::string_view name)
{
    // Compares keys, not spellings, so any two names with the same key find the same sheet.
    auto found = workbook.sheet_names.find(name_key(name));
    if (found == workbook.sheet_names.end())
        return std::nullopt;
    assert(found->second < workbook.sheets.size() && "sheet name index out of step with the sheets");
    return found->second;
}

const Sheet* sheet_by_name(const WorkbookModel& workbook, std::string_view name)
{
    auto position = sheet_index_by_name(workbook, name);
    return position ? &workbook.sheets[*position] : nullptr;
}

Sheet* sheet_by_name(WorkbookModel& workbook, std::string_view name)
{
    // Goes through the const overload for the same reasons as the mutable sheet_by_id.
    return const_cast<Sheet*>(sheet_by_name(static_cast<const WorkbookModel&>(workbook), name));
}

std::optional<std::pair<std::size_t, const DefinedName*>> find_defined_name(const WorkbookModel& workbook,
                                                                            DefinedNameScope scope, std::string_view name)
{
    // The scope is part of the lookup, so the same name can exist once per scope, and a miss in a
    // sheet's scope is final here.
    auto position = indexed_position(workbook.defined_name_index, scope, name_key(name));
    if (!position)
        return std::nullopt;
    assert(*position < workbook.defined_names.size() && "defined-name index out of step with the names");
    // The position stays meaningful for the index and for erasing, while the pointer saves the
    // caller a second access; both are outdated once defined_names changes.
    return std::make_pair(*position, &workbook.defined_names[*position]);
}

// Works from the largest id in use, so gaps are not filled: ids 1 and 3 give 4. Nothing is
// reserved, so a second call before the new sheet is added returns the same id, and removing the
// sheet with the largest id makes that id available again.
std::expected<SheetId, ValidationError> allocate_sheet_id(const WorkbookModel& workbook)
{
    SheetId largest = 0;
    for (const Sheet& sheet : workbook.sheets)
        largest = std::max(largest, sheet.id);
    // Tested before the addition, which would otherwise wrap to 0, an id that SheetIdZero rules
    // out. One sheet holding the maximum id is enough to refuse, even when lower ids are free.
    if (largest == std::numeric_limits<SheetId>::max())
        return std::unexpected(ValidationError(ValidationErrorKind::SheetIdExhausted));
    return largest + 1;
}

std::expected<void, ValidationError> bump_semantic_revision(WorkbookModel& workbook)
{
    // Tested before the increment, so a failure leaves the model untouched. A wrapped counter
    // would return to 0, the revision of a new workbook, and old and new states could no longer be
    // told apart.
    if (workbook.semantic_revision == std::numeric_limits<std::uint64_t>::max())
        return std::unexpected(ValidationError(ValidationErrorKind::SemanticRevisionExhausted));
    ++workbook.semantic_revision;
    return {};
}

// Takes the counter itself rather than a workbook, so the caller chooses which presentation
// revision is raised; the limit works as for the semantic revision.
std::expected<void, ValidationError> bump_presentation_revision(std::uint64_t& presentation_revision)
{
    if (presentation_revision == std::numeric_limits<std::uint64_t>::max())
        return std::unexpected(ValidationError(ValidationErrorKind::PresentationRevisionExhausted));
    ++presentation_revision;
    return {};
}

std::expected<FrozenPane, ValidationError> new_frozen_pane(std::uint32_t rows, std::uint32_t columns)
{
    // The first unfrozen row is rows + 1 and must still exist: 1,048,575 frozen rows leave row
    // 1,048,576, one more leaves none. Rows are tested first, so when both counts are too large
    // the error names the rows.
    if (rows > max_frozen_rows)
        return std::unexpected(ValidationError::with_numbers(ValidationErrorKind::FrozenRowsOutOfRange, rows));
    if (columns > max_frozen_columns)
        return std::unexpected(ValidationError::with_numbers(ValidationErrorKind::FrozenColumnsOutOfRange, columns));
    return FrozenPane{rows, columns};
}

} // namespace brindlex::workbook
