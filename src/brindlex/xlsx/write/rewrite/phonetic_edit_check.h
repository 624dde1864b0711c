// Before a source worksheet is patched for phonetic edits: the source text of
// each edited cell must not be rich text (inline runs, or runs of the shared
// string it points at), which the rewrite cannot carry over.
#pragma once

#include "brindlex/workbook/address.h"
#include "brindlex/xlsx/write/rewrite/pass_forward.h"
#include "brindlex/xlsx/write/save_limits.h"
#include "brindlex/xlsx/write/write_error.h"

#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

namespace brindlex::xlsx {

inline constexpr std::string_view unclassified_text_detail =
    "source text storage could not be classified for phonetic preservation";
inline constexpr std::string_view rich_text_phonetic_detail =
    "phonetic edits on source rich text require a rich-text authoring model";

/// The source shared-string part: its bytes and its name.
struct SharedStringsSource {
    std::string_view bytes;
    std::string_view part_name;
};

/// Success for no cells (nothing read). Every `c` of the sheet needs a valid
/// reference; a rich target fails with unsupported_preservation and no part
/// named; a shared-string target needs the shared-string part. Limit errors
/// carry the limit's name alone.
[[nodiscard]] std::expected<void, XlsxWriteError>
check_phonetic_edit_sources(std::string_view worksheet, std::string_view worksheet_part,
                            const std::set<workbook::CellAddress>& phonetic_edit_cells,
                            const std::optional<SharedStringsSource>& shared_strings, const SaveLimits& limits);

/// check_phonetic_edit_sources fed the worksheet's events by a pass that
/// rewrites it; finish gives what check_phonetic_edit_sources gives.
class PhoneticSourceCheck : public detail::PassForward {
public:
    virtual ~PhoneticSourceCheck() = default;
    [[nodiscard]] virtual std::expected<void, XlsxWriteError> finish() = 0;
};

/// Success for no cells is the caller's: it feeds no check then. The views
/// and `shared_strings` must outlive the result.
[[nodiscard]] std::unique_ptr<PhoneticSourceCheck>
fed_phonetic_check(std::string_view worksheet, std::string_view worksheet_part,
                   const std::set<workbook::CellAddress>& phonetic_edit_cells,
                   const std::optional<SharedStringsSource>& shared_strings, const SaveLimits& limits);

} // namespace brindlex::xlsx
