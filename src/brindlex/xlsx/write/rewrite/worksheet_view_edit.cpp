// The frozen-pane patch: one streaming pass, elements matched by local name.
#include "brindlex/xlsx/write/rewrite/worksheet_view_edit.h"

#include "brindlex/xlsx/reader/xml_reading.h"

#include "brindlex/xlsx/write/archive/xml_writer.h"
#include "brindlex/xlsx/write/canonical/worksheet_writer.h"
#include "brindlex/xlsx/write/rewrite/part_pass.h"
#include "brindlex/xlsx/write/rewrite/part_rewrite.h"

#include <limits>

namespace brindlex::xlsx {
namespace {

using namespace detail;

// Sets or removes the frozen pane of a worksheet part by streaming its XML events to an output
// string and changing only the sheetView with workbookViewId 0. FrozenPanePass tracks its position
// from element depth and a few flags, so the hooks depend on events arriving in document order.
// With a pane given, the view's old pane is dropped and the new one written, with a missing
// sheetView or sheetViews created around it; with none, the pane goes and selections lose their
// pane attribute. One pass object serves one run, because its flags are not reset.
XlsxWriteError root_not_found(std::string_view part) { return generated_xml_error(part, frozen_pane_root_detail); }

// The first attribute whose local name is workbookViewId decides; its raw
// value is an unsigned 32-bit decimal with an optional "+". None when absent.
std::expected<std::optional<std::uint32_t>, XlsxWriteError> sheet_view_workbook_view_id(const XmlEvent& tag,
                                                                                        std::string_view part)
{
    auto attribute = BX_TRY(first_matching_attribute(
        tag.content, [](std::string_view name) { return xml_local_name(name) == "workbookViewId"; },
        invalid_xml_of(part)));
    if (!attribute)
        return std::nullopt;
    std::string_view raw = attribute->value;
    // Checked before parsing, so that badly encoded bytes get their own cause and are not quoted
    // in the parse error below.
    if (!check_xml_char(raw))
        return std::unexpected(write_error_with_cause(
            part_error(XlsxWriteErrorKind::InvalidGeneratedXml, part, std::nullopt), WriteErrorCauseKind::Utf8,
            "workbookViewId is not UTF-8"));
    auto value = parse_unsigned_decimal(raw, std::numeric_limits<std::uint32_t>::max());
    if (!value)
        return std::unexpected(
            write_error_with_cause(part_error(XlsxWriteErrorKind::InvalidGeneratedXml, part, std::nullopt),
                                   WriteErrorCauseKind::Int, "invalid workbookViewId \"" + std::string(raw) + "\""));
    // The cast loses nothing, since the parse was given the 32-bit maximum as its limit:
    // 4294967295 fits, 4294967296 is an error.
    return static_cast<std::uint32_t>(*value);
}

// A selection without the attributes whose local name is pane.
std::expected<void, XlsxWriteError> strip_selection_pane(std::string& out, const XmlEvent& tag, std::string_view part)
{
    // The tag is rebuilt from its parsed attributes instead of being copied, so name and
    // attributes are validated before the first byte is appended.
    BX_TRY(check_name(tag.name, part));
    std::vector<XmlRawAttribute> attributes = BX_TRY(strict_attributes(tag.content, part));
    out += '<';
    out += tag.name;
    for (const XmlRawAttribute& attribute : attributes)
        if (xml_local_name(attribute.name) != "pane")
            write_kept_attribute(out, attribute);
    out += tag.kind == XmlEventKind::EmptyElement ? "/>" : ">";
    return {};
}

// Depth counts the element itself for start and end tags: worksheet is 1, sheetViews 2, sheetView
// 3, and pane or selection 4. An empty tag is seen one lower. Names are compared without their
// prefix, so depth and the flags together keep an element of the same local name elsewhere in the
// part from being patched.
class FrozenPanePass {
public:
    FrozenPanePass(std::string_view xml, std::string_view part, const std::optional<workbook::FrozenPane>& pane,
                   const SaveLimits& limits)
        : m_pass(xml, part, limits), m_part(part), m_pane(pane)
    {
    }

    std::expected<std::string, XlsxWriteError> run(ForwardedPatch* next)
    {
        return run_part_patch(m_pass, *this, next);
    }

    PartPass& pass() { return m_pass; }

    std::expected<void, XlsxWriteError> handle(const XmlEvent& event)
    {
        if (m_skipping) {
            // The old pane sits at depth 4, so only its own end tag stops the skipping; end tags
            // of anything nested in it are deeper. That end tag is swallowed too, as its start tag
            // was never written.
            if (event.kind == XmlEventKind::EndElement && m_pass.depth() == 4)
                m_skipping = false;
            return {};
        }
        return route_tag_events(m_pass, *this, event);
    }

    // Fails when no worksheet root was opened, which includes an empty root tag. It also fails
    // when a pane was wanted but found no place: a root holding only sheetPr and dimension has no
    // later child to trigger the insertion. Removing a pane needs no sheetViews at all.
    std::expected<void, XlsxWriteError> end() const
    {
        if (!m_root_open || (m_pane && !m_views_present && !m_inserted))
            return std::unexpected(root_not_found(m_part));
        return {};
    }

    // The hooks route_tag_events calls.
    std::expected<void, XlsxWriteError> start_tag(const XmlEvent& event)
    {
        std::string_view local = xml_local_name(event.name);
        std::uint64_t depth = m_pass.depth();
        if (depth == 1) {
            if (local == "worksheet") {
                m_root_open = true;
                // Kept for later events, where a created sheetViews takes its prefix from the
                // root's name.
                m_root_name = std::string(event.name);
            }
        } else if (depth == 2 && m_root_open && local == "sheetViews") {
            m_in_sheet_views = m_views_present = true;
        } else if (depth == 3 && m_in_sheet_views && local == "sheetView") {
            bool primary = BX_TRY(primary_view(event));
            // The start tag must go out before the pane, which thereby becomes the view's first
            // child, ahead of any selection copied afterwards.
            m_pass.write(event);
            if (primary) {
                if (m_pane)
                    BX_TRY(write_pane(event.name));
                m_in_primary_view = true;
            }
            return {};
        } else if (depth == 4 && m_in_primary_view && local == "pane") {
            m_skipping = true;
            return {};
        } else if (depth == 4 && m_in_primary_view && local == "selection" && !m_pane) {
            // Only when the pane is being removed: a selection that still named a pane would refer
            // to one the view no longer has. With a new pane, selections pass through unchanged.
            return strip_selection_pane(m_pass.out(), event, m_part);
        } else {
            BX_TRY(insert_sheet_views_if_due(depth, local));
        }
        m_pass.write(event);
        return {};
    }

    // An empty tag is examined at its parent's depth.
    std::expected<void, XlsxWriteError> empty_tag(const XmlEvent& event)
    {
        std::string_view local = xml_local_name(event.name);
        std::uint64_t depth = m_pass.depth();
        if (depth == 1 && m_root_open && local == "sheetViews") {
            m_views_present = true;
            // An empty sheetViews is replaced by a whole element holding one view and the pane.
            // Without a pane to set it falls through and is copied as it stands.
            if (m_pane)
                return write_sheet_views_element();
        } else if (depth == 2 && m_in_sheet_views && local == "sheetView") {
            bool primary = BX_TRY(primary_view(event));
            // An empty primary view has to be opened up to hold the pane, so its tag is written
            // again with the same raw attribute text and a matching end tag. No children or end
            // tag will follow, hence m_in_primary_view stays unset.
            if (primary && m_pane) {
                std::string& out = m_pass.out();
                out += '<';
                out += event.name;
                out += event.content;
                out += '>';
                BX_TRY(write_pane(event.name));
                out += "</";
                out += event.name;
                out += '>';
                return {};
            }
        } else if (depth == 3 && m_in_primary_view && local == "pane") {
            // Dropped without setting m_skipping, since no end tag would come to clear it.
            return {};
        } else if (depth == 3 && m_in_primary_view && local == "selection" && !m_pane) {
            return strip_selection_pane(m_pass.out(), event, m_part);
        } else {
            // The added one turns the parent's depth into the element's own, so an empty sheetData
            // under the root counts as depth 2, just as a start tag would.
            BX_TRY(insert_sheet_views_if_due(depth + 1, local));
        }
        m_pass.write(event);
        return {};
    }

    void end_tag(const XmlEvent& event)
    {
        std::string_view local = xml_local_name(event.name);
        std::uint64_t depth = m_pass.depth();
        if (depth == 3 && m_in_primary_view && local == "sheetView") {
            m_in_primary_view = false;
        } else if (depth == 2 && m_in_sheet_views && local == "sheetViews") {
            m_in_sheet_views = false;
            // Reached when the views present all have other ids, for example a single one with
            // workbookViewId 1. The new view becomes the last child, so it must be written before
            // the end tag below.
            if (!m_primary_handled && m_pane)
                write_primary_sheet_view(event.name);
        }
        m_pass.write(event);
    }

private:
    // True for workbookViewId 0; a second one, or a view without the
    // attribute, leaves no single view to patch.
    std::expected<bool, XlsxWriteError> primary_view(const XmlEvent& event)
    {
        // The id is read whether a pane is being set or removed, so a view without one fails the
        // patch in both cases.
        std::optional<std::uint32_t> id = BX_TRY(sheet_view_workbook_view_id(event, m_part));
        if (!id)
            return std::unexpected(root_not_found(m_part));
        if (*id != 0)
            return false;
        if (m_primary_handled)
            return std::unexpected(root_not_found(m_part));
        m_primary_handled = true;
        return true;
    }

    // The pane takes its prefix from the name of the view that holds it. The caller must have
    // written that view's start tag already, and m_pane must hold a value.
    std::expected<void, XlsxWriteError> write_pane(std::string_view reference)
    {
        std::string name = prefixed_element_name(reference, "pane");
        BX_TRY(check_name(name, m_part));
        write_pane_element(m_pass.out(), name, *m_pane);
        return {};
    }

    // Writes a complete view with id 0 and the pane inside. It dereferences m_pane unchecked, so
    // callers test it first.
    void write_primary_sheet_view(std::string_view sheet_views_name)
    {
        std::string view = prefixed_element_name(sheet_views_name, "sheetView");
        std::string& out = m_pass.out();
        out += '<';
        out += view;
        out += " workbookViewId=\"0\">";
        write_pane_element(out, prefixed_element_name(sheet_views_name, "pane"), *m_pane);
        out += "</";
        out += view;
        out += '>';
    }

    std::expected<void, XlsxWriteError> write_sheet_views_element()
    {
        std::string views = prefixed_element_name(m_root_name, "sheetViews");
        BX_TRY(check_name(views, m_part));
        std::string& out = m_pass.out();
        out += '<';
        out += views;
        out += '>';
        write_primary_sheet_view(views);
        out += "</";
        out += views;
        out += '>';
        return {};
    }

    // A missing sheetViews goes before the first root child after sheetPr and dimension.
    std::expected<void, XlsxWriteError> insert_sheet_views_if_due(std::uint64_t element_depth, std::string_view local)
    {
        // Runs for each tag the hooks do not match themselves, so these tests confine the
        // insertion to direct children of the root and to one time. For children sheetPr,
        // dimension, sheetData, the first two pass by and the element is written just before
        // sheetData.
        if (!m_pane || !m_root_open || element_depth != 2 || m_views_present || m_inserted)
            return {};
        if (local == "sheetPr" || local == "dimension" || local == "sheetViews")
            return {};
        BX_TRY(write_sheet_views_element());
        m_inserted = true;
        return {};
    }

    PartPass m_pass;
    std::string_view m_part;
    // Held by reference, so the caller's optional must outlive the pass. Empty means remove the
    // pane.
    const std::optional<workbook::FrozenPane>& m_pane;
    bool m_root_open = false;
    std::string m_root_name = "worksheet";
    bool m_in_sheet_views = false;
    bool m_views_present = false;
    // Set once a view with id 0 has been seen and never cleared, unlike m_in_primary_view, which
    // holds only between that view's start and end tags.
    bool m_primary_handled = false;
    bool m_in_primary_view = false;
    bool m_inserted = false;
    bool m_skipping = false;
};

} // namespace

std::expected<std::string, XlsxWriteError> patch_frozen_panes(std::string_view xml, std::string_view part_name,
                                                              const std::optional<workbook::FrozenPane>& pane,
                                                              const SaveLimits& limits, ForwardedPatch* next)
{
    BX_TRY(check_source_size(xml, part_name, limits));
    FrozenPanePass pass(xml, part_name, pane, limits);
    return pass.run(next);
}

// The arguments from source_xml on match the constructor of FrozenPanePass, which keeps the pane
// by reference and the part name as a view; both must stay alive while the returned patch is in
// use.
std::unique_ptr<ForwardedPatch> forwarded_frozen_panes(std::string_view source_xml, std::string_view part_name,
                                                       const std::optional<workbook::FrozenPane>& pane,
                                                       const SaveLimits& limits, ForwardedPatch* next)
{
    return std::make_unique<FedPatch<FrozenPanePass>>(part_name, limits, next, source_xml, part_name, pane, limits);
}

} // namespace brindlex::xlsx
