// [Content_Types].xml and the relationships parts, read by the package layer
// itself with the names as written (no namespace resolution).
#pragma once

#include "brindlex/workbook/part_name.h"
#include "brindlex/workbook/read_limits.h"
#include "brindlex/xlsx/package/part_name_resolution.h"
#include "brindlex/xlsx/package/read_error.h"

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindlex::xlsx {

struct ContentTypes {
    std::map<std::string, std::string> defaults; // extension (ASCII lower case) -> content type
    std::map<PartName, std::string, PartNameCaseLess> overrides; // found whatever the ASCII case
};

enum class TargetMode : std::uint8_t { Internal = 0, External = 1 };

struct Relationship {
    TargetMode target_mode = TargetMode::Internal;
    std::string target; // the resolved part name when internal, the text as written when external
    std::string id;
    std::string rel_type;
};

/// Reads "[Content_Types].xml"; every error carries `source_id` except those
/// of a bad Override part name.
[[nodiscard]] std::expected<ContentTypes, XlsxReadError> read_content_types(std::string_view bytes,
                                                                           const PartName& source_id,
                                                                           const ReadLimits& limits);

/// Reads one relationships part; `source` owns the relationships (null for
/// "_rels/.rels"). The list is ordered by Id, byte by byte.
[[nodiscard]] std::expected<std::vector<Relationship>, XlsxReadError>
read_relationships_part(std::string_view bytes, const PartName& source_id, const PartName* source,
                        const ReadLimits& limits);

/// The Override of the exact name, else the Default of its extension (after the
/// last "."), else none.
[[nodiscard]] std::optional<std::string_view> content_type_of(const ContentTypes& content_types,
                                                              const PartName& name);

} // namespace brindlex::xlsx
