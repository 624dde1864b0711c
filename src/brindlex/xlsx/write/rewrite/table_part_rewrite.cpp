// The table part rewrite: one streaming pass that rebuilds only the tags the
// model owns and replaces the text of the column formula elements.
#include "brindlex/xlsx/write/rewrite/table_part_rewrite.h"

#include "brindlex/common/digits.h"
#include "brindlex/xlsx/write/archive/cell_encoding.h"
#include "brindlex/xlsx/write/archive/xml_writer.h"
#include "brindlex/xlsx/write/rewrite/part_pass.h"

#include <initializer_list>
#include <limits>
#include <optional>
#include <set>
#include <vector>

namespace brindlex::xlsx {
namespace {

using namespace detail;

// Shared failure for every departure from the model's shape, so callers see one error kind and one
// detail whichever check refused the part.
XlsxWriteError table_model_mismatch_error(std::string_view part)
{
    return part_error(XlsxWriteErrorKind::UnsupportedPreservation, part, table_model_mismatch_detail);
}

// An attribute to set (with a value) or to drop (without).
struct Replacement {
    // Compared with the attribute's full raw name, so a prefixed attribute that merely ends in the
    // same local name is kept.
    std::string_view name;
    // Empty means the attribute is removed if present and not written back.
    std::optional<std::string> value;
    EscapeMode mode = EscapeMode::Attribute;
};

// Gives the range as an owned string, since the Replacement lists hold their values until the tag
// has been rebuilt.
std::string range_text(const workbook::CellRange& range)
{
    std::string text;
    append_range_text(text, range);
    return text;
}

// Rebuilds one start or empty tag: attributes not listed are kept in source order, then the listed
// ones that have a value follow. With `ref` and `name` listed, a tag holding ref, id, name comes
// out as id, then the new values in list order. The form of the tag, open or self-closing, stays
// as it was.
std::expected<void, XlsxWriteError> replace_element_attributes(std::string& out, const XmlEvent& tag,
                                                               std::string_view part,
                                                               std::initializer_list<Replacement> replacements)
{
    BX_TRY(check_name(tag.name, part));
    std::vector<XmlRawAttribute> attributes = BX_TRY(strict_attributes(tag.content, part));
    // The tag is built aside and appended to `out` only when complete, so a failed escape leaves
    // no half-written tag behind.
    std::string rebuilt = "<";
    rebuilt += tag.name;
    for (const XmlRawAttribute& attribute : attributes) {
        bool replaced = false;
        // A listed attribute is dropped here even when its replacement has no value; that is how
        // an attribute gets removed, and it also prevents writing one twice.
        for (const Replacement& replacement : replacements)
            replaced = replaced || attribute.name == replacement.name;
        if (!replaced)
            write_kept_attribute(rebuilt, attribute);
    }
    for (const Replacement& replacement : replacements) {
        if (!replacement.value)
            continue;
        rebuilt += ' ';
        rebuilt += replacement.name;
        rebuilt += "=\"";
        BX_TRY(append_escaped_xml_text(rebuilt, *replacement.value, replacement.mode));
        rebuilt += '"';
    }
    rebuilt += tag.kind == XmlEventKind::EmptyElement ? "/>" : ">";
    out += rebuilt;
    return {};
}

// The raw `id` as an unsigned 32-bit decimal: an optional "+", then digits.
std::optional<std::uint32_t> column_id_value(std::string_view raw)
{
    // A single leading plus is tolerated, so "+7" and "7" name the same column; a second plus
    // stays in the text handed to the digit parser.
    if (!raw.empty() && raw.front() == '+')
        raw.remove_prefix(1);
    // The upper bound is the largest 32-bit value, so the narrowing cast below cannot lose bits.
    auto value = decimal_value(raw, std::numeric_limits<std::uint32_t>::max());
    if (!value)
        return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

// Matches a tableColumn tag to the model by id rather than by position, so a column gets its own
// name and formulas wherever its tag stands. A missing id, an unreadable id and an id the model
// lacks all end in the mismatch error. The pointer returned is never null and points into
// `columns`, which must outlive its use.
std::expected<const workbook::TableColumn*, XlsxWriteError>
find_table_column_by_id(const XmlEvent& tag, const std::vector<workbook::TableColumn>& columns, std::string_view part)
{
    std::vector<XmlRawAttribute> attributes = BX_TRY(strict_attributes(tag.content, part));
    for (const XmlRawAttribute& attribute : attributes) {
        if (attribute.name != "id")
            continue;
        std::optional<std::uint32_t> id = column_id_value(attribute.value);
        if (!id)
            break;
        for (const workbook::TableColumn& column : columns)
            if (column.id == *id)
                return &column;
        break;
    }
    return std::unexpected(table_model_mismatch_error(part));
}

// Keeps track of where in the table the pass stands by depth and a few flags: table is at depth 1,
// autoFilter and tableColumns at 2, tableColumn at 3, its formulas at 4. Tags it owns are rebuilt
// from the model; whatever no branch claims is copied. The model tables are held by reference and
// must outlive the pass.
class TablePartPass {
public:
    TablePartPass(std::string_view xml, std::string_view part, const workbook::Table& table,
                  const workbook::Table* source_table, const SaveLimits& limits)
        : m_pass(xml, part, limits), m_part(part), m_table(table), m_source_table(source_table)
    {
    }

    std::expected<std::string, XlsxWriteError> run() { return run_part_patch(m_pass, *this, nullptr); }

    std::expected<void, XlsxWriteError> handle(const XmlEvent& event) { return route_tag_events(m_pass, *this, event); }

    // The hooks route_tag_events calls.
    std::expected<void, XlsxWriteError> start_tag(const XmlEvent& event) { return tag(event); }
    // Both kinds of tag share one routine, which works out the depth difference between them
    // itself.
    std::expected<void, XlsxWriteError> empty_tag(const XmlEvent& event) { return tag(event); }

    std::expected<void, XlsxWriteError> end_tag(const XmlEvent& event)
    {
        std::uint64_t depth = m_pass.depth();
        // Covers a formula element that held no text, such as an open tag followed at once by its
        // end tag: the formula must go out before the end tag is copied. If text was met earlier,
        // the written flag makes this call do nothing.
        if (m_pending_formula && depth == 4) {
            BX_TRY(write_pending_formula());
            m_pending_formula.reset();
        }
        m_pass.write(event);
        // Children of the sort state close at a greater depth, so equal depth means the sort state
        // itself is closing.
        if (m_sort_state && depth == m_sort_state->depth) {
            // Catches too few conditions; too many are refused when the extra one is met.
            if (m_sort_state->count != m_sort_state->model->conditions.size())
                return std::unexpected(table_model_mismatch_error(m_part));
            m_sort_state.reset();
        }
        // Leaving a level clears the state that belongs to it, so a later element at the same
        // depth is not taken for a child of the one just closed.
        if (depth == 3) {
            m_current_column = nullptr;
        } else if (depth == 2) {
            m_inside_auto_filter = false;
            m_inside_table_columns = false;
        } else if (depth == 1) {
            m_inside_table = false;
        }
        return {};
    }

    // The formula element's text is replaced as a whole, references included.
    std::expected<void, XlsxWriteError> character_data(const XmlEvent& event)
    {
        // While a formula is pending, source text is discarded. Text may arrive in several pieces;
        // the first triggers the replacement and the rest add nothing.
        if (!m_pending_formula) {
            m_pass.write(event);
            return {};
        }
        return write_pending_formula();
    }

    // Every table column of the model must have been found in the part.
    std::expected<void, XlsxWriteError> end()
    {
        if (!m_table_seen)
            return std::unexpected(table_model_mismatch_error(m_part));
        // Ids unknown to the model were already refused at their tag, so this check completes the
        // comparison: the part and the model must have the same set of column ids.
        for (const workbook::TableColumn& column : m_table.columns)
            if (!m_seen_column_ids.contains(column.id))
                return std::unexpected(table_model_mismatch_error(m_part));
        return {};
    }

private:
    struct OpenSortState {
        // Points into the model table; valid as long as that table is.
        const workbook::SortState* model = nullptr;
        std::uint64_t depth = 0;
        // Conditions met so far, which is also the index of the next one in the model.
        std::size_t count = 0;
    };

    std::expected<void, XlsxWriteError> tag(const XmlEvent& event)
    {
        bool start = event.kind == XmlEventKind::StartElement;
        // An empty tag does not raise the pass's depth, so one is added to give both forms the
        // same level: a sortCondition under a table-level sortState is at depth 3 either way.
        std::uint64_t depth = start ? m_pass.depth() : m_pass.depth() + 1;
        // Elements of other namespaces are copied before any name is compared, so an extension's
        // element with a familiar local name is left alone.
        if (!m_pass.in_main_namespace(event.name)) {
            m_pass.write(event);
            return {};
        }
        std::string_view local = xml_local_name(event.name);
        std::string& out = m_pass.out();
        if (local == "table" && depth == 1) {
            BX_TRY(replace_element_attributes(out, event, m_part,
                                              {{"name", m_table.name.display},
                                               {"displayName", m_table.display_name.display},
                                               {"ref", range_text(m_table.range)}}));
            m_table_seen = true;
            // An empty table tag has no children and no end tag to clear the flag, so the flag is
            // raised for a start tag only. The filter flag below follows the same rule.
            m_inside_table = start;
            return {};
        }
        if (local == "tableColumns" && start && depth == 2 && m_inside_table) {
            m_inside_table_columns = true;
        } else if (local == "autoFilter" && depth == 2 && m_inside_table) {
            const std::optional<workbook::AutoFilter>& filter = m_table.auto_filter;
            // Left empty when the model has no filter or its range was not written; `ref` is then
            // dropped while the tag and its other attributes stay.
            std::optional<std::string> ref;
            if (filter && filter->range_written)
                ref = range_text(filter->range);
            BX_TRY(replace_element_attributes(out, event, m_part, {{"ref", std::move(ref)}}));
            m_inside_auto_filter = start;
            return {};
        } else if (local == "sortState" && ((depth == 2 && m_inside_table) || (depth == 3 && m_inside_auto_filter))) {
            // A sort state can sit directly under the table or inside its filter, and the model
            // keeps the two apart; the depth decides which one applies.
            const workbook::SortState* model = nullptr;
            if (depth == 2 && m_table.sort_state)
                model = &*m_table.sort_state;
            else if (depth == 3 && m_table.auto_filter && m_table.auto_filter->sort_state)
                model = &*m_table.auto_filter->sort_state;
            // An empty tag never reaches the count check at the end tag, so it is accepted only if
            // the model has no conditions.
            if (model == nullptr || (!start && !model->conditions.empty()))
                return std::unexpected(table_model_mismatch_error(m_part));
            BX_TRY(replace_element_attributes(out, event, m_part, {{"ref", range_text(model->range)}}));
            if (start)
                m_sort_state = OpenSortState{model, depth, 0};
            return {};
        } else if (local == "tableColumn" && depth == 3 && m_inside_table_columns) {
            const workbook::TableColumn* column = BX_TRY(find_table_column_by_id(event, m_table.columns, m_part));
            BX_TRY(replace_element_attributes(out, event, m_part,
                                              {{"name", column->name, EscapeMode::EscapedAttribute}}));
            m_seen_column_ids.insert(column->id);
            // Remembered only for a start tag, since only then can formula elements follow as its
            // children.
            if (start)
                m_current_column = column;
            return {};
        } else if (local == "sortCondition" && m_sort_state && depth == m_sort_state->depth + 1) {
            // Conditions carry no id here and are paired by order. With two in the model, a third
            // tag finds the count at 2 and fails, before the index is used.
            const std::vector<workbook::SortCondition>& conditions = m_sort_state->model->conditions;
            if (m_sort_state->count >= conditions.size())
                return std::unexpected(table_model_mismatch_error(m_part));
            BX_TRY(replace_element_attributes(out, event, m_part,
                                              {{"ref", range_text(conditions[m_sort_state->count].range)}}));
            ++m_sort_state->count;
            return {};
        } else if ((local == "calculatedColumnFormula" || local == "totalsRowFormula") && start && depth == 4 &&
                   m_current_column != nullptr) {
            const std::optional<workbook::TableFormula>& formula = local == "calculatedColumnFormula"
                                                                       ? m_current_column->calculated_column_formula
                                                                       : m_current_column->totals_row_formula;
            if (!formula)
                return std::unexpected(table_model_mismatch_error(m_part));
            // Only a view of the model's text is taken. The formula tag itself falls through to
            // the plain copy below, so its attributes are kept and only its text changes.
            m_pending_formula = formula->text;
            m_pending_origin = formula_origin(local == "calculatedColumnFormula", *formula);
            m_formula_written = false;
        }
        m_pass.write(event);
        return {};
    }

    // Writes the pending formula at most once per element, whether called for text or for the end
    // tag. Text kept from the source is only escaped; a model formula goes through the stored-form
    // conversion.
    std::expected<void, XlsxWriteError> write_pending_formula()
    {
        if (!m_formula_written) {
            if (m_pending_origin == FormulaOrigin::KeptFromSource)
                BX_TRY(append_escaped_xml_text(m_pass.out(), *m_pending_formula, EscapeMode::QuotedElementText));
            else
                BX_TRY(append_stored_formula_text(m_pass.out(), *m_pending_formula, EscapeMode::QuotedElementText));
        }
        m_formula_written = true;
        return {};
    }

    // A column formula the source table held as it stands keeps the source's text.
    [[nodiscard]] FormulaOrigin formula_origin(bool calculated_column, const workbook::TableFormula& formula) const
    {
        if (m_source_table == nullptr)
            return FormulaOrigin::Model;
        // Columns are compared by id, so renaming or moving a column does not by itself change the
        // origin. A formula that differs, or that the source column lacked, counts as the model's.
        for (const workbook::TableColumn& column : m_source_table->columns) {
            if (column.id != m_current_column->id)
                continue;
            const std::optional<workbook::TableFormula>& source =
                calculated_column ? column.calculated_column_formula : column.totals_row_formula;
            return source && source->text == formula.text ? FormulaOrigin::KeptFromSource : FormulaOrigin::Model;
        }
        return FormulaOrigin::Model;
    }

    PartPass m_pass;
    std::string_view m_part;
    const workbook::Table& m_table;
    const workbook::Table* m_source_table;
    bool m_table_seen = false;
    bool m_inside_table = false;
    bool m_inside_table_columns = false;
    bool m_inside_auto_filter = false;
    const workbook::TableColumn* m_current_column = nullptr;
    std::optional<OpenSortState> m_sort_state;
    // Has a value exactly while the pass is inside a formula element whose text is being replaced.
    std::optional<std::string_view> m_pending_formula;
    FormulaOrigin m_pending_origin = FormulaOrigin::Model;
    bool m_formula_written = false;
    std::set<workbook::TableColumnId> m_seen_column_ids;
};

} // namespace

std::expected<std::string, XlsxWriteError> rewrite_table_part(std::string_view xml, std::string_view part_name,
                                                              const workbook::Table& table, const SaveLimits& limits,
                                                              const workbook::Table* source_table)
{
    // The size limit is checked before any parsing starts.
    BX_TRY(check_source_size(xml, part_name, limits));
    TablePartPass pass(xml, part_name, table, source_table, limits);
    return pass.run();
}

} // namespace brindlex::xlsx
