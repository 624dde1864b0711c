// Canonical package part names: one name per part, whatever text led to it
// (ZIP entry name, content-type override, relationship target).
#pragma once

#include "brindlex/workbook/part_name.h"
#include "brindlex/xlsx/package/read_error.h"

#include <compare>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brindlex::xlsx {

using workbook::PartName;

/// Part names are equal when they differ only in the case of ASCII letters,
/// as the packaging conventions compare them; this orders them so.
struct PartNameCaseLess {
    [[nodiscard]] bool operator()(const PartName& left, const PartName& right) const;
};

/// Whether two part names name one part (ASCII case aside).
[[nodiscard]] bool same_part_name(const PartName& left, const PartName& right);

enum class ParentSegments : bool { Refused, Allowed };

/// The core check: resolves `text` under the directory segments `base`; every
/// refusal has `code` and the text as passed as detail.
[[nodiscard]] std::expected<PartName, XlsxReadError> check_part_name(std::string_view text,
                                                                      std::span<const std::string_view> base,
                                                                      ParentSegments parents,
                                                                      XlsxReadErrorCode code);
/// Percent-escape normalisation (unreserved bytes decoded, others upper case).
[[nodiscard]] std::expected<std::string, XlsxReadError> normalize_part_name(std::string_view text,
                                                                             XlsxReadErrorCode code);
/// A ZIP entry name (one trailing "/" already removed); "." and empty
/// segments are dropped, and a ".." segment is refused.
[[nodiscard]] std::expected<PartName, XlsxReadError> part_name_from_zip_entry(std::string_view name);
/// An Override PartName, which must be package-absolute.
[[nodiscard]] std::expected<PartName, XlsxReadError> part_name_from_override(std::string_view text);
/// An internal relationship target resolved against the owning part's directory
/// (the package root when `source` is null or the target begins with "/").
[[nodiscard]] std::expected<PartName, XlsxReadError> resolve_relationship_target(const PartName* source,
                                                                                  std::string_view target);
/// "xl/worksheets/sheet1.xml" gives "xl/worksheets/_rels/sheet1.xml.rels".
[[nodiscard]] std::expected<PartName, XlsxReadError> relationships_part_name(const PartName& part);

} // namespace brindlex::xlsx
