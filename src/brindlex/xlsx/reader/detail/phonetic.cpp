// Phonetic run checks: ranges are UTF-16 offsets into the base text and may
// not split a surrogate pair; order is reported, never changed.
#include "brindlex/xlsx/reader/detail/phonetic.h"

#include "brindlex/common/common.h"

#include <algorithm>

namespace brindlex::xlsx {
namespace {

// Gathers the phonetic runs of one text while its XML is read, then checks them against the
// finished base text. A run passes through start_phonetic_run, append_phonetic_text and
// finish_phonetic_run in that order, with its state held in the PhoneticCollector, which
// set_phonetic_properties also fills. Offsets can only be judged once the base text is complete,
// so finish_phonetic_annotation comes last: it runs check_phonetic_runs, adds to the totals its
// caller carries along, and empties the collector. Malformed input is reported through
// invalid_phonetic, limits through check_part_limit.
XlsxReadError invalid_phonetic(const PartReadContext& context, std::optional<std::string> detail = {})
{
    return part_error(context, XlsxReadErrorCode::InvalidPhoneticMetadata, std::move(detail));
}

// A token outside this table is an error in parse_phonetic_properties, whereas a missing attribute
// leaves the default of the properties.
constexpr std::array<AttributeToken<PhoneticType>, 4> phonetic_types = {{
    {"halfwidthKatakana", PhoneticType::HalfwidthKatakana},
    {"fullwidthKatakana", PhoneticType::FullwidthKatakana},
    {"Hiragana", PhoneticType::Hiragana},
    {"noConversion", PhoneticType::NoConversion},
}};

constexpr std::array<AttributeToken<PhoneticAlignment>, 4> phonetic_alignments = {{
    {"noControl", PhoneticAlignment::NoControl},
    {"left", PhoneticAlignment::Left},
    {"center", PhoneticAlignment::Center},
    {"distributed", PhoneticAlignment::Distributed},
}};

// The characters XML 1.0 allows: of the controls only tab, line feed and carriage return, and
// neither surrogates nor U+FFFE and U+FFFF.
bool is_xml_character(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           c >= 0x10000;
}

} // namespace

std::expected<bool, XlsxReadError> parse_phonetic_bool(std::string_view text, const PartReadContext& context)
{
    if (auto flag = parse_xml_boolean(text))
        return *flag;
    return std::unexpected(invalid_phonetic(context, std::string(text)));
}

// A missing attribute fails just as a malformed one does, but only the malformed one carries the
// number parser's error as cause.
std::expected<std::uint32_t, XlsxReadError> parse_phonetic_u32(std::optional<std::string_view> text,
                                                               const PartReadContext& context)
{
    if (!text)
        return std::unexpected(invalid_phonetic(context));
    auto value = parse_unsigned_decimal(*text, UINT32_MAX);
    if (!value)
        return std::unexpected(read_error_with_cause(invalid_phonetic(context), std::move(value).error()));
    return static_cast<std::uint32_t>(*value);
}

std::expected<PhoneticProperties, XlsxReadError> parse_phonetic_properties(std::span<const XmlAttribute> attributes,
                                                                          std::uint32_t font_count,
                                                                          const PartReadContext& context)
{
    PhoneticProperties properties;
    properties.font_id = BX_TRY(parse_phonetic_u32(find_plain_attribute(attributes, "fontId"), context));
    // The declared id is kept as written, and the effective one falls back to font 0 when it names
    // no font. With 3 fonts, fontId 2 stays 2 and fontId 3 becomes 0.
    properties.effective_font_id = properties.font_id < font_count ? properties.font_id : 0;
    if (auto type = find_plain_attribute(attributes, "type")) {
        auto value = match_attribute_token(*type, phonetic_types);
        if (!value)
            return std::unexpected(invalid_phonetic(context, std::string(*type)));
        properties.type = *value;
    }
    if (auto alignment = find_plain_attribute(attributes, "alignment")) {
        auto value = match_attribute_token(*alignment, phonetic_alignments);
        if (!value)
            return std::unexpected(invalid_phonetic(context, std::string(*alignment)));
        properties.alignment = *value;
    }
    return properties;
}

std::expected<void, XlsxReadError> start_phonetic_run(PhoneticCollector& collector,
                                                      std::span<const XmlAttribute> attributes,
                                                      const PartReadContext& context)
{
    // Runs do not nest: the open one must be finished before another starts.
    if (collector.open_run)
        return std::unexpected(part_error(context, XlsxReadErrorCode::TooManyPhoneticRuns));
    // The count includes the run about to open, so the limit stops it before its attributes are
    // parsed.
    BX_TRY(check_part_limit(context, ReadLimit::max_phonetic_runs_per_cell, collector.runs.size() + 1));
    std::uint32_t start = BX_TRY(parse_phonetic_u32(find_plain_attribute(attributes, "sb"), context));
    std::uint32_t end = BX_TRY(parse_phonetic_u32(find_plain_attribute(attributes, "eb"), context));
    // The range is half open, so equal offsets would cover no character. Later steps rely on start
    // < end for runs collected here.
    if (start >= end)
        return std::unexpected(read_error_with_model_cause(
            invalid_phonetic(context),
            workbook::ValidationError::with_numbers(workbook::ValidationErrorKind::PhoneticRangeEmpty, start, end)));
    collector.open_run = PhoneticRun{std::string(), start, end};
    return {};
}

std::expected<void, XlsxReadError> append_phonetic_text(PhoneticCollector& collector, std::string_view piece,
                                                        const PartReadContext& context)
{
    if (!collector.open_run)
        return std::unexpected(invalid_phonetic(context));
    // The text of a run may arrive in several pieces, so the limit is tested on the joined size
    // before the piece is appended.
    BX_TRY(check_part_limit(context, ReadLimit::max_phonetic_text_bytes, collector.open_run->text.size() + piece.size()));
    collector.open_run->text.append(piece);
    return {};
}

std::expected<void, XlsxReadError> finish_phonetic_run(PhoneticCollector& collector, const PartReadContext& context)
{
    if (!collector.open_run)
        return std::unexpected(invalid_phonetic(context));
    PhoneticRun run = std::move(*collector.open_run);
    // Moving the run out leaves the optional engaged; without the reset the next start would be
    // refused as nested. It is cleared before the checks, so a refused run does not stay open
    // either.
    collector.open_run.reset();
    if (run.text.empty())
        return std::unexpected(read_error_with_model_cause(
            invalid_phonetic(context), workbook::ValidationError(workbook::ValidationErrorKind::PhoneticTextEmpty)));
    // Checked here rather than per piece, on the joined text.
    for (std::size_t position = 0; position < run.text.size();) {
        Utf8Step step = decode_utf8(run.text, position);
        position += step.length;
        char32_t c = step.code_point;
        if (!is_xml_character(c))
            return std::unexpected(read_error_with_model_cause(
                invalid_phonetic(context), workbook::ValidationError::with_character(
                                      workbook::ValidationErrorKind::PhoneticTextInvalidCharacter, c)));
    }
    collector.runs.push_back(std::move(run));
    return {};
}

std::expected<void, XlsxReadError> set_phonetic_properties(PhoneticCollector& collector,
                                                           std::span<const XmlAttribute> attributes,
                                                           std::uint32_t font_count, const PartReadContext& context)
{
    // A second set of properties for the same text is an error, not a replacement.
    if (collector.properties)
        return std::unexpected(invalid_phonetic(context));
    collector.properties = BX_TRY(parse_phonetic_properties(attributes, font_count, context));
    return {};
}

// Returns whether the runs are out of order, which is no error; a range that does not fit the base
// text is. For a base text of "a", one character above U+FFFF and "b", the length is 4 units and
// offset 2 falls inside the pair: a run 1 to 3 passes, a run 0 to 2 is refused.
std::expected<bool, workbook::ValidationError> check_phonetic_runs(std::string_view base_text,
                                                                   std::span<const PhoneticRun> runs)
{
    // UTF-16 offsets that fall inside a surrogate pair (the second unit of a
    // character above U+FFFF), in ascending order.
    std::vector<std::uint64_t> inside_pairs;
    std::uint64_t length = 0;
    for (std::size_t position = 0; position < base_text.size();) {
        Utf8Step step = decode_utf8(base_text, position);
        position += step.length;
        char32_t c = step.code_point;
        if (c > 0xFFFF) {
            // The length before this character is the offset of its first unit, so one more is the
            // offset that would split it. Lengths only grow, which keeps the list sorted for the
            // binary search.
            inside_pairs.push_back(length + 1);
            length += 2;
        } else {
            length += 1;
        }
    }
    // Run ends are 32-bit, so capping the length changes no comparison.
    std::uint64_t base_length = std::min<std::uint64_t>(length, UINT32_MAX);
    auto splits = [&](std::uint32_t offset) {
        return offset > 0 && std::binary_search(inside_pairs.begin(), inside_pairs.end(), offset);
    };
    bool out_of_order = false;
    std::uint32_t previous_end = 0;
    for (const PhoneticRun& run : runs) {
        // Testing the end is enough for the start too, as long as the start lies before it.
        if (run.end > base_length)
            return std::unexpected(workbook::ValidationError::with_numbers(
                workbook::ValidationErrorKind::PhoneticRangeOutOfBounds, run.end, base_length));
        if (splits(run.start))
            return std::unexpected(workbook::ValidationError::with_numbers(
                workbook::ValidationErrorKind::PhoneticRangeSplitsSurrogate, run.start));
        if (splits(run.end))
            return std::unexpected(workbook::ValidationError::with_numbers(
                workbook::ValidationErrorKind::PhoneticRangeSplitsSurrogate, run.end));
        // Runs may touch: 0 to 2 then 2 to 3 is in order, 0 to 2 then 1 to 3 is not. The loop goes
        // on after that, since later runs still need their range checks.
        if (run.start < previous_end)
            out_of_order = true;
        previous_end = run.end;
    }
    return out_of_order;
}

std::expected<FinishedPhonetics, XlsxReadError> finish_phonetic_annotation(PhoneticCollector& collector,
                                                                           std::string_view base_text,
                                                                           PhoneticTotals& totals,
                                                                           const PartReadContext& context)
{
    if (collector.open_run)
        return std::unexpected(invalid_phonetic(context));
    // Nothing collected gives an empty result, leaving the totals untouched.
    if (collector.runs.empty() && !collector.properties)
        return FinishedPhonetics{};
    auto checked = check_phonetic_runs(base_text, collector.runs);
    if (!checked)
        return std::unexpected(read_error_with_model_cause(invalid_phonetic(context), checked.error()));
    BX_TRY(check_part_limit(context, ReadLimit::max_phonetic_runs_per_cell, collector.runs.size()));
    // The totals span annotations, so they are raised first and then tested with this one
    // included. The additions saturate, so an overflow cannot wrap round to a value under the
    // limit.
    totals.runs = saturating_add(totals.runs, collector.runs.size());
    BX_TRY(check_part_limit(context, ReadLimit::max_total_phonetic_runs, totals.runs));
    std::uint64_t text_bytes = 0;
    for (const PhoneticRun& run : collector.runs)
        text_bytes = saturating_add(text_bytes, run.text.size());
    totals.text_bytes = saturating_add(totals.text_bytes, text_bytes);
    BX_TRY(check_part_limit(context, ReadLimit::max_total_phonetic_text_bytes, totals.text_bytes));
    auto annotation = std::make_shared<PhoneticAnnotation>(
        PhoneticAnnotation{std::move(collector.runs), std::move(collector.properties)});
    // The moved-from members are replaced by a fresh collector, so leftover properties do not make
    // the next text's own look like a second set.
    collector = PhoneticCollector{};
    return FinishedPhonetics{std::move(annotation), *checked};
}

} // namespace brindlex::xlsx
