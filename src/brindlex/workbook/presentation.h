// What an open keeps beside the model and the session's document carries with
// it: per sheet the phonetic declarations and annotations, the frozen pane and
// the right-to-left view, with their own warning list and the presentation
// revision. The package reader fills these records; the writer reads them.
#pragma once

#include "brindlex/workbook/address.h"
#include "brindlex/workbook/record_fields.h"
#include "brindlex/workbook/workbook_model.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brindlex::workbook {

struct PhoneticRun {
    std::string text;
    std::uint32_t start = 0; // UTF-16 units into the base text
    std::uint32_t end = 0;   // exclusive

    friend bool operator==(const PhoneticRun&, const PhoneticRun&) = default;
};

enum class PhoneticType : std::uint8_t { HalfwidthKatakana = 0, FullwidthKatakana = 1, Hiragana = 2, NoConversion = 3 };
enum class PhoneticAlignment : std::uint8_t { NoControl = 0, Left = 1, Center = 2, Distributed = 3 };

struct PhoneticProperties {
    std::uint32_t font_id = 0;
    std::uint32_t effective_font_id = 0; // font_id when below the font count, else 0
    std::optional<PhoneticType> type;
    std::optional<PhoneticAlignment> alignment;

    friend bool operator==(const PhoneticProperties&, const PhoneticProperties&) = default;
};

/// Immutable once built: shared between the shared-string table, every cell
/// using the string and every copy of the document.
struct PhoneticAnnotation {
    std::vector<PhoneticRun> runs;
    std::optional<PhoneticProperties> properties;

    friend bool operator==(const PhoneticAnnotation&, const PhoneticAnnotation&) = default;
};
using SharedPhoneticAnnotation = std::shared_ptr<const PhoneticAnnotation>;

/// One `col` declaration's phonetic flag over its column span.
struct ColumnPhonetic {
    std::uint32_t first_column = 1;
    std::uint32_t last_column = 1;
    bool phonetic = false;
    friend bool operator==(const ColumnPhonetic&, const ColumnPhonetic&) = default;
};

struct CellAnnotation {
    SharedPhoneticAnnotation annotation; // null when only `ph` was given
    std::optional<bool> show_phonetic;
    friend bool operator==(const CellAnnotation&, const CellAnnotation&) = default;
};

struct SheetPresentation {
    std::vector<ColumnPhonetic> column_phonetics; // document order, not merged
    std::map<std::uint32_t, bool> row_phonetics;  // a later row declaration replaces
    std::map<CellAddress, CellAnnotation> cell_annotations;
    std::optional<FrozenPane> frozen_pane;
    std::optional<PhoneticProperties> phonetic_properties;
    bool right_to_left = false;
    friend bool operator==(const SheetPresentation&, const SheetPresentation&) = default;
};
/// The fields of a sheet's presentation, for its copy (annotations are
/// shared, never duplicated).
#define BX_SHEET_PRESENTATION_FIELDS(X) \
    X(column_phonetics, ByType)         \
    X(row_phonetics, ByType)            \
    X(cell_annotations, ByType)         \
    X(frozen_pane, ByType)              \
    X(phonetic_properties, ByType)      \
    X(right_to_left, ByType)
BX_RECORD_FIELDS(SheetPresentation, BX_SHEET_PRESENTATION_FIELDS);

struct WorkbookPresentation {
    /// Pane and phonetic-overlap warnings, apart from the model's load warnings.
    std::vector<Diagnostic> warnings;
    /// Only sheets with something recorded have an entry.
    std::map<SheetId, SheetPresentation> sheets;
    /// Counts presentation-only edits; an open starts it at 0.
    std::uint64_t presentation_revision = 0;

    /// The sheet's entry, created with its defaults on first use.
    SheetPresentation& sheet(SheetId id) { return sheets[id]; }

    friend bool operator==(const WorkbookPresentation&, const WorkbookPresentation&) = default;
};
#define BX_WORKBOOK_PRESENTATION_FIELDS(X) \
    X(warnings, ByType)                    \
    X(sheets, ByType)                      \
    X(presentation_revision, ByType)
BX_RECORD_FIELDS(WorkbookPresentation, BX_WORKBOOK_PRESENTATION_FIELDS);

} // namespace brindlex::workbook
