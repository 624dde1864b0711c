// One pass over the workbook part with a small state machine: an element
// stack of local names, seen flags, and at most one pending defined name.
#include "brindlex/xlsx/reader/detail/workbook_part_reader.h"

#include "brindlex/workbook/cell.h"
#include "brindlex/workbook/validation_error.h"

#include <set>

namespace brindlex::xlsx {
namespace {

using workbook::CalculationMode;

// Turns the XML of a workbook part into sheet entries, calculation settings, a date flag and
// defined names. read_workbook_part feeds the part's events to WorkbookEvents, whose element
// passes a start tag to read_workbook_element; that acts by depth and parent name and writes to
// the shared WorkbookReaderState. Sheets and settings go straight into the content. A defined name
// waits as pending until its end tag, then in finished until the pass is over, because its scope
// is an index into the complete sheet list. On failure the caller gets an error and no partial
// content.
constexpr std::array<AttributeToken<SheetVisibility>, 3> sheet_states = {{
    {"visible", SheetVisibility::Visible},
    {"hidden", SheetVisibility::Hidden},
    {"veryHidden", SheetVisibility::VeryHidden},
}};

// A calcMode outside this table fails the read; it does not fall back to automatic.
constexpr std::array<AttributeToken<CalculationMode>, 3> calculation_modes = {{
    {"auto", CalculationMode::Automatic},
    {"autoNoTable", CalculationMode::AutomaticExceptDataTables},
    {"manual", CalculationMode::Manual},
}};

// A definedName as read, kept as plain text and numbers because its model object needs the
// complete formula and the complete sheet list.
struct PendingDefinedName {
    // Zero-based position among the sheet elements, not a sheetId. Absent means workbook scope.
    std::optional<std::uint64_t> sheet_index;
    std::string formula;
    std::string name;
    // Depth of the start tag, compared in end_element so that a nested element of the same name
    // does not close this one.
    std::uint64_t depth = 0;
    bool hidden = false;
};

struct WorkbookReaderState {
    // Local names of the open elements, root at index 0. These are views, so the text they point
    // into must outlive the stack.
    std::vector<std::string_view> element_stack;
    bool root_seen = false;
    bool workbook_pr_seen = false;
    bool sheets_seen = false;
    bool calc_pr_seen = false;
    bool defined_names_seen = false;
    // Relationship ids of the sheets read so far, so that two sheets cannot claim the same
    // worksheet.
    std::set<std::string, std::less<>> relationship_ids;
    std::optional<PendingDefinedName> pending;
    std::vector<PendingDefinedName> finished;
    WorkbookPartContent content;
};

XlsxReadError invalid_workbook(const PartReadContext& context, std::optional<std::string> detail = {})
{
    return part_error(context, XlsxReadErrorCode::InvalidWorkbook, std::move(detail));
}

// Treats an empty attribute like an absent one. The result is a view of the attribute's text, so a
// caller that keeps it must copy it.
std::expected<std::string_view, XlsxReadError> required_workbook_attribute(std::optional<std::string_view> value,
                                                                           std::string_view label,
                                                                           const PartReadContext& context)
{
    if (!value || value->empty())
        return std::unexpected(invalid_workbook(context, "missing attribute " + std::string(label)));
    return *value;
}

// Keeps three outcomes apart: an absent attribute gives an empty optional, a readable one its
// value, and an unreadable one fails with its text as detail.
std::expected<std::optional<bool>, XlsxReadError> parse_optional_boolean(std::optional<std::string_view> text,
                                                                         const PartReadContext& context)
{
    if (!text)
        return std::optional<bool>();
    if (auto value = parse_xml_boolean(*text))
        return std::optional<bool>(*value);
    return std::unexpected(invalid_workbook(context, std::string(*text)));
}

std::expected<std::uint32_t, XlsxReadError> parse_u32(std::string_view text, const PartReadContext& context)
{
    // The limit makes the cast below lossless: 4294967295 is the largest value that may come
    // through.
    auto value = parse_unsigned_decimal(text, UINT32_MAX);
    if (!value)
        return std::unexpected(read_error_with_cause(invalid_workbook(context), std::move(value).error()));
    return static_cast<std::uint32_t>(*value);
}

// Checks that all three required attributes are present before it parses any of them, so a missing
// one is reported ahead of a malformed sheetId.
std::expected<WorkbookSheetEntry, XlsxReadError> read_sheet_element(const XmlPartReader& reader,
                                                                    const PartReadContext& context)
{
    auto attributes = reader.attributes();
    std::string_view name = BX_TRY(required_workbook_attribute(find_plain_attribute(attributes, "name"), "name", context));
    std::string_view sheet_id_text =
        BX_TRY(required_workbook_attribute(find_plain_attribute(attributes, "sheetId"), "sheetId", context));
    // The strict namespace is tried only when the first one has no id at all; an id that is
    // present but empty is refused below without a second lookup.
    auto relationship = reader.find_namespaced_attribute(office_relationships_namespace, "id");
    if (!relationship)
        relationship = reader.find_namespaced_attribute(office_relationships_strict_namespace, "id");
    std::string_view relationship_id = BX_TRY(required_workbook_attribute(relationship, "relationship id", context));
    std::uint32_t sheet_id = BX_TRY(parse_u32(sheet_id_text, context));
    if (sheet_id == 0)
        return std::unexpected(read_error_with_model_cause(
            invalid_workbook(context), workbook::ValidationError(workbook::ValidationErrorKind::SheetIdZero)));
    auto sheet_name = workbook::new_sheet_name(std::string(name));
    if (!sheet_name)
        return std::unexpected(read_error_with_model_cause(invalid_workbook(context), sheet_name.error()));
    // Visible holds only when state is absent; an unknown state is an error, so a sheet meant to
    // be hidden is not shown by accident.
    SheetVisibility visibility = SheetVisibility::Visible;
    if (auto state = find_plain_attribute(attributes, "state")) {
        auto value = match_attribute_token(*state, sheet_states);
        if (!value)
            return std::unexpected(invalid_workbook(context, std::string(*state)));
        visibility = *value;
    }
    return WorkbookSheetEntry{std::move(*sheet_name), std::string(relationship_id), sheet_id, visibility};
}

// Leaves the field of an absent attribute empty, so a setting the file does not state stays
// distinct from one it states as false or 0.
std::expected<workbook::CalculationSettings, XlsxReadError> read_calc_pr(std::span<const XmlAttribute> attributes,
                                                                         const PartReadContext& context)
{
    workbook::CalculationSettings hints;
    if (auto mode = find_plain_attribute(attributes, "calcMode")) {
        hints.calculation_mode = match_attribute_token(*mode, calculation_modes);
        if (!hints.calculation_mode)
            return std::unexpected(invalid_workbook(context, std::string(*mode)));
    }
    if (auto id = find_plain_attribute(attributes, "calcId"))
        hints.calculation_id = BX_TRY(parse_u32(*id, context));
    hints.full_calculation_on_load = BX_TRY(parse_optional_boolean(find_plain_attribute(attributes, "fullCalcOnLoad"), context));
    hints.force_full_calculation = BX_TRY(parse_optional_boolean(find_plain_attribute(attributes, "forceFullCalc"), context));
    hints.iterative_calculation = BX_TRY(parse_optional_boolean(find_plain_attribute(attributes, "iterate"), context));
    return hints;
}

// Failures of defined names carry their own code, not the one invalid_workbook uses, and this also
// covers a repeated definedNames element.
XlsxReadError invalid_name(const PartReadContext& context, std::optional<std::string> detail = {})
{
    return make_read_error(XlsxReadErrorCode::InvalidDefinedName, std::move(detail), context.source_id);
}

// Starts a name but adds nothing to finished; close_defined_name does that once the text is in.
std::expected<void, XlsxReadError> open_defined_name(WorkbookReaderState& state,
                                                     std::span<const XmlAttribute> attributes, std::uint64_t depth,
                                                     const PartReadContext& context)
{
    if (state.pending)
        return std::unexpected(invalid_name(context));
    // Nothing is pending here, so finished holds every earlier name and the +1 counts the one
    // being opened.
    BX_TRY(check_part_limit(context, ReadLimit::max_defined_names, state.finished.size() + 1));
    auto name = find_plain_attribute(attributes, "name");
    if (!name || name->empty())
        return std::unexpected(invalid_name(context, "missing attribute name"));
    PendingDefinedName pending;
    pending.name = std::string(*name);
    pending.depth = depth;
    if (auto local = find_plain_attribute(attributes, "localSheetId")) {
        // Only the number is read here. Whether such a sheet exists is decided in
        // finish_defined_names, when all sheets are known.
        auto index = parse_unsigned_decimal(*local, UINT64_MAX);
        if (!index)
            return std::unexpected(read_error_with_cause(invalid_name(context), std::move(index).error()));
        pending.sheet_index = *index;
    }
    if (auto hidden = find_plain_attribute(attributes, "hidden")) {
        auto value = parse_xml_boolean(*hidden);
        if (!value)
            return std::unexpected(invalid_name(context, std::string(*hidden)));
        pending.hidden = *value;
    }
    state.pending = std::move(pending);
    return {};
}

// Needs a pending name: one caller has just opened it, the other tests for it first.
void close_defined_name(WorkbookReaderState& state)
{
    state.finished.push_back(std::move(*state.pending));
    // Moving the value out leaves the optional engaged; without the reset, wants_text would stay
    // true and the next name would be refused.
    state.pending.reset();
}

std::expected<void, XlsxReadError> append_defined_name_text(WorkbookReaderState& state, std::string_view piece,
                                                            const PartReadContext& context)
{
    if (!state.pending)
        return {};
    // Tested on the combined size before appending, so pieces that are each short cannot add up
    // past the limit.
    BX_TRY(check_part_limit(context, ReadLimit::max_formula_bytes, state.pending->formula.size() + piece.size()));
    state.pending->formula.append(piece);
    return {};
}

// Must run after the whole pass. It keeps the names in file order and stops at the first one the
// model refuses.
std::expected<void, XlsxReadError> finish_defined_names(WorkbookReaderState& state, const PartReadContext& context)
{
    // Still pending here means that the element's end was not matched.
    if (state.pending)
        return std::unexpected(invalid_name(context));
    state.content.defined_names.reserve(state.finished.size());
    for (PendingDefinedName& pending : state.finished) {
        workbook::DefinedNameScope scope = workbook::workbook_scope;
        if (pending.sheet_index) {
            // The comparison is made in 64 bits before the cast to size_t, so a huge index cannot
            // be cut down to a valid one.
            if (*pending.sheet_index >= state.content.sheets.size())
                return std::unexpected(invalid_name(context));
            // The position becomes the sheet's own id: with sheetIds 5 and 9 in that order,
            // localSheetId 1 gives scope 9.
            scope = state.content.sheets[static_cast<std::size_t>(*pending.sheet_index)].sheet_id;
        }
        auto formula = workbook::new_formula_text(pending.formula);
        if (!formula)
            return std::unexpected(read_error_with_model_cause(invalid_name(context), formula.error()));
        auto name = workbook::new_defined_name(pending.name, scope, std::move(*formula), pending.hidden);
        if (!name)
            return std::unexpected(read_error_with_model_cause(invalid_name(context), name.error()));
        state.content.defined_names.push_back(std::move(*name));
    }
    return {};
}

// Called before the element is pushed, so the stack holds only its ancestors. Unrecognised
// elements below the root are passed over without error.
std::expected<void, XlsxReadError> read_workbook_element(WorkbookReaderState& state, const XmlPartReader& reader,
                                                         bool in_main, std::string_view local_name,
                                                         std::uint64_t depth, bool is_empty,
                                                         const PartReadContext& context)
{
    auto attributes = reader.attributes();
    // The root comes before the namespace filter, so that one in a foreign namespace reaches
    // accept_root_element and is not silently skipped.
    if (depth == 1)
        return accept_root_element(context, in_main, local_name, "workbook", state.root_seen);
    if (!in_main)
        return {};
    if (depth == 2) {
        if (local_name == "sheets") {
            if (state.sheets_seen)
                return std::unexpected(invalid_workbook(context));
            state.sheets_seen = true;
        } else if (local_name == "workbookPr") {
            if (state.workbook_pr_seen)
                return std::unexpected(invalid_workbook(context));
            state.workbook_pr_seen = true;
            // An absent date1904 leaves the default, false.
            if (auto date1904 = BX_TRY(parse_optional_boolean(find_plain_attribute(attributes, "date1904"), context)))
                state.content.date1904 = *date1904;
        } else if (local_name == "calcPr") {
            if (state.calc_pr_seen)
                return std::unexpected(invalid_workbook(context));
            state.calc_pr_seen = true;
            state.content.calculation_hints = BX_TRY(read_calc_pr(attributes, context));
        } else if (local_name == "definedNames") {
            if (state.defined_names_seen)
                return std::unexpected(invalid_name(context));
            state.defined_names_seen = true;
        }
        return {};
    }
    // At depth 3 the stack is the root, then the parent at index 1; the size test guards that
    // access.
    if (depth == 3 && state.element_stack.size() >= 2) {
        std::string_view parent = state.element_stack[1];
        if (local_name == "sheet" && parent == "sheets") {
            BX_TRY(check_part_limit(context, ReadLimit::max_sheets, state.content.sheets.size() + 1));
            WorkbookSheetEntry entry = BX_TRY(read_sheet_element(reader, context));
            // The id is copied into the set, so the entry can still be moved into the list
            // afterwards.
            if (!state.relationship_ids.insert(entry.relationship_id).second)
                return std::unexpected(
                    invalid_workbook(context, "multiple sheets reference the same worksheet relationship"));
            state.content.sheets.push_back(std::move(entry));
        } else if (local_name == "definedName" && parent == "definedNames") {
            BX_TRY(open_defined_name(state, attributes, depth, context));
            // An empty element is closed at once with an empty formula; it is not pushed on the
            // stack either, so it is treated as having no end event.
            if (is_empty)
                close_defined_name(state);
        }
    }
    return {};
}

// The events of the part; only a defined name's text is read.
struct WorkbookEvents {
    WorkbookReaderState& state;
    const PartReadContext& context;

    std::expected<void, XlsxReadError> element(const XmlPartReader& reader, const XmlEvent& event)
    {
        std::string_view local_name = xml_local_name(event.name);
        bool in_main = BX_TRY(reader.element_in_namespace(event.name, spreadsheetml_namespace));
        bool is_empty = event.kind == XmlEventKind::EmptyElement;
        BX_TRY(read_workbook_element(state, reader, in_main, local_name, reader.element_depth(), is_empty, context));
        // Elements of other namespaces are pushed too, since end_element pops for each end tag
        // whatever its namespace.
        if (!is_empty)
            state.element_stack.push_back(local_name);
        return {};
    }
    std::expected<void, XlsxReadError> end_element(const XmlPartReader& reader, const XmlEvent& event)
    {
        std::string_view local_name = xml_local_name(event.name);
        if (state.pending && local_name == "definedName" && state.pending->depth == reader.element_depth())
            close_defined_name(state);
        // pop_back on an empty vector is undefined, so a surplus end tag has to fail here.
        if (state.element_stack.empty())
            return std::unexpected(invalid_workbook(context));
        state.element_stack.pop_back();
        return {};
    }
    // True only between the start and end of a defined name, the one place where text matters.
    [[nodiscard]] bool wants_text() const { return state.pending.has_value(); }
    std::expected<void, XlsxReadError> text(std::string_view piece)
    {
        return append_defined_name_text(state, piece, context);
    }
};

} // namespace

std::expected<WorkbookPartContent, XlsxReadError> read_workbook_part(std::string_view bytes, PartReadContext& context)
{
    XmlPartReader reader(bytes, context);
    WorkbookReaderState state;
    WorkbookEvents events{state, context};
    BX_TRY(read_part_events(reader, context, events));
    // Refusing an empty list is what keeps the promise that sheets is never empty.
    if (!state.root_seen || context.depth != 0 || state.content.sheets.empty())
        return std::unexpected(invalid_workbook(context));
    BX_TRY(finish_defined_names(state, context));
    // The move has to be spelled out: a member of a local is not moved implicitly on return, and
    // the lists would be copied.
    return std::move(state.content);
}

} // namespace brindlex::xlsx
