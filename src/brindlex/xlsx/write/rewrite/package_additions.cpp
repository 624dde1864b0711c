// Relationship and content-type additions of a source-preserving save: one
// streaming pass over each part, the source's events written back from their raw text.
#include "brindlex/xlsx/write/rewrite/package_additions.h"

#include "brindlex/xlsx/write/archive/cell_encoding.h"
#include "brindlex/xlsx/write/archive/xml_writer.h"
#include "brindlex/xlsx/write/rewrite/part_pass.h"
#include "brindlex/xlsx/write/rewrite/part_rewrite.h"

#include <limits>
#include <optional>

namespace brindlex::xlsx {
namespace {

using namespace detail;

// Shared by the reading and the rewriting pass, so a part without the root fails with the same
// text in both.
constexpr std::string_view relationships_root_detail = "relationships root was not found";

// Stays at the largest value instead of wrapping to 0, since a wrapped count would slip under the
// limit it is checked against.
std::uint64_t saturating_increment(std::uint64_t value)
{
    return value == std::numeric_limits<std::uint64_t>::max() ? value : value + 1;
}

// Tells a direct child of the root from a deeper element of the same name. A start tag already
// counts itself in the depth, so a child written as a tag pair is seen at 2; an empty element
// opens no level, so the same child written as `<Relationship .../>` is seen at 1. `root` must
// already be true, which ties the match to a `Relationships` start tag read earlier.
bool is_source_relationship(const XmlEvent& event, bool root, std::uint64_t depth)
{
    std::string_view local = xml_local_name(event.name);
    if (!root || local != "Relationship")
        return false;
    return (event.kind == XmlEventKind::StartElement && depth == 2) ||
           (event.kind == XmlEventKind::EmptyElement && depth == 1);
}

} // namespace

// Reads without writing: the events only fill the Id set and the count. The result is the starting
// set for unique_generated_id, which then adds each Id it hands out.
std::expected<RelationshipIds, XlsxWriteError> parse_relationships_part(std::string_view xml,
                                                                        std::string_view part_name,
                                                                        const SaveLimits& limits)
{
    BX_TRY(check_source_size(xml, part_name, limits));
    PartPass pass(xml, part_name, limits);
    RelationshipIds ids;
    bool root = false;
    std::uint64_t count = 0;
    BX_TRY(drive_part(pass, [&](const XmlEvent& event) -> std::expected<void, XlsxWriteError> {
        if (event.kind == XmlEventKind::StartElement && pass.depth() == 1 &&
            xml_local_name(event.name) == "Relationships")
            root = true;
        if (!is_source_relationship(event, root, pass.depth()))
            return {};
        // A repeated Id is not an error here. The set keeps one copy while the count below still
        // grows, so the limit applies to elements rather than to distinct Ids.
        ids.insert(BX_TRY(required_attribute(event.content, "Id", part_name)));
        count = saturating_increment(count);
        BX_TRY(check_save_limit(limits, SaveLimit::max_relationships, count, part_name));
        return {};
    }));
    // Only a start tag sets `root`, so a part whose root is the empty element `<Relationships/>`
    // also ends here.
    if (!root)
        return std::unexpected(generated_xml_error(part_name, relationships_root_detail));
    return ids;
}

// The set is changed as well as read, so successive calls with the same base give different Ids.
// With "a" and "a_1" taken, base "a" gets bound 3, finds "a_1" used and returns "a_2".
std::string unique_generated_id(RelationshipIds& used_ids, std::string_view base)
{
    if (used_ids.emplace(base).second)
        return std::string(base);
    // At most n - 1 of the n + 1 candidates can be taken, so the loop ends.
    std::uint64_t bound = saturating_increment(used_ids.size());
    for (std::uint64_t suffix = 1; suffix <= bound; ++suffix) {
        std::string candidate(base);
        candidate += '_';
        append_decimal(candidate, suffix);
        if (used_ids.insert(candidate).second)
            return candidate;
    }
    return std::string(base);
}

std::expected<std::string, XlsxWriteError> rewrite_relationships_part(std::string_view xml, std::string_view part_name,
                                                                      const std::vector<RelationshipAddition>& additions,
                                                                      const SaveLimits& limits)
{
    // Returns before the size check and the parse, so with nothing to add a part that lacks the
    // root is passed through and not reported.
    if (additions.empty())
        return std::string(xml);
    BX_TRY(check_source_size(xml, part_name, limits));
    PartPass pass(xml, part_name, limits);
    std::optional<std::string> root;
    RelationshipIds ids;
    std::uint64_t count = 0;
    // Runs at the root's end tag, when the Ids and the count of the source's children are
    // complete. Both carry on through the additions: 9 source relationships and 2 additions are
    // checked as 10, then 11.
    auto append_additions = [&]() -> std::expected<void, XlsxWriteError> {
        // The element name is derived from the root's name as the source spells it, because the
        // root may carry a namespace prefix.
        std::string name = prefixed_element_name(*root, "Relationship");
        BX_TRY(check_name(name, part_name));
        for (const RelationshipAddition& addition : additions) {
            // Inserting each Id as it is written also catches two additions that share one, not
            // just a clash with the source.
            if (!ids.insert(addition.id).second)
                return std::unexpected(generated_xml_error(part_name, "generated relationship ID already exists"));
            count = saturating_increment(count);
            BX_TRY(check_save_limit(limits, SaveLimit::max_relationships, count, part_name));
            std::string& out = pass.out();
            out += '<';
            out += name;
            BX_TRY(write_attribute(out, "Id", addition.id));
            BX_TRY(write_attribute(out, "Type", addition.relationship_type));
            BX_TRY(write_attribute(out, "Target", addition.target));
            out += "/>";
        }
        return {};
    };
    BX_TRY(drive_part(pass, [&](const XmlEvent& event) -> std::expected<void, XlsxWriteError> {
        if (event.kind == XmlEventKind::StartElement && pass.depth() == 1 &&
            xml_local_name(event.name) == "Relationships")
            root = std::string(event.name);
        if (is_source_relationship(event, root.has_value(), pass.depth())) {
            ids.insert(BX_TRY(required_attribute(event.content, "Id", part_name)));
            count = saturating_increment(count);
        } else if (event.kind == XmlEventKind::EndElement && root && pass.depth() == 1 &&
                   xml_local_name(event.name) == "Relationships") {
            // Must come before the end tag is written below; otherwise the new elements would land
            // outside the root.
            BX_TRY(append_additions());
        }
        pass.write(event);
        return {};
    }));
    if (!root)
        return std::unexpected(generated_xml_error(part_name, relationships_root_detail));
    return pass.finish();
}

std::expected<std::string, XlsxWriteError> add_content_type_overrides(std::string_view xml, std::string_view part_name,
                                                                      const ContentTypeOverrides& overrides,
                                                                      const SaveLimits& limits)
{
    if (overrides.empty())
        return std::string(xml);
    BX_TRY(check_source_size(xml, part_name, limits));
    PartPass pass(xml, part_name, limits);
    std::optional<std::string> root;
    // Holds part names in the form the `PartName` attribute uses, with the leading slash.
    std::set<std::string, std::less<>> declared;
    std::uint64_t count = 0;
    // Notes a source override without checking the limit. The total is checked as additions are
    // made, so 3 source overrides and 2 new ones are checked as 4, then 5.
    auto record = [&](const XmlEvent& event) -> std::expected<void, XlsxWriteError> {
        declared.insert(BX_TRY(required_attribute(event.content, "PartName", part_name)));
        if (count != std::numeric_limits<std::uint64_t>::max())
            ++count;
        return {};
    };
    // The values go between double quotes written by hand, so they need attribute escaping. A
    // failure is reported against the part being rewritten.
    auto append_attribute_value = [&](std::string_view value) -> std::expected<void, XlsxWriteError> {
        if (auto escaped = append_escaped_xml_text(pass.out(), value, EscapeMode::Attribute); !escaped)
            return std::unexpected(write_error_with_source_id(std::move(escaped.error()), std::string(part_name)));
        return {};
    };
    auto append_overrides = [&]() -> std::expected<void, XlsxWriteError> {
        std::string name = prefixed_element_name(*root, "Override");
        BX_TRY(check_name(name, part_name));
        for (const auto& [entry, content_type] : overrides) {
            // Entry names have no leading slash, so one is added before comparing: "xl/a.xml" is
            // looked up and written as "/xl/a.xml". Without it a source declaration of the same
            // part would not be recognised.
            std::string override_part = "/" + entry;
            if (!declared.insert(override_part).second)
                return std::unexpected(generated_xml_error(part_name, "generated content type override already exists"));
            if (count != std::numeric_limits<std::uint64_t>::max())
                ++count;
            BX_TRY(check_save_limit(limits, SaveLimit::max_content_types, count, part_name));
            std::string& out = pass.out();
            out += '<';
            out += name;
            out += " PartName=\"";
            BX_TRY(append_attribute_value(override_part));
            pass.out() += "\" ContentType=\"";
            BX_TRY(append_attribute_value(content_type));
            pass.out() += "\"/>";
        }
        return {};
    };
    BX_TRY(drive_part(pass, [&](const XmlEvent& event) -> std::expected<void, XlsxWriteError> {
        std::string_view local = xml_local_name(event.name);
        if (event.kind == XmlEventKind::StartElement) {
            if (pass.depth() == 1 && local == "Types")
                root = std::string(event.name);
            else if (root && pass.depth() == 2 && local == "Override")
                BX_TRY(record(event));
        } else if (event.kind == XmlEventKind::EmptyElement) {
            // Depth is 1 here and 2 for the start tag above, because an empty element does not
            // raise it. Both forms have to be recorded for the duplicate check to hold.
            if (root && pass.depth() == 1 && local == "Override")
                BX_TRY(record(event));
        } else if (event.kind == XmlEventKind::EndElement && root && pass.depth() == 1 && local == "Types") {
            BX_TRY(append_overrides());
        }
        pass.write(event);
        return {};
    }));
    // Without the root's start tag no override was appended, so the copied output is dropped and
    // an error returned.
    if (!root)
        return std::unexpected(generated_xml_error(part_name, "content-types root was not found"));
    return pass.finish();
}

} // namespace brindlex::xlsx
