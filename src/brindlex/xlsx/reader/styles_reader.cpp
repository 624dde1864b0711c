// Styles part reader: one streaming pass that keeps the open element names,
// the numFmtId of every cellXfs xf, the declared format codes and a font count.
#include "brindlex/xlsx/reader/styles_reader.h"

#include "brindlex/common/common.h"
#include "brindlex/common/detail_text.h"
#include "brindlex/xlsx/reader/detail/number_format_kind.h"
#include "brindlex/xlsx/reader/xml_reading.h"

#include <map>
#include <optional>
#include <span>
#include <string>

namespace brindlex::xlsx {

namespace {

// Reduces a stylesheet to one number format per cell format and a font count. read_styles_part
// sends the events of the part through StylesEvents, which tracks the open elements and passes
// each element to read_styles_element, and that fills StylesReadState. Format ids are only
// collected during the pass; classify_cell_formats matches them with the declared codes
// afterwards. The order of numFmts and cellXfs in the part therefore does not matter.
constexpr std::uint32_t general_num_fmt_id = 0;  // the built-in General format

// Shared by the handlers for one pass. depth and open_elements grow on a start tag and shrink on
// an end tag together. The position of an id in xf_ids is the style index that cells use, so
// entries must stay in document order with none skipped.
struct StylesReadState {
    std::vector<std::string> open_elements;
    std::uint64_t depth = 0;
    std::vector<std::uint32_t> xf_ids;
    std::map<std::uint32_t, std::string> custom_formats;
    std::uint32_t font_counter = 0;
    bool root_seen = false;
    bool num_fmts_seen = false;
    bool fonts_seen = false;
    bool cell_xfs_seen = false;
};

using Attributes = std::span<const XmlAttribute>;

XlsxReadError styles_error(const PartReadContext& context, std::string detail)
{
    return read_error_with_detail(part_error(context, XlsxReadErrorCode::InvalidStyles), std::move(detail));
}

// The fixed words first (as the detail always began), then the element.
std::expected<std::string_view, XlsxReadError> expect_styles_attribute(std::optional<std::string_view> value,
                                                                       std::string_view name,
                                                                       std::string_view element,
                                                                       const PartReadContext& context)
{
    // The result still points into the attribute's value, so it must be used or copied before the
    // attribute list goes away.
    if (value.has_value())
        return *value;
    std::string detail = "missing attribute ";
    detail += name;
    detail += " of ";
    detail += element;
    return std::unexpected(styles_error(context, std::move(detail)));
}

std::expected<std::uint32_t, XlsxReadError> parse_styles_num_fmt_id(std::string_view text, std::string_view element,
                                                                    const PartReadContext& context)
{
    // The limit passed here is what lets the cast at the end drop no bits.
    const auto parsed = parse_unsigned_decimal(text, UINT32_MAX);
    if (!parsed.has_value()) {
        std::string detail(element);
        detail += " numFmtId=";
        append_detail_quote(detail, text);
        detail += " is not an unsigned 32-bit integer";
        return std::unexpected(read_error_with_cause(styles_error(context, std::move(detail)), parsed.error()));
    }
    return static_cast<std::uint32_t>(*parsed);
}

// For elements where numFmtId is required. An xf may omit it, so that branch looks the attribute
// up itself and calls parse_styles_num_fmt_id directly.
std::expected<std::uint32_t, XlsxReadError> expect_styles_num_fmt_id(Attributes attributes, std::string_view element,
                                                                     const PartReadContext& context)
{
    const std::string_view text =
        BX_TRY(expect_styles_attribute(find_plain_attribute(attributes, "numFmtId"), "numFmtId", element, context));
    return parse_styles_num_fmt_id(text, element, context);
}

// Depth 1 is the root, depth 2 its children, depth 3 the records of numFmts,
// fonts and cellXfs; anything deeper carries nothing the model keeps.
std::expected<void, XlsxReadError> read_styles_element(bool in_main_namespace, std::string_view local_name,
                                                       std::uint64_t depth, Attributes attributes,
                                                       const PartReadContext& context, StylesReadState& state)
{
    if (depth == 1) {
        // Whatever the reason for the refusal, the caller gets the one fixed detail below.
        // read_styles_part looks at root_seen again at the end, to catch a part with no root at
        // all.
        if (auto accepted = accept_root_element(context, in_main_namespace, local_name, "styleSheet", state.root_seen);
            !accepted)
            return std::unexpected(styles_error(context, "the root element is not one styleSheet in the main namespace"));
        return {};
    }
    // Past the root, elements of other namespaces are passed over without an error, so extensions
    // do not stop the read.
    if (!in_main_namespace)
        return {};
    if (depth == 2) {
        // Points at the flag of the matching section, so that the three share one test for
        // repeats. It stays null for other children of the root, which may be repeated freely.
        bool* seen = nullptr;
        if (local_name == "numFmts")
            seen = &state.num_fmts_seen;
        else if (local_name == "fonts")
            seen = &state.fonts_seen;
        else if (local_name == "cellXfs")
            seen = &state.cell_xfs_seen;
        if (seen == nullptr)
            return {};
        if (*seen)
            return std::unexpected(styles_error(context, "a second " + std::string(local_name) + " element"));
        *seen = true;
        return {};
    }
    // The size test protects the index below. open_elements holds ancestors only at this point,
    // since the current element is pushed after this call: entry 0 is the root and entry 1 the
    // section.
    if (depth != 3 || state.open_elements.size() < 2)
        return {};

    const std::string_view parent = state.open_elements[1];
    // The parent has to be checked because xf also occurs in other sections, such as cellStyleXfs.
    // Counting those would shift every style index after them.
    if (local_name == "xf" && parent == "cellXfs") {
        // numFmtId is optional on a cell format; without it the format is General (0).
        std::uint32_t id = general_num_fmt_id;
        if (auto text = find_plain_attribute(attributes, "numFmtId"))
            id = BX_TRY(parse_styles_num_fmt_id(*text, "xf", context));
        state.xf_ids.push_back(id);
    } else if (local_name == "numFmt" && parent == "numFmts") {
        const std::uint32_t id = BX_TRY(expect_styles_num_fmt_id(attributes, "numFmt", context));
        const std::string_view code = BX_TRY(
            expect_styles_attribute(find_plain_attribute(attributes, "formatCode"), "formatCode", "numFmt", context));
        // try_emplace leaves an existing entry alone and reports false, so a repeated id is
        // refused even when both codes are equal. The map makes its own string from the code,
        // which outlives the attributes.
        if (!state.custom_formats.try_emplace(id, code).second)
            return std::unexpected(styles_error(
                context, "duplicate number format identifier: numFmt numFmtId=\"" + std::to_string(id) + "\""));
    } else if (local_name == "font" && parent == "fonts") {
        // Tested before the increment, as the counter would otherwise wrap to 0 and end up
        // reported as a single font.
        if (state.font_counter == UINT32_MAX)
            return std::unexpected(styles_error(context, "more font elements than 4294967295"));
        ++state.font_counter;
    }
    return {};
}

// The events of the part: each element read, its name kept while it is open.
struct StylesEvents {
    const PartReadContext& context;
    StylesReadState& state;

    std::expected<void, XlsxReadError> element(const XmlPartReader& reader, const XmlEvent& event)
    {
        const std::uint64_t element_depth = reader.element_depth();
        const std::string_view local_name = xml_local_name(event.name);
        const bool in_main_namespace = BX_TRY(reader.element_in_namespace(event.name, spreadsheetml_namespace));
        BX_TRY(read_styles_element(in_main_namespace, local_name, element_depth, reader.attributes(), context, state));
        // An empty element has been read above like any other, but it is not pushed: it can have
        // no children and so is never a parent.
        if (event.kind == XmlEventKind::StartElement) {
            state.depth = element_depth;
            state.open_elements.emplace_back(local_name);
        }
        return {};
    }
    std::expected<void, XlsxReadError> end_element(const XmlPartReader&, const XmlEvent&)
    {
        // Keeps the unsigned depth from wrapping below 0 and pop_back from running on an empty
        // vector.
        if (state.depth == 0 || state.open_elements.empty())
            return std::unexpected(styles_error(context, "an end tag with no element open"));
        --state.depth;
        state.open_elements.pop_back();
        return {};
    }
};

// The result runs parallel to xf_ids: entry 3 is the format of style 3, and ids that occur twice
// give two entries. An id without a declared code is classified with an empty optional, which
// leaves the decision to the id alone.
std::vector<workbook::NumberFormat> classify_cell_formats(std::span<const std::uint32_t> xf_ids,
                                                          const std::map<std::uint32_t, std::string>& custom_formats)
{
    std::vector<workbook::NumberFormat> formats;
    formats.reserve(xf_ids.size());
    for (const std::uint32_t id : xf_ids) {
        const auto declared = custom_formats.find(id);
        std::optional<std::string_view> code;
        if (declared != custom_formats.end())
            code = declared->second;
        formats.push_back(classify_number_format(id, code));
    }
    return formats;
}

} // namespace

WorkbookStyles default_workbook_styles()
{
    WorkbookStyles styles;
    styles.cell_formats.push_back(workbook::NumberFormat{});
    styles.font_count = 1;
    return styles;
}

std::expected<WorkbookStyles, XlsxReadError> read_styles_part(std::string_view bytes, std::string_view source_id,
                                                              const ReadLimits& limits)
{
    PartReadContext context;
    context.source_id = std::string(source_id);
    context.limits = limits;
    // Errors raised for malformed XML take their code from the context, so it has to be set before
    // reading starts.
    context.invalid_code = XlsxReadErrorCode::InvalidStyles;
    StylesReadState state;
    // The shared reader applies the depth limit, collects the attributes and
    // refuses a document type declaration.
    XmlPartReader reader(bytes, context);
    // Holds references to context and state, so both must live until the pass is over.
    StylesEvents events{context, state};
    BX_TRY(read_part_events(reader, context, events));
    // Catches a part with no root element and one that stops while elements are still open.
    if (!state.root_seen || state.depth != 0)
        return std::unexpected(styles_error(context, "the part ends without its styleSheet closed"));
    // Writers that leave cellXfs empty mean the default format: it is style
    // 0, and a cell naming any other index is refused as out of range.
    if (state.xf_ids.empty())
        state.xf_ids.push_back(general_num_fmt_id);
    WorkbookStyles styles;
    styles.cell_formats = classify_cell_formats(state.xf_ids, state.custom_formats);
    // A part without font elements still counts as having one, which keeps the promised minimum of
    // 1.
    styles.font_count = state.font_counter == 0 ? 1 : state.font_counter;
    return styles;
}

} // namespace brindlex::xlsx
