// The phonetic edit source check: one pass over the worksheet classifying the
// edited cells' text storage, then, only for shared strings, one pass over the
// shared-string part that stops at the first rich run of a target entry.
#include "brindlex/xlsx/write/rewrite/phonetic_edit_check.h"

#include "brindlex/xlsx/reader/xml_reading.h"

#include "brindlex/xlsx/write/archive/xml_writer.h"
#include "brindlex/xlsx/write/rewrite/part_pass.h"

#include <limits>
#include <map>
#include <vector>

namespace brindlex::xlsx {
namespace {

using namespace detail;

// The answer whenever a cell's text storage cannot be decided, so the check fails instead of
// passing a cell it could not read.
XlsxWriteError classification_error(std::string_view part)
{
    return generated_xml_error(part, unclassified_text_detail);
}

// Carries no part name, so rich text found inline and rich text found in the shared strings give
// the same error.
XlsxWriteError rich_text_error()
{
    return make_write_error(XlsxWriteErrorKind::UnsupportedPreservation, rich_text_phonetic_detail);
}

// The pass's errors in this check's forms: limits name the limit alone, and
// every XML failure is a classification failure with its cause.
XlsxWriteError check_error(XlsxWriteError error)
{
    // The detail is cut at its first colon: "some_limit: 10" becomes "some_limit". A detail
    // without a colon is kept whole, because find then gives npos, and a missing one becomes an
    // empty string. The name is copied out before the error is moved on the next line.
    if (error.kind == XlsxWriteErrorKind::ResourceLimitExceeded) {
        std::string name = error.detail ? error.detail->substr(0, error.detail->find(':')) : std::string();
        return write_error_with_detail(std::move(error), std::move(name));
    }
    return write_error_with_detail(std::move(error), std::string(unclassified_text_detail));
}

// Measures the whole part before any of it is tokenized. The detail is the bare limit name, the
// form check_error gives to limits met during the pass.
std::expected<void, XlsxWriteError> check_size(std::string_view xml, std::string_view part, const SaveLimits& limits)
{
    if (!limits.within(SaveLimit::max_rewritten_xml_bytes, xml.size()))
        return std::unexpected(
            part_error(XlsxWriteErrorKind::ResourceLimitExceeded, part,
                       save_limit_name(SaveLimit::max_rewritten_xml_bytes)));
    return {};
}

// The attributes of a tag up to the first whose local name is `local`.
std::expected<std::optional<std::string_view>, XlsxWriteError> raw_attribute(const XmlEvent& tag,
                                                                             std::string_view local,
                                                                             std::string_view part)
{
    // Names are compared without their prefix. A missing attribute is not an error here: the
    // caller decides, and read_cell_reference rejects it while the lookup of "t" takes it as
    // ordinary storage.
    auto attribute = BX_TRY(first_matching_attribute(
        tag.content, [&](std::string_view name) { return xml_local_name(name) == local; },
        [&] { return classification_error(part); }));
    if (!attribute)
        return std::nullopt;
    if (!check_xml_char(attribute->value))
        return std::unexpected(write_error_with_cause(classification_error(part), WriteErrorCauseKind::Utf8,
                                                      "attribute value is not UTF-8"));
    return attribute->value;
}

// The reference is required. Without one it cannot be known whether the cell is among the edited
// ones, so its absence fails the check rather than skipping the cell.
std::expected<workbook::CellAddress, XlsxWriteError> read_cell_reference(const XmlEvent& tag, std::string_view part)
{
    std::optional<std::string_view> reference = BX_TRY(raw_attribute(tag, "r", part));
    if (!reference)
        return std::unexpected(classification_error(part));
    auto parsed = parse_cell_reference(*reference, part);
    if (!parsed)
        return std::unexpected(
            write_error_with_detail(std::move(parsed.error()), std::string(unclassified_text_detail)));
    return workbook::CellAddress{parsed->first, parsed->second};
}

// check_classified acts on two of these: RichInlineString fails at once and SharedString needs the
// second pass. InlineString and Other both pass.
enum class TextStorage : std::uint8_t { SharedString, InlineString, RichInlineString, Other };

// The index means something only when storage is SharedString. It is 0 otherwise, which is also a
// valid index, so test the storage first.
struct Classified {
    TextStorage storage = TextStorage::Other;
    std::uint64_t shared_index = 0;
};

// Just these six ASCII characters count; a no-break space, for example, stays in the text.
bool is_unicode_space(char character)
{
    return character == ' ' || character == '\t' || character == '\n' || character == '\r' || character == '\f' ||
           character == '\v';
}

// The full 64-bit range is accepted here, with no comparison to the number of entries. Text that
// does not parse is quoted in the error's cause.
std::expected<std::uint64_t, XlsxWriteError> shared_string_index(std::string_view text, std::string_view part)
{
    auto value = parse_unsigned_decimal(text, std::numeric_limits<std::uint64_t>::max());
    if (!value)
        return std::unexpected(
            write_error_with_cause(classification_error(part), WriteErrorCauseKind::Int,
                                   "invalid shared string index \"" + std::string(text) + "\""));
    return *value;
}

// One edited cell being read: where its value and inline string stand.
struct OpenCell {
    // Depth of the cell element itself. Its direct children stand at depth + 1, which is how tag
    // recognises the cell's own value and inline string.
    std::uint64_t depth = 0;
    workbook::CellAddress address;
    TextStorage storage = TextStorage::Other;
    // Set while the value element is open, and empty otherwise; the two depths below work the same
    // way for the inline string and for a phonetic run inside it.
    std::optional<std::uint64_t> value_depth;
    // Appended to at each text event, because one value can arrive in several pieces, as when a
    // comment splits it.
    std::string value_text;
    std::optional<std::uint64_t> inline_depth;
    std::optional<std::uint64_t> phonetic_run_depth;
};

// Reads the edited cells of a worksheet, from its own pass or from the events
// of a pass that rewrites it.
class CellClassifier {
public:
    // The target set is held by reference and must outlive the classifier. An instance is driven
    // either by run, which reads the part itself, or by repeated calls to take.
    CellClassifier(std::string_view xml, std::string_view part, const std::set<workbook::CellAddress>& targets,
                   const SaveLimits& limits)
        : m_pass(xml, part, limits, PassOutput::None), m_part(part), m_targets(targets)
    {
    }

    std::expected<void, XlsxWriteError> run() { return drive_part(m_pass, *this, check_error); }

    // An event of the rewriting pass, taken as if this check had read it.
    std::expected<void, XlsxWriteError> take(const XmlEvent& event)
    {
        // The pass must take the event first, since the hooks read the element's depth from it.
        // Its errors still need check_error, while those from handle are already in this check's
        // form.
        if (auto taken = m_pass.take(event); !taken)
            return std::unexpected(check_error(std::move(taken).error()));
        return handle(event);
    }

    // Complete only after run or the last take. A target that the worksheet does not contain has
    // no entry, and so leaves nothing to check.
    std::map<workbook::CellAddress, Classified>& classified() { return m_classified; }

    std::expected<void, XlsxWriteError> handle(const XmlEvent& event) { return route_tag_events(m_pass, *this, event); }

    // The hooks route_tag_events calls; the check writes nothing.
    std::expected<void, XlsxWriteError> start_tag(const XmlEvent& event) { return tag(event); }
    // tag tells the two kinds apart by the event, since an empty tag has no end tag to close what
    // it would open.
    std::expected<void, XlsxWriteError> empty_tag(const XmlEvent& event) { return tag(event); }

    std::expected<void, XlsxWriteError> end_tag(const XmlEvent& event)
    {
        std::uint64_t depth = m_pass.depth();
        if (!m_cell)
            return {};
        // Matching by depth finds the element that was opened, whatever is nested in it. With the
        // cell at depth 4 and its value at 5, the end tag at 5 ends text collection and the one at
        // 4 closes the cell. An unset depth never equals a number.
        if (m_cell->value_depth == depth)
            m_cell->value_depth.reset();
        else if (m_cell->phonetic_run_depth == depth)
            m_cell->phonetic_run_depth.reset();
        else if (m_cell->inline_depth == depth)
            m_cell->inline_depth.reset();
        else if (depth == m_cell->depth && xml_local_name(event.name) == "c")
            BX_TRY(close_cell());
        return {};
    }

    std::expected<void, XlsxWriteError> character_data(const XmlEvent& event)
    {
        // Text outside the value element is dropped, the inline string's own text included: only
        // the presence of runs matters there, not what they say.
        if (event.kind == XmlEventKind::Text && m_cell && m_cell->value_depth) {
            if (!check_xml_char(event.content))
                return std::unexpected(
                    write_error_with_cause(classification_error(m_part), WriteErrorCauseKind::XmlEncoding,
                                           "value text is not UTF-8"));
            m_cell->value_text += event.content;
        }
        return {};
    }

    void other_event(const XmlEvent&) {}

private:
    // A start or empty tag, at the depth the pass gives it.
    std::expected<void, XlsxWriteError> tag(const XmlEvent& event)
    {
        std::uint64_t depth = m_pass.depth();
        std::string_view local = xml_local_name(event.name);
        bool start = event.kind == XmlEventKind::StartElement;
        if (!m_cell) {
            if (local != "c")
                return {};
            // The reference is read before the target test, so an unreadable reference fails the
            // check even on a cell nobody edited.
            workbook::CellAddress address = BX_TRY(read_cell_reference(event, m_part));
            if (!m_targets.contains(address))
                return {};
            // An empty cell has no text and no end tag, so its result is recorded now. Opening it
            // would leave m_cell set and the cells after it unread.
            if (!start) {
                m_classified.insert_or_assign(address, Classified{});
                return {};
            }
            // The comparison is exact. A cell without the attribute, or with another type such as
            // "n" or "str", holds no text this check has to follow.
            std::optional<std::string_view> type = BX_TRY(raw_attribute(event, "t", m_part));
            TextStorage storage = !type                  ? TextStorage::Other
                                  : *type == "s"         ? TextStorage::SharedString
                                  : *type == "inlineStr" ? TextStorage::InlineString
                                                         : TextStorage::Other;
            // From here until the cell's end tag, tags are read as the cell's content and no other
            // cell is looked for.
            m_cell = OpenCell{depth, address, storage, std::nullopt, {}, std::nullopt, std::nullopt};
            return {};
        }
        // Value and inline string count only as direct children, and only as start tags, since
        // their end tags reset the depth. A run counts at any depth inside the inline string, even
        // as an empty tag, unless a phonetic run encloses it. With the cell at depth 4, the inline
        // string opens at 5 and a run at 6 turns the storage into RichInlineString, whatever the
        // type attribute said.
        if (start && local == "v" && depth == m_cell->depth + 1)
            m_cell->value_depth = depth;
        else if (start && local == "is" && depth == m_cell->depth + 1)
            m_cell->inline_depth = depth;
        else if (start && local == "rPh" && m_cell->inline_depth && !m_cell->phonetic_run_depth)
            m_cell->phonetic_run_depth = depth;
        else if (local == "r" && m_cell->inline_depth && !m_cell->phonetic_run_depth)
            m_cell->storage = TextStorage::RichInlineString;
        return {};
    }

    // The cell's end tag: its storage, and for a shared string the index its value names.
    std::expected<void, XlsxWriteError> close_cell()
    {
        // The index stays 0 unless the shared-string branch below fills it in.
        Classified result{m_cell->storage, 0};
        if (m_cell->storage == TextStorage::SharedString) {
            // A view into m_cell's own string, so m_cell must not be reset until the index is
            // parsed. Surrounding space is trimmed first: " 12 " names entry 12.
            std::string_view text = m_cell->value_text;
            while (!text.empty() && is_unicode_space(text.front()))
                text.remove_prefix(1);
            while (!text.empty() && is_unicode_space(text.back()))
                text.remove_suffix(1);
            // A shared-string cell with no value names no entry and is nothing to look up. Text
            // that is present but not a number is an error instead.
            if (text.empty())
                result.storage = TextStorage::Other;
            else
                result.shared_index = BX_TRY(shared_string_index(text, m_part));
        }
        // Stored before the reset, because the address lives in m_cell. A later cell with the same
        // address replaces the entry.
        m_classified.insert_or_assign(m_cell->address, result);
        m_cell.reset();
        return {};
    }

    PartPass m_pass;
    std::string_view m_part;
    const std::set<workbook::CellAddress>& m_targets;
    std::map<workbook::CellAddress, Classified> m_classified;
    // Engaged only between the start and end tags of a target cell, so at most one cell is open at
    // a time.
    std::optional<OpenCell> m_cell;
};

// Looks for a rich run in the shared-string entries of `indices`; it stops at
// the first one, so nothing after it is read.
class RichRunSearch {
public:
    // The index set is held by reference and must outlive the search.
    RichRunSearch(const SharedStringsSource& shared_strings, const std::set<std::uint64_t>& indices,
                  const SaveLimits& limits)
        : m_pass(shared_strings.bytes, shared_strings.part_name, limits, PassOutput::None), m_indices(indices)
    {
    }

    std::expected<bool, XlsxWriteError> run()
    {
        BX_TRY(drive_part(m_pass, *this, check_error));
        return m_found;
    }

    // Lets drive_part end the pass early; it turns true at the first rich run and never goes back.
    [[nodiscard]] bool done() const { return m_found; }

    std::expected<void, XlsxWriteError> handle(const XmlEvent& event) { return route_tag_events(m_pass, *this, event); }

    // The hooks route_tag_events calls; the search writes nothing.
    void start_tag(const XmlEvent& event)
    {
        // Inside an entry, m_next_index is still that entry's own index, since it advances at the
        // end tag. With index 1 wanted, the first entry opens at 0 and is passed over; its end tag
        // moves the count to 1, and the second becomes the target. A run inside a phonetic run
        // does not make the entry rich.
        std::string_view local = xml_local_name(event.name);
        if (!m_target_depth && local == "si" && m_indices.contains(m_next_index))
            m_target_depth = m_pass.depth();
        else if (m_target_depth && !m_phonetic_run_depth && local == "rPh")
            m_phonetic_run_depth = m_pass.depth();
        else if (m_target_depth && !m_phonetic_run_depth && local == "r")
            m_found = true;
    }

    void empty_tag(const XmlEvent& event)
    {
        // An empty entry holds no runs but still takes an index; skipping it would shift every
        // later entry by one. An empty phonetic run is ignored, as it encloses nothing.
        std::string_view local = xml_local_name(event.name);
        if (local == "si")
            count_entry();
        else if (m_target_depth && !m_phonetic_run_depth && local == "r")
            m_found = true;
    }

    void end_tag(const XmlEvent& event)
    {
        std::uint64_t depth = m_pass.depth();
        // While no phonetic run is open the field is 0, which no element's depth equals.
        if (m_phonetic_run_depth == depth) {
            m_phonetic_run_depth = 0;
        } else if (xml_local_name(event.name) == "si") {
            // The target is left before the count moves on, so the next entry is judged by its own
            // index.
            if (m_target_depth == depth)
                m_target_depth = 0;
            count_entry();
        }
    }

    void other_event(const XmlEvent&) {}

private:
    void count_entry()
    {
        // Stops at the largest value instead of wrapping to 0, which would make a later entry pass
        // for the first one.
        if (m_next_index != std::numeric_limits<std::uint64_t>::max())
            ++m_next_index;
    }

    PartPass m_pass;
    const std::set<std::uint64_t>& m_indices;
    std::uint64_t m_next_index = 0;
    // Element depths start at 1: 0 is "not inside one".
    std::uint64_t m_target_depth = 0;
    std::uint64_t m_phonetic_run_depth = 0;
    bool m_found = false;
};

// An index past the last entry matches nothing and so counts as not rich.
std::expected<bool, XlsxWriteError> shared_strings_have_rich_text(const SharedStringsSource& shared_strings,
                                                                  const std::set<std::uint64_t>& indices,
                                                                  const SaveLimits& limits)
{
    BX_TRY(check_size(shared_strings.bytes, shared_strings.part_name, limits));
    return RichRunSearch(shared_strings, indices, limits).run();
}

// What the classified cells leave to check: rich inline text, and rich shared strings.
std::expected<void, XlsxWriteError> check_classified(const std::map<workbook::CellAddress, Classified>& classified,
                                                     std::string_view worksheet_part,
                                                     const std::optional<SharedStringsSource>& shared_strings,
                                                     const SaveLimits& limits)
{
    // A set, so many cells naming the same entry cost one lookup, and a single pass answers for
    // all of them.
    std::set<std::uint64_t> shared_indices;
    for (const auto& [address, cell] : classified) {
        // Rich inline text settles the result before the shared-string part is touched.
        if (cell.storage == TextStorage::RichInlineString)
            return std::unexpected(rich_text_error());
        if (cell.storage == TextStorage::SharedString)
            shared_indices.insert(cell.shared_index);
    }
    // Without shared-string cells that part is neither required nor measured.
    if (shared_indices.empty())
        return {};
    // A cell names a shared string but there is no table to look in, so its text stays
    // unclassified; the error names the worksheet, where the cell stands.
    if (!shared_strings)
        return std::unexpected(classification_error(worksheet_part));
    if (BX_TRY(shared_strings_have_rich_text(*shared_strings, shared_indices, limits)))
        return std::unexpected(rich_text_error());
    return {};
}

// Runs the same classification on events handed over by another pass. Feeding cannot return an
// error, so the first one is kept in m_error until finish.
class FedPhoneticCheck final : public PhoneticSourceCheck {
public:
    FedPhoneticCheck(std::string_view worksheet, std::string_view part, const std::set<workbook::CellAddress>& cells,
                     const std::optional<SharedStringsSource>& shared_strings, const SaveLimits& limits)
        : m_worksheet(worksheet), m_part(part), m_shared_strings(shared_strings), m_limits(limits),
          m_classifier(worksheet, part, cells, limits)
    {
    }

    void event(const XmlEvent& event) override
    {
        // After the first failure the remaining events are ignored: the classifier's state is no
        // longer reliable, and the earliest error is the one to report.
        if (m_error)
            return;
        if (auto taken = m_classifier.take(event); !taken)
            m_error = std::move(taken).error();
    }

    // Given m_error and check_error so that a failure in written text is kept in the same place
    // and form as one from a copied event.
    void text(std::string_view written) override { feed_written_text(*this, written, m_part, m_error, check_error); }

    std::expected<void, XlsxWriteError> finish() override
    {
        // The size comes before any error kept from feeding, the order check_phonetic_edit_sources
        // follows. The kept error is moved out, so call finish once, after the last event.
        BX_TRY(check_size(m_worksheet, m_part, m_limits));
        if (m_error)
            return std::unexpected(std::move(*m_error));
        return check_classified(m_classifier.classified(), m_part, m_shared_strings, m_limits);
    }

private:
    std::string_view m_worksheet;
    std::string_view m_part;
    // A reference to the caller's optional, not a copy; it is first read in finish.
    const std::optional<SharedStringsSource>& m_shared_strings;
    const SaveLimits& m_limits;
    CellClassifier m_classifier;
    std::optional<XlsxWriteError> m_error;
};

} // namespace

std::expected<void, XlsxWriteError> check_phonetic_edit_sources(std::string_view worksheet,
                                                                std::string_view worksheet_part,
                                                                const std::set<workbook::CellAddress>& phonetic_edit_cells,
                                                                const std::optional<SharedStringsSource>& shared_strings,
                                                                const SaveLimits& limits)
{
    // With nothing edited, neither part is measured or read.
    if (phonetic_edit_cells.empty())
        return {};
    BX_TRY(check_size(worksheet, worksheet_part, limits));
    CellClassifier classifier(worksheet, worksheet_part, phonetic_edit_cells, limits);
    // Classification must finish before check_classified, which needs every shared index to search
    // the table in one pass.
    BX_TRY(classifier.run());
    return check_classified(classifier.classified(), worksheet_part, shared_strings, limits);
}

// The cells, the shared strings, the limits and the viewed text are not copied, so they must stay
// alive until finish has returned.
std::unique_ptr<PhoneticSourceCheck> fed_phonetic_check(std::string_view worksheet, std::string_view worksheet_part,
                                                        const std::set<workbook::CellAddress>& phonetic_edit_cells,
                                                        const std::optional<SharedStringsSource>& shared_strings,
                                                        const SaveLimits& limits)
{
    return std::make_unique<FedPhoneticCheck>(worksheet, worksheet_part, phonetic_edit_cells, shared_strings, limits);
}

} // namespace brindlex::xlsx
