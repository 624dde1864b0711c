// Phonetic readings (rPh runs and phoneticPr) of one string, checked against
// the base text and the phonetic limits, kept in source order.
#pragma once

#include "brindlex/workbook/presentation.h"
#include "brindlex/workbook/validation_error.h"
#include "brindlex/xlsx/reader/worksheet_presentation.h"
#include "brindlex/xlsx/reader/xml_reading.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brindlex::xlsx {

// Gathers the phonetic readings of one string while its XML streams past, then turns them into an
// annotation once the base text is known. The shared-string reader keeps one PhoneticCollector per
// item: it starts a run at rPh, appends text while that run is open, finishes it at the closing
// tag, and hands over phoneticPr attributes as they come. finish_phonetic_annotation runs last,
// since it needs the finished text. PhoneticTotals is passed by reference from item to item, so
// its counts reach beyond one string.
struct PhoneticCollector {
    std::vector<PhoneticRun> runs;
    std::optional<PhoneticRun> open_run;
    std::optional<PhoneticProperties> properties;
};

/// Workbook-wide totals of one open.
struct PhoneticTotals {
    // The counts start at zero and grow in place, so one object has to serve the whole open; a
    // fresh one for each part would restart them.
    std::uint64_t runs = 0;
    std::uint64_t text_bytes = 0;
    std::uint64_t annotated_cells = 0;
};

struct FinishedPhonetics {
    SharedPhoneticAnnotation annotation; // null when the string has no phonetic data
    // Travels beside the annotation and not as an error, so a string with unordered runs still
    // loads and carries the flag in its SharedString.
    bool runs_out_of_order = false;
};

[[nodiscard]] std::expected<bool, XlsxReadError> parse_phonetic_bool(std::string_view text,
                                                                     const PartReadContext& context);
[[nodiscard]] std::expected<std::uint32_t, XlsxReadError> parse_phonetic_u32(std::optional<std::string_view> text,
                                                                             const PartReadContext& context);
[[nodiscard]] std::expected<PhoneticProperties, XlsxReadError>
parse_phonetic_properties(std::span<const XmlAttribute> attributes, std::uint32_t font_count,
                          const PartReadContext& context);
// Comes first for each run. An empty rPh element is followed at once by finish_phonetic_run, with
// no text between.
[[nodiscard]] std::expected<void, XlsxReadError> start_phonetic_run(PhoneticCollector& collector,
                                                                    std::span<const XmlAttribute> attributes,
                                                                    const PartReadContext& context);
// May be called several times for one run, because the shared-string reader forwards each piece of
// text as it arrives.
[[nodiscard]] std::expected<void, XlsxReadError> append_phonetic_text(PhoneticCollector& collector,
                                                                      std::string_view piece,
                                                                      const PartReadContext& context);
[[nodiscard]] std::expected<void, XlsxReadError> finish_phonetic_run(PhoneticCollector& collector,
                                                                     const PartReadContext& context);
[[nodiscard]] std::expected<void, XlsxReadError> set_phonetic_properties(PhoneticCollector& collector,
                                                                         std::span<const XmlAttribute> attributes,
                                                                         std::uint32_t font_count,
                                                                         const PartReadContext& context);
/// The out-of-order flag, or the model's validation error.
[[nodiscard]] std::expected<bool, workbook::ValidationError> check_phonetic_runs(std::string_view base_text,
                                                                                 std::span<const PhoneticRun> runs);
// Call it once per string, with the text as it will be stored, after its escapes are decoded.
[[nodiscard]] std::expected<FinishedPhonetics, XlsxReadError>
finish_phonetic_annotation(PhoneticCollector& collector, std::string_view base_text, PhoneticTotals& totals,
                           const PartReadContext& context);

} // namespace brindlex::xlsx
