// Bodies of the workbook assembly and the cancellable copies.
#pragma once

#include "brindlex/workbook/snapshot.h"

#include <set>

namespace brindlex::workbook {

template <CancellationToken Token>
std::expected<WorkbookModel, SnapshotBuildError> build_snapshot(WorkbookParts parts, const Token& token)
{
    using Failure = std::unexpected<SnapshotBuildError>;
    const auto cancelled = Failure(SnapshotBuildError(Cancelled{}));
    std::map<SheetId, std::size_t> sheet_ids;
    std::map<NameKey, std::size_t> sheet_names;
    for (std::size_t position = 0; position < parts.sheets.size(); ++position) {
        if (token.is_cancelled())
            return cancelled;
        const Sheet& sheet = parts.sheets[position];
        if (!sheet_ids.emplace(sheet.id, position).second)
            return Failure(ValidationError::with_numbers(ValidationErrorKind::DuplicateSheetId, sheet.id));
        if (!sheet_names.emplace(sheet.name.key, position).second)
            return Failure(ValidationError::with_name(ValidationErrorKind::DuplicateSheetName, sheet.name.display));
    }
    std::map<DefinedNameScope, std::map<NameKey, std::size_t>> defined_name_index;
    std::set<NameKey> defined_name_keys;
    for (std::size_t position = 0; position < parts.defined_names.size(); ++position) {
        if (token.is_cancelled())
            return cancelled;
        const DefinedName& name = parts.defined_names[position];
        if (name.scope != workbook_scope && !sheet_ids.contains(name.scope))
            return Failure(ValidationError::with_numbers(ValidationErrorKind::DefinedNameUnknownSheet, name.scope));
        if (!defined_name_index[name.scope].emplace(name.key, position).second)
            return Failure(ValidationError::with_name(ValidationErrorKind::DuplicateDefinedName, name.name));
        defined_name_keys.insert(name.key);
    }
    auto table_index = build_table_index_cancellable(parts.sheets, defined_name_keys, token);
    if (!table_index)
        return Failure(std::move(table_index.error()));
    if (token.is_cancelled())
        return cancelled;

    WorkbookModel model;
    static_cast<WorkbookParts&>(model) = std::move(parts);
    model.sheet_ids = std::move(sheet_ids);
    model.sheet_names = std::move(sheet_names);
    model.table_index = std::move(*table_index);
    model.defined_name_index = std::move(defined_name_index);
    model.semantic_revision = 0;
    return model;
}

template <CancellationToken Token>
std::optional<SortState> copy_sort_state_cancellable(const SortState& sort_state, const Token& token)
{
    SortState copy;
    if (!take_copy(copy.conditions, copy_list_cancellable(sort_state.conditions, token)))
        return std::nullopt;
    copy.range = sort_state.range;
    copy.case_sensitive = sort_state.case_sensitive;
    copy.column_sort = sort_state.column_sort;
    copy.sort_method = sort_state.sort_method;
    return copy;
}

namespace detail {

template <CancellationToken Token>
std::optional<FilterCriteria> copy_filter_criteria_cancellable(const FilterCriteria& criteria, const Token& token)
{
    if (const auto* value_list = std::get_if<ValueListFilter>(&criteria)) {
        ValueListFilter copy;
        if (!take_copy(copy.items, copy_list_cancellable(value_list->items, token)))
            return std::nullopt;
        copy.blank = value_list->blank;
        copy.calendar_type = value_list->calendar_type;
        return FilterCriteria(std::move(copy));
    }
    if (const auto* custom = std::get_if<CustomFilters>(&criteria)) {
        CustomFilters copy;
        if (!take_copy(copy.filters, copy_list_cancellable(custom->filters, token)))
            return std::nullopt;
        copy.and_ = custom->and_;
        return FilterCriteria(std::move(copy));
    }
    // Dynamic, colour, icon and top-ten filters are plain data and shared texts.
    return criteria;
}

} // namespace detail

template <CancellationToken Token>
std::optional<Table> copy_table_cancellable(const Table& table, const Token& token)
{
    Table copy;
    auto copy_column = [&token](const TableColumn& column) -> std::optional<TableColumn> {
        TableColumn column_copy;
        column_copy.calculated_column_formula = column.calculated_column_formula;
        if (token.is_cancelled())
            return std::nullopt;
        column_copy.totals_row_formula = column.totals_row_formula;
        column_copy.id = column.id;
        column_copy.name = column.name;
        column_copy.totals_row_function = column.totals_row_function;
        column_copy.totals_row_label = column.totals_row_label;
        return column_copy;
    };
    if (!take_copy(copy.columns, copy_list_cancellable(table.columns, token, copy_column)))
        return std::nullopt;
    copy.name = table.name;
    copy.display_name = table.display_name;
    copy.range = table.range;
    copy.id = table.id;
    copy.table_type = table.table_type;
    copy.header_row_count = table.header_row_count;
    copy.totals_row_count = table.totals_row_count;
    copy.totals_row_shown = table.totals_row_shown;
    if (table.auto_filter) {
        const AutoFilter& source = *table.auto_filter;
        AutoFilter filter;
        auto copy_filter_column = [&token](const FilterColumn& filter_column) -> std::optional<FilterColumn> {
            FilterColumn column_copy;
            column_copy.column_id = filter_column.column_id;
            column_copy.hidden_button = filter_column.hidden_button;
            column_copy.show_button = filter_column.show_button;
            if (filter_column.criteria &&
                !take_copy(column_copy.criteria,
                    detail::copy_filter_criteria_cancellable(*filter_column.criteria, token)))
                return std::nullopt;
            return column_copy;
        };
        if (!take_copy(filter.filter_columns, copy_list_cancellable(source.filter_columns, token, copy_filter_column)))
            return std::nullopt;
        if (source.sort_state && !take_copy(filter.sort_state, copy_sort_state_cancellable(*source.sort_state, token)))
            return std::nullopt;
        filter.range = source.range;
        filter.range_written = source.range_written;
        copy.auto_filter = std::move(filter);
    }
    if (table.sort_state && !take_copy(copy.sort_state, copy_sort_state_cancellable(*table.sort_state, token)))
        return std::nullopt;
    copy.table_style = table.table_style;
    copy.unmodeled_source_metadata = table.unmodeled_source_metadata;
    return copy;
}

template <CancellationToken Token>
std::optional<Sheet> copy_sheet_cancellable(const Sheet& sheet, const Token& token)
{
    Sheet copy;
    auto copy_table = [&token](const Table& table) { return copy_table_cancellable(table, token); };
    if (!take_copy(copy.cells, sheet.cells.copy_cancellable(token)) ||
        !take_copy(copy.formula_cells, sheet.formula_cells.copy_cancellable(token)) ||
        !take_copy(copy.merged_ranges, copy_list_cancellable(sheet.merged_ranges, token)) ||
        !take_copy(copy.tables, copy_list_cancellable(sheet.tables, token, copy_table)) ||
        !take_copy(copy.hidden_rows, copy_list_cancellable(sheet.hidden_rows, token)))
        return std::nullopt;
    copy.filter_range = sheet.filter_range;
    copy.name = sheet.name;
    copy.id = sheet.id;
    copy.visibility = sheet.visibility;
    copy.used_range = sheet.used_range;
    return copy;
}

template <CancellationToken Token>
std::optional<WorkbookModel> build_snapshot_cancellable(const WorkbookModel& model, const Token& token)
{
    WorkbookModel copy;
    auto copy_sheet = [&token](const Sheet& sheet) { return copy_sheet_cancellable(sheet, token); };
    auto copy_scope_names = [&token](const auto& names) { return copy_map_cancellable(names, token); };
    if (!take_copy(copy.sheets, copy_list_cancellable(model.sheets, token, copy_sheet)) ||
        !take_copy(copy.defined_names, copy_list_cancellable(model.defined_names, token)) ||
        !take_copy(copy.defined_name_index, copy_map_cancellable(model.defined_name_index, token, copy_scope_names)) ||
        !take_copy(copy.diagnostics, copy_list_cancellable(model.diagnostics, token)))
        return std::nullopt;
    if (token.is_cancelled())
        return std::nullopt;
    if (!take_copy(copy.sheet_ids, copy_map_cancellable(model.sheet_ids, token)) ||
        !take_copy(copy.sheet_names, copy_map_cancellable(model.sheet_names, token)) ||
        !take_copy(copy.table_index, copy_table_index_cancellable(model.table_index, token)))
        return std::nullopt;
    copy.provider = model.provider;
    copy.source_input_hash = model.source_input_hash;
    copy.semantic_revision = model.semantic_revision;
    copy.calculation_settings = model.calculation_settings;
    copy.date_system = model.date_system;
    copy.package_marker = model.package_marker;
    return copy;
}

} // namespace brindlex::workbook
