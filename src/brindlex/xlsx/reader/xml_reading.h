// What every XML part reader shares: the reading context, the depth and
// attribute limits, namespace tests, text decoding and reference resolution.
#pragma once

#include "brindlex/common/expected.h"
#include "brindlex/common/kind_texts.h"
#include "brindlex/workbook/read_limits.h"
#include "brindlex/workbook/validation_error.h"
#include "brindlex/xlsx/package/package_vocabulary.h"
#include "brindlex/xlsx/package/read_error.h"
#include "brindlex/xlsx/package/xml_tokenizer.h"

#include <array>
#include <deque>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brindlex::xlsx {

struct PartReadContext {
    std::string source_id;
    std::uint64_t depth = 0;
    ReadLimits limits;
    XlsxReadErrorCode invalid_code = XlsxReadErrorCode::InvalidXml;
};

/// One decoded attribute; views stay valid until the reader's next event.
struct XmlAttribute {
    std::string_view local_name;
    std::string_view value;
    std::optional<std::string_view> namespace_name;
};

/// An error with the code, the context's source id, the detail if any and no cause.
[[nodiscard]] XlsxReadError part_error(const PartReadContext& context, XlsxReadErrorCode code,
                                       std::optional<std::string> detail = std::nullopt);
/// Nothing when `actual` is within the context's limit `limit`; else the
/// part_error of the limit's code.
[[nodiscard]] inline std::expected<void, XlsxReadError> check_part_limit(const PartReadContext& context,
                                                                         ReadLimit limit, std::uint64_t actual)
{
    return check_read_limit(context.limits, limit, actual, LimitDetail::None, context.source_id);
}
/// The part's invalid code with a model validation error as cause.
[[nodiscard]] XlsxReadError part_validation_error(const PartReadContext& context, XlsxReadErrorCode code,
                                                  const workbook::ValidationError& error);
/// Boxes a model validation error as the cause of a read error.
[[nodiscard]] XlsxReadError read_error_with_model_cause(XlsxReadError error, const workbook::ValidationError& cause);

/// Appends text or CDATA bytes checked as UTF-8, with CR LF and lone CR made LF.
[[nodiscard]] std::expected<void, XlsxReadError> decode_text_content(std::string_view content,
                                                                     const PartReadContext& context,
                                                                     std::string& out);
/// Appends the character of a reference event: a character reference or one
/// of the five predefined entities; any other entity fails with its name.
[[nodiscard]] std::expected<void, XlsxReadError> resolve_text_reference(std::string_view name,
                                                                        const PartReadContext& context,
                                                                        std::string& out);
/// Appends the text of a text, CDATA or reference event: decoded as
/// decode_text_content does, or resolved as resolve_text_reference does.
[[nodiscard]] std::expected<void, XlsxReadError> append_event_text(const XmlEvent& event,
                                                                   const PartReadContext& context, std::string& out);
/// The first unprefixed attribute of that local name.
[[nodiscard]] std::optional<std::string_view> find_plain_attribute(std::span<const XmlAttribute> attributes,
                                                                   std::string_view name);

/// One value an enumerated attribute may take: as written, and as the model has it.
template <typename Value>
struct AttributeToken {
    std::string_view text;
    Value value;
};

/// The value of the token written exactly as `text`; none when no token is.
template <typename Value, std::size_t Count>
[[nodiscard]] constexpr std::optional<Value> match_attribute_token(std::string_view text,
                                                                   const std::array<AttributeToken<Value>, Count>& tokens)
{
    for (const AttributeToken<Value>& token : tokens)
        if (token.text == text)
            return token.value;
    return std::nullopt;
}

/// The root element of a part: at depth 1, in the main namespace, named
/// `root_name` and the only one. Marks it seen; fails with the context's
/// invalid code and no detail.
[[nodiscard]] std::expected<void, XlsxReadError> accept_root_element(const PartReadContext& context,
                                                                     bool in_main_namespace,
                                                                     std::string_view local_name,
                                                                     std::string_view root_name, bool& root_seen);
/// Succeeds when the root was seen and every element is closed.
[[nodiscard]] std::expected<void, XlsxReadError> check_part_end(const PartReadContext& context, bool root_seen);
/// The XML declaration rules of table parts (version 1.0; encoding then standalone).
[[nodiscard]] std::expected<void, XlsxReadError> check_xml_declaration(std::string_view declaration_content,
                                                                       const PartReadContext& context);
/// The processing-instruction target rules of table parts.
[[nodiscard]] std::expected<void, XlsxReadError> check_pi_target(std::string_view target,
                                                                 const PartReadContext& context);
/// An xsd:boolean: "true"/"1" and "false"/"0" exactly (no white space, no other
/// case); none for any other text.
[[nodiscard]] constexpr std::optional<bool> parse_xml_boolean(std::string_view text)
{
    if (text == "true" || text == "1")
        return true;
    if (text == "false" || text == "0")
        return false;
    return std::nullopt;
}

/// Failures of number text in attributes and values: variant, the kind of
/// cause it becomes, fixed message.
#define BX_NUMBER_TEXT_ERRORS(X)                                                  \
    X(IntegerEmpty, Int, "cannot parse integer from empty string")               \
    X(InvalidDigit, Int, "invalid digit found in string")                        \
    X(IntegerTooLarge, Int, "number too large to fit in target type")            \
    X(FloatEmpty, Float, "cannot parse float from empty string")                 \
    X(InvalidFloat, Float, "invalid float literal")

enum class NumberTextError : std::uint8_t { BX_NUMBER_TEXT_ERRORS(BX_KIND_ENUMERATOR) };

[[nodiscard]] std::string_view number_text_error_message(NumberTextError error);

/// The coded failures of this layer as causes: each delegates to the one
/// cause builder with its kind and message.
[[nodiscard]] XlsxReadError read_error_with_cause(XlsxReadError error, NumberTextError cause);

/// Unsigned decimal: one optional "+", then ASCII digits.
[[nodiscard]] std::expected<std::uint64_t, NumberTextError> parse_unsigned_decimal(std::string_view text,
                                                                                   std::uint64_t maximum);

/// Whether the reader may take the shortcuts for plain markup (attributes
/// without prefixes or references, leaf elements without attributes). Off
/// exists so tests can prove both ways give the same result.
enum class ReadShortcuts : bool { Off, On };

/// Where a part reader stands between two events: its tokenizer's place, the
/// namespace bindings in scope and the depth of the open elements.
struct XmlReaderPlace {
    XmlResumePoint tokenizer;
    XmlNamespaceScope scope;
    std::uint64_t depth = 0;

    /// The same place but for the offset: what the reader does next depends on nothing else.
    [[nodiscard]] bool same_state(const XmlReaderPlace& other) const
    {
        return depth == other.depth && tokenizer.open_ends == other.tokenizer.open_ends &&
               tokenizer.open_names == other.tokenizer.open_names && scope.same_bindings(other.scope);
    }
};

/// The pull reader of one part with the shared rules applied: reader errors
/// become the invalid code, a DOCTYPE is forbidden, start and empty elements
/// pass the depth test and have their attributes collected and namespaces
/// declared, end elements lower the depth.
class XmlPartReader {
public:
    XmlPartReader(std::string_view bytes, PartReadContext& context, ReadShortcuts shortcuts = ReadShortcuts::On);
    /// The same reader over a part read chunk by chunk into a window: events
    /// and attributes stay valid until the next call that reads (next and the
    /// take_ shortcuts).
    XmlPartReader(XmlChunkSource& source, XmlWindow window, PartReadContext& context,
                  ReadShortcuts shortcuts = ReadShortcuts::On);
    /// Readers resuming at `place` (the context's depth is set from it): over
    /// the part's bytes from the place's offset on, or a chunk source giving them.
    XmlPartReader(std::string_view bytes, const XmlReaderPlace& place, PartReadContext& context,
                  ReadShortcuts shortcuts = ReadShortcuts::On);
    XmlPartReader(XmlChunkSource& source, XmlWindow window, const XmlReaderPlace& place, PartReadContext& context,
                  ReadShortcuts shortcuts = ReadShortcuts::On);

    /// Where the reader stands after the last event, to resume from.
    [[nodiscard]] XmlReaderPlace place();
    /// Whether the reader stands where `place` says (the offset aside).
    [[nodiscard]] bool is_at(const XmlReaderPlace& place);
    /// Whether the reader stands inside one more element than at `place`,
    /// which declares no namespace: names resolve as they did there.
    [[nodiscard]] bool is_one_below(const XmlReaderPlace& place);
    /// Goes on at `offset`, past whole elements the caller read elsewhere:
    /// they leave the open elements and bindings as they were. False,
    /// passing nothing, where the tokenizer cannot.
    bool pass_whole_elements_to(std::size_t offset);
    /// The offset in the part of the next byte to read.
    [[nodiscard]] std::size_t offset() const { return m_tokenizer.offset(); }

    [[nodiscard]] std::expected<XmlEvent, XlsxReadError> next();
    /// The attributes of the current start or empty element.
    [[nodiscard]] std::span<const XmlAttribute> attributes() const { return m_attributes; }
    /// The depth of the current element (for an empty element, the depth it would have).
    [[nodiscard]] std::uint64_t element_depth() const { return m_element_depth; }
    /// Whether a qualified element name is in `expected` (the strict form of the
    /// SpreadsheetML main namespace is accepted for the transitional one).
    /// `expected` is one of the namespace constants: the last answer is kept
    /// for the binding and the constant's address.
    [[nodiscard]] std::expected<bool, XlsxReadError> element_in_namespace(std::string_view qualified_name,
                                                                          std::string_view expected) const;
    /// The value of the attribute with that local name in that namespace.
    [[nodiscard]] std::optional<std::string_view> find_namespaced_attribute(std::string_view namespace_name,
                                                                            std::string_view local_name) const;

    /// Right after a start element: when the input goes on with exactly
    /// "<name>" text "</name>" (no attributes, no references, no markup in the
    /// text) and that child stays within the depth limit, consumes it and
    /// returns its raw text, which still needs decode_text_content; over a
    /// chunk source this may read on, which ends the views of the event before
    /// (the text stays valid until the next call that reads). The child
    /// is unprefixed and declares nothing, so it is in the parent's default
    /// namespace. None (nothing consumed) for any other input or with the
    /// shortcuts off: the events then say the same thing one by one.
    [[nodiscard]] std::optional<std::string_view> take_text_child(std::string_view name);
    /// Consumes exactly "</name>" closing the current element, as the end event
    /// would; false (nothing consumed) for any other input or with the shortcuts off.
    [[nodiscard]] bool take_end_tag(std::string_view name);

    /// What take_plain_element consumed: the element's attributes are in
    /// attributes(), its depth in element_depth().
    struct PlainElement {
        std::optional<std::string_view> leaf_text; // the raw text of its leaf, when it has one
        std::size_t leaf_path = 0;                 // which of the paths leads to the leaf
        bool empty = false;                        // written as an empty element
    };
    /// Between two events: when the input goes on with a whole element
    /// `name`, unprefixed, in `namespace_name`, of plain attributes (as the
    /// attribute shortcut takes them) and at most one leaf of plain text down
    /// one of `leaf_paths` (see XmlTokenizer::peek_plain_element), within the
    /// depth and attribute limits, consumes all of it. The events of those
    /// bytes would end in the same place with the same attributes and text,
    /// the leaf's text still needing decode_text_content, so a caller
    /// replaying them gets the same result. None (nothing consumed) for any
    /// other input or with the shortcuts off.
    [[nodiscard]] std::optional<PlainElement> take_plain_element(std::string_view name,
                                                                 std::span<const XmlLeafPath> leaf_paths,
                                                                 std::string_view namespace_name);

private:
    [[nodiscard]] std::expected<void, XlsxReadError> collect_attributes(std::string_view attribute_text,
                                                                        std::uint64_t element_depth);
    [[nodiscard]] bool collect_plain_attributes(std::string_view attribute_text);
    void settle_pending_leave();
    /// What an end element does: its bindings go and the depth drops.
    void close_element();

    XmlTokenizer m_tokenizer;
    PartReadContext& m_context;
    XmlNamespaceScope m_scope;
    std::vector<XmlAttribute> m_attributes;
    std::vector<XmlRawAttribute> m_raw;
    std::deque<std::string> m_values; // decoded values of the current element, reused
    std::size_t m_values_used = 0;
    std::uint64_t m_element_depth = 0;
    std::optional<std::uint64_t> m_pending_leave;
    ReadShortcuts m_shortcuts;
    mutable std::uint64_t m_last_binding = 0;
    mutable std::string_view m_last_expected_namespace;
    mutable bool m_last_namespace_matched = false;
    // The answer of take_plain_element's namespace test, while the scope stays.
    std::uint64_t m_plain_scope_changes = UINT64_MAX;
    std::string_view m_plain_name;
    std::string_view m_plain_namespace;
    bool m_plain_in_namespace = false;
};

/// The event loop of a part reader over `reader`. `handler` has
///   element(reader, event) for a start or an empty element,
///   end_element(reader, event),
///   and, when it reads text, wants_text() and text(piece) for the decoded
///   text of text, CDATA and reference events (an event whose text is not
///   wanted is not decoded);
/// comments, declarations and processing instructions pass. Returns at the
/// end of input: the checks of the part's end are the caller's.
template <typename Handler>
[[nodiscard]] std::expected<void, XlsxReadError> read_part_events(XmlPartReader& reader, const PartReadContext& context,
                                                                  Handler& handler)
{
    std::string piece; // the text of one event, reused
    while (true) {
        const XmlEvent event = BX_TRY(reader.next());
        switch (xml_event_group(event.kind)) {
        case XmlEventGroup::Element: BX_TRY(handler.element(reader, event)); break;
        case XmlEventGroup::EndElement: BX_TRY(handler.end_element(reader, event)); break;
        case XmlEventGroup::CharacterData:
            if constexpr (requires { handler.text(std::string_view()); }) {
                if (handler.wants_text()) {
                    piece.clear();
                    BX_TRY(append_event_text(event, context, piece));
                    BX_TRY(handler.text(piece));
                }
            }
            break;
        case XmlEventGroup::Markup: break;
        // The reader refuses a document type declaration before it comes here.
        case XmlEventGroup::Doctype: return std::unexpected(part_error(context, XlsxReadErrorCode::ForbiddenXmlConstruct));
        case XmlEventGroup::EndOfInput: return {};
        }
    }
}

} // namespace brindlex::xlsx
