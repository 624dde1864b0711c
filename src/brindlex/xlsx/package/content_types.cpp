// The content-types and relationships readers share one event loop: names as
// written, attribute values unescaped but not whitespace-normalised.
#include "brindlex/xlsx/package/content_types.h"

#include "brindlex/common/common.h"
#include "brindlex/xlsx/package/package_vocabulary.h"
#include "brindlex/xlsx/package/xml_tokenizer.h"

#include <functional>

namespace brindlex::xlsx {
namespace {

// Turns the bytes of a package's content-types part and of its relationships parts into a map pair
// or a list. Both public readers hand a child handler to read_package_xml, which pulls the XML
// events, keeps the depth and attribute limits, checks the root and calls the handler for elements
// directly below it. The handlers fill a local of the reader that they hold by reference, so a
// failed read gives back the error alone and no partial result. content_type_of then looks names
// up in the finished ContentTypes.
constexpr std::string_view relationships_namespace = package_relationships_namespace;

using PackageAttributes = std::map<std::string, std::string, std::less<>>;

// source_id names the part being parsed, not the part that owns the relationships in it.
XlsxReadError at_part(XlsxReadErrorCode code, const PartName& source_id, std::optional<std::string> detail = {})
{
    return make_read_error(code, std::move(detail), source_id.to_source_id());
}

// Copies one tag's attributes into owned strings, keyed by the name with its prefix, so "xmlns"
// and "xmlns:r" are separate keys. Each attribute passes the count limit, the UTF-8 checks, the
// unescaping and the duplicate check in that order, and the first failure ends the read.
std::expected<PackageAttributes, XlsxReadError> collect_package_attributes(std::string_view attribute_text,
                                                                           std::uint64_t limit,
                                                                           const PartName& source_id)
{
    PackageAttributes attributes;
    XmlAttributeCursor cursor(attribute_text);
    for (std::uint64_t index = 0;; ++index) {
        auto next = cursor.next();
        if (!next)
            return std::unexpected(read_error_with_cause(at_part(XlsxReadErrorCode::InvalidXml, source_id),
                                                         ReadErrorCauseKind::Attr,
                                                              next.error().display()));
        if (!next->has_value())
            return attributes;
        // Tested only once a further attribute has been found, so a tag may hold exactly `limit`
        // of them: with a limit of 2, indexes 0 and 1 pass and the attribute at index 2 fails.
        if (index >= limit)
            return std::unexpected(at_part(XlsxReadErrorCode::XmlAttributesExceeded, source_id));
        const XmlRawAttribute& raw = **next;
        // The index in the message counts from the start of this name, not from the start of the
        // part.
        if (auto bad = first_invalid_utf8(raw.name))
            return std::unexpected(read_error_with_cause(at_part(XlsxReadErrorCode::InvalidXml, source_id),
                                                         ReadErrorCauseKind::Utf8,
                                                              utf8_error_message(*bad)));
        // A bad value is reported under the Xml cause kind, a bad name under Utf8; callers that
        // look at the kind see the difference.
        if (auto bad = first_invalid_utf8(raw.value))
            return std::unexpected(read_error_with_cause(at_part(XlsxReadErrorCode::InvalidXml, source_id),
                                                         ReadErrorCauseKind::Xml,
                                                             utf8_error_message(*bad)));
        std::string value;
        if (auto unescaped = unescape_xml(raw.value, XmlWhiteSpace::Keep, value); !unescaped)
            return std::unexpected(
                read_error_with_cause(at_part(XlsxReadErrorCode::InvalidXml, source_id), unescaped.error()));
        // emplace leaves an existing entry alone and reports false, so a repeated name is an error
        // instead of one value silently winning.
        if (!attributes.emplace(std::string(raw.name), std::move(value)).second)
            return std::unexpected(read_error_with_cause(at_part(XlsxReadErrorCode::InvalidXml, source_id),
                                                         ReadErrorCauseKind::Attr,
                                                              "duplicate attribute " + std::string(raw.name)));
    }
}

std::expected<void, XlsxReadError> check_root_element(std::string_view name, std::string_view local_wanted,
                                                      std::string_view namespace_wanted,
                                                      const PackageAttributes& attributes, const PartName& source_id)
{
    // The root is matched by its namespace, whatever prefix the document bound it to.
    std::string_view prefix = xml_prefix(name);
    // A root written `ct:Types` needs its namespace under "xmlns:ct", a plain `Types` under
    // "xmlns". The root's own attributes are enough to look in, since no outer element could have
    // declared the prefix.
    auto declared = prefix.empty() ? attributes.find("xmlns") : attributes.find("xmlns:" + std::string(prefix));
    if (xml_local_name(name) != local_wanted || declared == attributes.end() || declared->second != namespace_wanted)
        return std::unexpected(at_part(XlsxReadErrorCode::InvalidXml, source_id, "unexpected root element"));
    return {};
}

// Takes the value out of the map and erases its entry, so asking twice for one name would report
// it missing the second time. Absent and empty attributes both fail as InvalidXml, whichever part
// is read; a value of blanks alone is not empty and passes.
std::expected<std::string, XlsxReadError> required_attribute(PackageAttributes& attributes,
                                                             std::string_view attribute_name,
                                                             const PartName& source_id)
{
    auto found = attributes.find(attribute_name);
    if (found == attributes.end())
        return std::unexpected(at_part(XlsxReadErrorCode::InvalidXml, source_id,
                                       "missing attribute " + std::string(attribute_name)));
    if (found->second.empty())
        return std::unexpected(at_part(XlsxReadErrorCode::InvalidXml, source_id,
                                       "empty attribute " + std::string(attribute_name)));
    std::string value = std::move(found->second);
    attributes.erase(found);
    return value;
}

using ChildHandler = std::function<std::expected<void, XlsxReadError>(std::string_view local_name,
                                                                       PackageAttributes& attributes)>;

// The event loop of both parts: depth, root check, children at depth 2.
std::expected<void, XlsxReadError> read_package_xml(std::string_view bytes, const PartName& source_id,
                                                    const ReadLimits& limits, std::string_view root_local,
                                                    std::string_view root_namespace, XlsxReadErrorCode end_code,
                                                    const ChildHandler& handle_child)
{
    XmlTokenizer tokenizer(bytes, CommentCheck::Off);
    // The number of elements now open; it is back at 0 once the root has closed.
    std::uint64_t depth = 0;
    bool root_seen = false;
    while (true) {
        auto event = tokenizer.next();
        if (!event)
            return std::unexpected(
                xml_syntax_read_error(event.error(), XlsxReadErrorCode::InvalidXml, source_id.to_source_id()));
        switch (xml_event_group(event->kind)) {
        case XmlEventGroup::Element: {
            // The element's own level, the root being 1. It is worked out apart from depth so that
            // an element without a separate end tag is still held to the limit and dispatched by
            // its level.
            std::uint64_t level = saturating_add(depth, 1);
            if (!limits.within(ReadLimit::max_xml_depth, level))
                return std::unexpected(read_limit_error(ReadLimit::max_xml_depth, level, LimitDetail::None,
                                                        source_id.to_source_id()));
            // Only a start tag leaves an element open. Raising depth for an empty-element tag,
            // which has no closing event to lower it again, would make the end of input look like
            // a truncated document.
            if (event->kind == XmlEventKind::StartElement)
                depth = level;
            // Done at every level, so broken or too many attributes fail the read even on a deeper
            // element that no handler sees.
            PackageAttributes attributes =
                BX_TRY(collect_package_attributes(event->content, limits.max_xml_attributes, source_id));
            if (level == 1) {
                BX_TRY(check_root_element(event->name, root_local, root_namespace, attributes, source_id));
                root_seen = true;
            } else if (level == 2) {
                // The handler gets the name without its prefix, so `Default` and `ct:Default` look
                // the same to it. Elements at level 3 and below are passed over.
                BX_TRY(handle_child(xml_local_name(event->name), attributes));
            }
            break;
        }
        case XmlEventGroup::EndElement:
            // depth is unsigned: lowering it from 0 would wrap to a huge value.
            if (depth == 0)
                return std::unexpected(
                    at_part(XlsxReadErrorCode::InvalidXml, source_id, "unexpected closing element"));
            --depth;
            break;
        // Refused wherever it appears. Entities of a document's own are declared in a DOCTYPE, so
        // none can be defined in these parts.
        case XmlEventGroup::Doctype:
            return std::unexpected(at_part(XlsxReadErrorCode::ForbiddenXmlConstruct, source_id));
        case XmlEventGroup::CharacterData:
        case XmlEventGroup::Markup:
            break;
        case XmlEventGroup::EndOfInput:
            // Input with no element at all leaves root_seen false, and input cut off inside the
            // root leaves depth above 0. Both give the caller's end_code, which differs between
            // the two kinds of part.
            if (root_seen && depth == 0)
                return {};
            return std::unexpected(at_part(end_code, source_id));
        }
    }
}

} // namespace

std::expected<ContentTypes, XlsxReadError> read_content_types(std::string_view bytes, const PartName& source_id,
                                                              const ReadLimits& limits)
{
    ContentTypes content_types;
    auto content_types_error = [&](std::string detail) {
        return std::unexpected(at_part(XlsxReadErrorCode::InvalidContentTypes, source_id, std::move(detail)));
    };
    auto read_content_type_entry = [&](std::string_view local_name,
                                       PackageAttributes& attributes) -> std::expected<void, XlsxReadError> {
        if (local_name == "Default") {
            std::string extension = BX_TRY(required_attribute(attributes, "Extension", source_id));
            std::string content_type = BX_TRY(required_attribute(attributes, "ContentType", source_id));
            // The key is lowered here and again in content_type_of, and the two must stay alike
            // for a lookup to match. It also makes "PNG" and "png" duplicates of each other.
            if (!content_types.defaults.emplace(to_ascii_lower(extension), std::move(content_type)).second)
                return content_types_error("duplicate default extension");
        } else if (local_name == "Override") {
            std::string part = BX_TRY(required_attribute(attributes, "PartName", source_id));
            std::string content_type = BX_TRY(required_attribute(attributes, "ContentType", source_id));
            PartName name = BX_TRY(part_name_from_override(part));
            // The map's order ignores ASCII case, so two overrides whose names differ only in case
            // count as duplicates.
            if (!content_types.overrides.emplace(std::move(name), std::move(content_type)).second)
                return content_types_error("duplicate override part");
        }
        // Children with other names are accepted and ignored.
        return {};
    };
    BX_TRY(read_package_xml(bytes, source_id, limits, "Types", content_types_namespace,
                            XlsxReadErrorCode::InvalidContentTypes, read_content_type_entry));
    return content_types;
}

std::expected<std::vector<Relationship>, XlsxReadError> read_relationships_part(std::string_view bytes,
                                                                              const PartName& source_id,
                                                                              const PartName* source,
                                                                              const ReadLimits& limits)
{
    // Keyed by Id both to catch duplicates and to give the result its order, which is by bytes and
    // not by number: "rId10" comes before "rId2".
    std::map<std::string, Relationship> by_id;
    auto read_relationship_element = [&](std::string_view local_name,
                                         PackageAttributes& attributes) -> std::expected<void, XlsxReadError> {
        if (local_name != "Relationship")
            return {};
        Relationship relationship;
        relationship.id = BX_TRY(required_attribute(attributes, "Id", source_id));
        relationship.rel_type = BX_TRY(required_attribute(attributes, "Type", source_id));
        std::string target = BX_TRY(required_attribute(attributes, "Target", source_id));
        // Without the attribute the mode stays at the struct's default, Internal.
        if (auto mode = attributes.find("TargetMode"); mode != attributes.end()) {
            // "Internal" has to match exactly, while "External" is taken in any ASCII case;
            // "internal" therefore ends in the unknown TargetMode error.
            if (mode->second == "Internal")
                relationship.target_mode = TargetMode::Internal;
            else if (equals_ignoring_ascii_case(mode->second, "External"))
                relationship.target_mode = TargetMode::External;
            else
                return std::unexpected(
                    at_part(XlsxReadErrorCode::InvalidRelationships, source_id, "unknown TargetMode"));
        }
        if (relationship.target_mode == TargetMode::Internal) {
            // An internal target has to resolve to a part name, starting from `source`. On failure
            // the error carries the target as written, with the resolver's own error as its cause.
            auto resolved = resolve_relationship_target(source, target);
            if (!resolved)
                return std::unexpected(read_error_with_cause(
                    at_part(XlsxReadErrorCode::InvalidRelationshipTarget, source_id, target),
                    std::move(resolved).error()));
            relationship.target = resolved->text();
        } else {
            relationship.target = std::move(target);
        }
        // The key is a copy, because the relationship moved into the map must keep its id: the
        // list built below drops the keys.
        std::string id = relationship.id;
        if (!by_id.emplace(std::move(id), std::move(relationship)).second)
            return std::unexpected(
                at_part(XlsxReadErrorCode::InvalidRelationships, source_id, "duplicate relationship ID"));
        return {};
    };
    BX_TRY(read_package_xml(bytes, source_id, limits, "Relationships", relationships_namespace,
                            XlsxReadErrorCode::InvalidRelationships, read_relationship_element));
    std::vector<Relationship> relationships;
    relationships.reserve(by_id.size());
    for (auto& [id, relationship] : by_id)
        relationships.push_back(std::move(relationship));
    return relationships;
}

// The view returned points into `content_types`, which must outlive it and stay unchanged. With no
// override for "image1.PNG", the extension becomes "png" and the default for "png" is given.
std::optional<std::string_view> content_type_of(const ContentTypes& content_types, const PartName& name)
{
    if (auto found = content_types.overrides.find(name); found != content_types.overrides.end())
        return found->second;
    std::size_t dot = name.view().rfind('.');
    if (dot == std::string_view::npos)
        return std::nullopt;
    // A name ending in "." gives an empty extension, which finds nothing in maps built by
    // read_content_types, since an empty Extension is refused there.
    std::string extension = to_ascii_lower(name.view().substr(dot + 1));
    if (auto found = content_types.defaults.find(extension); found != content_types.defaults.end())
        return found->second;
    return std::nullopt;
}

} // namespace brindlex::xlsx
