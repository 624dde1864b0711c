// The archive of a rewrite, written and checked: the check reads the output's
// entries with the replaced parts stored, so that the deflate of a large part
// runs on a second thread beside it and nothing just written is inflated again.
#pragma once

#include "brindlex/xlsx/write/archive/package_rewrite.h"
#include "brindlex/xlsx/write/write_error.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace brindlex::xlsx {

/// Whether the deflate of the replaced parts may run on a thread beside the check.
enum class DeflateBesideCheck : std::uint8_t { WhereCoresAllow, Never };

/// The checks of one written package: `length`, of the output's length before
/// anything is read; `contents`, of the archive read back (the output's
/// entries with the replaced parts stored), in a buffer it may read in place
/// until it returns; `mismatch_detail`, the detail of an output whose entries
/// are not the ones read.
struct PackageChecks {
    std::function<std::expected<void, XlsxWriteError>(std::uint64_t length)> length;
    std::function<std::expected<void, XlsxWriteError>(const SharedArchiveBytes& archive)> contents;
    std::string_view mismatch_detail;
};

/// The output of the plan once its checks hold, the bytes write_rewritten_package
/// writes whichever way it runs. The first failure in the order write, length,
/// contents is returned; the output's entries, read as the end record and
/// central directory give them, must be those the contents check read.
[[nodiscard]] std::expected<std::string, XlsxWriteError>
write_checked_package(PackageWritePlan plan, const SourceArchive& source, const PackageChecks& checks,
                      DeflateBesideCheck beside = DeflateBesideCheck::WhereCoresAllow);

} // namespace brindlex::xlsx
