// Filter columns with their criteria, and sort states with their conditions;
// one small function per element, attributes in their fixed order.
#include "brindlex/xlsx/write/canonical/filter_sort.h"

#include "brindlex/xlsx/write/archive/cell_encoding.h"
#include "brindlex/xlsx/write/archive/xml_writer.h"

#include <variant>

namespace brindlex::xlsx {
namespace {

using namespace workbook;

// Keeps an absent text apart from an empty one: unset writes no attribute, while a set but empty
// text still writes the attribute with an empty value.
std::expected<void, XlsxWriteError> write_optional_text(std::string& out, std::string_view name,
                                                        const std::optional<SharedText>& text)
{
    if (!text)
        return {};
    return write_attribute(out, name, text->view());
}

// Adds the leading space itself, so it must be called while a start tag is open. It returns no
// error because the value is built from cell positions, not from text of the workbook.
void write_range(std::string& out, std::string_view name, const CellRange& range)
{
    out += ' ';
    out += name;
    out += "=\"";
    append_range_text(out, range);
    out += '"';
}

// The year is required and every finer unit stands alone: each is written when set, without a
// check against the others or the grouping. Year 2024 with month 3 gives `year="2024" month="3"`,
// followed by the grouping.
void write_date_group_item(std::string& out, const DateGroupItem& item)
{
    out += "<dateGroupItem";
    write_number_attribute(out, "year", item.year);
    if (item.month)
        write_number_attribute(out, "month", *item.month);
    if (item.day)
        write_number_attribute(out, "day", *item.day);
    if (item.hour)
        write_number_attribute(out, "hour", *item.hour);
    if (item.minute)
        write_number_attribute(out, "minute", *item.minute);
    if (item.second)
        write_number_attribute(out, "second", *item.second);
    write_plain_attribute(out, "dateTimeGrouping", date_time_grouping_text(item.grouping));
    out += "/>";
}

// An item without a value still writes an element, `<filter/>`, so the number of elements matches
// the number of items.
std::expected<void, XlsxWriteError> write_filter(std::string& out, const std::optional<SharedText>& value)
{
    out += "<filter";
    BX_TRY(write_optional_text(out, "val", value));
    out += "/>";
    return {};
}

// The attributes go out before the test for items, so a filter that selects only blanks keeps its
// `blank` setting in a self-closed element. Items keep the order of the model.
std::expected<void, XlsxWriteError> write_filters(std::string& out, const ValueListFilter& filters)
{
    out += "<filters";
    write_flag_attribute(out, "blank", filters.blank);
    if (filters.calendar_type)
        write_plain_attribute(out, "calendarType", calendar_type_text(*filters.calendar_type));
    if (filters.items.empty()) {
        out += "/>";
        return {};
    }
    out += '>';
    for (const FilterItem& item : filters.items) {
        // The alternative is itself an optional: a non-null pointer says that the item is a plain
        // value, not that the value is set. write_filter handles the unset one.
        if (const auto* value = std::get_if<std::optional<SharedText>>(&item))
            BX_TRY(write_filter(out, *value));
        else
            write_date_group_item(out, std::get<DateGroupItem>(item));
    }
    out += "</filters>";
    return {};
}

// `and` says how the criteria combine, so it sits on the list and not on the single criterion. An
// empty list still records it.
std::expected<void, XlsxWriteError> write_custom_filters(std::string& out, const CustomFilters& filters)
{
    out += "<customFilters";
    write_flag_attribute(out, "and", filters.and_);
    if (filters.filters.empty()) {
        out += "/>";
        return {};
    }
    out += '>';
    for (const CustomFilter& filter : filters.filters) {
        out += "<customFilter";
        // Without the attribute a reader assumes equality, so an unset operator needs no text of
        // its own.
        if (filter.filter_operator)
            write_plain_attribute(out, "operator", custom_filter_operator_text(*filter.filter_operator));
        BX_TRY(write_optional_text(out, "val", filter.value));
        out += "/>";
    }
    out += "</customFilters>";
    return {};
}

// The limits are written as stored and not worked out again from the type. Only these four texts
// can fail; the type comes from a fixed set of names.
std::expected<void, XlsxWriteError> write_dynamic_filter(std::string& out, const DynamicFilter& filter)
{
    out += "<dynamicFilter";
    write_plain_attribute(out, "type", dynamic_filter_type_text(filter.type));
    BX_TRY(write_optional_text(out, "val", filter.value));
    BX_TRY(write_optional_text(out, "valIso", filter.value_iso));
    BX_TRY(write_optional_text(out, "maxVal", filter.max_value));
    BX_TRY(write_optional_text(out, "maxValIso", filter.max_value_iso));
    out += "/>";
    return {};
}

// Returns nothing because numbers and flags cannot break the XML text rule; the visitor in
// write_filter_criteria turns that into a success.
void write_color_filter(std::string& out, const ColorFilter& filter)
{
    out += "<colorFilter";
    if (filter.dxf_id)
        write_number_attribute(out, "dxfId", *filter.dxf_id);
    write_flag_attribute(out, "cellColor", filter.cell_color);
    out += "/>";
}

void write_icon_filter(std::string& out, const IconFilter& filter)
{
    out += "<iconFilter";
    write_plain_attribute(out, "iconSet", icon_set_text(filter.icon_set));
    if (filter.icon_id)
        write_number_attribute(out, "iconId", *filter.icon_id);
    out += "/>";
}

// `val` is required and `filterVal` is optional. Both are held as text, so unlike the numeric
// attributes they can fail.
std::expected<void, XlsxWriteError> write_top10(std::string& out, const TopTenFilter& filter)
{
    out += "<top10";
    write_flag_attribute(out, "top", filter.top);
    write_flag_attribute(out, "percent", filter.percent);
    BX_TRY(write_attribute(out, "val", filter.value.view()));
    BX_TRY(write_optional_text(out, "filterVal", filter.filter_value));
    out += "/>";
    return {};
}

std::expected<void, XlsxWriteError> write_filter_criteria(std::string& out, const FilterCriteria& criteria)
{
    // A column has one kind of criterion, and the variant selects its writer. The overloads share
    // one result type, as std::visit requires, which is why the two writers that cannot fail are
    // followed by an explicit success.
    struct Visitor {
        std::string& out;
        std::expected<void, XlsxWriteError> operator()(const ValueListFilter& filters) const { return write_filters(out, filters); }
        std::expected<void, XlsxWriteError> operator()(const CustomFilters& filters) const
        {
            return write_custom_filters(out, filters);
        }
        std::expected<void, XlsxWriteError> operator()(const DynamicFilter& filter) const
        {
            return write_dynamic_filter(out, filter);
        }
        std::expected<void, XlsxWriteError> operator()(const ColorFilter& filter) const
        {
            write_color_filter(out, filter);
            return {};
        }
        std::expected<void, XlsxWriteError> operator()(const IconFilter& filter) const
        {
            write_icon_filter(out, filter);
            return {};
        }
        std::expected<void, XlsxWriteError> operator()(const TopTenFilter& filter) const { return write_top10(out, filter); }
    };
    return std::visit(Visitor{out}, criteria);
}

std::expected<void, XlsxWriteError> write_filter_column(std::string& out, const FilterColumn& column)
{
    out += "<filterColumn";
    // The format counts `colId` from the first column of the filter's range, not of the sheet: in
    // a filter over C1:F9, 0 means column C and 1 means D.
    write_number_attribute(out, "colId", column.column_id);
    write_flag_attribute(out, "hiddenButton", column.hidden_button);
    write_flag_attribute(out, "showButton", column.show_button);
    // A column without criteria is still written, since it may exist only for its button settings.
    if (!column.criteria) {
        out += "/>";
        return {};
    }
    out += '>';
    BX_TRY(write_filter_criteria(out, *column.criteria));
    out += "</filterColumn>";
    return {};
}

// Each optional attribute is tested by itself; nothing here requires, say, an icon id to come with
// an icon set. Only the custom list is free text and can fail.
std::expected<void, XlsxWriteError> write_sort_condition(std::string& out, const SortCondition& condition)
{
    out += "<sortCondition";
    write_range(out, "ref", condition.range);
    write_flag_attribute(out, "descending", condition.descending);
    if (condition.sort_by)
        write_plain_attribute(out, "sortBy", sort_by_text(*condition.sort_by));
    BX_TRY(write_optional_text(out, "customList", condition.custom_list));
    if (condition.dxf_id)
        write_number_attribute(out, "dxfId", *condition.dxf_id);
    if (condition.icon_set)
        write_plain_attribute(out, "iconSet", icon_set_text(*condition.icon_set));
    if (condition.icon_id)
        write_number_attribute(out, "iconId", *condition.icon_id);
    out += "/>";
    return {};
}

} // namespace

// Serves both a sort state of its own and the one nested in a filter. On failure the part already
// appended stays in `out`, unlike with the cell writers, so the caller has to discard the buffer.
std::expected<void, XlsxWriteError> write_sort_state(std::string& out, const SortState& sort_state)
{
    out += "<sortState";
    write_range(out, "ref", sort_state.range);
    write_flag_attribute(out, "caseSensitive", sort_state.case_sensitive);
    write_flag_attribute(out, "columnSort", sort_state.column_sort);
    if (sort_state.sort_method)
        write_plain_attribute(out, "sortMethod", sort_method_text(*sort_state.sort_method));
    if (sort_state.conditions.empty()) {
        out += "/>";
        return {};
    }
    out += '>';
    // Conditions are written in model order, which must be kept: the first is the primary sort key
    // and later ones break ties.
    for (const SortCondition& condition : sort_state.conditions)
        BX_TRY(write_sort_condition(out, condition));
    out += "</sortState>";
    return {};
}

// Uses an opening and a closing tag even with nothing inside: a plain filter over A1:C4 gives
// `<autoFilter ref="A1:C4"></autoFilter>`. As in write_sort_state, a failure leaves partial output
// behind.
std::expected<void, XlsxWriteError> write_auto_filter(std::string& out, const AutoFilter& filter)
{
    out += "<autoFilter";
    // The model has a range in any case; the flag decides whether it appears as `ref`.
    if (filter.range_written)
        write_range(out, "ref", filter.range);
    out += '>';
    for (const FilterColumn& column : filter.filter_columns)
        BX_TRY(write_filter_column(out, column));
    // The format places the sort state after the last filter column, so this step stays behind the
    // loop.
    if (filter.sort_state)
        BX_TRY(write_sort_state(out, *filter.sort_state));
    out += "</autoFilter>";
    return {};
}

} // namespace brindlex::xlsx
