// Cell elements: attributes in their fixed order, then an inline string, a
// literal value, or a formula with its cached result. Built straight into the
// worksheet buffer (a million cells are normal); a failure cuts the buffer back.
#include "brindlex/xlsx/write/canonical/cell_element.h"

#include "brindlex/xlsx/write/archive/cell_encoding.h"
#include "brindlex/xlsx/write/archive/xml_writer.h"

#include <type_traits>
#include <variant>

namespace brindlex::xlsx {
namespace {

using workbook::CellValue;
using workbook::CellValueKind;
using workbook::FormulaCell;

// Drives the `cm` attribute in write_cell_body. An ArrayFormula answers false here although both
// kinds write `t="array"`, so `cm` is what tells the two apart in the output.
bool is_dynamic_array(const FormulaCell& formula) { return std::holds_alternative<workbook::DynamicArrayFormula>(formula.kind); }

// Leaves the start tag open, because `cm`, `ph` and `t` still have to follow; whoever writes the
// content adds the closing `>`. Style 0 is what a reader assumes when `s` is absent, so leaving it
// out loses nothing.
void write_cell_start(std::string& out, std::uint32_t row, std::uint32_t column, std::uint64_t style_index)
{
    out += "<c r=\"";
    workbook::append_a1_text(out, row, column);
    out += '"';
    if (style_index != 0) {
        out += " s=\"";
        append_decimal(out, style_index);
        out += '"';
    }
}

// XML readers may drop outer blanks from a `t` element unless `xml:space` asks to keep them. When
// the escaping fails, the opened `<t>` is still in `out`; the cut in cut_back_on_failure removes
// it.
std::expected<void, XlsxWriteError> write_text_run(std::string& out, std::string_view text)
{
    out += needs_space_preserve(text) ? "<t xml:space=\"preserve\">" : "<t>";
    BX_TRY(append_escaped_xml_text(out, text, EscapeMode::CellText));
    out += "</t>";
    return {};
}

std::expected<void, XlsxWriteError> write_phonetic_run(std::string& out, const PhoneticRun& run)
{
    out += "<rPh sb=\"";
    append_decimal(out, run.start);
    out += "\" eb=\"";
    append_decimal(out, run.end);
    out += "\">";
    BX_TRY(write_text_run(out, run.text));
    out += "</rPh>";
    return {};
}

// The format wants the base text first, then the phonetic runs, then their properties, so these
// steps can't be swapped. Runs keep the order of the annotation.
std::expected<void, XlsxWriteError> write_inline_string(std::string& out, std::string_view text,
                                                        const PhoneticAnnotation* phonetics)
{
    out += "<is>";
    BX_TRY(write_text_run(out, text));
    if (phonetics) {
        for (const PhoneticRun& run : phonetics->runs)
            BX_TRY(write_phonetic_run(out, run));
        if (phonetics->properties)
            write_phonetic_properties(out, *phonetics->properties);
    }
    out += "</is>";
    return {};
}

// Entered with the start tag still open: each case adds its own `t` attribute if it needs one and
// then the `>`. A logical true gives ` t="b"><v>1</v>`, while a blank adds only `>`, so a styled
// blank cell ends up as `<c r="B2" s="3"></c>`.
std::expected<void, XlsxWriteError> write_literal(std::string& out, const CellValue& value,
                                                  const PhoneticAnnotation* phonetics)
{
    // Only the inline string has a place for phonetic runs, so runs on another kind are refused,
    // not dropped. This concerns the runs alone: the `ph` flag has already been written by then
    // and is allowed on any kind.
    if (phonetics && value.kind() != CellValueKind::Text)
        return std::unexpected(make_write_error(XlsxWriteErrorKind::InvalidGeneratedXml, phonetic_on_non_text_detail));
    switch (value.kind()) {
    case CellValueKind::Blank: out += '>'; return {};
    case CellValueKind::Number:
        out += "><v>";
        append_number_text(out, value.as_number());
        out += "</v>";
        return {};
    case CellValueKind::Text:
        out += " t=\"inlineStr\">";
        return write_inline_string(out, value.as_text().view(), phonetics);
    case CellValueKind::Logical: out += value.as_logical() ? " t=\"b\"><v>1</v>" : " t=\"b\"><v>0</v>"; return {};
    case CellValueKind::Error:
        out += " t=\"e\"><v>";
        out += error_literal(value.as_error());
        out += "</v>";
        return {};
    }
    return {};
}

// The attributes of `f` by kind; answers whether the kind needs formula text.
std::expected<bool, XlsxWriteError> write_formula_kind_attributes(std::string& out, const FormulaCell& formula,
                                                                  bool& follower)
{
    // One overload for each formula kind; std::visit does not compile if a kind has none, so a new
    // kind has to be handled here. Each overload only adds attributes to the open `<f` tag.
    struct Visitor {
        std::string& out;
        bool& follower;
        // False lets a normal formula without text go out as an empty `f` element, where array
        // formulas and shared anchors fail.
        std::expected<bool, XlsxWriteError> operator()(const workbook::NormalFormula&) const { return false; }
        std::expected<bool, XlsxWriteError> operator()(const workbook::SharedFormula& shared) const
        {
            out += " t=\"shared\" si=\"";
            append_decimal(out, shared.group_index);
            out += '"';
            // Followers name their group's anchor; the anchor itself does not.
            follower = shared.anchor.has_value();
            // The range belongs to the anchor, which defines the group; a follower carries just
            // the group index.
            if (shared.range && !follower)
                write_range_attribute(out, *shared.range);
            return !follower;
        }
        std::expected<bool, XlsxWriteError> operator()(const workbook::ArrayFormula& array) const
        {
            out += " t=\"array\"";
            write_range_attribute(out, array.range);
            if (array.always_calculate_array)
                out += " aca=\"1\"";
            return true;
        }
        std::expected<bool, XlsxWriteError> operator()(const workbook::DynamicArrayFormula& dynamic) const
        {
            out += " t=\"array\"";
            // Unlike an ArrayFormula, a dynamic one may have no range yet, and then `ref` is left
            // out.
            if (dynamic.range)
                write_range_attribute(out, *dynamic.range);
            if (dynamic.always_calculate_array)
                out += " aca=\"1\"";
            return true;
        }
        std::expected<bool, XlsxWriteError> operator()(const workbook::DataTableFormula&) const
        {
            return std::unexpected(
                make_write_error(XlsxWriteErrorKind::UnsupportedResultMaterialization, data_table_formula_detail));
        }
    };
    return std::visit(Visitor{out, follower}, formula.kind);
}

// Writes the kind's attributes, then `ca`, then chooses between three endings: a follower closes
// at once, a formula without text closes or fails depending on its kind, and the rest get their
// text. A follower of group 2 becomes `<f t="shared" si="2"/>`.
std::expected<void, XlsxWriteError> write_formula_element(std::string& out, const FormulaCell& formula)
{
    out += "<f";
    bool follower = false;
    bool needs_text = BX_TRY(write_formula_kind_attributes(out, formula, follower));
    if (formula.calculate_always)
        out += " ca=\"1\"";
    // Has to come before the text check: a follower takes its formula from the group's anchor, so
    // its own text is neither required nor written.
    if (follower) {
        out += "/>";
        return {};
    }
    if (!formula.text) {
        if (needs_text)
            return std::unexpected(make_write_error(XlsxWriteErrorKind::InvalidGeneratedXml, formula_text_required_detail));
        out += "/>";
        return {};
    }
    out += '>';
    BX_TRY(append_stored_formula_text(out, formula.text->view(), EscapeMode::ElementText));
    out += "</f>";
    return {};
}

// Common to literals and formulas, with the branch chosen at compile time from the content type.
// Attributes must all be out before the first `>`, which fixes the order of the steps;
// `calculated` is read only for formulas.
template <typename Content>
std::expected<void, XlsxWriteError> write_cell_body(std::string& out, std::uint32_t row, std::uint32_t column,
                                                    const Content& content, std::uint64_t style_index,
                                                    const CellValue* calculated, const CellAnnotation* annotation)
{
    write_cell_start(out, row, column, style_index);
    constexpr bool is_formula = std::is_same_v<Content, FormulaCell>;
    if constexpr (is_formula) {
        if (is_dynamic_array(content))
            out += " cm=\"1\"";
    }
    // Three states: an unset flag writes no attribute, while an explicit false is kept as
    // `ph="0"`.
    if (annotation && annotation->show_phonetic)
        out += *annotation->show_phonetic ? " ph=\"1\"" : " ph=\"0\"";
    if constexpr (!is_formula) {
        BX_TRY(write_literal(out, content, annotation ? annotation->annotation.get() : nullptr));
    } else {
        // `t` describes the cached result, not the formula, so it goes into the start tag although
        // the value itself follows only after `f`. Both calls must get the same `calculated`, or
        // type and value would disagree.
        BX_TRY(write_cached_type_attribute(out, calculated));
        out += '>';
        BX_TRY(write_formula_element(out, content));
        BX_TRY(write_cached_value_element(out, calculated));
    }
    out += "</c>";
    return {};
}

// `write` run on `out`; on failure `out` is cut back to what it held before.
template <typename Write>
std::expected<void, XlsxWriteError> cut_back_on_failure(std::string& out, Write&& write)
{
    // The old length is enough to undo a failed cell because the writers here only append. If
    // `out` held 1000 characters and the cell failed after 40 more, it is resized to 1000 and the
    // earlier cells stay intact.
    std::size_t start = out.size();
    auto written = write();
    if (!written)
        out.resize(start);
    return written;
}

} // namespace

std::expected<void, XlsxWriteError> write_cell_element(std::string& out, std::uint32_t row, std::uint32_t column,
                                                       const workbook::CellContent& content, std::uint64_t style_index,
                                                       const CellValue* calculated, const CellAnnotation* annotation)
{
    // Only picks the overload; the rollback happens in the two functions called. `calculated` has
    // no meaning for a literal and is not passed on.
    if (const auto* formula = std::get_if<FormulaCell>(&content))
        return write_formula_cell_element(out, row, column, *formula, style_index, calculated, annotation);
    return write_literal_cell_element(out, row, column, std::get<CellValue>(content), style_index, annotation);
}

std::expected<void, XlsxWriteError> write_literal_cell_element(std::string& out, std::uint32_t row, std::uint32_t column,
                                                               const CellValue& value, std::uint64_t style_index,
                                                               const CellAnnotation* annotation)
{
    return cut_back_on_failure(
        out, [&] { return write_cell_body(out, row, column, value, style_index, nullptr, annotation); });
}

std::expected<void, XlsxWriteError> write_formula_cell_element(std::string& out, std::uint32_t row, std::uint32_t column,
                                                               const FormulaCell& formula, std::uint64_t style_index,
                                                               const CellValue* calculated, const CellAnnotation* annotation)
{
    return cut_back_on_failure(
        out, [&] { return write_cell_body(out, row, column, formula, style_index, calculated, annotation); });
}

std::expected<void, XlsxWriteError> write_value_only_cell(std::string& out, std::uint32_t row, std::uint32_t column,
                                                          const CellValue* value)
{
    if (value == nullptr)
        return {};
    // The return type is spelled out because the lambda returns both errors and `{}`, from which
    // no type could be deduced.
    return cut_back_on_failure(out, [&]() -> std::expected<void, XlsxWriteError> {
        out += "<c r=\"";
        workbook::append_a1_text(out, row, column);
        out += '"';
        BX_TRY(write_cached_type_attribute(out, value));
        out += '>';
        BX_TRY(write_cached_value_element(out, value));
        out += "</c>";
        return {};
    });
}

} // namespace brindlex::xlsx
