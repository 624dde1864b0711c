// What an open keeps beside the model: per-sheet views and phonetic
// declarations, and the presentation warnings (panes, phonetic order).
#pragma once

#include "brindlex/workbook/provider.h"
#include "brindlex/workbook/workbook.h"
#include "brindlex/xlsx/reader/phonetic.h"

#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace brindlex::xlsx {

struct ColumnPhonetic {
    std::uint32_t first_column = 1;
    std::uint32_t last_column = 1;
    bool phonetic = false;

    friend bool operator==(const ColumnPhonetic&, const ColumnPhonetic&) = default;
};

struct CellPhonetic {
    SharedPhoneticAnnotation annotation;
    std::optional<bool> phonetic_flag;
};

struct SheetPresentation {
    std::vector<ColumnPhonetic> column_phonetics;                          // document order, never merged
    std::map<std::uint32_t, bool> row_phonetics;                           // a later declaration replaces
    std::map<std::pair<std::uint32_t, std::uint32_t>, CellPhonetic> cells; // (row, column)
    std::optional<workbook::FrozenPane> frozen_pane;
    std::optional<PhoneticProperties> phonetic_properties;
    bool right_to_left = false;
};

struct WorkbookPresentation {
    std::vector<workbook::Diagnostic> warnings;
    std::map<workbook::SheetId, SheetPresentation> sheets; // an entry only once something is recorded

    /// The sheet's record, created with its defaults on first use.
    [[nodiscard]] SheetPresentation& sheet(workbook::SheetId sheet_id) { return sheets[sheet_id]; }
};

} // namespace brindlex::xlsx
