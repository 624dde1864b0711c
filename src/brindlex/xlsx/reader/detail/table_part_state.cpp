// Attribute readers shared by the table part reader and the auto-filter reader.
#include "brindlex/xlsx/reader/detail/table_part_state.h"

namespace brindlex::xlsx {

// The slot is picked by `state.reading_filter`, so that field has to be right before any check
// runs. A value left over from a finished filter subtree would send a reason about the table
// itself into the filter's slot and leave `invalid_reason` unset.
void set_invalid_reason(TablePartState& state, std::string_view reason)
{
    std::optional<std::string>* dropped = nullptr;
    switch (state.reading_filter) {
    case FilterMetadataKind::None: break;
    case FilterMetadataKind::AutoFilter: dropped = &state.auto_filter_dropped; break;
    case FilterMetadataKind::SortState: dropped = &state.sort_state_dropped; break;
    }
    if (dropped != nullptr) {
        if (!dropped->has_value())
            *dropped = std::string(reason);
        // Returning even when the slot was already filled keeps a second filter reason from
        // falling through to `invalid_reason`.
        return;
    }
    if (!state.invalid_reason.has_value())
        state.invalid_reason = std::string(reason);
}

bool parse_table_bool(std::optional<std::string_view> value, bool default_value, TablePartState& state)
{
    if (!value.has_value())
        return default_value;
    if (auto flag = parse_xml_boolean(*value))
        return *flag;
    set_invalid_reason(state, "invalid table boolean attribute");
    return default_value;
}

void check_allowed_attributes(std::span<const XmlAttribute> attributes, std::span<const std::string_view> allowed,
                              TablePartState& state)
{
    for (const XmlAttribute& attribute : attributes) {
        if (attribute.namespace_name.has_value()) {
            // The flag is only ever raised here, so the first hit settles this element and a later
            // element with clean attributes does not lower it.
            state.keep_source_xml = true;
            return;
        }
        bool listed = false;
        for (const std::string_view name : allowed)
            listed = listed || attribute.local_name == name;
        if (!listed) {
            state.keep_source_xml = true;
            return;
        }
    }
}

} // namespace brindlex::xlsx
