// What an open keeps beside the model: frozen panes, right-to-left views and
// phonetic declarations per sheet, with their own warning list.
#pragma once

#include "brindlex/workbook/address.h"
#include "brindlex/workbook/provider.h"
#include "brindlex/workbook/workbook.h"
#include "brindlex/xlsx/reader/phonetic.h"

#include <map>
#include <optional>
#include <vector>

namespace brindlex::xlsx {
struct ColumnPhonetic {
    std::uint32_t first_column = 1;
    std::uint32_t last_column = 1;
    bool phonetic = false;
    friend bool operator==(const ColumnPhonetic&, const ColumnPhonetic&) = default;
};

struct CellAnnotation {
    SharedPhoneticAnnotation annotation; // null when only `ph` was given
    std::optional<bool> show_phonetic;
};

struct SheetPresentation {
    std::vector<ColumnPhonetic> column_phonetics; // document order, not merged
    std::map<std::uint32_t, bool> row_phonetics;  // a later row declaration replaces
    std::map<workbook::CellAddress, CellAnnotation> cell_annotations;
    std::optional<workbook::FrozenPane> frozen_pane;
    std::optional<PhoneticProperties> phonetic_properties;
    bool right_to_left = false;
};

struct WorkbookPresentation {
    /// Pane and phonetic-overlap warnings, apart from the load warnings.
    std::vector<workbook::Diagnostic> warnings;
    /// Only sheets with something recorded have an entry.
    std::map<workbook::SheetId, SheetPresentation> sheets;

    /// The sheet's entry, created with its defaults on first use.
    SheetPresentation& sheet(workbook::SheetId id) { return sheets[id]; }
};

/// Builds a level-1 warning located at the part (and sheet and cell when
/// given); the message is the fixed text, then ": " and the detail.
[[nodiscard]] workbook::Diagnostic make_read_warning(std::string_view source_id, std::string_view code,
                                                     std::string_view message, std::optional<std::string_view> detail,
                                                     std::optional<workbook::SheetId> sheet_id,
                                                     std::optional<workbook::CellAddress> cell = std::nullopt);

} // namespace brindlex::xlsx
