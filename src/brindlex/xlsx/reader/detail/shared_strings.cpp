// One pass over the sst part. Only t content outside rPh makes the text; run
// formatting is dropped; phonetic children go to the item's collector.
#include "brindlex/xlsx/reader/detail/shared_strings.h"

#include "brindlex/xlsx/reader/detail/cell_text_escapes.h"

namespace brindlex::xlsx {
namespace {

// Reads the shared-string part in one streaming pass and returns its items as a table in document
// order. read_shared_strings lets read_part_events drive a SharedStringReader, whose element, text
// and end_element callbacks track where the pass stands through the open item and two remembered
// depths. Text collects in the OpenItem, or in its collector while an rPh is open, and the closing
// si tag sends both to push_shared_string. That step decodes escapes, applies the limits and
// appends the entry. An error at any step ends the read without a table.
struct OpenItem {
    std::string text;
    PhoneticCollector collector;
};

// Only a root start tag can carry uniqueCount worth checking; an empty <sst/> has no items.
enum class UniqueCount : bool { Ignored, Checked };

struct SharedStringReader {
    PartReadContext context;
    std::uint32_t font_count;
    PhoneticTotals& totals;
    SharedStringTable table;
    bool root_seen = false;
    std::optional<OpenItem> item;
    // Depth of the open t element, empty outside one. The depth lets end_element match the right
    // closing tag, whether t stands directly in si (depth 3) or inside r or rPh (depth 4).
    std::optional<std::uint64_t> text_depth;
    // Depth of the open rPh, empty outside one. While it is set, t content is phonetic text and
    // stays out of the item's own text.
    std::optional<std::uint64_t> phonetic_run_depth;
    std::uint64_t total_text_bytes = 0;

    SharedStringReader(PartReadContext read_context, std::uint32_t fonts, PhoneticTotals& phonetic_totals)
        : context(std::move(read_context)), font_count(fonts), totals(phonetic_totals)
    {
    }

    XlsxReadError invalid() const { return part_error(context, XlsxReadErrorCode::InvalidSharedStrings); }

    std::expected<void, XlsxReadError> append_shared_string_text(std::string_view piece)
    {
        // The callers guarantee an open item here: wants_text asks for one before any text is
        // delivered.
        if (phonetic_run_depth)
            return append_phonetic_text(item->collector, piece, context);
        // Checked before the append, so an oversized string is refused before it is buffered. This
        // measures the text as written; push_shared_string measures it again after decoding.
        BX_TRY(check_part_limit(context, ReadLimit::max_shared_string_bytes, item->text.size() + piece.size()));
        item->text.append(piece);
        return {};
    }

    std::expected<void, XlsxReadError> push_shared_string(std::string text, PhoneticCollector& collector)
    {
        // When decoding yields nothing, the text stays as it was read.
        if (auto decoded = decode_cell_text_escapes(text))
            text = std::move(*decoded);
        // The added 1 stands for the item about to be stored, so the limit is tested before the
        // table grows.
        BX_TRY(check_part_limit(context, ReadLimit::max_shared_strings, table.size() + 1));
        BX_TRY(check_part_limit(context, ReadLimit::max_shared_string_bytes, text.size()));
        // Saturating addition keeps a huge sum at the maximum instead of wrapping to a small
        // number that would pass the limit.
        total_text_bytes = saturating_add(total_text_bytes, text.size());
        BX_TRY(check_part_limit(context, ReadLimit::max_total_shared_string_bytes, total_text_bytes));
        // Has to follow the decoding, because the runs are checked against the base text and that
        // must be the text the table stores.
        FinishedPhonetics phonetics = BX_TRY(finish_phonetic_annotation(collector, text, totals, context));
        table.push_back(SharedString{workbook::SharedText(text), std::move(phonetics.annotation),
                                     phonetics.runs_out_of_order});
        return {};
    }

    std::expected<void, XlsxReadError> check_root(const XmlPartReader& reader, bool in_main,
                                                  std::string_view local_name, UniqueCount unique_count_check)
    {
        BX_TRY(accept_root_element(context, in_main, local_name, "sst", root_seen));
        if (unique_count_check == UniqueCount::Checked) {
            // The declared count serves only to refuse an oversized table early. It is not
            // compared with the number of items read and reserves no memory, and a missing
            // attribute is accepted.
            if (auto unique_count = find_plain_attribute(reader.attributes(), "uniqueCount")) {
                auto value = parse_unsigned_decimal(*unique_count, UINT64_MAX);
                if (!value)
                    return std::unexpected(read_error_with_cause(invalid(), std::move(value).error()));
                BX_TRY(check_part_limit(context, ReadLimit::max_shared_strings, *value));
            }
        }
        return {};
    }

    std::expected<void, XlsxReadError> element(const XmlPartReader& reader, const XmlEvent& event)
    {
        const bool start = event.kind == XmlEventKind::StartElement;
        std::string_view local_name = xml_local_name(event.name);
        bool in_main = BX_TRY(reader.element_in_namespace(event.name, spreadsheetml_namespace));
        std::uint64_t depth = reader.element_depth();
        // The root is handled before the namespace test, so a root in a foreign namespace reaches
        // accept_root_element instead of being skipped like other foreign elements.
        if (depth == 1)
            return check_root(reader, in_main, local_name, start ? UniqueCount::Checked : UniqueCount::Ignored);
        if (!in_main)
            return {};
        if (depth == 2 && local_name == "si") {
            if (start) {
                item = OpenItem{};
                return {};
            }
            // An empty si still takes a place in the table: cells refer to shared strings by
            // index, so skipping it would shift each later string by one.
            PhoneticCollector empty;
            return push_shared_string(std::string(), empty);
        }
        if (!item)
            return {};
        return start ? start_item_child(reader, local_name, depth) : empty_item_child(reader, local_name);
    }

    std::expected<void, XlsxReadError> start_item_child(const XmlPartReader& reader, std::string_view local_name,
                                                        std::uint64_t depth)
    {
        // An rPh start tag inside an open rPh starts no second run; phonetic_run_depth keeps the
        // outer depth, so only the outer closing tag finishes the run.
        if (local_name == "rPh" && !phonetic_run_depth) {
            BX_TRY(start_phonetic_run(item->collector, reader.attributes(), context));
            phonetic_run_depth = depth;
        } else if (local_name == "phoneticPr" && !phonetic_run_depth) {
            BX_TRY(set_phonetic_properties(item->collector, reader.attributes(), font_count, context));
        } else if (local_name == "t") {
            // A t inside another t is an error, since a single text_depth can follow just one open
            // element.
            if (text_depth)
                return std::unexpected(invalid());
            text_depth = depth;
        }
        return {};
    }

    // An empty t needs no step here: it adds no text, and setting text_depth for it would wait for
    // a closing tag that does not come.
    std::expected<void, XlsxReadError> empty_item_child(const XmlPartReader& reader, std::string_view local_name)
    {
        if (local_name == "phoneticPr")
            return set_phonetic_properties(item->collector, reader.attributes(), font_count, context);
        if (local_name == "rPh") {
            BX_TRY(start_phonetic_run(item->collector, reader.attributes(), context));
            return finish_phonetic_run(item->collector, context);
        }
        return {};
    }

    std::expected<void, XlsxReadError> end_element(const XmlPartReader& reader, const XmlEvent& event)
    {
        std::string_view local_name = xml_local_name(event.name);
        std::uint64_t depth = reader.element_depth();
        // Comparing the depth as well as the name keeps a nested element of the same name from
        // closing the outer one.
        if (text_depth && *text_depth == depth && local_name == "t") {
            text_depth.reset();
        } else if (phonetic_run_depth && *phonetic_run_depth == depth && local_name == "rPh") {
            BX_TRY(finish_phonetic_run(item->collector, context));
            phonetic_run_depth.reset();
        } else if (item && depth == 2 && local_name == "si") {
            // The item is moved out and reset before the push, so no item counts as open once its
            // closing tag has been seen.
            OpenItem finished = std::move(*item);
            item.reset();
            BX_TRY(push_shared_string(std::move(finished.text), finished.collector));
        }
        return {};
    }

    // Both are needed: t can also occur outside an si, where there is no item to append to.
    [[nodiscard]] bool wants_text() const { return text_depth && item; }
    std::expected<void, XlsxReadError> text(std::string_view piece) { return append_shared_string_text(piece); }
};

} // namespace

std::expected<SharedStringTable, XlsxReadError> read_shared_strings(std::string_view bytes,
                                                                    std::string_view source_id,
                                                                    const ReadLimits& limits,
                                                                    std::uint32_t font_count,
                                                                    PhoneticTotals& phonetic_totals)
{
    SharedStringReader state(
        PartReadContext{std::string(source_id), 0, limits, XlsxReadErrorCode::InvalidSharedStrings}, font_count,
        phonetic_totals);
    // Built from state.context, so the state has to exist first and outlive the reader.
    XmlPartReader reader(bytes, state.context);
    BX_TRY(read_part_events(reader, state.context, state));
    // Input that ends early is caught here: no root was seen, or an element, item, text or run is
    // still open.
    if (!state.root_seen || state.context.depth != 0 || state.item || state.text_depth || state.phonetic_run_depth)
        return std::unexpected(state.invalid());
    return std::move(state.table);
}

} // namespace brindlex::xlsx
