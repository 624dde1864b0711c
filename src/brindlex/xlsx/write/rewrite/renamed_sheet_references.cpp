// Renames ordered so a name is freed before it is taken, the parts that keep
// formulas found by content type, and one streaming pass per part; a text that
// may name a renamed sheet but does not parse refuses the save.
#include "brindlex/xlsx/write/rewrite/renamed_sheet_references.h"

#include "brindlex/calculation/calculation_engine.h"
#include "brindlex/calculation/formula/formula_language.h"
#include "brindlex/common/common.h"
#include "brindlex/common/detail_text.h"
#include "brindlex/workbook/name.h"
#include "brindlex/xlsx/package/content_types.h"
#include "brindlex/xlsx/package/package_vocabulary.h"
#include "brindlex/xlsx/package/zip_archive.h"
#include "brindlex/xlsx/write/archive/xml_writer.h"
#include "brindlex/xlsx/write/rewrite/part_pass.h"

#include <map>
#include <set>

namespace brindlex::xlsx {
namespace {

using namespace detail;


// Brings the formula texts and sheet names held in worksheet, chart and pivot cache definition
// parts in line with renamed sheets. sheet_name_changes yields an ordered list and one cyclic
// flag, and both travel unchanged through every later step. From there a part is handled either by
// rewrite_renamed_sheet_references, which walks the whole package, or by forwarded_sheet_renames,
// which joins a worksheet's other rewrites. Both ways end in KeptFormulaRewrite, which copies XML
// events to its PartPass and replaces only what a rename changes. An empty optional means
// unchanged throughout, so callers keep the bytes they had.
enum class KeptFormulas : std::uint8_t { Worksheet, Chart, PivotCache };

/// The fixed detail, then the part and the text that cannot follow the
/// rename, and why when it is not that the text does not parse.
XlsxWriteError refusal(std::string_view part, std::string_view formula, std::string_view why = {})
{
    std::string detail(renamed_sheet_formula_detail);
    detail += ": ";
    append_detail_text(detail, part);
    detail += ", formula ";
    append_detail_quote(detail, formula);
    // With no reason the parentheses are left out, so the detail ends with the quoted formula.
    if (!why.empty()) {
        detail += " (";
        detail += why;
        detail += ')';
    }
    return part_error(XlsxWriteErrorKind::UnsupportedPreservation, part, detail);
}

// With A renamed to B and B to A, applying both in turn takes A!A1 to B!A1 and back to A!A1, so no
// order of the list gives the right text.
constexpr std::string_view swapped_names_reason = "the renames swap sheet names";

// Every rename applied to one formula text in order; nothing when none changes it.
std::expected<std::optional<std::string>, XlsxWriteError> renamed_formula(std::string_view text,
                                                                          const std::vector<SheetNameChange>& changes,
                                                                          bool cyclic, std::string_view part)
{
    std::optional<std::string> current;
    // Each rename reads the result of the one before, so the order of the list matters. With B to
    // C ahead of A to B, B!A1 ends as C!A1 and A!A1 as B!A1; the other way round both would end as
    // C!A1.
    for (const SheetNameChange& change : changes) {
        calculation::RewriteControl control;
        calculation::FormulaRewriteRequest request{calculation::RewriteMode::SheetRename, change.old_name,
                                                   change.new_name, {}, calculation::InsideTable::No};
        // The view may point into current, which is therefore replaced only after the rewriter has
        // returned.
        auto rewritten =
            calculation::rewrite_formula_text(current ? std::string_view(*current) : text, request, control);
        // The refusal quotes the source text, not a half-renamed one. An error other than a failed
        // parse gives no reason.
        if (!rewritten)
            return std::unexpected(refusal(
                part, text,
                std::holds_alternative<calculation::RewriteParseFailed>(rewritten.error()) ? "it does not parse" : ""));
        if (*rewritten)
            current = std::move(**rewritten);
    }
    // Renames that swap names cannot be applied one after the other.
    if (current && cyclic)
        return std::unexpected(refusal(part, text, swapped_names_reason));
    // Still empty when no rename touched the text, and that holds for cyclic renames too: a text
    // naming no renamed sheet never refuses the save.
    return current;
}

// Whether the text spells one of the old names, bare or quoted (a quoted
// name doubles its apostrophes), in any letter case, where a sheet name ends:
// before "!", a closing quote or the ":" of a sheet range.
bool may_name_renamed_sheet(std::string_view text, const std::vector<SheetNameChange>& changes)
{
    // Text and names are compared as name keys, so a plain search finds a name in any letter case.
    const std::string folded = workbook::name_key(text).text();
    auto spelled = [&](const std::string& name) {
        // An empty name would be found at every position, so it is never searched for. The search
        // resumes one character after a miss: for "Data" in "Database+Data!A1" the first hit is
        // followed by a letter, the second by "!" and counts. What stands before the name is not
        // looked at, so "MyData!A1" counts as well.
        for (std::size_t at = folded.find(name); !name.empty() && at != std::string::npos;
             at = folded.find(name, at + 1)) {
            std::size_t end = at + name.size();
            // A name that ends the text does not count, so a location such as "file.htm#Data" is
            // not taken for a sheet reference.
            if (end < folded.size() && (folded[end] == '!' || folded[end] == '\'' || folded[end] == ':'))
                return true;
        }
        return false;
    };
    for (const SheetNameChange& change : changes) {
        // The sheet Year's is spelled 'Year''s'!A1 in a formula, where only the doubled form is
        // followed by a closing quote, so both spellings are tried.
        std::string quoted;
        workbook::append_doubled_apostrophes(quoted, change.old_name);
        if (spelled(workbook::name_key(change.old_name).text()) || spelled(workbook::name_key(quoted).text()))
            return true;
    }
    return false;
}

bool is_formula_element(KeptFormulas kind, std::string_view local)
{
    switch (kind) {
    // Names are compared without their prefix, so the f of an extension list counts here. A cell's
    // own formula is an f too, and only the sheetData skip in handle keeps it out.
    case KeptFormulas::Worksheet: return local == "formula1" || local == "formula2" || local == "formula" || local == "f";
    case KeptFormulas::Chart: return local == "f";
    // The pivot cache names its sheet in an attribute, which worksheet_source handles.
    case KeptFormulas::PivotCache: return false;
    }
    return false;
}

} // namespace

// A worksheet keeps formulas outside its cells only in these elements; one
// without any is not streamed.
bool keeps_formulas_outside_cells(std::string_view worksheet_xml)
{
    // This is a search of the raw bytes, so a hit inside a cell's text counts too; it costs a pass
    // that changes nothing. An element kind added to the rewrite must be findable here, or sheets
    // holding only that kind are skipped.
    return worksheet_xml.find("dataValidation") != std::string_view::npos ||
           worksheet_xml.find("conditionalFormatting") != std::string_view::npos ||
           worksheet_xml.find("extLst") != std::string_view::npos ||
           worksheet_xml.find("hyperlink") != std::string_view::npos;
}

namespace {

// Moves between three states: copying, skipping sheetData, and reading one formula's text. run
// drives the events itself; under FedPatch they are fed from outside and finish_fed ends the work.
class KeptFormulaRewrite {
public:
    KeptFormulaRewrite(std::string_view xml, std::string_view part, KeptFormulas kind,
                       const std::vector<SheetNameChange>& changes, bool cyclic, const SaveLimits& limits)
        : m_pass(xml, part, limits), m_part(part), m_kind(kind), m_changes(changes), m_cyclic(cyclic)
    {
    }

    // The rewritten part, or nothing when no text changed.
    std::expected<std::optional<std::string>, XlsxWriteError> run()
    {
        BX_TRY(drive_part(m_pass, *this));
        // The copy built by the pass is dropped when it would say the same as the source.
        if (!m_changed)
            return std::nullopt;
        return BX_TRY(m_pass.finish());
    }

    PartPass& pass() { return m_pass; }

    // Unless it fails, each branch writes its event, or the renamed form of it, exactly once; a
    // branch that returns early has already done so.
    std::expected<void, XlsxWriteError> handle(const XmlEvent& event)
    {
        // This test comes first so that nothing inside a formula element is taken for another
        // formula, a link or the cell data.
        if (m_text_depth) {
            InText in_text{*this};
            return route_tag_events(m_pass, in_text, event);
        }
        std::string_view local = xml_local_name(event.name);
        // Only a start tag opens a state, since an empty element has no end tag to close it again
        // and no text to rename.
        if (event.kind == XmlEventKind::StartElement) {
            // Cell formulas are the model's: the cell patch writes them.
            if (m_kind == KeptFormulas::Worksheet && local == "sheetData" && !m_skip_depth)
                m_skip_depth = m_pass.depth();
            if (!m_skip_depth && is_formula_element(m_kind, local)) {
                m_pass.write(event);
                // The depth is noted after the start tag is written, and text_end_tag knows the
                // matching end tag by the same depth.
                m_text_depth = m_pass.depth();
                m_raw_text.clear();
                // Taken once the start tag is in the output, so that cutting back to this offset
                // keeps the tag and drops only the text.
                m_raw_start = m_pass.out().size();
                // The text may be written again renamed once it is read.
                m_pass.hold_output_from(m_raw_start);
                // The formula before may have left this false.
                m_plain = true;
                return {};
            }
        } else if (event.kind == XmlEventKind::EndElement) {
            // The closing sheetData tag ends the skip and is still written below. Links and
            // extension lists follow the cells, so without the reset their formulas would be
            // missed.
            if (m_skip_depth && m_pass.depth() == *m_skip_depth)
                m_skip_depth.reset();
        } else if (event.kind == XmlEventKind::EmptyElement && m_kind == KeptFormulas::PivotCache &&
                   local == "worksheetSource") {
            return worksheet_source(event);
        }
        if ((event.kind == XmlEventKind::StartElement || event.kind == XmlEventKind::EmptyElement) &&
            m_kind == KeptFormulas::Worksheet && !m_skip_depth && local == "hyperlink")
            return hyperlink(event);
        m_pass.write(event);
        return {};
    }

    // Nothing is left open for the end of the part: each formula is settled at its own end tag.
    std::expected<void, XlsxWriteError> end() const { return {}; }

    // Behind the worksheet's other rewrites: a part the rename leaves as it
    // is, or would not stream, comes back as they wrote it.
    std::expected<std::string, XlsxWriteError> finish_fed(std::string_view written, ForwardedPatch*)
    {
        // The same test decides in rename_worksheet_kept_formulas whether to stream at all, so a
        // worksheet comes out alike whichever way it is renamed.
        if (!m_changed || !keeps_formulas_outside_cells(written))
            return std::string(written);
        return m_pass.finish();
    }

private:
    // Inside a formula element: its character content is collected, and
    // anything but plain text and references keeps the formula as written.
    struct InText {
        // An InText is made anew for each event, so whatever must last from one event to the next
        // lives in the rewrite.
        KeptFormulaRewrite& rewrite;
        void start_tag(const XmlEvent& event) { rewrite.keep_as_written(event); }
        void empty_tag(const XmlEvent& event) { rewrite.keep_as_written(event); }
        std::expected<void, XlsxWriteError> end_tag(const XmlEvent& event) { return rewrite.text_end_tag(event); }
        void character_data(const XmlEvent& event)
        {
            // References are not resolved inside a CDATA section, so unescaping it along with the
            // other text would misread an ampersand in it.
            if (event.kind == XmlEventKind::CData)
                rewrite.m_plain = false;
            else
                rewrite.m_raw_text += event.raw;
            // The text goes out as it was read, so a formula that no rename changes needs nothing
            // more at its end tag.
            rewrite.m_pass.write(event);
        }
        void other_event(const XmlEvent& event) { rewrite.keep_as_written(event); }
    };

    // Not a plain formula text: kept as written.
    void keep_as_written(const XmlEvent& event)
    {
        // Stays false until the next formula element starts, so text_end_tag neither unescapes nor
        // renames this one.
        m_plain = false;
        m_pass.write(event);
    }

    std::expected<void, XlsxWriteError> text_end_tag(const XmlEvent& event)
    {
        // An end tag at another depth closes an element nested in the formula and is only copied.
        if (m_pass.depth() == *m_text_depth) {
            m_text_depth.reset();
            // Released for every formula, changed or not. The cut below must come before anything
            // more is written, since it drops all that follows m_raw_start.
            m_pass.release_output();
            m_text.clear();
            // The character content as the reader takes it: references resolved, white space kept.
            if (m_plain && !unescape_xml(m_raw_text, XmlWhiteSpace::Keep, m_text))
                m_plain = false;
            if (m_plain) {
                // The rewriter must see the resolved text: a sheet R&D is stored with its
                // ampersand escaped, and the old name would not be found in that form. A refusal
                // here ends the whole pass.
                auto renamed = BX_TRY(renamed_formula(m_text, m_changes, m_cyclic, m_part));
                if (renamed) {
                    std::string& out = m_pass.out();
                    // If the start tag ends at offset 10 and the text took 6 bytes, the output is
                    // cut from 16 back to 10 and the renamed text takes their place.
                    out.resize(m_raw_start);
                    // The renamed text is plain characters again, so an ampersand in it has to be
                    // escaped anew.
                    BX_TRY(append_escaped_xml_text(out, *renamed, EscapeMode::ElementText));
                    m_changed = true;
                }
            }
        }
        m_pass.write(event);
        return {};
    }

    // A link into the workbook names its target as a reference: "Sheet1!A1".
    std::expected<void, XlsxWriteError> hyperlink(const XmlEvent& event)
    {
        // A link without a location has no reference into the workbook and is copied.
        auto location = BX_TRY(attribute_value(event.content, "location", m_part));
        if (location) {
            // A location that is no formula ("file.htm#part") is kept as
            // written unless it may name a renamed sheet.
            auto rewritten = renamed_formula(*location, m_changes, m_cyclic, m_part);
            if (!rewritten && may_name_renamed_sheet(*location, m_changes))
                return std::unexpected(std::move(rewritten).error());
            // A failure that was let through above counts as no rename.
            std::optional<std::string> renamed = rewritten ? std::move(*rewritten) : std::nullopt;
            if (renamed) {
                std::string& out = m_pass.out();
                // The tag is rebuilt without its old location and left open, so the new one can be
                // added last; attribute order carries no meaning in XML.
                BX_TRY(append_rebuilt_tag(out, event, "location", m_part));
                out += " location=\"";
                BX_TRY(append_escaped_xml_text(out, *renamed, EscapeMode::Attribute));
                // The tag closes the way it came: a start tag stays open for the end tag that
                // handle copies later.
                out += event.kind == XmlEventKind::EmptyElement ? "\"/>" : "\">";
                m_changed = true;
                return {};
            }
        }
        m_pass.write(event);
        return {};
    }

    // A pivot cache's source sheet is a plain name, compared as sheet names are.
    std::expected<void, XlsxWriteError> worksheet_source(const XmlEvent& event)
    {
        auto sheet = BX_TRY(attribute_value(event.content, "sheet", m_part));
        if (sheet) {
            workbook::NameKey key = workbook::name_key(*sheet);
            // The name is looked up once among the source names instead of being renamed step by
            // step, so the first match settles it.
            for (const SheetNameChange& change : m_changes) {
                if (workbook::name_key(change.old_name) != key)
                    continue;
                // Only a cache whose own source sheet is renamed refuses here; with a cycle among
                // other sheets it is copied.
                if (m_cyclic)
                    return std::unexpected(refusal(m_part, *sheet, swapped_names_reason));
                std::string& out = m_pass.out();
                BX_TRY(append_rebuilt_tag(out, event, "sheet", m_part));
                out += " sheet=\"";
                BX_TRY(append_escaped_xml_text(out, change.new_name, EscapeMode::Attribute));
                out += "\"/>";
                m_changed = true;
                return {};
            }
        }
        m_pass.write(event);
        return {};
    }

    PartPass m_pass;
    std::string_view m_part;
    KeptFormulas m_kind;
    // Held by reference, so the list must outlive the rewrite.
    const std::vector<SheetNameChange>& m_changes;
    // One flag for the whole list: with A and B swapped and C renamed to D, a text naming only C
    // is refused as well.
    bool m_cyclic;
    // Depth of the open sheetData, empty outside it. It is never set together with m_text_depth,
    // as neither state can be entered from the other.
    std::optional<std::uint64_t> m_skip_depth;
    std::optional<std::uint64_t> m_text_depth;
    // Still escaped, as read; m_text holds the same content with its references resolved.
    std::string m_raw_text;
    std::string m_text;
    // An offset, since the output string may move as it grows. It has meaning only while a formula
    // element is open.
    std::size_t m_raw_start = 0;
    bool m_plain = true;
    bool m_changed = false;
};

std::expected<std::optional<std::string>, XlsxWriteError> renamed_part(std::string_view xml, std::string_view part,
                                                                      KeptFormulas kind,
                                                                      const std::vector<SheetNameChange>& changes,
                                                                      bool cyclic, const SaveLimits& limits)
{
    // The size limit is checked before the part is streamed.
    BX_TRY(check_source_size(xml, part, limits));
    KeptFormulaRewrite rewrite(xml, part, kind, changes, cyclic, limits);
    return rewrite.run();
}

// The parts that can keep formula texts, by content type.
std::expected<std::map<PartName, KeptFormulas>, XlsxWriteError> kept_formula_parts(const SourceArchive& archive,
                                                                                  const SourcePackage& source)
{
    auto types_part = part_name_from_zip_entry("[Content_Types].xml");
    if (!types_part)
        return std::unexpected(part_name_write_error("[Content_Types].xml", std::move(types_part.error())));
    std::string types_bytes = BX_TRY(read_source_part(archive, *types_part));
    auto types = read_content_types(types_bytes, *types_part, source.read_limits);
    if (!types)
        return std::unexpected(write_error_with_read_error_cause(
            XlsxWriteError(XlsxWriteErrorKind::InvalidPackagePlan), std::move(types).error()));
    auto zip = ZipArchive::open(archive.bytes);
    if (!zip)
        return std::unexpected(zip_write_error(zip.error().message()));
    std::map<PartName, KeptFormulas> parts;
    // The archive's entries are walked rather than the list of types, because a default type given
    // by file extension names no part.
    for (std::size_t index = 0; index < zip->entry_count() && zip->entries_loaded(); ++index) {
        auto name = part_name_from_zip_entry(zip->entry(index).name);
        if (!name)
            continue;
        auto type = content_type_of(*types, *name);
        if (!type)
            continue;
        if (*type == worksheet_content_type)
            parts.emplace(std::move(*name), KeptFormulas::Worksheet);
        else if (*type == chart_content_type || *type == chart_ex_content_type)
            parts.emplace(std::move(*name), KeptFormulas::Chart);
        else if (*type == pivot_cache_definition_content_type)
            parts.emplace(std::move(*name), KeptFormulas::PivotCache);
    }
    return parts;
}

} // namespace

// Taken from the same map that rewrite_renamed_sheet_references walks, so both agree on which
// parts are worksheets.
std::expected<std::set<PartName>, XlsxWriteError> renamed_worksheet_parts(const SourceArchive& archive,
                                                                         const SourcePackage& source)
{
    std::map<PartName, KeptFormulas> parts = BX_TRY(kept_formula_parts(archive, source));
    std::set<PartName> worksheets;
    for (const auto& [name, kind] : parts)
        if (kind == KeptFormulas::Worksheet)
            worksheets.insert(name);
    return worksheets;
}

std::expected<std::optional<std::string>, XlsxWriteError>
rename_worksheet_kept_formulas(std::string_view xml, std::string_view part_name,
                               const std::vector<SheetNameChange>& changes, bool cyclic, const SaveLimits& limits)
{
    if (!keeps_formulas_outside_cells(xml))
        return std::nullopt;
    return renamed_part(xml, part_name, KeptFormulas::Worksheet, changes, cyclic, limits);
}

std::unique_ptr<ForwardedPatch> forwarded_sheet_renames(std::string_view source_xml, std::string_view part_name,
                                                        const std::vector<SheetNameChange>& changes, bool cyclic,
                                                        const SaveLimits& limits)
{
    // The arguments from source_xml on are those of the KeptFormulaRewrite constructor.
    return std::make_unique<FedPatch<KeptFormulaRewrite>>(part_name, limits, nullptr, source_xml, part_name,
                                                          KeptFormulas::Worksheet, changes, cyclic, limits);
}

std::vector<SheetNameChange> sheet_name_changes(const workbook::WorkbookModel& source_model,
                                                const workbook::WorkbookModel& draft, bool& cyclic)
{
    std::vector<SheetNameChange> pending;
    for (const workbook::Sheet& sheet : source_model.sheets) {
        // Sheets are matched by id, so a moved sheet is no rename, and a removed or added one
        // gives no change.
        const workbook::Sheet* renamed = workbook::sheet_by_id(draft, sheet.id);
        if (renamed && renamed->name.display != sheet.name.display)
            pending.push_back(SheetNameChange{sheet.name.display, renamed->name.display});
    }
    // A rename goes after every rename that frees the name it takes.
    std::vector<SheetNameChange> ordered;
    cyclic = false;
    // Each round takes the first rename whose new name no other pending rename still holds. For A
    // to B and B to C, the first waits, B to C goes out, and the next round takes A to B.
    while (!pending.empty()) {
        bool moved = false;
        for (std::size_t index = 0; index < pending.size(); ++index) {
            workbook::NameKey taken = workbook::name_key(pending[index].new_name);
            bool blocked = false;
            // A rename does not block itself: changing "data" to "Data" takes a name with the same
            // key as its own old one.
            for (std::size_t other = 0; other < pending.size() && !blocked; ++other)
                blocked = other != index && workbook::name_key(pending[other].old_name) == taken;
            if (blocked)
                continue;
            ordered.push_back(std::move(pending[index]));
            // The erase shifts the indexes, so the search starts over in the next round.
            pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(index));
            moved = true;
            break;
        }
        // What is left is a cycle and any renames waiting on it: with A and B swapped, C to A can
        // never move either. They are still listed, so that texts naming them are found and
        // refused.
        if (!moved) {
            cyclic = true;
            for (SheetNameChange& change : pending)
                ordered.push_back(std::move(change));
            break;
        }
    }
    return ordered;
}

// On failure the plan may already hold renamed parts from earlier in the walk, so it must not be
// written then.
std::expected<void, XlsxWriteError> rewrite_renamed_sheet_references(const SourceArchive& archive,
                                                                     const SourcePackage& source,
                                                                     const std::vector<SheetNameChange>& changes,
                                                                     bool cyclic, const SaveLimits& limits,
                                                                     PackageRewritePlan& plan,
                                                                     const std::set<PartName>& done)
{
    if (changes.empty())
        return {};
    std::map<PartName, KeptFormulas> parts = BX_TRY(kept_formula_parts(archive, source));
    for (const auto& [name, kind] : parts) {
        auto replaced = plan.replacements.find(name);
        std::string source_bytes;
        if (replaced == plan.replacements.end())
            source_bytes = BX_TRY(read_source_part(archive, name));
        // The view points into source_bytes or into the plan, and both stay as they are until
        // renamed_part has returned a string of its own.
        std::string_view bytes = replaced == plan.replacements.end() ? std::string_view(source_bytes)
                                                                      : std::string_view(replaced->second);
        // Renaming a finished worksheet again would go wrong: with B to C ahead of A to B, a
        // reference to A is B after the first pass and would become C in a second.
        if (kind == KeptFormulas::Worksheet && (done.contains(name) || !keeps_formulas_outside_cells(bytes)))
            continue;
        std::optional<std::string> rewritten = BX_TRY(renamed_part(bytes, name.view(), kind, changes, cyclic, limits));
        if (rewritten) {
            // A stream deflated while the part was first written is no longer its.
            plan.deflated.erase(name);
            plan.replacements.insert_or_assign(name, std::move(*rewritten));
        }
    }
    return {};
}

} // namespace brindlex::xlsx
