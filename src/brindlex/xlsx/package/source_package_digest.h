// The archive digest and the comparison of the source package records (the
// records themselves are the model's, workbook/source_package.h).
#pragma once

#include "brindlex/workbook/source_package.h"
#include "brindlex/xlsx/package/part_name_resolution.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace brindlex::xlsx {

using workbook::PackagePartIndex;
using workbook::SharedArchiveBytes;
using workbook::SourcePackage;

/// Equal records, the archive compared by content; the kept source workbook
/// and the worksheet read records are not compared (they carry how the
/// package was read).
[[nodiscard]] bool same_source_package(const SourcePackage& left, const SourcePackage& right);

/// SHA-256 (through libcrypto) of the archive bytes.
[[nodiscard]] std::array<std::uint8_t, 32> sha256_digest(std::string_view bytes);

} // namespace brindlex::xlsx
