// Parts added to a source package made reachable: the Ids already used by a
// relationships part, generated Ids that avoid them, the new `Relationship`
// elements written just before the root's end tag, and the content-type
// overrides of the added parts.
#pragma once

#include "brindlex/xlsx/write/save_limits.h"
#include "brindlex/xlsx/write/write_error.h"

#include <expected>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace brindlex::xlsx {

/// One internal relationship to add; the list order is the written order.
struct RelationshipAddition {
    std::string id;
    std::string target;  // relative to the owning part's directory
    std::string_view relationship_type;
};

/// Relationship Ids, compared byte for byte.
using RelationshipIds = std::set<std::string, std::less<>>;

/// The Ids of the root's direct `Relationship` children (any namespace).
/// "relationships root was not found" without a `Relationships` start tag.
[[nodiscard]] std::expected<RelationshipIds, XlsxWriteError>
parse_relationships_part(std::string_view xml, std::string_view part_name, const SaveLimits& limits);

/// `base` when unused, else `base` + "_" + the first free 1, 2, ...; the
/// returned Id is added to the set.
[[nodiscard]] std::string unique_generated_id(RelationshipIds& used_ids, std::string_view base);

/// The part with the additions before the root's end tag; no additions give
/// the bytes unread. An Id the part already uses fails with "generated
/// relationship ID already exists".
[[nodiscard]] std::expected<std::string, XlsxWriteError>
rewrite_relationships_part(std::string_view xml, std::string_view part_name,
                           const std::vector<RelationshipAddition>& additions, const SaveLimits& limits);

/// Part name (entry name, no leading "/") to the content type to declare.
using ContentTypeOverrides = std::map<std::string, std::string_view>;

/// Appends one `Override` per entry, in name order, just before the root's end
/// tag; an empty map returns the bytes unread. A name the source already
/// declares fails with "generated content type override already exists".
[[nodiscard]] std::expected<std::string, XlsxWriteError>
add_content_type_overrides(std::string_view xml, std::string_view part_name, const ContentTypeOverrides& overrides,
                           const SaveLimits& limits);

} // namespace brindlex::xlsx
