// The styles patch: a scan that records the source's number formats and cell
// formats, the resolution of the requests, then a rewrite pass that adds the
// new `numFmt` and `xf` elements and sets the two counts.
#include "brindlex/xlsx/write/rewrite/styles_patch.h"

#include "brindlex/common/common.h"
#include "brindlex/xlsx/reader/xml_reading.h"

#include "brindlex/xlsx/write/archive/cell_encoding.h"
#include "brindlex/xlsx/write/archive/xml_writer.h"
#include "brindlex/xlsx/write/canonical/styles_writer.h"
#include "brindlex/xlsx/write/rewrite/part_pass.h"

#include <limits>
#include <vector>

namespace brindlex::xlsx {
namespace {

using namespace detail;

// Gives each requested cell an index into the cell formats of the styles part, adding number
// formats and cell formats where the source has none that fit. With a source part, StylesScanner
// records what is there, resolve_requests turns the requests into indexes and additions, and
// StylesRewrite reads the same XML a second time to write the additions in. New cell formats go
// after those of the source, so the indexes that existing cells hold keep their meaning. Without a
// source part, a new one is written from a plan of the requested formats.
constexpr std::uint32_t first_custom_id = workbook::first_custom_number_format_id;
constexpr std::string_view incomplete_number_format_detail = "source number format lacks numFmtId or formatCode";

// One cell format of the source's cellXfs: its own tag and, for a start tag,
// everything after it up to its end tag, as written back.
struct XfEntry {
    // The name as written, prefix included, so that a derived entry matches the end tag kept in
    // `rest`.
    std::string name;
    std::string attributes;  // the tag's attribute text, as read
    bool empty = true;
    // For `<xf numFmtId="0"><alignment/></xf>` this is `<alignment/></xf>`; for an empty-element
    // tag it stays empty.
    std::string rest;
};

// The entries stand in document order, so an entry's position is the index a cell's style refers
// to. has_num_fmts is true for an empty numFmts element as well, because the rewrite fills that
// one rather than inserting a second.
struct StylesScan {
    NumberFormatCodes source_formats;
    std::vector<XfEntry> entries;
    bool has_num_fmts = false;
};


// The first attribute of that exact name; attributes after it are not read.
std::expected<std::optional<std::string>, XlsxWriteError> style_attribute(std::string_view content,
                                                                          std::string_view name, std::string_view part)
{
    auto attribute = BX_TRY(
        first_matching_attribute(content, [&](std::string_view seen) { return seen == name; }, invalid_xml_of(part)));
    if (!attribute)
        return std::nullopt;
    std::string decoded;
    // Values are compared and kept unescaped, so `0 &quot;kg&quot;` in the source equals a
    // requested code of `0 "kg"`.
    auto unescaped = unescape_xml(attribute->value, XmlWhiteSpace::Normalize, decoded);
    if (!unescaped)
        return std::unexpected(xml_cause_error(part, unescaped.error().message()));
    return decoded;
}

std::expected<std::string, XlsxWriteError> required_style_attribute(std::string_view content, std::string_view name,
                                                                    std::string_view part,
                                                                    std::string_view missing_detail)
{
    // The caller names the error for a missing attribute, since the same attribute is required of
    // a number format and of a base cell format, with a different meaning when it is absent.
    auto value = BX_TRY(style_attribute(content, name, part));
    if (!value)
        return std::unexpected(generated_xml_error(part, missing_detail));
    return std::move(*value);
}

std::expected<std::uint32_t, XlsxWriteError> read_num_fmt_id(std::string_view content, std::string_view part,
                                                             std::string_view missing_detail)
{
    std::string text = BX_TRY(required_style_attribute(content, "numFmtId", part, missing_detail));
    // The limit is the largest 32-bit value, so the cast below loses nothing.
    auto value = parse_unsigned_decimal(text, std::numeric_limits<std::uint32_t>::max());
    if (!value)
        return std::unexpected(write_error_with_cause(
            part_error(XlsxWriteErrorKind::InvalidGeneratedXml, part, std::nullopt), WriteErrorCauseKind::Int,
            "invalid numFmtId \"" + text + "\""));
    return static_cast<std::uint32_t>(*value);
}

std::expected<void, XlsxWriteError> collect_source_num_fmt(const XmlEvent& tag, StylesScan& scan, std::string_view part)
{
    std::uint32_t id = BX_TRY(read_num_fmt_id(tag.content, part, incomplete_number_format_detail));
    std::string code = BX_TRY(required_style_attribute(tag.content, "formatCode", part, incomplete_number_format_detail));
    // A second numFmt with the same id is refused even when its code is the same.
    if (!scan.source_formats.emplace(id, std::move(code)).second)
        return std::unexpected(generated_xml_error(part, conflicting_number_format_detail));
    return {};
}

// Records the source's number formats and cell formats; a cell format's
// content (everything up to its end tag) is kept as written.
class StylesScanner {
public:
    // This pass writes no output; it reads the part to fill m_scan.
    StylesScanner(std::string_view xml, std::string_view part, const SaveLimits& limits)
        : m_pass(xml, part, limits, PassOutput::None), m_part(part)
    {
    }

    std::expected<StylesScan, XlsxWriteError> run()
    {
        BX_TRY(drive_part(m_pass, *this));
        // A request needs a base entry to start from, so a part without cellXfs, or with an empty
        // one, is an error here rather than a bad index later.
        if (!m_has_cell_xfs || m_scan.entries.empty())
            return std::unexpected(generated_xml_error(m_part, missing_cell_formats_detail));
        // The scan is moved out, so a scanner is good for one run.
        return std::move(m_scan);
    }

    std::expected<void, XlsxWriteError> handle(const XmlEvent& event) { return route_tag_events(m_pass, *this, event); }

    // The hooks route_tag_events calls.
    std::expected<void, XlsxWriteError> start_tag(const XmlEvent& event)
    {
        std::string_view local = xml_local_name(event.name);
        // A start tag is already counted here: the root is 1, numFmts and cellXfs are 2, numFmt
        // and xf are 3.
        std::uint64_t depth = m_pass.depth();
        // Tested first, so that whatever stands inside an open xf goes to its `rest`, whatever its
        // name.
        if (m_recording) {
            PartPass::append_event(m_recording->rest, event);
        } else if (depth == 2 && local == "numFmts") {
            m_in_num_fmts = m_scan.has_num_fmts = true;
        } else if (depth == 2 && local == "cellXfs") {
            m_in_cell_xfs = m_has_cell_xfs = true;
        } else if (depth == 3 && m_in_num_fmts && local == "numFmt") {
            BX_TRY(collect_source_num_fmt(event, m_scan, m_part));
        } else if (depth == 3 && m_in_cell_xfs && local == "xf") {
            // The tag itself is kept as name and attributes and not appended to `rest`, because a
            // derived entry has to change the attributes.
            m_recording = XfEntry{std::string(event.name), std::string(event.content), false, {}};
        }
        return {};
    }

    std::expected<void, XlsxWriteError> empty_tag(const XmlEvent& event)
    {
        std::string_view local = xml_local_name(event.name);
        // An empty-element tag is not counted, so the same elements are seen one level lower than
        // in start_tag: cellXfs at 1, xf at 2.
        std::uint64_t depth = m_pass.depth();
        if (m_recording) {
            PartPass::append_event(m_recording->rest, event);
        } else if (depth == 1 && local == "numFmts") {
            // An element without content opens no section, so the m_in_ flags stay as they are.
            m_scan.has_num_fmts = true;
        } else if (depth == 1 && local == "cellXfs") {
            m_has_cell_xfs = true;
        } else if (depth == 2 && m_in_cell_xfs && local == "xf") {
            m_scan.entries.push_back(XfEntry{std::string(event.name), std::string(event.content), true, {}});
        } else if (depth == 2 && m_in_num_fmts && local == "numFmt") {
            BX_TRY(collect_source_num_fmt(event, m_scan, m_part));
        }
        return {};
    }

    void end_tag(const XmlEvent& event)
    {
        if (m_recording) {
            // Appended before the entry is closed, so that `rest` ends with the xf's own end tag.
            PartPass::append_event(m_recording->rest, event);
            // An end tag is still counted here: the xf closes at 3, its children at 4 or deeper.
            if (m_pass.depth() == 3) {
                m_scan.entries.push_back(std::move(*m_recording));
                m_recording.reset();
            }
        }
        // A child of the root has ended, and the two sections cannot be nested in each other at
        // this depth, so both flags can go.
        if (m_pass.depth() == 2)
            m_in_num_fmts = m_in_cell_xfs = false;
    }

    void other_event(const XmlEvent& event)
    {
        // Text and other content between the tags of an xf is part of what is written back.
        if (m_recording)
            PartPass::append_event(m_recording->rest, event);
    }

private:
    PartPass m_pass;
    std::string_view m_part;
    StylesScan m_scan;
    bool m_in_num_fmts = false;
    bool m_in_cell_xfs = false;
    bool m_has_cell_xfs = false;
    // Holds a value from the start tag of an xf to its end tag; an empty-element xf goes straight
    // to the entries.
    std::optional<XfEntry> m_recording;
};

// What the requests add: custom formats the source lacks, new cell formats.
struct StylesAdditions {
    NumberFormatCodes formats;
    std::vector<XfEntry> entries;
    // The indexes count the source's entries and then the added ones, as cellXfs stands after the
    // rewrite.
    std::map<workbook::SheetCell, std::uint64_t> cell_styles;
};

// A copy of `base` that differs in its number format: the other attributes and the children, such
// as an alignment, are carried over. A base with `numFmtId="0" fontId="2"` and an id of 165 gives
// fontId 2, numFmtId 165 and applyNumberFormat 1.
std::expected<XfEntry, XlsxWriteError> derived_entry(const XfEntry& base, std::uint32_t id, std::string_view part)
{
    BX_TRY(check_name(base.name, part));
    std::vector<XmlRawAttribute> attributes = BX_TRY(strict_attributes(base.attributes, part));
    XfEntry entry{base.name, {}, base.empty, base.rest};
    // Both attributes are written anew below; keeping the old ones would repeat a name within one
    // tag, which XML does not allow.
    for (const XmlRawAttribute& attribute : attributes)
        if (attribute.name != "numFmtId" && attribute.name != "applyNumberFormat")
            write_kept_attribute(entry.attributes, attribute);
    entry.attributes += " numFmtId=\"";
    append_decimal(entry.attributes, id);
    entry.attributes += "\" applyNumberFormat=\"1\"";
    return entry;
}

std::expected<StylesAdditions, XlsxWriteError> resolve_requests(const StylesScan& scan, const StyleRequests& requests,
                                                                std::string_view part)
{
    StylesAdditions additions;
    // From base style and format id to the index of the entry made for them, so that many cells
    // with the same wish share one new xf.
    std::map<std::pair<std::uint64_t, std::uint32_t>, std::uint64_t> reuse;
    for (const auto& [key, request] : requests) {
        // With 10 entries the valid base styles are 0 to 9.
        if (request.base_style >= scan.entries.size())
            return std::unexpected(generated_xml_error(part, unavailable_base_style_detail));
        const workbook::NumberFormat& format = request.number_format;
        // Ids below the first custom one are built in and get no numFmt element, so their code is
        // not looked at.
        if (format.id >= first_custom_id) {
            if (!format.code)
                return std::unexpected(generated_xml_error(part, conflicting_number_format_detail));
            auto source = scan.source_formats.find(format.id);
            // One id has to mean one code. A different code under an id the source uses would
            // change how its existing cells are shown.
            if (source != scan.source_formats.end() && source->second != *format.code)
                return std::unexpected(generated_xml_error(part, conflicting_number_format_detail));
            // The same rule between two requests: the first code for an id stands, and a later one
            // has to equal it.
            auto added = additions.formats.find(format.id);
            if (added != additions.formats.end() && added->second != *format.code)
                return std::unexpected(generated_xml_error(part, conflicting_number_format_detail));
            // A format the source already defines is not added again. For an id an earlier request
            // added, emplace changes nothing.
            if (source == scan.source_formats.end())
                additions.formats.emplace(format.id, *format.code);
        }
        const XfEntry& base = scan.entries[request.base_style];
        std::uint32_t base_id = BX_TRY(read_num_fmt_id(base.attributes, part, unavailable_base_style_detail));
        // The base already has the wanted format, so the cell takes it unchanged and no xf is
        // added.
        if (base_id == format.id) {
            additions.cell_styles.emplace(key, request.base_style);
            continue;
        }
        // The 0 is a placeholder: a new key gets its real index just below, and if the entry
        // cannot be made the whole resolution fails.
        auto [reused, inserted] = reuse.try_emplace({request.base_style, format.id}, 0);
        if (inserted) {
            // Taken before the entry is appended, so it is that entry's own position: after 10
            // source entries the first addition is 10 and the second 11.
            reused->second = scan.entries.size() + additions.entries.size();
            additions.entries.push_back(BX_TRY(derived_entry(base, format.id, part)));
        }
        additions.cell_styles.emplace(key, reused->second);
    }
    return additions;
}

// The tag as a start tag with `count` last.
std::expected<void, XlsxWriteError> replace_count_attribute(std::string& out, const XmlEvent& tag, std::uint64_t count,
                                                            std::string_view part)
{
    // The tag is left open here for the count to follow. It ends in ">" even if it was an
    // empty-element tag, so the caller has to write the end tag in that case.
    BX_TRY(append_rebuilt_tag(out, tag, "count", part));
    out += " count=\"";
    append_decimal(out, count);
    out += "\">";
    return {};
}

void write_entries(std::string& out, const std::vector<XfEntry>& entries)
{
    for (const XfEntry& entry : entries) {
        out += '<';
        out += entry.name;
        // No space is put between name and attributes; the attribute text of a derived entry
        // starts with its own.
        out += entry.attributes;
        out += entry.empty ? "/>" : ">";
        // No end tag is written separately, because `rest` holds it for an entry that is not
        // empty.
        out += entry.rest;
    }
}

// Writes the additions into the source's numFmts and cellXfs and sets their counts.
class StylesRewrite {
public:
    // Keeps references to `scan` and `additions`, which have to outlive it. The counts come from
    // the elements scanned, not from the source's count attributes: 3 formats found and 1 added
    // give 4. With no formats to add, m_num_fmts_written starts as true, so no numFmts is
    // inserted.
    StylesRewrite(std::string_view xml, std::string_view part, const StylesScan& scan,
                  const StylesAdditions& additions, const SaveLimits& limits)
        : m_pass(xml, part, limits), m_part(part), m_scan(scan), m_additions(additions),
          m_num_fmts_count(saturating_add(scan.source_formats.size(), additions.formats.size())),
          m_cell_xfs_count(saturating_add(scan.entries.size(), additions.entries.size())),
          m_num_fmts_written(additions.formats.empty())
    {
    }

    std::expected<std::string, XlsxWriteError> run()
    {
        BX_TRY(drive_part(m_pass, *this));
        // An open cellXfs or unwritten formats would mean cells refer to something the output
        // lacks, so this is an error and no text is returned.
        if (m_in_cell_xfs || !m_num_fmts_written)
            return std::unexpected(generated_xml_error(m_part, missing_cell_formats_detail));
        return m_pass.finish();
    }

    std::expected<void, XlsxWriteError> handle(const XmlEvent& event) { return route_tag_events(m_pass, *this, event); }

    // The hooks route_tag_events calls.
    std::expected<void, XlsxWriteError> start_tag(const XmlEvent& event)
    {
        std::string_view local = xml_local_name(event.name);
        // Comes before the tag is written, so that a new numFmts stands ahead of the root's first
        // child.
        BX_TRY(insert_num_fmts(m_pass.depth()));
        if (m_pass.depth() == 2 && local == "numFmts") {
            BX_TRY(replace_count_attribute(m_pass.out(), event, m_num_fmts_count, m_part));
            m_in_num_fmts = true;
        } else if (m_pass.depth() == 2 && local == "cellXfs") {
            // Only the tag changes here; the source's entries follow through the pass as they are,
            // and the additions wait for the end tag.
            BX_TRY(replace_count_attribute(m_pass.out(), event, m_cell_xfs_count, m_part));
            m_in_cell_xfs = true;
        } else {
            m_pass.write(event);
        }
        return {};
    }

    std::expected<void, XlsxWriteError> empty_tag(const XmlEvent& event)
    {
        std::string_view local = xml_local_name(event.name);
        std::string& out = m_pass.out();
        // One is added because an empty-element tag is not counted in the depth; a child of the
        // root is thus 2 in both calls.
        BX_TRY(insert_num_fmts(m_pass.depth() + 1));
        if (m_pass.depth() == 1 && local == "numFmts") {
            // The empty element becomes a start tag, the added formats and an end tag. Without
            // additions that is an element with a count of the source's formats, 0 if there are
            // none.
            BX_TRY(replace_count_attribute(out, event, m_num_fmts_count, m_part));
            BX_TRY(write_num_fmt_elements(out, m_additions.formats));
            write_end_tag(out, event.name);
            m_num_fmts_written = true;
        } else if (m_pass.depth() == 1 && local == "cellXfs") {
            BX_TRY(replace_count_attribute(out, event, m_cell_xfs_count, m_part));
            write_entries(out, m_additions.entries);
            write_end_tag(out, event.name);
        } else {
            m_pass.write(event);
        }
        return {};
    }

    std::expected<void, XlsxWriteError> end_tag(const XmlEvent& event)
    {
        if (m_pass.depth() == 2 && m_in_num_fmts) {
            // Written before the end tag, so the added formats follow those of the source.
            BX_TRY(write_num_fmt_elements(m_pass.out(), m_additions.formats));
            m_in_num_fmts = false;
            m_num_fmts_written = true;
        }
        if (m_pass.depth() == 2 && m_in_cell_xfs) {
            // The place behind the last source entry is what makes the indexes from
            // resolve_requests true.
            write_entries(m_pass.out(), m_additions.entries);
            m_in_cell_xfs = false;
        }
        m_pass.write(event);
        return {};
    }

private:
    // A source without numFmts receives one before the root's first child.
    std::expected<void, XlsxWriteError> insert_num_fmts(std::uint64_t depth)
    {
        // The flag lets this happen once, at the first child of the root, although the method is
        // called for each start and empty-element tag.
        if (depth == 2 && !m_scan.has_num_fmts && !m_num_fmts_written) {
            BX_TRY(write_num_fmts(m_pass.out(), m_additions.formats));
            m_num_fmts_written = true;
        }
        return {};
    }

    PartPass m_pass;
    std::string_view m_part;
    const StylesScan& m_scan;
    const StylesAdditions& m_additions;
    std::uint64_t m_num_fmts_count;
    std::uint64_t m_cell_xfs_count;
    bool m_in_num_fmts = false;
    bool m_in_cell_xfs = false;
    // True once the added formats are in the output, and from the start when there are none.
    bool m_num_fmts_written;
};

std::expected<StylesUpdate, XlsxWriteError> patch_styles_part(std::string_view xml, std::string_view part,
                                                              const StyleRequests& requests, const SaveLimits& limits)
{
    // An oversized source is refused before either pass reads it.
    BX_TRY(check_source_size(xml, part, limits));
    StylesScan scan = BX_TRY(StylesScanner(xml, part, limits).run());
    StylesAdditions additions = BX_TRY(resolve_requests(scan, requests, part));
    std::string styles_xml = BX_TRY(StylesRewrite(xml, part, scan, additions, limits).run());
    // The cell styles are moved out last, since the rewrite read `additions` by reference until
    // the line above.
    return StylesUpdate{std::move(styles_xml), std::move(additions.cell_styles)};
}

} // namespace

std::expected<std::optional<StylesUpdate>, XlsxWriteError> update_styles_part(std::optional<std::string_view> source_styles,
                                                                            std::string_view part_name,
                                                                            const StyleRequests& requests,
                                                                            const SaveLimits& limits)
{
    // Without requests there is no update at all, and the source is not even scanned.
    if (requests.empty())
        return std::nullopt;
    if (source_styles)
        return BX_TRY(patch_styles_part(*source_styles, part_name, requests, limits));
    std::vector<workbook::NumberFormat> formats;
    formats.reserve(requests.size());
    for (const auto& [key, request] : requests) {
        // With no source part there is one base to build on, style 0; another index would name a
        // cell format that does not exist.
        if (request.base_style != 0)
            return std::unexpected(generated_xml_error(part_name, unavailable_base_style_detail));
        formats.push_back(request.number_format);
    }
    // The ids are checked before an index is handed out, and both the cell styles and the XML come
    // from this one plan, so they agree.
    StylesPlan plan = BX_TRY(check_number_format_ids(formats));
    StylesUpdate update;
    for (const auto& [key, request] : requests)
        update.cell_styles.emplace(key, style_index_of(plan, request.number_format));
    update.styles_xml = BX_TRY(write_canonical_styles(plan));
    // The new text is measured once it is complete, as its size is not known earlier.
    BX_TRY(check_save_limit(limits, SaveLimit::max_rewritten_xml_bytes, update.styles_xml.size(), part_name));
    return update;
}

} // namespace brindlex::xlsx
