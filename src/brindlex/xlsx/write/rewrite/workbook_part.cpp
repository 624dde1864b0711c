// The workbook part rewrite: a first streaming pass over the sheet list, the
// workbook properties, the book views and the defined names (elements found by
// local name alone), then the calcPr pass over its output.
#include "brindlex/xlsx/write/rewrite/workbook_part.h"

#include "brindlex/xlsx/write/archive/cell_encoding.h"
#include "brindlex/xlsx/write/archive/xml_writer.h"
#include "brindlex/xlsx/write/rewrite/part_pass.h"

#include <array>
#include <limits>
#include <optional>
#include <vector>

namespace brindlex::xlsx {
namespace {

using namespace detail;

constexpr std::string_view sheet_order_detail = "draft changed the stable order of existing sheets";
constexpr std::string_view sheet_metadata_detail = "workbook sheet metadata does not match the source document";
constexpr std::string_view relationship_attribute_detail = "workbook sheet relationship attribute was not found";
constexpr std::string_view sheets_container_detail = "workbook sheets container was not found";
constexpr std::string_view workbook_root_detail = "workbook root was not found";

// The children of the workbook element that come after definedNames.
constexpr std::array<std::string_view, 10> defined_names_successors = {
    "extLst",        "calcPr",          "oleSize",        "smartTagPr",        "pivotCaches",
    "webPublishing", "smartTagTypes",   "fileRecoveryPr", "webPublishObjects", "customWorkbookViews"};

// Any name not in the list, including an unknown element, gives false and so never triggers the
// insertion of names.
bool is_defined_names_successor(std::string_view local)
{
    for (std::string_view successor : defined_names_successors)
        if (local == successor)
            return true;
    return false;
}

// Lists the draft's sheets that the source also has, in draft order; added sheets are left out so
// that they don't disturb the comparison.
std::vector<workbook::SheetId> existing_sheet_order(const workbook::WorkbookModel& draft,
                                                    const workbook::WorkbookModel& source_model)
{
    std::vector<workbook::SheetId> order;
    for (const workbook::Sheet& sheet : draft.sheets)
        if (source_model.sheet_ids.contains(sheet.id))
            order.push_back(sheet.id);
    return order;
}

// True only when the source's sheets are all still there in the same order. For source ids 1, 2 a
// draft of 1, 2, 5 passes, while 2, 1 fails on order and 1 alone fails on size. The pass relies on
// this when it pairs sheet elements with source sheets by position.
bool sheet_order_kept(const workbook::WorkbookModel& draft, const workbook::WorkbookModel& source_model)
{
    std::vector<workbook::SheetId> order = existing_sheet_order(draft, source_model);
    if (order.size() != source_model.sheets.size())
        return false;
    for (std::size_t position = 0; position < order.size(); ++position)
        if (order[position] != source_model.sheets[position].id)
            return false;
    return true;
}

// Used for both source and added sheets, so the two are written alike. A visible sheet gets no
// state attribute, which is the format's default.
std::expected<void, XlsxWriteError> append_sheet_attributes(std::string& out, const workbook::Sheet& sheet)
{
    BX_TRY(write_attribute(out, "name", sheet.name.display));
    out += " sheetId=\"";
    append_decimal(out, sheet.id);
    out += '"';
    switch (sheet.visibility) {
    case workbook::SheetVisibility::Visible: break;
    case workbook::SheetVisibility::Hidden: out += " state=\"hidden\""; break;
    case workbook::SheetVisibility::VeryHidden: out += " state=\"veryHidden\""; break;
    }
    return {};
}

// A source sheet tag for its draft sheet: kept attributes first, then the
// draft's name, id and state; returns the relationship attribute's name.
std::expected<std::string, XlsxWriteError> rewrite_sheet_element(std::string& out, const XmlEvent& tag,
                                                                 const workbook::Sheet& draft_sheet,
                                                                 std::string_view part)
{
    BX_TRY(check_name(tag.name, part));
    std::vector<XmlRawAttribute> attributes = BX_TRY(strict_attributes(tag.content, part));
    out += '<';
    out += tag.name;
    std::optional<std::string_view> relationship_attribute;
    for (const XmlRawAttribute& attribute : attributes) {
        // These three are written again from the draft below; keeping them would give the tag
        // duplicate attributes.
        if (attribute.name == "name" || attribute.name == "sheetId" || attribute.name == "state")
            continue;
        // The prefix is the source's own choice, so only the local name is compared: "r:id"
        // matches, whereas "sheetId" has a different local name.
        if (xml_local_name(attribute.name) == "id")
            relationship_attribute = attribute.name;
        write_kept_attribute(out, attribute);
    }
    BX_TRY(append_sheet_attributes(out, draft_sheet));
    out += tag.kind == XmlEventKind::EmptyElement ? "/>" : ">";
    // A sheet without this attribute would have no link to its worksheet part, so the rewrite
    // fails.
    if (!relationship_attribute)
        return std::unexpected(generated_xml_error(part, relationship_attribute_detail));
    // Returned as an owned string because the view refers to attribute data that does not outlive
    // this call.
    return std::string(*relationship_attribute);
}

// Rebuilds the tag without its date1904 attribute and adds it back only for the 1904 system. The
// 1900 system is the default and is expressed by leaving the attribute out.
std::expected<void, XlsxWriteError> rewrite_workbook_pr(std::string& out, const XmlEvent& tag, bool date_1904,
                                                        std::string_view part)
{
    BX_TRY(append_rebuilt_tag(out, tag, "date1904", part));
    if (date_1904)
        out += " date1904=\"1\"";
    out += tag.kind == XmlEventKind::EmptyElement ? "/>" : ">";
    return {};
}

// Follows the workbook element's children in order, rewriting those it owns and inserting missing
// ones at the last moment their place allows. Flags record what has been seen or written, so an
// insertion happens only if the source did not supply the element first. The inputs are held by
// reference and must outlive the pass.
class WorkbookPartPass {
public:
    WorkbookPartPass(std::string_view xml, std::string_view part, const WorkbookPartInputs& inputs,
                     const SaveLimits& limits)
        : m_pass(xml, part, limits), m_part(part), m_inputs(inputs),
          m_names_changed(defined_names_changed(inputs.source_model, inputs.draft)), m_names_written(!m_names_changed),
          m_date_1904(inputs.draft.date_system == workbook::DateSystem::Excel1904)
    {
    }

    std::expected<std::string, XlsxWriteError> run()
    {
        BX_TRY(drive_part(m_pass, *this));
        // A part can be read to its end without meeting a workbook root or a sheet list, and then
        // nothing above has failed; this check stops such output. The names flag is already true
        // when the names did not change.
        if (!m_root_recognised || !m_sheets_seen || !m_names_written)
            return std::unexpected(generated_xml_error(m_part, workbook_root_detail));
        return m_pass.finish();
    }

    std::expected<void, XlsxWriteError> handle(const XmlEvent& event)
    {
        if (m_skipping) {
            // Everything up to and including the end tag at depth 2 is dropped, because the
            // replacement names were written with their own end tag. Each definedName inside
            // closes at depth 3 and so does not end the skip.
            if (event.kind == XmlEventKind::EndElement && m_pass.depth() == 2)
                m_skipping = false;
            return {};
        }
        return route_tag_events(m_pass, *this, event);
    }

    // The hooks route_tag_events calls.
    std::expected<void, XlsxWriteError> start_tag(const XmlEvent& event)
    {
        std::string_view local = xml_local_name(event.name);
        std::uint64_t depth = m_pass.depth();
        if (depth == 1) {
            if (local == "workbook") {
                // Kept so that inserted elements can take the root's prefix; it is copied because
                // the event is gone by the time they are written.
                m_root_name = std::string(event.name);
                m_root_recognised = true;
            }
            m_pass.write(event);
            return {};
        }
        // If the root had another name, no branch applies, the content is copied, and run()
        // rejects the result at the end.
        if (depth == 2 && m_root_recognised) {
            // True means the tag has already been written, so copying it as well would put it out
            // twice.
            if (BX_TRY(rewrite_root_child(event, local)))
                return {};
            if (local == "bookViews") {
                m_book_views_seen = true;
                m_pass.write(event);
                return {};
            }
            if (local == "sheets") {
                // Must come before the sheets tag is written: workbookPr and bookViews precede
                // sheets in the content order, and this is the last chance to place them.
                BX_TRY(insert_before_sheets());
                // Added sheet elements take their prefix from this name.
                m_sheets_name = std::string(event.name);
                m_sheets_seen = true;
                m_pass.write(event);
                return {};
            }
        }
        if (depth == 3 && m_sheets_seen && local == "sheet")
            return source_sheet(event);
        BX_TRY(insert_defined_names_before(depth, local));
        m_pass.write(event);
        return {};
    }

    // An empty tag is examined at its parent's depth.
    std::expected<void, XlsxWriteError> empty_tag(const XmlEvent& event)
    {
        std::string_view local = xml_local_name(event.name);
        std::uint64_t depth = m_pass.depth();
        // Depth 1 here means a direct child of the root, the same elements that start_tag sees at
        // depth 2.
        if (depth == 1 && m_root_recognised) {
            if (BX_TRY(rewrite_root_child(event, local)))
                return {};
            if (local == "bookViews") {
                m_book_views_seen = true;
                // An empty bookViews has no view in it. When one is needed, the tag is opened up
                // and a workbookView with the same prefix is put inside; otherwise the tag is
                // copied.
                if (!m_inputs.workbook_view_needed) {
                    m_pass.write(event);
                    return {};
                }
                std::string view = prefixed_element_name(event.name, "workbookView");
                BX_TRY(check_name(view, m_part));
                return m_pass.fill_empty_element(event, [&]() -> std::expected<void, XlsxWriteError> {
                    open_tag(m_pass.out(), view);
                    m_pass.out() += "/>";
                    return {};
                });
            }
            // With an empty sheets tag there is no source sheet to pair and no relationship
            // attribute name to reuse for added sheets, so it is refused.
            if (local == "sheets")
                return std::unexpected(generated_xml_error(m_part, sheets_container_detail));
        }
        if (depth == 2 && m_sheets_seen && local == "sheet")
            return source_sheet(event);
        // One is added to turn the parent's depth into the element's own, which is what the callee
        // expects.
        BX_TRY(insert_defined_names_before(depth + 1, local));
        m_pass.write(event);
        return {};
    }

    std::expected<void, XlsxWriteError> end_tag(const XmlEvent& event)
    {
        std::string_view local = xml_local_name(event.name);
        std::uint64_t depth = m_pass.depth();
        if (depth == 2 && m_sheets_seen && local == "sheets") {
            // Too many sheet elements fail when the extra one is met; this catches too few.
            if (m_sheet_element_count != m_inputs.source_model.sheets.size())
                return std::unexpected(generated_xml_error(m_part, sheet_metadata_detail));
            // Also protects the call below, which dereferences the attribute name. It is empty if
            // the source list held no sheet at all.
            if (!m_relationship_attribute)
                return std::unexpected(generated_xml_error(m_part, relationship_attribute_detail));
            // Runs before the end tag is copied, so added sheets stand inside the list, after all
            // the source's sheets.
            BX_TRY(write_added_sheets());
        } else if (depth == 1 && m_root_recognised && local == "workbook" && !m_names_written) {
            // Reached when the source has neither definedNames nor any element that follows it, as
            // in a workbook that ends with its sheets; the names then become the last child.
            BX_TRY(write_defined_names(m_pass.out(), prefixed_element_name(m_root_name, "definedNames"),
                                       m_inputs.draft, m_part, &m_inputs.source_model));
            m_names_written = true;
        }
        m_pass.write(event);
        return {};
    }

private:
    // workbookPr, and definedNames when the names changed, as start or empty
    // tags of the root: true when rewritten (a start tag's content is then skipped).
    std::expected<bool, XlsxWriteError> rewrite_root_child(const XmlEvent& event, std::string_view local)
    {
        // Rewritten whatever the draft's date system. Skipping is not switched on here, so any
        // content and the end tag of a non-empty workbookPr are copied as usual.
        if (local == "workbookPr") {
            BX_TRY(rewrite_workbook_pr(m_pass.out(), event, m_date_1904, m_part));
            m_workbook_pr_seen = true;
            return true;
        }
        // Unchanged names give false, so the caller copies the source element as it stands.
        if (local == "definedNames" && m_names_changed) {
            BX_TRY(write_defined_names(m_pass.out(), event.name, m_inputs.draft, m_part, &m_inputs.source_model));
            // Set even if the draft has no names left: nothing is written then, and dropping the
            // source element is the whole change.
            m_names_written = true;
            // An empty tag has no content to drop and no end tag to switch skipping off again.
            m_skipping = event.kind == XmlEventKind::StartElement;
            return true;
        }
        return false;
    }

    // Source sheet elements stand for the source model's sheets by position,
    // and through their id for the draft's.
    std::expected<void, XlsxWriteError> source_sheet(const XmlEvent& event)
    {
        const std::vector<workbook::Sheet>& source_sheets = m_inputs.source_model.sheets;
        // The element's position gives the source sheet, and that sheet's id finds the draft
        // sheet. With two source sheets, a third element has no match and fails, as does an id
        // absent from the draft.
        const workbook::Sheet* draft_sheet =
            m_sheet_element_count < source_sheets.size()
                ? workbook::sheet_by_id(m_inputs.draft, source_sheets[m_sheet_element_count].id)
                : nullptr;
        if (draft_sheet == nullptr)
            return std::unexpected(generated_xml_error(m_part, sheet_metadata_detail));
        std::string attribute = BX_TRY(rewrite_sheet_element(m_pass.out(), event, *draft_sheet, m_part));
        // The first sheet's attribute name, prefix included, is the one reused for added sheets.
        if (!m_relationship_attribute)
            m_relationship_attribute = std::move(attribute);
        ++m_sheet_element_count;
        return {};
    }

    std::expected<void, XlsxWriteError> write_added_sheets()
    {
        for (const workbook::Sheet& sheet : m_inputs.draft.sheets) {
            if (m_inputs.source_model.sheet_ids.contains(sheet.id))
                continue;
            // Each added sheet needs a relationship id prepared by the caller; without it the
            // element could not point to its part, so the save fails.
            auto id = m_inputs.added_sheet_relationship_ids.find(sheet.id);
            if (id == m_inputs.added_sheet_relationship_ids.end())
                return std::unexpected(generated_xml_error(m_part, relationship_attribute_detail));
            std::string name = prefixed_element_name(m_sheets_name, "sheet");
            BX_TRY(check_name(name, m_part));
            BX_TRY(check_name(*m_relationship_attribute, m_part));
            std::string& out = m_pass.out();
            out += '<';
            out += name;
            BX_TRY(append_sheet_attributes(out, sheet));
            BX_TRY(write_attribute(out, *m_relationship_attribute, id->second));
            out += "/>";
        }
        return {};
    }

    // Workbook properties and a book view the source lacks go just before `sheets`.
    std::expected<void, XlsxWriteError> insert_before_sheets()
    {
        std::string& out = m_pass.out();
        // Only the 1904 system needs the element, since a missing workbookPr already means 1900.
        if (m_date_1904 && !m_workbook_pr_seen) {
            std::string name = prefixed_element_name(m_root_name, "workbookPr");
            BX_TRY(check_name(name, m_part));
            out += '<';
            out += name;
            out += " date1904=\"1\"/>";
            m_workbook_pr_seen = true;
        }
        // Comes after workbookPr because that is the content order. The inner view takes its
        // prefix from the container's name: "x:bookViews" leads to "x:workbookView".
        if (m_inputs.workbook_view_needed && !m_book_views_seen) {
            std::string views = prefixed_element_name(m_root_name, "bookViews");
            std::string view = prefixed_element_name(views, "workbookView");
            BX_TRY(check_name(views, m_part));
            out += '<';
            out += views;
            out += "><";
            out += view;
            out += "/></";
            out += views;
            out += '>';
            m_book_views_seen = true;
        }
        return {};
    }

    // Changed names missing from the source go before the first child that
    // follows definedNames in the workbook element's content order.
    std::expected<void, XlsxWriteError> insert_defined_names_before(std::uint64_t element_depth, std::string_view local)
    {
        // Depth 2 limits this to direct children of the root, so a calcPr nested deeper is
        // ignored. Once the names are written, later successors add nothing: with calcPr followed
        // by extLst, only calcPr triggers the insertion.
        if (!m_root_recognised || element_depth != 2 || !m_names_changed || m_names_written ||
            !is_defined_names_successor(local))
            return {};
        BX_TRY(write_defined_names(m_pass.out(), prefixed_element_name(m_root_name, "definedNames"), m_inputs.draft,
                                   m_part, &m_inputs.source_model));
        m_names_written = true;
        return {};
    }

    PartPass m_pass;
    std::string_view m_part;
    // Supplies the source model for pairing and comparison and the draft for the values written.
    const WorkbookPartInputs& m_inputs;
    // Declared before the written flag, which is initialised from it; members are initialised in
    // declaration order, so swapping the two would read an unset value.
    bool m_names_changed;
    // Starts true when nothing changed, meaning that no names are owed to the output.
    bool m_names_written;
    bool m_date_1904;
    bool m_root_recognised = false;
    std::string m_root_name;
    bool m_workbook_pr_seen = false;
    bool m_book_views_seen = false;
    bool m_sheets_seen = false;
    std::string m_sheets_name;
    // Sheet elements handled so far, and so the index of the source sheet the next one stands for.
    std::uint64_t m_sheet_element_count = 0;
    std::optional<std::string> m_relationship_attribute;
    // True only while the content of a replaced definedNames element is being dropped.
    bool m_skipping = false;
};

// A name whose formula is the one the source held keeps the source's text.
FormulaOrigin formula_origin(const workbook::DefinedName& name, const workbook::WorkbookModel* source_model)
{
    if (source_model == nullptr)
        return FormulaOrigin::Model;
    // Looked up by scope and name, so a renamed or rescoped name finds no source entry and its
    // formula is written as the model's.
    auto source = workbook::find_defined_name(*source_model, name.scope, name.name);
    return source && source->second->formula == name.formula ? FormulaOrigin::KeptFromSource : FormulaOrigin::Model;
}

} // namespace

// Compares the lists entry by entry in order, so a mere reordering counts as a change. A false
// result lets the pass keep the source's element untouched.
bool defined_names_changed(const workbook::WorkbookModel& source_model, const workbook::WorkbookModel& draft)
{
    if (source_model.defined_names.size() != draft.defined_names.size())
        return true;
    for (std::size_t position = 0; position < draft.defined_names.size(); ++position) {
        const workbook::DefinedName& before = source_model.defined_names[position];
        const workbook::DefinedName& after = draft.defined_names[position];
        if (before.name != after.name || before.key != after.key || before.scope != after.scope ||
            before.formula.view() != after.formula.view() || before.hidden != after.hidden)
            return true;
    }
    return false;
}

// Writes the whole element, both tags included, so a caller replacing a source element must drop
// that element's content and end tag. Child names take the prefix of `element_name`. With no names
// in the draft, nothing is written, not even an empty container.
std::expected<void, XlsxWriteError> write_defined_names(std::string& out, std::string_view element_name,
                                                        const workbook::WorkbookModel& draft,
                                                        std::string_view part_name,
                                                        const workbook::WorkbookModel* source_model)
{
    if (draft.defined_names.empty())
        return {};
    BX_TRY(check_name(element_name, part_name));
    std::string child = prefixed_element_name(element_name, "definedName");
    out += '<';
    out += element_name;
    out += '>';
    for (const workbook::DefinedName& name : draft.defined_names) {
        BX_TRY(check_name(child, part_name));
        // Stays empty for a name of workbook scope; otherwise it holds what the draft's sheet_ids
        // gives for the scope, not the scope id itself. A scope with no sheet in the draft is an
        // error.
        std::optional<std::size_t> local_sheet;
        if (name.scope != workbook::workbook_scope) {
            auto position = draft.sheet_ids.find(name.scope);
            if (position == draft.sheet_ids.end())
                return std::unexpected(generated_xml_error(part_name, sheet_metadata_detail));
            local_sheet = position->second;
        }
        BX_TRY(write_defined_name_element(out, child, name, local_sheet, formula_origin(name, source_model)));
    }
    out += "</";
    out += element_name;
    out += '>';
    return {};
}

std::expected<std::string, XlsxWriteError> rewrite_workbook_part(std::string_view xml, std::string_view part_name,
                                                                 const WorkbookPartInputs& inputs,
                                                                 const SaveLimits& limits)
{
    BX_TRY(check_source_size(xml, part_name, limits));
    // Checked before the pass starts, because the pass matches sheet elements by position and
    // could not tell a reordering itself.
    if (!sheet_order_kept(inputs.draft, inputs.source_model))
        return std::unexpected(generated_xml_error(part_name, sheet_order_detail));
    WorkbookPartPass pass(xml, part_name, inputs, limits);
    std::string first = BX_TRY(pass.run());
    // Works on the first pass's output, not the source, so both sets of changes end up in the
    // result. Any names inserted before calcPr are already in place by then.
    return rewrite_calc_pr(first, part_name, inputs.require_full_recalculation,
                           inputs.draft.calculation_settings, limits);
}

} // namespace brindlex::xlsx
