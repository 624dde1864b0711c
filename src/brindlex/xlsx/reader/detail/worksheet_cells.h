// The `c` elements of a worksheet: attributes, child events and text while
// the element is open, and the finished cell inserted into the sheet.
#pragma once

#include "brindlex/workbook/address.h"
#include "brindlex/workbook/presentation.h"
#include "brindlex/workbook/sheet.h"
#include "brindlex/xlsx/reader/detail/cell_metadata.h"
#include "brindlex/xlsx/reader/detail/cell_text_cache.h"
#include "brindlex/xlsx/reader/detail/phonetic.h"
#include "brindlex/xlsx/reader/detail/worksheet_formula.h"
#include "brindlex/xlsx/reader/styles_reader.h"
#include "brindlex/xlsx/reader/worksheet_presentation.h"

namespace brindlex::xlsx {

/// One open `c` element. The walk keeps a single instance and reuses it cell
/// after cell, so its buffers are allocated once per part, not per cell.
struct CellUnderConstruction {
    std::optional<std::uint64_t> formula_depth; // `f` open
    std::optional<std::uint64_t> value_depth;   // `v` open
    std::optional<std::uint64_t> inline_depth;  // `is` open
    std::optional<std::uint64_t> text_depth;    // `t` inside `is` open
    std::optional<std::uint64_t> run_depth;     // `rPh` inside `is` open
    std::string inline_text;
    std::string value_text;
    bool has_value_text = false;
    FormulaRecord formula;
    bool has_formula = false;
    PhoneticCollector phonetics;
    bool phonetic_properties_seen = false;
    std::optional<std::uint32_t> cell_metadata_index;
    std::string type;
    std::uint64_t depth = 0;
    workbook::CellAddress address;
    std::uint64_t style_index = 0;
    std::uint32_t font_count = 1;
    bool inline_string_seen = false;
    std::optional<bool> show_phonetic;
};

/// The shared-formula anchors of the other walks over one part, for a walk
/// that starts inside the part: a follower whose group the walk has not met
/// asks here, and the walk tells of each anchor it meets.
class SharedFormulaAnchors {
public:
    /// The anchor of the group met before this walk's start, if any is known.
    [[nodiscard]] virtual std::optional<SharedFormulaGroup> find_earlier(std::uint32_t index) = 0;
    virtual void anchor_added(std::uint32_t index, const SharedFormulaGroup& group) = 0;

protected:
    ~SharedFormulaAnchors() = default;
};

/// What finishing a cell reads and advances.
struct CellFinishingContext {
    const WorkbookStyles& styles;
    const SharedStringTable* shared_strings; // null without a shared-string part
    const CellMetadataFlags* cell_metadata;  // null without a metadata part
    SharedFormulaGroups& shared_formulas;
    std::uint64_t& total_formula_bytes;
    workbook::Sheet& sheet;
    WorkbookPresentation& presentation;
    PhoneticTotals& phonetic_totals;
    SharedFormulaAnchors* anchors = nullptr; // null for a walk over the whole part
    CellTextCache* texts = nullptr;          // the walk's, for literal texts
};

/// Resets `cell` and reads the attributes of `c`. `row_number` is the `r` of
/// the enclosing row, when it has one.
[[nodiscard]] std::expected<void, XlsxReadError> read_cell_attributes(CellUnderConstruction& cell,
                                                                      std::span<const XmlAttribute> attributes,
                                                                      std::uint64_t depth,
                                                                      std::optional<std::uint32_t> row_number,
                                                                      std::uint32_t font_count,
                                                                      const PartReadContext& context);

[[nodiscard]] std::expected<void, XlsxReadError> start_cell_child(CellUnderConstruction& cell,
                                                                  std::string_view local_name, std::uint64_t depth,
                                                                  std::span<const XmlAttribute> attributes,
                                                                  const PartReadContext& context);

[[nodiscard]] std::expected<void, XlsxReadError> read_empty_cell_child(CellUnderConstruction& cell,
                                                                       std::string_view local_name, std::uint64_t depth,
                                                                       std::span<const XmlAttribute> attributes,
                                                                       const PartReadContext& context);

[[nodiscard]] std::expected<void, XlsxReadError> end_cell_child(CellUnderConstruction& cell,
                                                                std::string_view local_name, std::uint64_t depth,
                                                                const PartReadContext& context);

[[nodiscard]] std::expected<void, XlsxReadError> append_cell_text(CellUnderConstruction& cell, std::string_view text,
                                                                  const PartReadContext& context);

/// Finishes the cell: metadata index, value or formula, phonetic data, style,
/// then insertion into the sheet.
[[nodiscard]] std::expected<void, XlsxReadError> read_cell_body(CellUnderConstruction& cell,
                                                                CellFinishingContext& finishing,
                                                                const PartReadContext& context);

} // namespace brindlex::xlsx
