// Auto-filter and sort-state reader. Values of numbers and dates are checked
// for their lexical form and kept as written; nothing is converted. Problems
// the model cannot represent record a reason (the table is dropped later);
// only the two filter limits fail the open.
#include "brindlex/xlsx/reader/detail/auto_filter_reader.h"

#include "brindlex/common/common.h"
#include "brindlex/xlsx/reader/detail/table_value_parsers.h"

#include <array>
#include <limits>

namespace brindlex::xlsx {

namespace {

using workbook::AutoFilter;
using workbook::FilterColumn;
using workbook::SortCondition;
using workbook::SortState;

constexpr std::string_view invalid_criteria = "invalid table filter criteria";
constexpr std::string_view invalid_sort_ref = "missing or invalid sortState ref";

constexpr std::array<std::string_view, 1> auto_filter_attributes = {"ref"};
constexpr std::array<std::string_view, 4> sort_state_attributes = {"ref", "caseSensitive", "columnSort",
                                                                   "sortMethod"};
constexpr std::array<std::string_view, 3> filter_column_attributes = {"colId", "hiddenButton", "showButton"};
constexpr std::array<std::string_view, 2> filters_attributes = {"blank", "calendarType"};
constexpr std::array<std::string_view, 1> filter_attributes = {"val"};
constexpr std::array<std::string_view, 7> date_group_item_attributes = {"year",   "month",  "day",
                                                                        "hour",   "minute", "second",
                                                                        "dateTimeGrouping"};
constexpr std::array<std::string_view, 1> custom_filters_attributes = {"and"};
constexpr std::array<std::string_view, 2> custom_filter_attributes = {"operator", "val"};
constexpr std::array<std::string_view, 4> top10_attributes = {"top", "percent", "val", "filterVal"};
constexpr std::array<std::string_view, 5> dynamic_filter_attributes = {"type", "val", "valIso", "maxVal",
                                                                       "maxValIso"};
constexpr std::array<std::string_view, 2> color_filter_attributes = {"dxfId", "cellColor"};
constexpr std::array<std::string_view, 2> icon_filter_attributes = {"iconSet", "iconId"};
constexpr std::array<std::string_view, 7> sort_condition_attributes = {"descending", "sortBy",  "ref",   "customList",
                                                                       "dxfId",      "iconSet", "iconId"};

// The attributes each known element may carry; anything else is kept as
// unmodelled source XML.
std::span<const std::string_view> allowed_attributes_of(std::string_view name)
{
    if (name == "autoFilter")
        return auto_filter_attributes;
    if (name == "sortState")
        return sort_state_attributes;
    if (name == "filterColumn")
        return filter_column_attributes;
    if (name == "filters")
        return filters_attributes;
    if (name == "filter")
        return filter_attributes;
    if (name == "dateGroupItem")
        return date_group_item_attributes;
    if (name == "customFilters")
        return custom_filters_attributes;
    if (name == "customFilter")
        return custom_filter_attributes;
    if (name == "top10")
        return top10_attributes;
    if (name == "dynamicFilter")
        return dynamic_filter_attributes;
    if (name == "colorFilter")
        return color_filter_attributes;
    if (name == "iconFilter")
        return icon_filter_attributes;
    if (name == "sortCondition")
        return sort_condition_attributes;
    // No known attributes: whatever such an element carries is outside the list.
    return {};
}

// Only direct parents are looked up. A name that is not listed as a parent takes no children, so
// anything inside a "filter" or an "extLst" counts as unknown.
bool is_allowed_child(std::string_view parent, std::string_view child)
{
    if (parent == "autoFilter")
        return child == "filterColumn" || child == "sortState" || child == "extLst";
    if (parent == "filterColumn")
        return child == "filters" || child == "top10" || child == "customFilters" || child == "dynamicFilter" ||
               child == "colorFilter" || child == "iconFilter" || child == "extLst";
    if (parent == "filters")
        return child == "filter" || child == "dateGroupItem";
    if (parent == "customFilters")
        return child == "customFilter";
    if (parent == "sortState")
        return child == "sortCondition" || child == "extLst";
    return false;
}

// The containers "filters" and "customFilters" are not items; what they hold is counted instead. A
// "filters" with three "filter" children therefore adds 3. Sort conditions are left out too, as
// read_sort_condition has its own bound for them.
bool is_filter_item(std::string_view name)
{
    return name == "top10" || name == "filter" || name == "iconFilter" || name == "colorFilter" ||
           name == "customFilter" || name == "dateGroupItem" || name == "dynamicFilter";
}

// Both limits are checked before anything of the element is read, so no
// record can grow past them.
std::expected<void, XlsxReadError> count_filter_content(const TableElement& element, TablePartState& state,
                                                        const ReadLimits& limits, const PartReadContext& context)
{
    if (is_filter_item(element.local_name)) {
        // Saturating, so a counter at its maximum stays there instead of wrapping to a small
        // number that would pass the limit. The totals live in the state and add up from one
        // element to the next.
        state.filter_items = saturating_add(state.filter_items, 1);
        BX_TRY(check_read_limit(limits, ReadLimit::max_table_filter_items, state.filter_items,
                                LimitDetail::None, context.source_id));
    }
    // The values of all attributes count, known or not, but not their names: operator="equal" with
    // val="abc" adds 5 + 3 = 8 bytes.
    for (const XmlAttribute& attribute : element.attributes)
        state.filter_text_bytes = saturating_add(state.filter_text_bytes, attribute.value.size());
    BX_TRY(check_read_limit(limits, ReadLimit::max_table_filter_text_bytes, state.filter_text_bytes,
                            LimitDetail::None, context.source_id));
    return {};
}

template <typename Unsigned>
std::optional<Unsigned> parse_unsigned(std::string_view text)
{
    // Picked by size alone: a two-byte type gets the 16-bit parser and any other the 32-bit one,
    // so use it only with 16-bit and 32-bit types.
    if constexpr (sizeof(Unsigned) == 2)
        return parse_table_u16(text);
    else
        return parse_table_u32(text);
}

// The optional attribute readers: absent is fine, a malformed present value
// records the criteria reason. `ok` turns false on a malformed value.
template <typename Unsigned>
std::optional<Unsigned> optional_unsigned_attribute(const TableElement& element, std::string_view name,
                                                    TablePartState& state, bool& ok)
{
    const auto text = table_attribute(element, name);
    if (!text.has_value())
        return std::nullopt;
    auto value = parse_unsigned<Unsigned>(*text);
    if (!value.has_value()) {
        set_invalid_reason(state, invalid_criteria);
        // Only ever set to false here, so a caller can start with true, pass one flag through
        // several reads and test it once at the end.
        ok = false;
    }
    return value;
}

// An optional attribute whose lexical form is checked; a bad form marks the
// criteria invalid and reads as absent.
std::optional<workbook::SharedText> optional_checked_attribute(const TableElement& element, std::string_view name,
    TablePartState& state, std::optional<workbook::SharedText> (*check)(std::string_view))
{
    const auto text = table_attribute(element, name);
    if (!text.has_value())
        return std::nullopt;
    auto checked = check(*text);
    if (!checked.has_value())
        set_invalid_reason(state, invalid_criteria);
    return checked;
}

std::optional<workbook::SharedText> optional_double_attribute(const TableElement& element, std::string_view name,
                                                     TablePartState& state)
{
    return optional_checked_attribute(element, name, state, check_xsd_double);
}

std::optional<workbook::SharedText> optional_date_time_attribute(const TableElement& element, std::string_view name,
                                                        TablePartState& state)
{
    return optional_checked_attribute(element, name, state, check_xsd_date_time);
}

// The icon set is required here, so an absent one is as bad as an unknown one. The icon set of a
// sort condition is optional and goes through optional_token_attribute instead.
std::optional<workbook::IconSet> read_icon_set(std::optional<std::string_view> text, TablePartState& state)
{
    if (!text.has_value()) {
        set_invalid_reason(state, invalid_criteria);
        return std::nullopt;
    }
    const std::uint8_t index = parse_icon_set_type(*text);
    if (index == icon_set_unrecognised) {
        set_invalid_reason(state, invalid_criteria);
        return std::nullopt;
    }
    // The parser's index is cast straight to the enum, so the enumerators must stay in the order
    // the parser numbers them.
    return static_cast<workbook::IconSet>(index);
}

std::optional<workbook::CustomFilterOperator> read_custom_filter_operator(std::optional<std::string_view> text,
                                                                          TablePartState& state)
{
    // An absent operator is not an error and leaves the filter without one; only an unknown word
    // records the reason.
    if (!text.has_value())
        return std::nullopt;
    if (const auto filter_operator = workbook::custom_filter_operator_from_text(*text))
        return filter_operator;
    set_invalid_reason(state, invalid_criteria);
    return std::nullopt;
}

// An optional enumerated attribute: none when it is absent, and none with the
// criteria reason recorded when no token is written so.
template <typename Value>
std::optional<Value> optional_token_attribute(const TableElement& element, std::string_view name,
                                              std::optional<Value> (*from_text)(std::string_view),
                                              TablePartState& state)
{
    const auto text = table_attribute(element, name);
    if (!text.has_value())
        return std::nullopt;
    const auto value = from_text(*text);
    if (!value.has_value())
        set_invalid_reason(state, invalid_criteria);
    return value;
}

// The required `ref` of a sort state or sort condition; none, with the
// reason recorded, when it is missing or unusable.
std::optional<workbook::CellRange> read_sort_ref(const TableElement& element, TablePartState& state)
{
    const auto ref = table_attribute(element, "ref");
    std::optional<workbook::CellRange> range;
    if (ref.has_value())
        range = parse_table_ref(*ref);
    // A missing ref and one that does not parse end up the same here, with one reason for both.
    if (!range.has_value())
        set_invalid_reason(state, invalid_sort_ref);
    return range;
}

// A sort state without a usable `ref` is followed but not read.
std::optional<SortState> read_sort_state_attributes(const TableElement& element, TablePartState& state)
{
    const auto range = read_sort_ref(element, state);
    if (!range.has_value())
        return std::nullopt;
    SortState sort_state;
    sort_state.range = *range;
    sort_state.case_sensitive = parse_table_bool(table_attribute(element, "caseSensitive"), false, state);
    sort_state.column_sort = parse_table_bool(table_attribute(element, "columnSort"), false, state);
    // An unknown sort method records its reason, yet the sort state is still returned so that its
    // conditions can be followed.
    sort_state.sort_method = optional_token_attribute(element, "sortMethod", workbook::sort_method_from_text, state);
    return sort_state;
}

// Adds one condition or none. A bad ref, a full list or a malformed id drops the condition whole,
// while a bad sortBy or iconSet records a reason and the condition is added without it.
void read_sort_condition(SortState& sort_state, const TableElement& element, TablePartState& state)
{
    const auto range = read_sort_ref(element, state);
    if (!range.has_value())
        return;
    // Tested before the push, so the list never grows past the maximum. Conditions with a bad ref
    // were turned away above and take up no place.
    if (sort_state.conditions.size() >= workbook::max_sort_conditions) {
        set_invalid_reason(state, "sortState exceeds the 64-condition OOXML limit");
        return;
    }
    bool ok = true;
    SortCondition condition;
    condition.range = *range;
    condition.dxf_id = optional_unsigned_attribute<std::uint32_t>(element, "dxfId", state, ok);
    condition.icon_id = optional_unsigned_attribute<std::uint32_t>(element, "iconId", state, ok);
    // One test for both ids, after both have been read.
    if (!ok)
        return;
    condition.descending = parse_table_bool(table_attribute(element, "descending"), false, state);
    condition.sort_by = optional_token_attribute(element, "sortBy", workbook::sort_by_from_text, state);
    if (const auto custom_list = table_attribute(element, "customList"); custom_list.has_value())
        condition.custom_list = workbook::SharedText(*custom_list);
    condition.icon_set = optional_token_attribute(element, "iconSet", workbook::icon_set_from_text, state);
    sort_state.conditions.push_back(std::move(condition));
}

std::optional<workbook::FilterCriteria> read_dynamic_filter(const TableElement& element, TablePartState& state)
{
    const auto type_text = table_attribute(element, "type");
    // A missing type is given the unrecognised index, so one test below covers both cases.
    const std::uint8_t type_index =
        type_text.has_value() ? parse_dynamic_filter_type(*type_text) : dynamic_filter_type_unrecognised;
    if (type_index == dynamic_filter_type_unrecognised) {
        set_invalid_reason(state, invalid_criteria);
        return std::nullopt;
    }
    // The strict schema has no maxVal on a dynamic filter.
    if (state.root_strict && table_attribute(element, "maxVal").has_value()) {
        set_invalid_reason(state, invalid_criteria);
        return std::nullopt;
    }
    workbook::DynamicFilter filter;
    // The cast needs the enumerators in the order of the parser's indices, and the period bounds
    // below rest on the same numbering.
    filter.type = static_cast<workbook::DynamicFilterType>(type_index);
    // Each value is kept as its text once its form has been checked. A malformed one records the
    // reason and reads as absent, but the filter is still returned.
    filter.value = optional_double_attribute(element, "val", state);
    filter.max_value = optional_double_attribute(element, "maxVal", state);
    filter.value_iso = optional_date_time_attribute(element, "valIso", state);
    filter.max_value_iso = optional_date_time_attribute(element, "maxValIso", state);

    constexpr std::uint8_t first_relative_period = 2;  // tomorrow
    constexpr std::uint8_t last_relative_period = 17;  // yearToDate
    constexpr std::uint8_t first_fixed_period = 18;    // Q1
    constexpr std::uint8_t last_fixed_period = 33;     // M12
    // Looks at whether the attributes are present, not at what was read above, so a malformed
    // value counts too.
    const bool any_value = table_attribute(element, "val") || table_attribute(element, "maxVal") ||
                           table_attribute(element, "valIso") || table_attribute(element, "maxValIso");
    // Quarters and months, 4 + 12 = 16 types, fill 18 to 33. They name a fixed period and need no
    // value, so one written with a value has its source XML kept. The filter itself is returned
    // all the same.
    if (type_index >= first_fixed_period && type_index <= last_fixed_period) {
        if (any_value)
            state.keep_source_xml = true;
    } else if (type_index < first_relative_period) {
        // The two types below the relative periods expect "val" and nothing else. A missing "val"
        // or any of the other three attributes has the source XML kept.
        if (!table_attribute(element, "val") || table_attribute(element, "valIso") ||
            table_attribute(element, "maxVal") || table_attribute(element, "maxValIso"))
            state.keep_source_xml = true;
    } else if (type_index <= last_relative_period) {
        // Relative periods may carry "val" in a transitional part; only under a strict root does
        // it have the source XML kept. An index above 33 meets none of these branches.
        if (state.root_strict && table_attribute(element, "val"))
            state.keep_source_xml = true;
    }
    return workbook::FilterCriteria{std::move(filter)};
}

// Reads all the parts first and decides once. The year and the grouping are required; the other
// parts may be absent but not malformed.
std::optional<workbook::DateGroupItem> read_date_group_item(const TableElement& element, TablePartState& state)
{
    bool ok = true;
    const auto year_text = table_attribute(element, "year");
    // Parsed without the optional reader, because an absent year must fail here. Absent and
    // malformed both leave it empty for the test below.
    const auto year = year_text.has_value() ? parse_unsigned<std::uint16_t>(*year_text) : std::nullopt;
    workbook::DateGroupItem item;
    item.month = optional_unsigned_attribute<std::uint16_t>(element, "month", state, ok);
    item.day = optional_unsigned_attribute<std::uint16_t>(element, "day", state, ok);
    item.hour = optional_unsigned_attribute<std::uint16_t>(element, "hour", state, ok);
    item.minute = optional_unsigned_attribute<std::uint16_t>(element, "minute", state, ok);
    item.second = optional_unsigned_attribute<std::uint16_t>(element, "second", state, ok);
    // The position in this list is cast to the grouping enum, so "month" gives 1. The order must
    // match the enumerators.
    constexpr std::array<std::string_view, 6> groupings = {"year", "month", "day", "hour", "minute", "second"};
    const auto grouping_text = table_attribute(element, "dateTimeGrouping");
    std::optional<std::size_t> grouping;
    if (grouping_text.has_value()) {
        for (std::size_t index = 0; index < groupings.size(); ++index) {
            if (groupings[index] == *grouping_text)
                grouping = index;
        }
    }
    if (!year.has_value() || !grouping.has_value() || !ok) {
        set_invalid_reason(state, invalid_criteria);
        return std::nullopt;
    }
    item.year = *year;
    item.grouping = static_cast<workbook::DateTimeGrouping>(*grouping);
    // The parts may each parse and still not fit together, so the finished item goes through one
    // more check, and its refusal gives no item.
    auto checked = check_date_group_item(item);
    if (!checked.has_value())
        set_invalid_reason(state, invalid_criteria);
    return checked;
}

// The one criteria child of a filter column.
void read_filter_criteria(const TableElement& element, FilterColumnInProgress& current, TablePartState& state)
{
    if (current.child_seen) {
        set_invalid_reason(state, "filterColumn declares more than one filter criteria");
        return;
    }
    // Set before the attributes are read, so a criteria element that is refused for its own values
    // still counts, and a second one cannot take its place.
    current.child_seen = true;
    const std::string_view name = element.local_name;
    if (name == "top10") {
        const auto val = table_attribute(element, "val");
        // The value is required and must have the form of a double, but it is stored as the text
        // that was written. When it fails, the column stays without criteria.
        if (!val.has_value() || !is_xsd_double(*val)) {
            set_invalid_reason(state, invalid_criteria);
            return;
        }
        workbook::TopTenFilter filter;
        filter.value = workbook::SharedText(*val);
        // The defaults differ: without attributes the filter takes the top items and counts them,
        // rather than a percentage.
        filter.top = parse_table_bool(table_attribute(element, "top"), true, state);
        filter.percent = parse_table_bool(table_attribute(element, "percent"), false, state);
        filter.filter_value = optional_double_attribute(element, "filterVal", state);
        current.column.criteria = workbook::FilterCriteria{std::move(filter)};
    } else if (name == "filters") {
        // Starts with an empty list. The children arrive later as elements of their own, and
        // read_filter_item adds them to the criteria stored here.
        workbook::ValueListFilter filter;
        filter.blank = parse_table_bool(table_attribute(element, "blank"), false, state);
        filter.calendar_type =
            optional_token_attribute(element, "calendarType", workbook::calendar_type_from_text, state);
        current.column.criteria = workbook::FilterCriteria{std::move(filter)};
    } else if (name == "iconFilter") {
        const auto icon_set = read_icon_set(table_attribute(element, "iconSet"), state);
        if (!icon_set.has_value())
            return;
        bool ok = true;
        workbook::IconFilter filter;
        filter.icon_set = *icon_set;
        filter.icon_id = optional_unsigned_attribute<std::uint32_t>(element, "iconId", state, ok);
        current.column.criteria = workbook::FilterCriteria{std::move(filter)};
    } else if (name == "colorFilter") {
        bool ok = true;
        workbook::ColorFilter filter;
        filter.dxf_id = optional_unsigned_attribute<std::uint32_t>(element, "dxfId", state, ok);
        // An absent "cellColor" reads as true.
        filter.cell_color = parse_table_bool(table_attribute(element, "cellColor"), true, state);
        current.column.criteria = workbook::FilterCriteria{std::move(filter)};
    } else if (name == "customFilters") {
        // Also stored empty; each "customFilter" below is added by read_filter_item. An absent
        // "and" reads as false.
        workbook::CustomFilters filter;
        filter.and_ = parse_table_bool(table_attribute(element, "and"), false, state);
        current.column.criteria = workbook::FilterCriteria{std::move(filter)};
    } else if (name == "dynamicFilter") {
        // A refused dynamic filter has already recorded its reason and leaves the column without
        // criteria.
        if (auto criteria = read_dynamic_filter(element, state); criteria.has_value())
            current.column.criteria = std::move(*criteria);
    }
}

// Items two or more levels below the filter column.
void read_filter_item(const TableElement& element, FilterColumnInProgress& current, TablePartState& state)
{
    // The criteria read one level up decide which items fit. If that element was refused there are
    // none, both lookups below give null, and the item ends at the reason on the last line.
    auto* criteria = current.column.criteria ? &*current.column.criteria : nullptr;
    if (auto* values = criteria ? std::get_if<workbook::ValueListFilter>(criteria) : nullptr) {
        if (element.local_name == "filter") {
            // Plain values must all come before date groups. Looking at the last item is enough,
            // since no value is let in after a date group: in the order filter, dateGroupItem,
            // filter, the third is refused.
            const bool after_date_group = !values->items.empty() &&
                                          std::holds_alternative<workbook::DateGroupItem>(values->items.back());
            if (after_date_group) {
                set_invalid_reason(state, invalid_criteria);
                return;
            }
            // A filter without "val" is still an item, one with no value, and is not the same as
            // one with empty text.
            std::optional<workbook::SharedText> value;
            if (const auto val = table_attribute(element, "val"); val.has_value())
                value = workbook::SharedText(*val);
            // Alternative 0 of the item is the optional text. Naming it by index makes an empty
            // optional land there too.
            values->items.emplace_back(std::in_place_index<0>, std::move(value));
            return;
        }
        if (element.local_name == "dateGroupItem") {
            if (auto item = read_date_group_item(element, state); item.has_value())
                values->items.emplace_back(std::move(*item));
            return;
        }
    }
    if (auto* custom = criteria ? std::get_if<workbook::CustomFilters>(criteria) : nullptr) {
        if (element.local_name == "customFilter") {
            workbook::CustomFilter filter;
            // A bad operator records its reason, but the filter is still added without one.
            filter.filter_operator = read_custom_filter_operator(table_attribute(element, "operator"), state);
            if (const auto val = table_attribute(element, "val"); val.has_value())
                filter.value = workbook::SharedText(*val);
            custom->filters.push_back(std::move(filter));
            return;
        }
    }
    // Items that do not fit the criteria of their column, such as a "customFilter" under
    // "filters", end here.
    set_invalid_reason(state, invalid_criteria);
}

// Starts a column. An empty element is stored at once, while one with content waits in
// current_column until its end. A refused column sets none, so the elements inside it find nothing
// to fill.
void read_filter_column(const TableElement& element, FilterBuilder& builder, TablePartState& state)
{
    const auto column_id_text = table_attribute(element, "colId");
    const auto column_id = column_id_text.has_value() ? parse_table_u32(*column_id_text) : std::nullopt;
    if (!column_id.has_value()) {
        set_invalid_reason(state, "missing or invalid filterColumn colId");
        return;
    }
    // Without a known range there is no width to test against, so the id is let through;
    // finish_filter_or_sort does not store such a filter.
    if (builder.range_known) {
        const workbook::CellRange& range = builder.auto_filter.range;
        // Both ends belong to the range, hence the 1: columns 2 to 4 give a width of 3 and allow
        // ids 0 to 2. The sum is done in 64 bits so that it cannot wrap.
        const std::uint64_t width = std::uint64_t{range.end.column} - range.start.column + 1;
        if (*column_id >= width) {
            set_invalid_reason(state, "filterColumn colId exceeds the autoFilter range width");
            return;
        }
    }
    // The insert both tests and records the id, so each id starts at most one column in an
    // auto-filter.
    if (!builder.column_ids.insert(*column_id).second) {
        set_invalid_reason(state, "duplicate filterColumn colId in one autoFilter");
        return;
    }
    FilterColumn column;
    column.column_id = *column_id;
    column.hidden_button = parse_table_bool(table_attribute(element, "hiddenButton"), false, state);
    column.show_button = parse_table_bool(table_attribute(element, "showButton"), true, state);
    // An empty element brings no end to wait for.
    if (element.empty) {
        builder.auto_filter.filter_columns.push_back(std::move(column));
        return;
    }
    // The depth is kept so that later elements can be placed by it: criteria one level below,
    // items deeper.
    builder.current_column = FilterColumnInProgress{std::move(column), element.depth, false};
}

} // namespace

// The table's range without its totals rows, used for a filter that has no usable range of its
// own. It reads the table's range and totals count from the state, so both must be set before the
// filter starts. Rows 1 to 10 with one totals row give 1 to 9.
std::optional<workbook::CellRange> default_auto_filter_range(const TablePartState& state)
{
    if (!state.range.has_value())
        return std::nullopt;
    const workbook::CellRange& table_range = *state.range;
    // The rows are unsigned, so taking 3 totals rows from an end row of 2 would wrap to a huge
    // number.
    if (state.totals_row_count > table_range.end.row)
        return std::nullopt;
    const std::uint32_t last_row = table_range.end.row - state.totals_row_count;
    // The totals rows would use up the whole table and leave no row to filter.
    if (last_row < table_range.start.row)
        return std::nullopt;
    workbook::CellRange range = table_range;
    range.end.row = last_row;
    return range;
}

// Returns false, with nothing counted or changed, for an element that is neither of the two, so
// that the caller can treat it itself. Otherwise it sets up the builder that
// read_filter_content_element and end_filter_content_element need until the matching end.
std::expected<bool, XlsxReadError> start_filter_or_sort(const TableElement& element, TablePartState& state,
                                                        const ReadLimits& limits, const PartReadContext& context)
{
    if (!element.in_namespace || (element.local_name != "autoFilter" && element.local_name != "sortState"))
        return false;
    BX_TRY(count_filter_content(element, state, limits, context));

    state.reading_filter
        = element.local_name == "autoFilter" ? FilterMetadataKind::AutoFilter : FilterMetadataKind::SortState;
    FilterBuilder builder;
    builder.depth = element.depth;
    // The stack holds the names of the open elements, and its top is the parent of the next one.
    // The root must be on it before any child is read.
    builder.names.emplace_back(element.local_name);
    if (element.local_name == "autoFilter") {
        // A second one records the reason but is still followed, so that its content is counted
        // and its end is matched.
        if (state.auto_filter_seen)
            set_invalid_reason(state, "duplicate autoFilter element");
        state.auto_filter_seen = true;
        check_allowed_attributes(element.attributes, auto_filter_attributes, state);
        builder.kind = FilterBuilderKind::AutoFilter;
        std::optional<workbook::CellRange> range;
        const auto ref = table_attribute(element, "ref");
        // An absent ref is fine and only a malformed one records a reason, though both go on to
        // the default range.
        if (ref.has_value()) {
            range = parse_table_ref(*ref);
            if (!range.has_value())
                set_invalid_reason(state, "missing or invalid autoFilter ref");
        }
        // Taken before the default fills the range in, since afterwards a written range and a
        // derived one look the same.
        builder.auto_filter.range_written = range.has_value();
        if (!range.has_value())
            range = default_auto_filter_range(state);
        // When false, column ids go unchecked against a width and the filter is not stored at the
        // end.
        builder.range_known = range.has_value();
        if (range.has_value())
            builder.auto_filter.range = *range;
    } else {
        if (state.sort_state_seen)
            set_invalid_reason(state, "duplicate sortState element");
        state.sort_state_seen = true;
        check_allowed_attributes(element.attributes, sort_state_attributes, state);
        auto sort_state = read_sort_state_attributes(element, state);
        if (sort_state.has_value()) {
            builder.kind = FilterBuilderKind::SortState;
            builder.sort_state = std::move(*sort_state);
        } else {
            // The content is still walked to keep names and depths in step, but none of it is
            // read.
            builder.kind = FilterBuilderKind::RefusedSortState;
        }
    }
    state.builder = std::move(builder);
    // An empty element has no content and no end to close it, so it is finished at once. The
    // builder must already be in the state, because that is where finish_filter_or_sort takes it
    // from.
    if (element.empty)
        finish_filter_or_sort(state);
    return true;
}

// Takes one element inside the open filter or sort state: counts it, checks its place, then hands
// it to the reader that its depth and parent call for. start_filter_or_sort must have set the
// builder first.
std::expected<void, XlsxReadError> read_filter_content_element(const TableElement& element, TablePartState& state,
                                                               const ReadLimits& limits,
                                                               const PartReadContext& context)
{
    BX_TRY(count_filter_content(element, state, limits, context));
    FilterBuilder& builder = *state.builder;
    const std::string_view parent = builder.names.back();

    if (builder.kind == FilterBuilderKind::AutoFilter && element.depth == builder.depth + 1 &&
        parent == "autoFilter") {
        // Ranks give the order the schema wants for the children: filterColumn, sortState, extLst.
        // A filterColumn after a sortState is 1 after 2 and records the reason. Equal ranks pass,
        // so columns may repeat. Rank 0 stands for other names, which are ignored here.
        std::uint8_t rank = 0;
        if (element.local_name == "filterColumn")
            rank = 1;
        else if (element.local_name == "sortState")
            rank = 2;
        else if (element.local_name == "extLst")
            rank = 3;
        if (rank != 0) {
            if (rank < builder.last_child_rank)
                set_invalid_reason(state, "table children do not follow the OOXML sequence");
            else
                builder.last_child_rank = rank;
        }
    }

    // Inside a refused sort state nothing counts as known, so whatever it holds is kept as source
    // XML.
    const bool known = element.in_namespace && builder.kind != FilterBuilderKind::RefusedSortState &&
                       is_allowed_child(parent, element.local_name);
    if (!known) {
        state.keep_source_xml = true;
    } else if (element.local_name == "extLst") {
        // An extension list is allowed in these places but has no model here, so only the source
        // XML can keep it.
        state.keep_source_xml = true;
    } else {
        check_allowed_attributes(element.attributes, allowed_attributes_of(element.local_name), state);
    }

    if (known) {
        const bool below_auto_filter = element.depth == builder.depth + 1 && parent == "autoFilter";
        if (builder.kind == FilterBuilderKind::AutoFilter) {
            if (below_auto_filter && element.local_name == "filterColumn") {
                read_filter_column(element, builder, state);
            } else if (below_auto_filter && element.local_name == "sortState") {
                // Covers a nested sort state that is closed and one still open. One refused for
                // its ref is in neither, so its conditions find nothing in progress and are passed
                // over.
                if (builder.nested_finished.has_value() || builder.nested_in_progress.has_value()) {
                    set_invalid_reason(state, "duplicate sortState element");
                } else if (auto nested = read_sort_state_attributes(element, state); nested.has_value()) {
                    // Without content there is no end to move it from in progress to finished, so
                    // it goes straight there.
                    if (element.empty) {
                        builder.nested_finished = std::move(nested);
                    } else {
                        builder.nested_in_progress = std::move(nested);
                        builder.nested_depth = element.depth;
                    }
                }
            } else if (builder.nested_in_progress.has_value() && element.local_name == "sortCondition" &&
                       element.depth == builder.nested_depth + 1) {
                // The depth test ties the condition to the open nested sort state as its direct
                // child.
                read_sort_condition(*builder.nested_in_progress, element, state);
            } else if (builder.current_column.has_value() && element.depth == builder.current_column->depth + 1) {
                // With a column at depth 3, its criteria stand at depth 4 and come here; the items
                // inside them, at 5, go to read_filter_item below.
                read_filter_criteria(element, *builder.current_column, state);
            } else if (builder.current_column.has_value() && element.depth > builder.current_column->depth + 1) {
                read_filter_item(element, *builder.current_column, state);
            }
        } else if (builder.kind == FilterBuilderKind::SortState && element.local_name == "sortCondition" &&
                   element.depth == builder.depth + 1) {
            // A sort state that stands on its own has the builder's root as the parent of its
            // conditions, so they are matched against the builder's depth.
            read_sort_condition(builder.sort_state, element, state);
        }
    }

    // Pushed whether known or not, because the end of each such element pops one name.
    if (!element.empty)
        builder.names.emplace_back(element.local_name);
    return {};
}

// Called for the end of an element that had content. It closes whatever was opened at this depth:
// the whole filter, a column or a nested sort state.
void end_filter_content_element(std::uint64_t depth, TablePartState& state)
{
    FilterBuilder& builder = *state.builder;
    // Must return right after, as finishing resets the builder in the state and leaves the
    // reference above without an object.
    if (depth == builder.depth) {
        finish_filter_or_sort(state);
        return;
    }
    if (builder.kind == FilterBuilderKind::AutoFilter) {
        if (builder.current_column.has_value() && depth == builder.current_column->depth &&
            builder.names.back() == "filterColumn") {
            // The column is stored only now, when its criteria and their items are complete. The
            // reset keeps later elements from being taken for its children.
            builder.auto_filter.filter_columns.push_back(std::move(builder.current_column->column));
            builder.current_column.reset();
        } else if (builder.nested_in_progress.has_value() && depth == builder.nested_depth &&
                   builder.names.back() == "sortState") {
            builder.nested_finished = std::move(builder.nested_in_progress);
            // A moved-from optional still holds a value, so without the reset the sort state would
            // go on counting as in progress.
            builder.nested_in_progress.reset();
        }
    }
    if (!builder.names.empty())
        builder.names.pop_back();
}

// Moves the result out of the builder into the state. The builder is taken away first, so the
// state is ready for another filter or sort state whichever way the switch leaves.
void finish_filter_or_sort(TablePartState& state)
{
    FilterBuilder builder = std::move(*state.builder);
    state.builder.reset();
    state.reading_filter = FilterMetadataKind::None;
    switch (builder.kind) {
    case FilterBuilderKind::SortState:
        // Once the sort state has been marked as dropped, the one just read is thrown away and an
        // earlier one is cleared with it.
        if (state.sort_state_dropped.has_value())
            state.sort_state.reset();
        else
            state.sort_state = std::move(builder.sort_state);
        return;
    case FilterBuilderKind::RefusedSortState:
        // A refused sort state also clears one stored before it.
        state.sort_state.reset();
        return;
    case FilterBuilderKind::AutoFilter:
        // A column is usually stored and reset at its own end. One that is still open here is
        // stored with what it has so far.
        if (builder.current_column.has_value())
            builder.auto_filter.filter_columns.push_back(std::move(builder.current_column->column));
        // A nested sort state that was closed goes first; one still open is taken with the
        // conditions read until now.
        if (builder.nested_finished.has_value())
            builder.auto_filter.sort_state = std::move(builder.nested_finished);
        else if (builder.nested_in_progress.has_value())
            builder.auto_filter.sort_state = std::move(builder.nested_in_progress);
        // The drop mark wins over everything read. Without it the filter is stored only when its
        // range is known, from its own ref or from the table.
        if (state.auto_filter_dropped.has_value())
            state.auto_filter.reset();
        else if (builder.range_known)
            state.auto_filter = std::move(builder.auto_filter);
        return;
    }
}

} // namespace brindlex::xlsx
