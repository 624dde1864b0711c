// The shared machinery of the streaming part rewrites: one pass over the pull
// tokenizer with its depth limit and namespace scope, strict attribute reading
// and the error forms every rewrite reports.
#pragma once

#include "brindlex/common/common.h"
#include "brindlex/workbook/address.h"
#include "brindlex/xlsx/package/package_vocabulary.h"
#include "brindlex/xlsx/package/xml_tokenizer.h"
#include "brindlex/xlsx/write/archive/cell_encoding.h"
#include "brindlex/xlsx/write/archive/xml_writer.h"
#include "brindlex/xlsx/write/rewrite/pass_forward.h"
#include "brindlex/xlsx/write/rewrite/source_part_bytes.h"
#include "brindlex/xlsx/write/save_limits.h"
#include "brindlex/xlsx/write/write_error.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace brindlex::xlsx::detail {

constexpr std::string_view transitional_main_namespace = spreadsheetml_namespace;
constexpr std::string_view strict_main_namespace = spreadsheetml_strict_main_namespace;

inline XlsxWriteError part_error(XlsxWriteErrorKind kind, std::string_view part, std::optional<std::string_view> detail)
{
    return write_error_with_source_id(make_write_error(kind, detail), std::string(part));
}

inline XlsxWriteError generated_xml_error(std::string_view part, std::string_view detail)
{
    return part_error(XlsxWriteErrorKind::InvalidGeneratedXml, part, detail);
}

inline XlsxWriteError xml_cause_error(std::string_view part, std::string message)
{
    return write_error_with_cause(part_error(XlsxWriteErrorKind::InvalidGeneratedXml, part, std::nullopt),
                                  WriteErrorCauseKind::Xml, std::move(message));
}

inline XlsxWriteError attr_cause_error(std::string_view part, std::string message)
{
    return write_error_with_cause(part_error(XlsxWriteErrorKind::InvalidGeneratedXml, part, std::nullopt),
                                  WriteErrorCauseKind::XmlAttribute, std::move(message));
}

// Whether a declaration (its content: "xml" and the pseudo-attributes) says
// version 1.0 and UTF-8, by name or by leaving the encoding out.
inline bool declares_utf8_xml_1_0(std::string_view content)
{
    XmlAttributeCursor cursor(content.substr(std::min<std::size_t>(content.size(), 3)));
    bool version_seen = false;
    while (true) {
        auto attribute = cursor.next();
        if (!attribute)
            return false;
        if (!*attribute)
            return version_seen;
        const XmlRawAttribute& pseudo = **attribute;
        if (pseudo.name == "version" && pseudo.value != "1.0")
            return false;
        if (pseudo.name == "encoding" && !equals_ignoring_ascii_case(pseudo.value, "UTF-8"))
            return false;
        version_seen = version_seen || pseudo.name == "version";
    }
}

// The row a cell rewrite is inside: its element name as the source wrote it
// (prefix included), the depth its cells sit below, its number and the
// column of the last cell written in it.
struct OpenRow {
    std::string name;
    std::uint64_t depth = 0;
    std::uint32_t row = 0;
    std::uint32_t last_column = 0;
};

// One pass: depth counting and its limit, the namespace scope, the output.
// Depth follows the rewrites' convention: a start tag is examined with itself
// counted, an empty tag without, an end tag still counted.
// A pass that only reads (a check) reserves no output.
enum class PassOutput : std::uint8_t { Written, None };

class PartPass {
public:
    PartPass(std::string_view xml, std::string_view part, const SaveLimits& limits,
             PassOutput output = PassOutput::Written)
        : m_tokenizer(xml, CommentCheck::Off), m_source(xml), m_part(part), m_limits(limits)
    {
        if (output == PassOutput::Written)
            m_out.reserve(xml.size() + xml.size() / 8);
    }

    // Ranges of the source, in order, copied as they are when the tokenizer
    // reaches them; each must hold whole elements whose events the patch
    // would copy unchanged. A range the tokenizer does not stop at is read
    // as usual. The ranges must outlive the pass.
    void splice(std::span<const SplicedRange> ranges)
    {
        m_splices = ranges;
        m_next_splice = 0;
    }

    // The source read by this pass, given back as it goes (SourceRelease):
    // the pass tells it each range of its splices it reaches and each row of
    // sheetData it starts. No rewrite holds a view into the source from one
    // row to the next: what it keeps (row and element names, the namespace
    // scope, the tokenizer's open names) it copies, and the events it
    // forwards are taken at once by the passes it feeds.
    void release_source(SourceRelease* release) { m_release = release; }

    // The output, when no later pass takes it, handed to `stream` as it is
    // written: between events, where what is written stays as it is.
    void stream_output(PartOutputStream* stream)
    {
        m_stream = stream;
        m_streamed = m_out.size();
    }

    // The output from `offset` (no earlier than what is written) may still be
    // written again: none of it is handed over until it is released.
    void hold_output_from(std::size_t offset) { m_stream_hold = offset; }
    void release_output() { m_stream_hold = std::string::npos; }

    [[nodiscard]] std::expected<XmlEvent, XlsxWriteError> next()
    {
        m_reads_itself = true;
        settle();
        if (m_lets_forwarded_go) [[unlikely]]
            let_forwarded_go();
        if (m_stream) [[unlikely]]
            stream_written();
        if (m_next_splice < m_splices.size())
            splice_due();
        auto event = m_tokenizer.next();
        if (!event)
            return std::unexpected(xml_cause_error(m_part, event.error().display()));
        BX_TRY(accept(*event));
        if (m_release) [[unlikely]]
            passed_source(*event);
        return *event;
    }

    // An event another pass produced, taken as if this pass had read it:
    // the depth, its limit and the namespace scope follow it.
    [[nodiscard]] std::expected<void, XlsxWriteError> take(const XmlEvent& event)
    {
        settle();
        if (m_lets_forwarded_go) [[unlikely]]
            let_forwarded_go();
        if (m_stream) [[unlikely]]
            stream_written();
        return accept(event);
    }

    [[nodiscard]] std::uint64_t depth() const { return m_depth; }

    // The commonest child, "<name>text</name>" without attributes and with
    // text that needs no resolving, taken whole where it comes next: it
    // leaves the depth, the scope and the limits as its three events would,
    // and the caller writes what their hooks would. None, with nothing
    // taken, for a pass fed events rather than reading its part, for one
    // that forwards its events, for any other input, or where a splice is due.
    [[nodiscard]] std::optional<std::string_view> take_text_child(std::string_view name)
    {
        settle();
        if (!m_reads_itself || m_forward || !m_limits.within(SaveLimit::max_xml_depth, m_depth + 1) ||
            (m_next_splice < m_splices.size() && m_splices[m_next_splice].begin <= m_tokenizer.offset()))
            return std::nullopt;
        return m_tokenizer.take_text_element(name);
    }

    [[nodiscard]] bool in_main_namespace(std::string_view name) const
    {
        XmlNamespaceScope::Resolved resolved = m_scope.resolve(name, XmlNamespaceScope::NameRole::Element);
        return resolved.resolution == XmlNamespaceScope::Resolution::Bound &&
               (resolved.namespace_name == transitional_main_namespace ||
                resolved.namespace_name == strict_main_namespace);
    }

    // A later pass fed with this one's output, event by event: the events
    // this pass copies go over as they are, the text it writes itself is
    // handed over as text at the next copied event and at the end.
    // Output handed to the later pass is let go, between events, where that
    // pass reads only its length: a pass feeding another holds little more
    // than what it has not handed over yet.
    void forward_to(ForwardedPatch* next)
    {
        m_forward = next;
        m_lets_forwarded_go = next && !next->reads_written_output();
    }
    // All this pass has written, what it let go included.
    [[nodiscard]] std::uint64_t output_size() const { return m_let_go + m_out.size(); }
    [[nodiscard]] bool let_output_go() const { return m_let_go > 0; }
    void flush_forward()
    {
        if (m_forward && m_forwarded < m_out.size())
            m_forward->text(std::string_view(m_out).substr(m_forwarded));
        m_forwarded = m_out.size();
    }

    // Source bytes an earlier pass spliced: copied, and handed on as they are.
    void take_spliced(std::string_view bytes) { append_spliced(bytes); }

    // An event the rewrite does not own, as the source wrote it.
    void write(const XmlEvent& event)
    {
        if (m_forward) {
            flush_forward();
            append_event(m_out, event);
            m_forwarded = m_out.size();
            m_forward->event(event);
            return;
        }
        append_event(m_out, event);
    }

private:
    // Handed over in steps of a quarter of a megabyte or more, so that the
    // stream's copies stay few.
    static constexpr std::size_t stream_step_bytes = std::size_t{1} << 18;

    // Let go in steps of a megabyte or more, so that moving the rest not yet
    // handed over stays rare.
    static constexpr std::size_t let_go_step_bytes = std::size_t{1} << 20;

    void let_forwarded_go()
    {
        if (!m_forward || m_forwarded < let_go_step_bytes)
            return;
        m_out.erase(0, m_forwarded);
        m_let_go += m_forwarded;
        m_forwarded = 0;
    }

    void stream_written()
    {
        const std::size_t settled = std::min(m_out.size(), m_stream_hold);
        if (m_forward || settled - m_streamed < stream_step_bytes)
            return;
        m_stream->written(std::string_view(m_out).substr(m_streamed, settled - m_streamed));
        m_streamed = settled;
    }

    void append_spliced(std::string_view bytes)
    {
        if (m_forward) {
            flush_forward();
            m_out += bytes;
            m_forwarded = m_out.size();
            m_forward->spliced(bytes);
            return;
        }
        m_out += bytes;
    }

    // The ranges that start where the tokenizer stands are copied, and the
    // tokenizer resumes after them with the same elements open (a range is
    // balanced); ranges already passed are dropped.
    void splice_due()
    {
        while (m_next_splice < m_splices.size()) {
            const SplicedRange& range = m_splices[m_next_splice];
            std::size_t at = m_tokenizer.offset();
            if (range.begin > at)
                return;
            if (m_release) [[unlikely]]
                m_release->reached_range(m_next_splice);
            ++m_next_splice;
            // A range the tokenizer cannot pass is read as usual.
            if (range.begin < at || range.end <= range.begin || !m_tokenizer.pass_whole_elements_to(range.end))
                continue;
            if (m_release) [[unlikely]]
                splice_giving_back(range);
            else
                append_spliced(m_source.substr(range.begin, range.end - range.begin));
        }
    }

    // The rows of sheetData (a child of the root in the main namespace):
    // where one starts, the source before it may go. `m_depth` counts a
    // start tag and not an empty one, as the patches see it.
    void passed_source(const XmlEvent& event)
    {
        const bool start = event.kind == XmlEventKind::StartElement;
        if (!start && event.kind != XmlEventKind::EmptyElement) {
            if (event.kind == XmlEventKind::EndElement && m_depth == 2)
                m_in_sheet_data = false;
            return;
        }
        const std::uint64_t depth = start ? m_depth : m_depth + 1;
        const std::string_view local = xml_local_name(event.name);
        if (depth == 2) {
            m_in_sheet_data = start && local == "sheetData" && in_main_namespace(event.name);
            return;
        }
        if (depth == 3 && m_in_sheet_data && local == "row" && event.raw.data() >= m_source.data() &&
            event.raw.data() <= m_source.data() + m_source.size())
            m_release->passed_to(static_cast<std::size_t>(event.raw.data() - m_source.data()));
    }

    // A range copied step by step, each step's source given back once it is
    // handed on: the range then is never whole both in the source and in
    // the output. Between two steps, as between two events, what this pass
    // has written stays as it is.
    void splice_giving_back(const SplicedRange& range)
    {
        const std::size_t step = std::max<std::size_t>(m_release->step(), 64);
        m_release->passed_to(range.begin);
        for (std::size_t at = range.begin; at < range.end;) {
            const std::size_t to = range.end - at > step ? at + step : range.end;
            append_spliced(m_source.substr(at, to - at));
            if (m_lets_forwarded_go)
                let_forwarded_go();
            if (m_stream)
                stream_written();
            m_release->passed_to(to);
            at = to;
        }
    }

    void settle()
    {
        if (m_pending_end) {
            m_scope.leave(m_depth);
            m_depth = m_depth == 0 ? 0 : m_depth - 1;
            m_pending_end = false;
        }
        if (m_pending_empty) {
            m_scope.leave(m_depth + 1);
            m_pending_empty = false;
        }
    }

    [[nodiscard]] std::expected<void, XlsxWriteError> accept(const XmlEvent& event)
    {
        switch (event.kind) {
        case XmlEventKind::StartElement:
            if (m_depth != std::numeric_limits<std::uint64_t>::max())
                ++m_depth;
            BX_TRY(check_save_limit(m_limits, SaveLimit::max_xml_depth, m_depth, m_part));
            BX_TRY(declare(event, m_depth));
            break;
        case XmlEventKind::EmptyElement: {
            std::uint64_t depth = m_depth == std::numeric_limits<std::uint64_t>::max() ? m_depth : m_depth + 1;
            BX_TRY(check_save_limit(m_limits, SaveLimit::max_xml_depth, depth, m_part));
            BX_TRY(declare(event, depth));
            m_pending_empty = true;
            break;
        }
        case XmlEventKind::EndElement:
            m_pending_end = true;
            break;
        case XmlEventKind::Text:
        case XmlEventKind::CData:
        case XmlEventKind::Comment:
        case XmlEventKind::Declaration:
        case XmlEventKind::ProcessingInstruction:
        case XmlEventKind::Doctype:
        case XmlEventKind::Reference:
        case XmlEventKind::EndOfInput:
            break;
        }
        return {};
    }

public:
    static void append_event(std::string& out, const XmlEvent& event)
    {
        switch (event.kind) {
        case XmlEventKind::EndElement:
            out += "</";
            out += event.name;
            out += '>';
            return;
        case XmlEventKind::Doctype:
            out += "<!DOCTYPE ";
            out += event.content;
            out += '>';
            return;
        case XmlEventKind::Declaration:
            // The bytes written are UTF-8 XML 1.0 whatever the source
            // declared: a declaration that says otherwise (another version or
            // encoding) is replaced by the standard one.
            out += declares_utf8_xml_1_0(event.content) ? event.raw : xml_declaration;
            return;
        case XmlEventKind::StartElement:
        case XmlEventKind::EmptyElement:
        case XmlEventKind::Text:
        case XmlEventKind::CData:
        case XmlEventKind::Comment:
        case XmlEventKind::ProcessingInstruction:
        case XmlEventKind::Reference:
            out += event.raw;
            return;
        case XmlEventKind::EndOfInput:
            return;
        }
    }

    std::string& out() { return m_out; }

    // Room for `bytes` of output in place of the source's size and an
    // eighth, taken before anything is written.
    void reserve_output(std::size_t bytes)
    {
        std::string().swap(m_out);
        m_out.reserve(bytes);
    }

    /// Writes the empty element `<name .../>` as an open tag, lets `fill` write
    /// its content, and closes it; when `fill` writes nothing the element stays
    /// as the source wrote it.
    template <typename Fill>
    [[nodiscard]] std::expected<void, XlsxWriteError> fill_empty_element(const XmlEvent& event, Fill&& fill)
    {
        std::size_t start = m_out.size();
        m_out += '<';
        m_out += event.name;
        m_out += event.content;
        m_out += '>';
        std::size_t opened = m_out.size();
        BX_TRY(fill());
        if (m_out.size() == opened) {
            m_out.resize(start);
            write(event);
            return {};
        }
        m_out += "</";
        m_out += event.name;
        m_out += '>';
        return {};
    }

    // The output; only what was not let go where the pass let it go.
    [[nodiscard]] std::expected<std::string, XlsxWriteError> finish()
    {
        BX_TRY(check_save_limit(m_limits, SaveLimit::max_rewritten_xml_bytes, output_size(), m_part));
        return std::move(m_out);
    }

private:
    [[nodiscard]] std::expected<void, XlsxWriteError> declare(const XmlEvent& event, std::uint64_t depth)
    {
        if (event.content.find("xmlns") == std::string_view::npos)
            return {};
        XmlAttributeCursor cursor(event.content);
        while (true) {
            auto attribute = cursor.next();
            if (!attribute)
                return std::unexpected(attr_cause_error(m_part, attribute.error().display()));
            if (!*attribute)
                return {};
            if (!is_namespace_declaration((*attribute)->name))
                continue;
            auto declared = m_scope.declare(depth, (*attribute)->name, (*attribute)->value);
            if (!declared)
                return std::unexpected(xml_cause_error(m_part, declared.error().message()));
        }
    }

    XmlTokenizer m_tokenizer;
    std::string_view m_source;
    std::span<const SplicedRange> m_splices;
    std::size_t m_next_splice = 0;
    SourceRelease* m_release = nullptr;
    bool m_in_sheet_data = false;  // within sheetData, for m_release
    XmlNamespaceScope m_scope;
    PassForward* m_forward = nullptr;
    PartOutputStream* m_stream = nullptr;
    std::size_t m_streamed = 0;  // output already handed to m_stream
    std::size_t m_stream_hold = std::string::npos;  // output from here on is not handed over yet
    bool m_reads_itself = false; // read by next(), not fed events by take()
    std::size_t m_forwarded = 0;  // output already handed to m_forward
    bool m_lets_forwarded_go = false;
    std::uint64_t m_let_go = 0;   // output let go once handed to m_forward
    std::string_view m_part;
    const SaveLimits& m_limits;
    std::string m_out;
    std::uint64_t m_depth = 0;
    bool m_pending_end = false;
    bool m_pending_empty = false;
};

// The one event loop of a part rewrite: the patch (its `handle`, or the patch
// itself when it is a function) sees every event of the part in document
// order; what the end of input asks is left to the caller. A patch with a
// `done()` ends the loop once it holds its answer: later events are not read.
// `pass_failure` puts the pass's own failures (tokenizer, limits) in the
// caller's forms; the patch's failures are its own already.
template <typename Patch, typename PassFailure = std::identity>
[[nodiscard]] std::expected<void, XlsxWriteError> drive_part(PartPass& pass, Patch&& patch,
                                                             PassFailure pass_failure = {})
{
    while (true) {
        auto event = pass.next();
        if (!event)
            return std::unexpected(pass_failure(std::move(event).error()));
        if (event->kind == XmlEventKind::EndOfInput)
            return {};
        if constexpr (std::is_invocable_v<Patch&, const XmlEvent&>)
            BX_TRY(patch(*event));
        else
            BX_TRY(patch.handle(*event));
        if constexpr (requires { patch.done(); })
            if (patch.done())
                return {};
    }
}

// A hook's result as the router returns it: a hook with nothing to fail returns void.
template <typename Hook>
[[nodiscard]] std::expected<void, XlsxWriteError> hook_result(Hook&& hook)
{
    if constexpr (std::is_void_v<std::invoke_result_t<Hook&>>) {
        hook();
        return {};
    } else {
        return hook();
    }
}

// The event switch the tag patchers share: start, empty and end tags go to
// the patcher's hooks (start_tag, empty_tag, end_tag). Character data (text,
// CDATA, references) goes to its `character_data` when it has one; every
// other event to its `other_event` when it has one (a check that writes
// nothing, a scan that records), and is otherwise copied as the source wrote it.
// The hooks are public: a private one would not be seen, and its events copied.
template <typename Patcher>
[[nodiscard]] std::expected<void, XlsxWriteError> route_tag_events(PartPass& pass, Patcher& patcher,
                                                                   const XmlEvent& event)
{
    auto other = [&]() -> std::expected<void, XlsxWriteError> {
        if constexpr (requires { patcher.other_event(event); }) {
            return hook_result([&] { return patcher.other_event(event); });
        } else {
            pass.write(event);
            return {};
        }
    };
    switch (event.kind) {
    case XmlEventKind::StartElement: return hook_result([&] { return patcher.start_tag(event); });
    case XmlEventKind::EmptyElement: return hook_result([&] { return patcher.empty_tag(event); });
    case XmlEventKind::EndElement: return hook_result([&] { return patcher.end_tag(event); });
    case XmlEventKind::Text:
    case XmlEventKind::CData:
    case XmlEventKind::Reference:
        if constexpr (requires { patcher.character_data(event); })
            return hook_result([&] { return patcher.character_data(event); });
        else
            return other();
    case XmlEventKind::Comment:
    case XmlEventKind::Declaration:
    case XmlEventKind::ProcessingInstruction:
    case XmlEventKind::Doctype:
    case XmlEventKind::EndOfInput: return other();
    }
    return {};
}

// The output of a pass whose later rewrites ran in its stream: theirs, or its
// own when none follows.
[[nodiscard]] inline std::expected<std::string, XlsxWriteError> finish_forwarded(PartPass& pass, ForwardedPatch* next)
{
    if (!next)
        return pass.finish();
    pass.flush_forward();
    std::string written = BX_TRY(pass.finish());
    if (pass.let_output_go())
        return next->finish_written(pass.output_size());
    return next->finish(written);
}

inline std::expected<void, XlsxWriteError> check_source_size(std::string_view xml, std::string_view part,
                                                      const SaveLimits& limits)
{
    BX_TRY(check_save_limit(limits, SaveLimit::max_rewritten_xml_bytes, xml.size(), part));
    return {};
}

// A patch run in its own stream of the part: every event through its handle,
// its end checks, then the output, or the output of the rewrites it feeds.
template <typename Patch>
[[nodiscard]] std::expected<std::string, XlsxWriteError> run_part_patch(PartPass& pass, Patch& patch,
                                                                        ForwardedPatch* next)
{
    if (next)
        pass.forward_to(next);
    BX_TRY(drive_part(pass, patch));
    BX_TRY(patch.end());
    return finish_forwarded(pass, next);
}

// Text an earlier pass wrote itself, tokenized and handed to `sink.event`
// until a failure is kept in `error`; a tokenizer failure is kept in the
// sink's forms (`failure`).
template <typename Sink, typename Failure = std::identity>
void feed_written_text(Sink& sink, std::string_view written, std::string_view part,
                       std::optional<XlsxWriteError>& error, Failure failure = {})
{
    XmlTokenizer tokenizer(written, CommentCheck::Off);
    while (!error) {
        auto next = tokenizer.next();
        if (!next) {
            error = failure(xml_cause_error(part, next.error().display()));
            return;
        }
        if (next->kind == XmlEventKind::EndOfInput)
            return;
        sink.event(*next);
    }
}

// A rewrite fed another pass's output: it takes each copied event as it is and
// tokenizes only the text that pass wrote itself. Its first failure waits
// until the earlier pass is done, so that pass's own failures come first, as
// they do when the two run apart. `Patch` has pass(), handle(event) and end().
template <typename Patch>
class FedPatch final : public ForwardedPatch {
public:
    template <typename... Arguments>
    FedPatch(std::string_view part, const SaveLimits& limits, ForwardedPatch* next, Arguments&&... arguments)
        : m_part(part), m_limits(limits), m_next(next), m_patch(std::forward<Arguments>(arguments)...)
    {
        if (m_next)
            m_patch.pass().forward_to(m_next);
    }

    void event(const XmlEvent& event) override
    {
        if (m_error)
            return;
        auto handled = m_patch.pass().take(event);
        if (handled)
            handled = m_patch.handle(event);
        if (!handled)
            m_error = std::move(handled).error();
    }

    void text(std::string_view written) override { feed_written_text(*this, written, m_part, m_error); }

    void spliced(std::string_view bytes) override
    {
        if (!m_error)
            m_patch.pass().take_spliced(bytes);
    }

    Patch& patch() { return m_patch; }

    void stream_output(PartOutputStream* stream) override { m_patch.pass().stream_output(stream); }

    std::expected<std::string, XlsxWriteError> finish(std::string_view written) override
    {
        BX_TRY(check_source_size(written, m_part, m_limits));
        if (m_error)
            return std::unexpected(std::move(*m_error));
        BX_TRY(m_patch.end());
        if constexpr (requires { m_patch.finish_fed(written, m_next); })
            return m_patch.finish_fed(written, m_next);
        else
            return finish_forwarded(m_patch.pass(), m_next);
    }

    [[nodiscard]] bool reads_written_output() const override { return reads_written; }

    std::expected<std::string, XlsxWriteError> finish_written(std::uint64_t written_size) override
    {
        if constexpr (reads_written) {
            (void)written_size;
            return std::unexpected(make_write_error(XlsxWriteErrorKind::InvalidGeneratedXml));
        } else {
            BX_TRY(check_save_limit(m_limits, SaveLimit::max_rewritten_xml_bytes, written_size, m_part));
            if (m_error)
                return std::unexpected(std::move(*m_error));
            BX_TRY(m_patch.end());
            return finish_forwarded(m_patch.pass(), m_next);
        }
    }

private:
    // A patch with finish_fed reads the earlier output's bytes.
    static constexpr bool reads_written = requires(Patch& patch, std::string_view written, ForwardedPatch* next) {
        patch.finish_fed(written, next);
    };

    std::string_view m_part;
    const SaveLimits& m_limits;
    ForwardedPatch* m_next;
    Patch m_patch;
    std::optional<XlsxWriteError> m_error;
};

// Each attribute in order, parsed strictly: a syntax error or a repeated
// name fails, where the attributes before it were visited. The names of a
// tag's first few are held for the repeat check without a heap allocation,
// as cell and row tags are read once per cell.
template <typename Visit>
std::expected<void, XlsxWriteError> for_each_strict_attribute(std::string_view content, std::string_view part,
                                                              Visit&& visit)
{
    constexpr std::size_t held = 8;
    std::array<std::string_view, held> first_names;
    std::vector<std::string_view> more_names;
    std::size_t count = 0;
    XmlAttributeCursor cursor(content);
    while (true) {
        auto attribute = cursor.next();
        if (!attribute)
            return std::unexpected(attr_cause_error(part, attribute.error().display()));
        if (!*attribute)
            return {};
        const std::string_view name = (*attribute)->name;
        const auto held_end = first_names.begin() + static_cast<std::ptrdiff_t>(std::min(count, held));
        if (std::find(first_names.begin(), held_end, name) != held_end ||
            std::ranges::find(more_names, name) != more_names.end())
            return std::unexpected(attr_cause_error(part, "duplicate attribute " + std::string(name)));
        if (count < held)
            first_names[count] = name;
        else
            more_names.push_back(name);
        ++count;
        visit(**attribute);
    }
}

// Attributes parsed strictly: a syntax error or a repeated name fails.
inline std::expected<std::vector<XmlRawAttribute>, XlsxWriteError> strict_attributes(std::string_view content,
                                                                             std::string_view part)
{
    std::vector<XmlRawAttribute> attributes;
    BX_TRY(for_each_strict_attribute(content, part,
                                     [&](const XmlRawAttribute& attribute) { attributes.push_back(attribute); }));
    return attributes;
}

// The first attribute `matches(name)` accepts. Only the attributes up to it
// are read, each checked for syntax and for a repeated name; a failure is the
// error `failure()` makes, which each caller files its attribute faults
// under, with the attribute message as its cause. None when no attribute
// matches.
template <typename Matches, typename Failure>
std::expected<std::optional<XmlRawAttribute>, XlsxWriteError> first_matching_attribute(std::string_view content,
                                                                                       Matches matches, Failure failure)
{
    XmlAttributeCursor cursor(content);
    std::vector<std::string_view> earlier;
    while (true) {
        auto attribute = cursor.next();
        if (!attribute)
            return std::unexpected(
                write_error_with_cause(failure(), WriteErrorCauseKind::XmlAttribute, attribute.error().display()));
        if (!*attribute)
            return std::nullopt;
        for (std::string_view seen : earlier)
            if (seen == (*attribute)->name)
                return std::unexpected(
                    write_error_with_cause(failure(), WriteErrorCauseKind::XmlAttribute,
                                           "duplicate attribute " + std::string(seen)));
        if (matches((*attribute)->name))
            return **attribute;
        earlier.push_back((*attribute)->name);
    }
}

// The usual filing of attribute faults: generated XML of that part is invalid.
inline auto invalid_xml_of(std::string_view part)
{
    return [part] { return part_error(XlsxWriteErrorKind::InvalidGeneratedXml, part, std::nullopt); };
}

// The decoded value of the attribute of that exact name, none when absent.
inline std::expected<std::optional<std::string>, XlsxWriteError> attribute_value(std::string_view content,
                                                                         std::string_view name, std::string_view part)
{
    // Every attribute is checked before the value is decoded.
    std::optional<std::string_view> raw;
    BX_TRY(for_each_strict_attribute(content, part, [&](const XmlRawAttribute& attribute) {
        if (!raw && attribute.name == name)
            raw = attribute.value;
    }));
    if (!raw)
        return std::nullopt;
    std::string decoded;
    auto unescaped = unescape_xml(*raw, XmlWhiteSpace::Normalize, decoded);
    if (!unescaped)
        return std::unexpected(xml_cause_error(part, unescaped.error().message()));
    return decoded;
}

// The decoded value of an attribute that must be there.
inline std::expected<std::string, XlsxWriteError> required_attribute(std::string_view content, std::string_view name,
                                                                     std::string_view part)
{
    auto value = BX_TRY(attribute_value(content, name, part));
    if (!value)
        return std::unexpected(attr_cause_error(part, "missing attribute " + std::string(name)));
    return std::move(*value);
}

inline std::expected<void, XlsxWriteError> check_name(std::string_view name, std::string_view part)
{
    if (!check_xml_char(name))
        return std::unexpected(write_error_with_cause(
            part_error(XlsxWriteErrorKind::InvalidGeneratedXml, part, std::nullopt), WriteErrorCauseKind::Utf8,
            "element name is not valid UTF-8"));
    return {};
}

// "<" and the tag's name with every attribute except `replaced`, which the
// caller writes anew before closing the tag.
inline std::expected<void, XlsxWriteError> append_rebuilt_tag(std::string& out, const XmlEvent& element,
                                                              std::string_view replaced, std::string_view part)
{
    BX_TRY(check_name(element.name, part));
    // Written as they are read; a tag that fails leaves `out` as it was.
    const std::size_t start = out.size();
    out += '<';
    out += element.name;
    auto kept = for_each_strict_attribute(element.content, part, [&](const XmlRawAttribute& attribute) {
        if (attribute.name != replaced)
            write_kept_attribute(out, attribute);
    });
    if (!kept) {
        out.resize(start);
        return std::unexpected(std::move(kept).error());
    }
    return {};
}

// A row the source lacks, under the source's own row name: `<row r="number">`,
// the cells `fill` writes, `</row>`.
template <typename Fill>
[[nodiscard]] std::expected<void, XlsxWriteError> write_new_row(PartPass& pass, std::string_view row_name,
                                                                std::uint32_t number, Fill&& fill)
{
    open_tag(pass.out(), row_name);
    write_number_attribute(pass.out(), "r", number);
    pass.out() += '>';
    BX_TRY(fill());
    write_end_tag(pass.out(), row_name);
    return {};
}

// An A1 cell reference as a worksheet writes it (letters then digits, case
// ignored, leading zeros allowed), read by the workbook's own parser; its
// cause names the rule broken.
inline std::expected<std::pair<std::uint32_t, std::uint32_t>, XlsxWriteError>
parse_cell_reference(std::string_view text, std::string_view part)
{
    auto address = workbook::parse_a1_address(text);
    if (!address)
        return std::unexpected(write_error_with_validation_cause(generated_xml_error(part, text), address.error()));
    return std::pair{address->row, address->column};
}

} // namespace brindlex::xlsx::detail
