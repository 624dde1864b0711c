// A cell element read as the walk meets its events: its attributes in one
// pass, each child once at its depth, its text gathered; then the finished
// cell's value or formula, phonetics and style checked and inserted.
#include "brindlex/xlsx/reader/detail/worksheet_cells.h"

#include "brindlex/common/detail_text.h"
#include "brindlex/xlsx/reader/detail/load_warning.h"
#include "brindlex/xlsx/reader/detail/worksheet_cell_reference.h"
#include "brindlex/xlsx/reader/detail/worksheet_cell_value.h"

namespace brindlex::xlsx {
namespace {

XlsxReadError cell_error(const PartReadContext& context, XlsxReadErrorCode code,
                         std::optional<std::string> detail = std::nullopt)
{
    return make_read_error(code, std::move(detail), context.source_id);
}

// Accepts at most one `f` per cell: `has_formula` is raised only once the attributes have been
// read, and stays up until `read_cell_attributes` resets it, so a second `f` is refused even after
// the first has closed. Text arrives later, through `append_cell_text`.
std::expected<void, XlsxReadError> open_formula_element(CellUnderConstruction& cell,
                                                        std::span<const XmlAttribute> attributes,
                                                        const PartReadContext& context)
{
    if (cell.has_formula)
        return std::unexpected(cell_error(context, XlsxReadErrorCode::InvalidFormulaMetadata));
    // The assignment on the next line replaces the whole record, its string included, so the
    // string is moved out first and put back afterwards.
    std::string buffer = std::move(cell.formula.text);
    cell.formula = BX_TRY(read_formula_attributes(attributes, context));
    // The buffer still holds the formula of an earlier cell; without the clear, this cell's text
    // would be appended to it.
    buffer.clear();
    cell.formula.text = std::move(buffer); // keeps the capacity of earlier cells
    cell.has_formula = true;
    return {};
}

/// The fixed text first (as the detail always began), then where: the part,
/// the row and the cell before, when the row states its number.
std::string missing_reference_detail(const CellUnderConstruction& cell, std::optional<std::uint32_t> row_number,
                                     const PartReadContext& context)
{
    // With row 7 stated and B7 read before, the detail runs: "missing attribute r: <part>, a cell
    // of row 7 after B7; cells are read only by their reference". For the first cell of a row the
    // stored address usually belongs to another row, and the "after" part is left out.
    std::string detail = "missing attribute r: ";
    append_detail_text(detail, context.source_id);
    if (row_number) {
        detail += ", a cell of row " + std::to_string(*row_number);
        // The address still holds the cell read before this one.
        if (cell.address.row == *row_number)
            detail += " after " + workbook::a1_text(cell.address);
    } else {
        detail += ", a cell of a row without attribute r";
    }
    detail += "; cells are read only by their reference";
    return detail;
}

/// The plain attributes a cell element may carry, each the first of its name.
struct CellAttributeTexts {
    std::optional<std::string_view> reference;
    std::optional<std::string_view> style;
    std::optional<std::string_view> metadata;
    std::optional<std::string_view> type;
    std::optional<std::string_view> phonetic;
};

/// One pass over the attributes instead of a search per name: every cell of
/// a sheet comes through here.
CellAttributeTexts cell_attribute_texts(std::span<const XmlAttribute> attributes)
{
    // The result holds views into the attributes' values, so it may be used only while those
    // attributes live; whatever must outlast the call has to be copied.
    CellAttributeTexts texts;
    for (const XmlAttribute& attribute : attributes) {
        // An attribute with a namespace is a different attribute even when its local name matches:
        // a prefixed `r` must not be taken for the cell's reference.
        if (attribute.namespace_name)
            continue;
        std::optional<std::string_view>* slot = nullptr;
        const std::string_view name = attribute.local_name;
        if (name == "r")
            slot = &texts.reference;
        else if (name == "s")
            slot = &texts.style;
        else if (name == "cm")
            slot = &texts.metadata;
        else if (name == "t")
            slot = &texts.type;
        else if (name == "ph")
            slot = &texts.phonetic;
        if (slot && !*slot)
            *slot = attribute.value;
    }
    return texts;
}

// Whether a child came as a start tag, with content and an end to follow, or as an empty element,
// which must leave no depth open because nothing would close it.
enum class ChildForm : bool { Empty, Start };

/// "<part>, cell A1: <why>", the detail of a cell's refused structure.
std::string cell_value_detail(const CellUnderConstruction& cell, const PartReadContext& context, std::string_view why)
{
    std::string detail = cell_location_text(context.source_id, cell.address);
    detail += ": ";
    detail += why;
    return detail;
}

/// A child that stands at most once in a cell: marked seen and, for its start
/// form, open at `depth`.
std::expected<void, XlsxReadError> open_single_child(const CellUnderConstruction& cell, std::string_view name,
                                                     bool& seen, std::optional<std::uint64_t>& open_depth,
                                                     std::uint64_t depth, ChildForm form,
                                                     const PartReadContext& context)
{
    // `seen` outlives the element, unlike the open depth, so `<v>1</v><v/>` is refused although
    // the first `v` has already closed.
    if (seen)
        return std::unexpected(cell_error(context, XlsxReadErrorCode::InvalidCellValue,
                                          cell_value_detail(cell, context, "a second " + std::string(name) + " element")));
    seen = true;
    if (form == ChildForm::Start)
        open_depth = depth;
    return {};
}

/// Shared by the start and the empty form of a cell's child element.
std::expected<void, XlsxReadError> cell_child(CellUnderConstruction& cell, std::string_view name, std::uint64_t depth,
                                              std::span<const XmlAttribute> attributes, ChildForm form,
                                              const PartReadContext& context)
{
    // `f` and `v` hold text only. An empty element inside them adds no text and is passed over,
    // while one with content is refused, because its text would otherwise be gathered as part of
    // the formula or value. The error code follows the element that is open.
    if (cell.formula_depth || cell.value_depth) {
        if (form == ChildForm::Empty)
            return {};
        if (cell.formula_depth)
            return std::unexpected(cell_error(context, XlsxReadErrorCode::InvalidFormulaMetadata));
        return std::unexpected(cell_error(context, XlsxReadErrorCode::InvalidCellValue,
                                          cell_value_detail(cell, context, "an element inside v")));
    }
    // `v`, `f` and `is` count only as immediate children: for a `c` at depth 3 that means depth 4.
    // The same names deeper down are not the cell's own and are not read as such.
    bool direct = depth == cell.depth + 1;
    // `has_value_text` serves as the seen flag, so `<v/>` also sets it; the cell then states an
    // empty value, which `read_cell_body` keeps apart from no `v` at all.
    if (direct && name == "v")
        return open_single_child(cell, name, cell.has_value_text, cell.value_depth, depth, form, context);
    if (direct && name == "f") {
        // The attributes are read for both forms, so an empty `f` also makes this a formula cell;
        // such an element can still carry a shared index without any text.
        BX_TRY(open_formula_element(cell, attributes, context));
        if (form == ChildForm::Start)
            cell.formula_depth = depth;
        return {};
    }
    if (direct && name == "is")
        return open_single_child(cell, name, cell.inline_string_seen, cell.inline_depth, depth, form, context);
    // From here on only the content of an open `is` matters; any other child of the cell is
    // ignored.
    if (!cell.inline_depth)
        return {};
    // Depth is not tested, so a `t` directly in `is`, in a rich-text run or in an `rPh` is taken
    // alike. `append_cell_text` decides by the open run where the text goes.
    if (name == "t") {
        if (form == ChildForm::Empty)
            return {};
        if (cell.text_depth)
            return std::unexpected(cell_error(context, XlsxReadErrorCode::InvalidCellValue,
                                              cell_value_detail(cell, context, "a t element inside another t")));
        cell.text_depth = depth;
        return {};
    }
    // An `rPh` inside an open one starts no run of its own. It falls through and is ignored, and
    // `run_depth` keeps the outer depth, so the inner end tag does not finish the outer run.
    if (name == "rPh" && !cell.run_depth) {
        BX_TRY(start_phonetic_run(cell.phonetics, attributes, context));
        // A run is normally finished by `end_cell_child`; the empty form has no end to wait for,
        // so it is finished on the spot.
        if (form == ChildForm::Start)
            cell.run_depth = depth;
        else
            BX_TRY(finish_phonetic_run(cell.phonetics, context));
        return {};
    }
    if (name == "phoneticPr") {
        if (form == ChildForm::Start && cell.run_depth)
            return {};
        // One set of phonetic properties per cell; a second is refused rather than replacing the
        // first.
        if (cell.phonetic_properties_seen)
            return std::unexpected(cell_error(context, XlsxReadErrorCode::InvalidPhoneticMetadata));
        cell.phonetic_properties_seen = true;
        BX_TRY(set_phonetic_properties(cell.phonetics, attributes, cell.font_count, context));
    }
    return {};
}

} // namespace

// Must come before any child event or text of the cell, since it clears what the previous cell
// left. Two members are not cleared: `address`, which `missing_reference_detail` reads to name the
// cell before, and `formula`, whose buffer is reused and which counts only while `has_formula` is
// set.
std::expected<void, XlsxReadError> read_cell_attributes(CellUnderConstruction& cell,
                                                        std::span<const XmlAttribute> attributes, std::uint64_t depth,
                                                        std::optional<std::uint32_t> row_number,
                                                        std::uint32_t font_count, const PartReadContext& context)
{
    cell.formula_depth.reset();
    cell.value_depth.reset();
    cell.inline_depth.reset();
    cell.text_depth.reset();
    cell.run_depth.reset();
    cell.inline_text.clear();
    cell.value_text.clear();
    cell.has_value_text = false;
    cell.has_formula = false;
    cell.phonetics.runs.clear();
    cell.phonetics.open_run.reset();
    cell.phonetics.properties.reset();
    cell.phonetic_properties_seen = false;
    cell.cell_metadata_index.reset();
    cell.depth = depth;
    cell.style_index = 0;
    cell.font_count = font_count;
    cell.inline_string_seen = false;
    cell.show_phonetic.reset();

    const CellAttributeTexts texts = cell_attribute_texts(attributes);
    const std::optional<std::string_view>& reference = texts.reference;
    // Tested before `address` is overwritten, because the detail needs the previous cell's
    // address.
    if (!reference)
        return std::unexpected(cell_error(context, XlsxReadErrorCode::InvalidCellReference,
                                          missing_reference_detail(cell, row_number, context)));
    cell.address = BX_TRY(parse_cell_reference(*reference, context));
    // Only a row that states its number can contradict the cell. With row 4 open, a reference "B5"
    // is refused; without a row number the cell's own reference stands.
    if (row_number && cell.address.row != *row_number)
        return std::unexpected(cell_error(context, XlsxReadErrorCode::InvalidCellReference,
                                          std::string(*reference) + ": " + context.source_id + ", a cell outside its row "
                                              + std::to_string(*row_number)));
    if (auto style = texts.style) {
        // Only the syntax is settled here. Whether a format with this index exists is tested in
        // `read_cell_body`, and only for a cell that has content. A cell without `s` keeps index
        // 0.
        auto value = parse_unsigned_decimal(*style, UINT64_MAX);
        if (!value)
            return std::unexpected(read_error_with_cause(cell_error(context, XlsxReadErrorCode::InvalidStyleIndex),
                                                             std::move(value).error()));
        cell.style_index = *value;
    }
    if (auto metadata = texts.metadata) {
        // The upper bound makes the narrowing cast below lossless. Zero passes here and is refused
        // in `read_cell_body`.
        auto value = parse_unsigned_decimal(*metadata, UINT32_MAX);
        if (!value)
            return std::unexpected(read_error_with_cause(
                cell_error(context, XlsxReadErrorCode::InvalidCellMetadata), std::move(value).error()));
        cell.cell_metadata_index = static_cast<std::uint32_t>(*value);
    }
    // Copied into the cell's own string, because the type is needed again when the cell is
    // finished, after the attributes' views may have gone.
    cell.type.assign(texts.type ? *texts.type : std::string_view("n"));
    if (auto phonetic = texts.phonetic) {
        auto flag = parse_xml_boolean(*phonetic);
        if (!flag)
            return std::unexpected(
                cell_error(context, XlsxReadErrorCode::InvalidPhoneticMetadata, std::string(*phonetic)));
        // Three states are kept: unset, false and true. An explicit false is still recorded in the
        // presentation, whereas an absent `ph` is not.
        cell.show_phonetic = *flag;
    }
    return {};
}

std::expected<void, XlsxReadError> start_cell_child(CellUnderConstruction& cell, std::string_view local_name,
                                                    std::uint64_t depth, std::span<const XmlAttribute> attributes,
                                                    const PartReadContext& context)
{
    return cell_child(cell, local_name, depth, attributes, ChildForm::Start, context);
}

std::expected<void, XlsxReadError> read_empty_cell_child(CellUnderConstruction& cell, std::string_view local_name,
                                                         std::uint64_t depth, std::span<const XmlAttribute> attributes,
                                                         const PartReadContext& context)
{
    return cell_child(cell, local_name, depth, attributes, ChildForm::Empty, context);
}

// Closes a child only when both the depth and the name match what was opened; an unset depth
// equals no number. Ends of ignored elements, such as a nested `rPh` or a rich-text run, therefore
// change nothing.
std::expected<void, XlsxReadError> end_cell_child(CellUnderConstruction& cell, std::string_view local_name,
                                                  std::uint64_t depth, const PartReadContext& context)
{
    if (cell.formula_depth == depth && local_name == "f")
        cell.formula_depth.reset();
    else if (cell.value_depth == depth && local_name == "v")
        cell.value_depth.reset();
    else if (cell.text_depth == depth && local_name == "t")
        cell.text_depth.reset();
    else if (cell.run_depth == depth && local_name == "rPh") {
        cell.run_depth.reset();
        BX_TRY(finish_phonetic_run(cell.phonetics, context));
    } else if (cell.inline_depth == depth && local_name == "is")
        cell.inline_depth.reset();
    return {};
}

// Text may come in several pieces, so each is appended. The innermost meaning is found from the
// open depths: formula, then value, then `t`. Text outside all of these, such as white space
// between elements, is dropped.
std::expected<void, XlsxReadError> append_cell_text(CellUnderConstruction& cell, std::string_view text,
                                                    const PartReadContext& context)
{
    if (cell.formula_depth)
        return append_formula_text(cell.formula, text, context);
    if (cell.value_depth) {
        cell.value_text.append(text);
        return {};
    }
    if (cell.text_depth) {
        // Text of a phonetic run goes to the collector, so the reading never mixes with the string
        // the cell shows.
        if (cell.run_depth)
            return append_phonetic_text(cell.phonetics, text, context);
        cell.inline_text.append(text);
    }
    return {};
}

// Called once the cell's children have been read. The sheet is touched last, so a cell refused by
// an earlier check is not inserted; totals, warnings and annotations already recorded by then are
// not rolled back.
std::expected<void, XlsxReadError> read_cell_body(CellUnderConstruction& cell, CellFinishingContext& finishing,
                                                  const PartReadContext& context)
{
    bool dynamic_array = false;
    if (cell.cell_metadata_index) {
        if (!finishing.cell_metadata)
            return std::unexpected(cell_error(context, XlsxReadErrorCode::InvalidCellMetadata,
                                              "cell metadata index is present without a metadata part"));
        std::uint32_t index = *cell.cell_metadata_index;
        // The index counts from 1: with two entries, 1 and 2 are valid, 2 reads element 1, and 0
        // and 3 are refused. The test applies to literal cells too, though only a formula cell
        // uses the flag.
        if (index == 0 || index > finishing.cell_metadata->size())
            return std::unexpected(cell_error(context, XlsxReadErrorCode::InvalidCellMetadata));
        dynamic_array = cell.has_formula && (*finishing.cell_metadata)[index - 1];
    }
    // The material views the cell's own strings, so these must stay unchanged until the value or
    // formula has been resolved.
    CellMaterial material;
    material.type = cell.type;
    if (cell.has_value_text)
        material.value_text = cell.value_text;
    if (cell.inline_string_seen)
        material.inline_text = cell.inline_text;
    material.shared_strings = finishing.shared_strings;
    material.address = cell.address;

    std::optional<workbook::CellContent> content;
    std::optional<std::string_view> buffered_text;  // the formula's text, still in the record's buffer
    bool literal_text = false;
    if (!cell.has_formula) {
        // Set for literals only; for a formula cell the cache stays null, so its saved result does
        // not go through it.
        material.texts = finishing.texts;
        auto value = BX_TRY(parse_cell_value(material, context));
        if (value) {
            literal_text = value->kind() == workbook::CellValueKind::Text;
            content.emplace(std::in_place_index<0>, std::move(*value));
        }
    } else {
        // A follower has the shared type and an index but no range. If this walk has not met its
        // group, the anchor is fetched from the other walks first, so that `resolve_formula` finds
        // it among the groups.
        const std::optional<std::uint32_t> group = cell.formula.shared_index;
        if (finishing.anchors && group && cell.formula.formula_type == FormulaType::Shared && !cell.formula.range &&
            !finishing.shared_formulas.contains(*group)) {
            if (auto anchor = finishing.anchors->find_earlier(*group))
                finishing.shared_formulas.emplace(*group, std::move(*anchor));
        }
        // Counted after a fetched anchor was added, so that one is not announced back. With 2
        // groups known, a fetch makes 3 and the count starts at 3; only a group added by
        // `resolve_formula` makes it 4 and is passed on.
        const std::size_t groups_before = finishing.shared_formulas.size();
        ResolvedFormula resolved = BX_TRY(resolve_formula(cell.formula, material, cell.address, dynamic_array,
                                                          finishing.shared_formulas, context));
        if (finishing.anchors && finishing.shared_formulas.size() != groups_before)
            finishing.anchors->anchor_added(*group, finishing.shared_formulas.at(*group));
        std::optional<std::string_view> text = resolved.buffered_text;
        if (resolved.formula.text)
            text = resolved.formula.text->view();
        if (text) {
            // The total covers the part's formulas, not one cell. Saturating addition keeps an
            // overflow from wrapping to a small number that would pass the limit.
            finishing.total_formula_bytes = saturating_add(finishing.total_formula_bytes, text->size());
            BX_TRY(check_part_limit(context, ReadLimit::max_total_formula_bytes, finishing.total_formula_bytes));
        }
        buffered_text = resolved.buffered_text;
        content.emplace(std::in_place_index<1>, std::move(resolved.formula));
    }

    SharedPhoneticAnnotation annotation;
    bool out_of_order = false;
    // An `is` is finished whatever the cell's type says, so its phonetic data is checked even
    // where the value comes from elsewhere.
    if (cell.inline_string_seen) {
        FinishedPhonetics finished =
            BX_TRY(finish_phonetic_annotation(cell.phonetics, cell.inline_text, finishing.phonetic_totals, context));
        annotation = std::move(finished.annotation);
        out_of_order = finished.runs_out_of_order;
    } else if (!cell.has_formula && cell.type == "s" && cell.has_value_text && content) {
        // parse_cell_value accepted the index, so it names an item.
        auto index = parse_unsigned_decimal(trim_unicode_white_space(cell.value_text), UINT64_MAX);
        // This index counts from 0, unlike the metadata index: "0" names the first item.
        const SharedString& item = (*finishing.shared_strings)[static_cast<std::size_t>(*index)];
        annotation = item.annotation;
        out_of_order = item.annotation && item.runs_out_of_order;
    }
    if (annotation) {
        // Phonetic data needs a literal text to stand on; on a formula, a number or a cell without
        // a value it is refused.
        if (!literal_text)
            return std::unexpected(cell_error(context, XlsxReadErrorCode::InvalidPhoneticMetadata));
        finishing.phonetic_totals.annotated_cells = saturating_add(finishing.phonetic_totals.annotated_cells, 1);
        BX_TRY(check_part_limit(context, ReadLimit::max_annotated_cells, finishing.phonetic_totals.annotated_cells));
        // Runs out of order are reported as a warning, and the cell and its annotation are kept.
        if (out_of_order)
            finishing.presentation.warnings.push_back(make_load_warning(
                LoadWarning::PhoneticOverlap, std::nullopt, context.source_id, finishing.sheet.id, cell.address));
    }
    // Stands before the test for content, so an empty cell that states `ph` still gets its entry.
    if (annotation || cell.show_phonetic)
        finishing.presentation.sheet(finishing.sheet.id).cell_annotations[cell.address] =
            CellAnnotation{std::move(annotation), cell.show_phonetic};
    // A cell with no value and no formula is not inserted, and its style index is not checked
    // against the formats.
    if (!content)
        return {};
    // Compared at full 64-bit width; being below the size makes the cast that follows lossless.
    if (cell.style_index >= finishing.styles.cell_formats.size())
        return std::unexpected(
            cell_error(context, XlsxReadErrorCode::InvalidStyleIndex, std::to_string(cell.style_index)));
    const workbook::NumberFormat& number_format =
        finishing.styles.cell_formats[static_cast<std::size_t>(cell.style_index)];
    // A formula whose text is still in the reused buffer is handed over together with that text;
    // all other content goes in by itself. Only one branch runs, so `content` is moved from once.
    auto inserted =
        buffered_text
            ? workbook::insert_formula_cell(finishing.sheet, cell.address.row, cell.address.column,
                                            std::get<workbook::FormulaCell>(std::move(*content)), *buffered_text,
                                            number_format)
            : workbook::insert_cell(finishing.sheet, cell.address.row, cell.address.column, std::move(*content),
                                    number_format);
    if (!inserted)
        return std::unexpected(part_validation_error(context, XlsxReadErrorCode::InvalidWorksheet, inserted.error()));
    return {};
}

} // namespace brindlex::xlsx
