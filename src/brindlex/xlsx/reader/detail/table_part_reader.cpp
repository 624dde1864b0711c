// Table part reader: a single streaming pass over the table part's events
// into one TablePartState, then the table is assembled and checked by the
// model. Whatever the model cannot take only records a reason (the table is
// dropped at the end); XML faults and read limits fail the open.
#include "brindlex/xlsx/reader/detail/table_part_reader.h"

#include "brindlex/common/common.h"
#include "brindlex/xlsx/reader/detail/auto_filter_reader.h"
#include "brindlex/xlsx/reader/detail/cell_text_escapes.h"
#include "brindlex/xlsx/reader/detail/table_part_state.h"
#include "brindlex/xlsx/reader/detail/table_value_parsers.h"

#include <array>
#include <limits>
#include <string>

namespace brindlex::xlsx {

namespace {

// Streams one table part into a TablePartState and builds a workbook table from it, or returns an
// empty optional with a warning when the table must be dropped. read_table_part pulls the events
// and tracks the depth; read_element sorts start tags between the filter builder, the root and its
// descendants, while read_text and read_end feed and close what is open. A recorded invalid reason
// does not stop the pass, so later XML faults and exceeded limits still fail the open. At the end
// of input assemble_table checks the collected state and attaches the metadata.
constexpr std::array<std::string_view, 8> table_attributes = {"id",          "ref",           "name",
                                                              "tableType",   "displayName",   "headerRowCount",
                                                              "totalsRowCount", "totalsRowShown"};
// Each attribute list holds the names its read function looks up. An attribute newly read by one
// of them has to join its list, because check_allowed_attributes is given the list as the set of
// known names.
constexpr std::array<std::string_view, 1> table_columns_attributes = {"count"};
constexpr std::array<std::string_view, 4> table_column_attributes = {"id", "name", "totalsRowLabel",
                                                                     "totalsRowFunction"};
constexpr std::array<std::string_view, 1> formula_attributes = {"array"};
constexpr std::array<std::string_view, 5> table_style_info_attributes = {
    "name", "showFirstColumn", "showLastColumn", "showRowStripes", "showColumnStripes"};

constexpr std::string_view order_reason = "table children do not follow the OOXML sequence";

// True for empty text too. Just the four white-space characters of XML count, so a no-break space
// is content.
bool is_xml_whitespace(std::string_view text)
{
    for (const char c : text) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            return false;
    }
    return true;
}

XlsxReadError invalid_xml(const PartReadContext& context)
{
    return part_error(context, XlsxReadErrorCode::InvalidXml);
}

// An overlong name is returned as an error and fails the open, unlike a malformed one, which only
// costs the table. An absent name passes.
std::expected<void, XlsxReadError> check_name_bytes(std::optional<std::string_view> name, const ReadLimits& limits,
                                                    const PartReadContext& context)
{
    if (name.has_value())
        BX_TRY(check_read_limit(limits, ReadLimit::max_table_name_bytes, name->size(), LimitDetail::None,
                                context.source_id));
    return {};
}

// The children of `table` and of `tableColumn` in their schema's sequence; a
// child after one that comes later in it breaks the sequence.
constexpr std::array<std::string_view, 5> root_child_sequence = {"autoFilter", "sortState", "tableColumns",
                                                                 "tableStyleInfo", "extLst"};
constexpr std::array<std::string_view, 4> column_child_sequence = {"calculatedColumnFormula", "totalsRowFormula",
                                                                   "xmlColumnPr", "extLst"};

// The child's rank: its place in the sequence from 1, or 0 for a child not in it.
template <std::size_t Count>
std::uint8_t child_rank(const std::array<std::string_view, Count>& sequence, std::string_view name)
{
    // In root_child_sequence, tableColumns has index 2 and so rank 3, extLst has rank 5, and an
    // unknown name gets 0.
    for (std::size_t index = 0; index < Count; ++index)
        if (sequence[index] == name)
            return static_cast<std::uint8_t>(index + 1);
    return 0;
}

// last_rank holds the highest rank so far. After tableStyleInfo (4), an autoFilter (1) breaks the
// order, since 1 < 4. Equal ranks pass, so repeated elements have to be caught elsewhere, and rank
// 0 changes nothing.
void check_order(std::uint8_t rank, std::uint8_t& last_rank, TablePartState& state)
{
    if (rank == 0)
        return;
    if (rank < last_rank)
        set_invalid_reason(state, order_reason);
    else
        last_rank = rank;
}

// Faulty attribute values are recorded in the state and reading goes on; only a second root or an
// overlong name is returned as an error.
std::expected<void, XlsxReadError> read_root(const TableElement& element, TablePartState& state,
                                             const ReadLimits& limits, const PartReadContext& context)
{
    // An XML document has exactly one root element, so a second one at depth 1 is a fault of the
    // XML and not of the table.
    if (state.root_seen)
        return std::unexpected(invalid_xml(context));
    state.root_seen = true;
    if (element.local_name != "table" || !element.in_namespace) {
        set_invalid_reason(state, "root element is not a table");
        return {};
    }

    const auto id_text = table_attribute(element, "id");
    const auto id = id_text.has_value() ? parse_table_u32(*id_text) : std::nullopt;
    // Zero is refused together with unreadable ids, and it also stands for "no id" in
    // assemble_table.
    if (!id.has_value() || *id == 0)
        set_invalid_reason(state, "missing or invalid table id");
    else
        state.table_id = *id;

    const auto name = table_attribute(element, "name");
    BX_TRY(check_name_bytes(name, limits, context));
    // Kept as written here; assemble_table has the model check both names once the part is read to
    // its end.
    if (name.has_value())
        state.programmatic_name = std::string(*name);
    const auto display_name = table_attribute(element, "displayName");
    BX_TRY(check_name_bytes(display_name, limits, context));
    if (display_name.has_value())
        state.display_name = std::string(*display_name);

    if (const auto ref = table_attribute(element, "ref"); !ref.has_value()) {
        set_invalid_reason(state, "missing ref attribute");
    } else if (auto range = parse_table_ref(*ref); !range.has_value()) {
        set_invalid_reason(state, "invalid ref attribute");
    } else {
        state.range = *range;
    }

    // An absent count gives the fallback silently. An unreadable one also gives it, but records a
    // reason, so the table is dropped at the end.
    const auto read_row_count = [&](std::string_view name_text, std::uint32_t fallback) {
        const auto text = table_attribute(element, name_text);
        if (!text.has_value())
            return fallback;
        const auto value = parse_table_u32(*text);
        if (!value.has_value()) {
            set_invalid_reason(state, "invalid header or totals row count");
            return fallback;
        }
        return *value;
    };
    state.header_row_count = read_row_count("headerRowCount", 1);
    state.totals_row_count = read_row_count("totalsRowCount", 0);

    if (const auto type = table_attribute(element, "tableType"); type.has_value()) {
        if (const auto table_type = workbook::table_type_from_text(*type))
            state.table_type = *table_type;
        else
            set_invalid_reason(state, "invalid tableType token");
    }
    // An absent attribute counts as true. Together with totals_row_count this value matters again
    // in assemble_table.
    state.totals_row_shown = parse_table_bool(table_attribute(element, "totalsRowShown"), true, state);
    check_allowed_attributes(element.attributes, table_attributes, state);
    return {};
}

void read_table_style_info(const TableElement& element, TablePartState& state)
{
    workbook::TableStyle style;
    // Without a name attribute the style keeps its default name, and the flags below still apply.
    if (const auto name = table_attribute(element, "name"); name.has_value())
        style.name = workbook::SharedText(*name);
    style.show_first_column = parse_table_bool(table_attribute(element, "showFirstColumn"), false, state);
    style.show_last_column = parse_table_bool(table_attribute(element, "showLastColumn"), false, state);
    style.show_row_stripes = parse_table_bool(table_attribute(element, "showRowStripes"), false, state);
    style.show_column_stripes = parse_table_bool(table_attribute(element, "showColumnStripes"), false, state);
    check_allowed_attributes(element.attributes, table_style_info_attributes, state);
    // Content inside tableStyleInfo is nothing the model represents.
    if (!element.empty)
        state.keep_source_xml = true;
    state.style = std::move(style);
}

std::expected<void, XlsxReadError> read_table_column(const TableElement& element, TablePartState& state,
                                                     const ReadLimits& limits, const PartReadContext& context)
{
    // Counted before any check, so refused columns count too, both for the column limit and for
    // the comparison with the declared count.
    state.column_element_count = saturating_add(state.column_element_count, 1);
    BX_TRY(check_read_limit(limits, ReadLimit::max_table_columns, state.column_element_count,
                            LimitDetail::None, context.source_id));
    const auto name = table_attribute(element, "name");
    // Runs before the invalid-reason test below, so an overlong name fails the open even when the
    // table is already bound to be dropped.
    BX_TRY(check_name_bytes(name, limits, context));
    // Each column starts its own child sequence. An empty element has no children, so there is
    // nothing to reset.
    if (!element.empty)
        state.last_column_rank = 0;

    // Remembers the open column so that its children and closing tag can be recognised by depth.
    // An empty element has no closing tag, so a context opened for it would never be closed at the
    // right place.
    const auto open_context = [&](ColumnContextKind kind, std::size_t index) {
        if (!element.empty)
            state.column_context = ColumnContext{kind, index, element.depth};
    };
    // Once the table is known to be dropped, columns are no longer stored. The NotRecorded context
    // still lets their formulas be read, so the formula limits hold for them as well.
    if (state.invalid_reason.has_value()) {
        open_context(ColumnContextKind::NotRecorded, 0);
        return {};
    }

    const auto id_text = table_attribute(element, "id");
    const auto id = id_text.has_value() ? parse_table_u32(*id_text) : std::nullopt;
    if (!id.has_value()) {
        set_invalid_reason(state, "missing or invalid tableColumn id");
        open_context(ColumnContextKind::NotRecorded, 0);
        return {};
    }
    if (!name.has_value()) {
        set_invalid_reason(state, "missing tableColumn name");
        open_context(ColumnContextKind::NotRecorded, 0);
        return {};
    }
    const auto label = table_attribute(element, "totalsRowLabel");
    std::optional<workbook::TotalsRowFunction> function;
    // The token "none" is treated like a missing attribute, so the function stays empty instead of
    // being looked up.
    if (const auto token = table_attribute(element, "totalsRowFunction"); token.has_value() && *token != "none") {
        function = workbook::totals_row_function_from_text(*token);
        if (!function.has_value()) {
            set_invalid_reason(state, "unknown totalsRowFunction token");
            open_context(ColumnContextKind::NotRecorded, 0);
            return {};
        }
    }
    check_allowed_attributes(element.attributes, table_column_attributes, state);

    // The name's "_xHHHH_" forms are its characters, as in cell text; a name
    // whose characters the model refuses (U+0001) keeps its written form,
    // as every such name was kept before.
    auto column = build_table_column_record(*id, *name, function);
    // The name is tried as written first, then decoded. If both succeed, the decoded record wins;
    // if only one does, that one is used; if both fail, the error reported is that of the written
    // form.
    if (const std::optional<std::string> decoded = decode_cell_text_escapes(*name))
        if (auto unescaped = build_table_column_record(*id, *decoded, function))
            column = std::move(unescaped);
    if (!column.has_value()) {
        set_invalid_reason(state, column.error().message());
        open_context(ColumnContextKind::NotRecorded, 0);
        return {};
    }
    if (label.has_value())
        column->totals_row_label = workbook::SharedText(*label);
    state.columns.push_back(std::move(*column));
    // Stores an index and not a pointer, because a later push_back may move the vector's elements.
    // It stays valid since columns are only appended during the pass.
    open_context(ColumnContextKind::Recorded, state.columns.size() - 1);
    return {};
}

void read_formula_element(const TableElement& element, TableFormulaKind kind, TablePartState& state)
{
    if (state.formula.has_value()) {
        set_invalid_reason(state, "duplicate table column formula element");
        return;
    }
    check_allowed_attributes(element.attributes, formula_attributes, state);
    const bool array = parse_table_bool(table_attribute(element, "array"), false, state);
    // An empty element brings no text and no closing tag, so end_formula would not run for it; the
    // model's message for an empty formula is recorded here instead.
    if (element.empty) {
        set_invalid_reason(state, workbook::ValidationError(workbook::ValidationErrorKind::FormulaEmpty).message());
        return;
    }
    FormulaInProgress formula;
    formula.kind = kind;
    // Copied from the open column: the index tells end_formula where to store the text, and the
    // kind tells it whether to store it at all.
    formula.column = state.column_context;
    formula.depth = element.depth;
    formula.array = array;
    state.formula = std::move(formula);
}

// Elements below the root that no filter builder takes.
std::expected<void, XlsxReadError> read_table_child(const TableElement& element, TablePartState& state,
                                                    const ReadLimits& limits, const PartReadContext& context)
{
    // Foreign elements have no place in the model. The flag makes assemble_table hand the text of
    // the whole part to the table, so their content is not lost.
    if (!element.in_namespace) {
        state.keep_source_xml = true;
        return {};
    }
    const std::string_view name = element.local_name;
    if (element.depth == 2) {
        if (name == "tableColumns") {
            if (state.table_columns_seen) {
                set_invalid_reason(state, "duplicate tableColumns element");
            } else {
                state.table_columns_seen = true;
                // An unreadable count drops the table, while a readable but wrong one only leads
                // to a note in assemble_table.
                if (const auto count = table_attribute(element, "count"); count.has_value()) {
                    state.declared_column_count = parse_table_u32(*count);
                    if (!state.declared_column_count.has_value())
                        set_invalid_reason(state, "invalid tableColumns count");
                }
                check_allowed_attributes(element.attributes, table_columns_attributes, state);
            }
            // Set for a repeated tableColumns too, so that its columns are still counted against
            // the limit although the table will be dropped.
            if (!element.empty)
                state.table_columns_depth = element.depth;
        } else if (name == "tableStyleInfo") {
            if (state.table_style_info_seen) {
                set_invalid_reason(state, "duplicate tableStyleInfo element");
            } else {
                state.table_style_info_seen = true;
                read_table_style_info(element, state);
            }
        } else {
            // extLst and every unknown child of the root.
            state.keep_source_xml = true;
        }
        return {};
    }
    // Below an open column only its direct children can be formulas: for a column at depth 3 that
    // is depth 4. A formula name deeper down, or another element such as xmlColumnPr, only marks
    // the source XML to be kept.
    if (state.column_context.kind != ColumnContextKind::None && element.depth > state.column_context.depth) {
        if (element.depth == state.column_context.depth + 1 && name == "calculatedColumnFormula")
            read_formula_element(element, TableFormulaKind::Calculated, state);
        else if (element.depth == state.column_context.depth + 1 && name == "totalsRowFormula")
            read_formula_element(element, TableFormulaKind::Totals, state);
        else
            state.keep_source_xml = true;
        return {};
    }
    // Columns count only directly below the open tableColumns, usually at depth 3; the same name
    // elsewhere is not read as a column.
    if (state.table_columns_depth.has_value() && element.depth == *state.table_columns_depth + 1 &&
        name == "tableColumn")
        return read_table_column(element, state, limits, context);
    if (state.table_columns_depth.has_value() && element.depth > *state.table_columns_depth)
        state.keep_source_xml = true;
    return {};
}

std::expected<void, XlsxReadError> read_element(TableElement& element, std::string_view qualified_name,
                                                const XmlPartReader& reader, TablePartState& state,
                                                const ReadLimits& limits, const PartReadContext& context)
{
    // Below the root only the root's own namespace form counts; an element in
    // the other form is foreign content.
    const bool strict = BX_TRY(reader.element_in_namespace(qualified_name, spreadsheetml_strict_main_namespace));
    const bool main = BX_TRY(reader.element_in_namespace(qualified_name, spreadsheetml_namespace));
    if (element.depth == 1) {
        element.in_namespace = main;
        // Taken from the first root only. Each element below is compared with this form, so a part
        // cannot mix the strict and the other namespace.
        if (!state.root_seen)
            state.root_strict = strict;
    } else {
        element.in_namespace = main && strict == state.root_strict;
    }

    // The order is checked before the element is handed on, because start_filter_or_sort may open
    // the builder. While a builder is open the check is skipped, since its elements belong to the
    // filter and not to the table's sequence.
    if (element.in_namespace && !state.builder.has_value()) {
        if (element.depth == 2) {
            // An auto-filter or sort state out of place costs only itself.
            if (element.local_name == "autoFilter")
                state.reading_filter = FilterMetadataKind::AutoFilter;
            else if (element.local_name == "sortState")
                state.reading_filter = FilterMetadataKind::SortState;
            check_order(child_rank(root_child_sequence, element.local_name), state.last_root_rank, state);
            // reading_filter is set for this one check only; left in place, it would link later
            // faults of the table to the filter.
            state.reading_filter = FilterMetadataKind::None;
        } else if (state.column_context.kind != ColumnContextKind::None &&
                   element.depth == state.column_context.depth + 1) {
            check_order(child_rank(column_child_sequence, element.local_name), state.last_column_rank, state);
        }
    }

    // An open builder takes each element first, whatever its depth or namespace, until the
    // filter's end tag has been handled.
    if (state.builder.has_value())
        return read_filter_content_element(element, state, limits, context);
    if (element.depth == 1)
        return read_root(element, state, limits, context);
    // A true result means the element was taken as a filter or sort state, so read_table_child
    // must not see it as an unknown child of the root.
    if (element.depth == 2 && BX_TRY(start_filter_or_sort(element, state, limits, context)))
        return {};
    return read_table_child(element, state, limits, context);
}

std::expected<void, XlsxReadError> read_text(std::string_view text, std::uint64_t depth, TablePartState& state,
                                             const ReadLimits& limits, const PartReadContext& context)
{
    // Depth 0 is outside the root, where XML allows white space but no other character data.
    if (depth == 0) {
        if (!is_xml_whitespace(text))
            return std::unexpected(invalid_xml(context));
        return {};
    }
    // Matches text in the formula element and in anything nested in it. A formula's white space is
    // kept, unlike that between elements.
    if (state.formula.has_value() && !state.builder.has_value() && depth >= state.formula->depth) {
        FormulaInProgress& formula = *state.formula;
        // Checked on every text event, so an oversized formula fails before it is
        // fully buffered.
        formula.byte_count = saturating_add(formula.byte_count, text.size());
        BX_TRY(check_read_limit(limits, ReadLimit::max_formula_bytes, formula.byte_count,
                                LimitDetail::None, context.source_id));
        // With the formula at depth 4, text at depth 5 counts toward the byte limit but does not
        // become part of the formula.
        if (depth == formula.depth)
            formula.text.append(text);
        return {};
    }
    // Text between elements cannot be held by the model, so it survives only through the kept
    // source XML. White space is mere layout and does not set the flag.
    if (!is_xml_whitespace(text))
        state.keep_source_xml = true;
    return {};
}

std::expected<void, XlsxReadError> end_formula(TablePartState& state, std::uint64_t& total_formula_bytes,
                                               const ReadLimits& limits, const PartReadContext& context)
{
    // Requires an open formula, which read_end checks. It is moved out and reset first, so no
    // return path below leaves it open.
    FormulaInProgress formula = std::move(*state.formula);
    state.formula.reset();
    // Charged before the kind is tested, so formulas of columns that were not recorded also use up
    // the caller's running total.
    total_formula_bytes = saturating_add(total_formula_bytes, formula.byte_count);
    BX_TRY(check_read_limit(limits, ReadLimit::max_total_formula_bytes, total_formula_bytes,
                            LimitDetail::None, context.source_id));
    if (formula.column.kind != ColumnContextKind::Recorded)
        return {};
    auto text = workbook::new_formula_text(formula.text);
    if (!text.has_value()) {
        set_invalid_reason(state, text.error().message());
        return {};
    }
    workbook::TableColumn& column = state.columns[formula.column.index];
    auto& slot = formula.kind == TableFormulaKind::Calculated ? column.calculated_column_formula
                                                               : column.totals_row_formula;
    // The second formula of one kind in a column is found here, as check_order lets equal ranks
    // pass. It still overwrites the slot, which does no harm because the recorded reason drops the
    // table.
    if (slot.has_value())
        set_invalid_reason(state, "duplicate table column formula element");
    slot = workbook::TableFormula{std::move(formula.text), formula.array};
    return {};
}

std::expected<void, XlsxReadError> read_end(std::string_view local_name, std::uint64_t depth, TablePartState& state,
                                            std::uint64_t& total_formula_bytes, const ReadLimits& limits,
                                            const PartReadContext& context)
{
    // The builder comes first here as in read_element, so closing tags inside a filter do not
    // touch the column or formula state.
    if (state.builder.has_value()) {
        end_filter_content_element(depth, state);
        return {};
    }
    // The formula ends only at its own depth; the closing tag of an element nested in it leaves it
    // open.
    if (state.formula.has_value() && depth == state.formula->depth) {
        const std::string_view kind_name = state.formula->kind == TableFormulaKind::Calculated
                                               ? "calculatedColumnFormula"
                                               : "totalsRowFormula";
        if (local_name == kind_name)
            return end_formula(state, total_formula_bytes, limits, context);
    }
    if (state.column_context.kind != ColumnContextKind::None && depth == state.column_context.depth &&
        local_name == "tableColumn") {
        state.column_context = ColumnContext{};
        state.last_column_rank = 0;
    } else if (state.table_columns_depth.has_value() && depth == *state.table_columns_depth &&
               local_name == "tableColumns") {
        // After this a tableColumn element is no longer taken as a column unless another
        // tableColumns opens.
        state.table_columns_depth.reset();
    }
    return {};
}

// A sort state or auto-filter the model refuses is dropped alone: the table,
// which every structured reference of the workbook needs, stays. Each drop
// is one "xlsx.table.normalized" warning with its reason.
void drop_refused_filter_metadata(TablePartState& state, const workbook::CellRange& table_range,
                                  const workbook::SourceId& source_id, workbook::SheetId sheet,
                                  std::vector<workbook::Diagnostic>& diagnostics)
{
    const auto note = [&](std::string_view what, std::string_view reason) {
        diagnostics.push_back(make_load_warning(LoadWarning::TableNormalized,
                                                std::string(what) + " dropped: " + std::string(reason),
                                                source_id.text(), sheet));
    };
    // These reasons were recorded while streaming. They are reported first, before the states that
    // did get through are checked against their ranges.
    if (state.sort_state_dropped.has_value())
        note("invalid sortState", *state.sort_state_dropped);
    if (state.auto_filter_dropped.has_value())
        note("invalid autoFilter", *state.auto_filter_dropped);
    // The table's own sort state is checked against the table range with column sorts honoured;
    // the one inside the auto-filter is checked below against the filter's range with column sorts
    // ignored.
    if (state.sort_state.has_value()) {
        if (auto checked = workbook::check_sort_state(table_range, *state.sort_state, workbook::ColumnSort::Honoured);
            !checked.has_value()) {
            note("invalid sortState", workbook::table_metadata_error_message(checked.error()));
            state.sort_state.reset();
        }
    }
    if (state.auto_filter.has_value() && state.auto_filter->sort_state.has_value()) {
        const workbook::AutoFilter& filter = *state.auto_filter;
        if (auto checked = workbook::check_sort_state(filter.range, *filter.sort_state, workbook::ColumnSort::Ignored);
            !checked.has_value()) {
            note("invalid autoFilter sortState", workbook::table_metadata_error_message(checked.error()));
            // Only the nested sort state goes; the auto-filter around it stays and is tried in
            // assemble_table.
            state.auto_filter->sort_state.reset();
        }
    }
}

std::expected<std::optional<workbook::Table>, XlsxReadError>
assemble_table(std::string_view part, TablePartState& state, const workbook::SourceId& source_id,
               workbook::SheetId sheet, std::vector<workbook::Diagnostic>& diagnostics)
{
    // Dropping is a success with an empty optional: the caller gets no table and one TableInvalid
    // warning, and the open goes on.
    const auto drop = [&](std::string_view reason) -> std::expected<std::optional<workbook::Table>, XlsxReadError> {
        diagnostics.push_back(make_load_warning(LoadWarning::TableInvalid, reason, source_id.text(), sheet));
        return std::optional<workbook::Table>{};
    };

    // Compared with the number of elements met, not with the stored columns. A count of 3 over two
    // tableColumn elements adds a note and the table stays.
    if (state.declared_column_count.has_value() && *state.declared_column_count != state.column_element_count)
        state.normalization_notes.emplace_back("tableColumns count does not match the number of tableColumn children");
    // Tested before the notes are written out, so a table dropped for a recorded reason yields
    // that warning alone.
    if (state.invalid_reason.has_value())
        return drop(*state.invalid_reason);
    for (const std::string& note : state.normalization_notes)
        diagnostics.push_back(make_load_warning(LoadWarning::TableNormalized, note, source_id.text(), sheet));

    if (state.table_id == 0)
        return drop("missing or invalid table id");
    if (!state.display_name.has_value())
        return drop("missing displayName attribute");
    if (!state.range.has_value())
        return drop("missing ref attribute");

    auto display_name = workbook::new_table_name(*state.display_name);
    if (!display_name.has_value())
        return drop(display_name.error().message());
    // A missing name attribute falls back to displayName: with only displayName="Sales", both
    // names become Sales.
    auto programmatic_name = workbook::new_table_name(state.programmatic_name.value_or(*state.display_name));
    if (!programmatic_name.has_value())
        return drop(programmatic_name.error().message());
    auto table_id = workbook::new_table_id(state.table_id);
    if (!table_id.has_value())
        return drop(table_id.error().message());

    // Moves the names and columns out of the state, so nothing below may read state.columns again.
    auto table = workbook::new_table(*table_id, std::move(*programmatic_name), std::move(*display_name),
                                     *state.range, state.header_row_count, state.totals_row_count,
                                     std::move(state.columns));
    if (!table.has_value())
        return drop(table.error().message());

    std::optional<std::string_view> source_xml;
    // Set to the whole part and not just the elements that raised the flag; otherwise the table
    // gets no source XML.
    if (state.keep_source_xml)
        source_xml = part;
    drop_refused_filter_metadata(state, *state.range, source_id, sheet, diagnostics);
    // An auto-filter the model still refuses (its range, column ids or
    // criteria) goes too; the totals-row flag belongs to the table itself.
    const bool totals_row_refused = !state.totals_row_shown && table->totals_row_count == 1;
    // Skipped when the totals-row flag conflicts with a totals row count of 1: a failed trial
    // would then blame the filter for a fault of the table. The final attach reports that case.
    if (state.auto_filter.has_value() && !totals_row_refused) {
        // A trial run whose result is used only for its error. The arguments are not moved, so the
        // table and the state are still whole for the final attach below.
        auto trial = workbook::attach_table_metadata(*table, state.table_type, state.totals_row_shown,
                                                     state.auto_filter, state.sort_state, state.style, source_xml);
        if (!trial.has_value()) {
            diagnostics.push_back(make_load_warning(
                LoadWarning::TableNormalized,
                "invalid autoFilter dropped: " + std::string(workbook::table_metadata_error_message(trial.error())),
                source_id.text(), sheet));
            state.auto_filter.reset();
        }
    }
    // The real attach, now without any refused auto-filter. A failure at this point cannot be put
    // down to the filter, so the whole table is dropped.
    auto attached = workbook::attach_table_metadata(std::move(*table), state.table_type, state.totals_row_shown,
                                                    std::move(state.auto_filter), std::move(state.sort_state),
                                                    std::move(state.style), std::move(source_xml));
    if (!attached.has_value())
        return drop(workbook::table_metadata_error_message(attached.error()));
    return std::optional<workbook::Table>{std::move(*attached)};
}

} // namespace

// Has three outcomes: a table, an empty optional for a dropped table, or an error that fails the
// open. total_formula_bytes runs on across calls and also grows for tables that are dropped.
std::expected<std::optional<workbook::Table>, XlsxReadError>
read_table_part(std::string_view part, const workbook::SourceId& source_id, const ReadLimits& limits,
                workbook::SheetId sheet, std::uint64_t& total_formula_bytes,
                std::vector<workbook::Diagnostic>& diagnostics)
{
    PartReadContext context;
    context.source_id = source_id.text();
    context.limits = limits;
    context.invalid_code = XlsxReadErrorCode::InvalidXml;
    TablePartState state;
    // The shared reader applies the depth limit, collects the attributes and
    // refuses a document type declaration.
    XmlPartReader reader(part, context);
    // Depth of the innermost open element, 0 outside the root. Text and closing tags are judged by
    // it, start tags by the reader's own depth.
    std::uint64_t depth = 0;
    bool first_event = true;

    for (;;) {
        const XmlEvent event = BX_TRY(reader.next());
        // An XML declaration is valid only as the very first event, so even a comment or white
        // space before it makes it an error.
        const bool was_first = first_event;
        first_event = false;
        switch (event.kind) {
        case XmlEventKind::StartElement:
        case XmlEventKind::EmptyElement: {
            TableElement element;
            element.empty = event.kind == XmlEventKind::EmptyElement;
            element.depth = reader.element_depth();
            element.local_name = xml_local_name(event.name);
            element.attributes = reader.attributes();
            BX_TRY(read_element(element, event.name, reader, state, limits, context));
            // An empty element has no closing tag to undo the step. With tableColumns open at
            // depth 2, an empty tableColumn is read at depth 3 while depth stays 2.
            if (!element.empty)
                depth = element.depth;
            break;
        }
        case XmlEventKind::EndElement:
            // Also protects the unsigned decrement below, which would wrap from 0 to a huge depth.
            if (depth == 0)
                return std::unexpected(invalid_xml(context));
            // Called before the decrement, so read_end sees the depth of the element that is
            // closing.
            BX_TRY(read_end(xml_local_name(event.name), depth, state, total_formula_bytes, limits, context));
            --depth;
            break;
        case XmlEventKind::Text:
        case XmlEventKind::CData: {
            // Outside the root only white-space text may stand, never CDATA.
            if (depth == 0 && event.kind == XmlEventKind::CData)
                return std::unexpected(invalid_xml(context));
            std::string text;
            BX_TRY(decode_text_content(event.content, context, text));
            BX_TRY(read_text(text, depth, state, limits, context));
            break;
        }
        case XmlEventKind::Reference: {
            // Refused outside the root even if it stands for white space, because XML allows no
            // references there.
            if (depth == 0)
                return std::unexpected(invalid_xml(context));
            std::string text;
            BX_TRY(resolve_text_reference(event.name, context, text));
            // Takes the same path as plain text, so a formula split by a reference, such as
            // A1&lt;B1, is joined piece by piece into A1<B1.
            BX_TRY(read_text(text, depth, state, limits, context));
            break;
        }
        case XmlEventKind::Comment:
            break;
        case XmlEventKind::Declaration:
            if (!was_first || depth != 0 || state.root_seen)
                return std::unexpected(invalid_xml(context));
            BX_TRY(check_xml_declaration(event.content, context));
            break;
        case XmlEventKind::ProcessingInstruction:
            BX_TRY(check_pi_target(event.name, context));
            break;
        case XmlEventKind::Doctype:
            return std::unexpected(part_error(context, XlsxReadErrorCode::ForbiddenXmlConstruct));
        case XmlEventKind::EndOfInput:
            // Catches a part without a root element and one that ends while an element is still
            // open; only a complete document reaches assemble_table.
            if (!state.root_seen || depth != 0)
                return std::unexpected(invalid_xml(context));
            return assemble_table(part, state, source_id, sheet, diagnostics);
        }
    }
}

} // namespace brindlex::xlsx
