// The pull tokenizer behind every XML part reader and, later, the streaming
// rewriters. Events are views into the source bytes: nothing is allocated per
// event, nothing is expanded, and every event carries its exact source text.
#pragma once

#include "brindlex/common/kind_texts.h"
#include "brindlex/xlsx/package/page_memory.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brindlex::xlsx {

/// Element and attribute names are a few bytes long: a plain loop is cheaper
/// than the call into memcmp that a string_view comparison makes.
[[nodiscard]] inline bool same_name(std::string_view left, std::string_view right)
{
    if (left.size() != right.size())
        return false;
    for (std::size_t index = 0; index < left.size(); ++index)
        if (left[index] != right[index])
            return false;
    return true;
}

enum class XmlEventKind : std::uint8_t {
    StartElement,
    EndElement,
    EmptyElement,
    Text,
    CData,
    Comment,
    Declaration,           // <?xml ...?>
    ProcessingInstruction, // <?target ...?>
    Doctype,
    Reference, // &name; or &#...; in text, never expanded here
    EndOfInput,
};

/// The event kinds as a part reader treats them: the readers switch over
/// these, so that a new kind is placed once, here.
enum class XmlEventGroup : std::uint8_t {
    Element,       // a start or an empty element
    EndElement,
    CharacterData, // text, CDATA and references: the text of an element
    Markup,        // comments, declarations and processing instructions: nothing a model keeps
    Doctype,
    EndOfInput,
};

[[nodiscard]] constexpr XmlEventGroup xml_event_group(XmlEventKind kind)
{
    switch (kind) {
    case XmlEventKind::StartElement:
    case XmlEventKind::EmptyElement: return XmlEventGroup::Element;
    case XmlEventKind::EndElement: return XmlEventGroup::EndElement;
    case XmlEventKind::Text:
    case XmlEventKind::CData:
    case XmlEventKind::Reference: return XmlEventGroup::CharacterData;
    case XmlEventKind::Comment:
    case XmlEventKind::Declaration:
    case XmlEventKind::ProcessingInstruction: return XmlEventGroup::Markup;
    case XmlEventKind::Doctype: return XmlEventGroup::Doctype;
    case XmlEventKind::EndOfInput: return XmlEventGroup::EndOfInput;
    }
    return XmlEventGroup::EndOfInput;
}

/// One event. `raw` is the exact source text of the event. `name` is the
/// qualified name of an element, the target of a declaration or processing
/// instruction, or the name of a reference (between "&" and ";"). `content`
/// is the attribute text of a start or empty element (after the name, before
/// ">" or "/>"), the bytes of text, the inside of a CDATA section or comment,
/// what follows "<?" up to "?>" for declarations and processing
/// instructions, and what follows the keyword and its white space in a DOCTYPE.
struct XmlEvent {
    XmlEventKind kind = XmlEventKind::EndOfInput;
    std::string_view raw;
    std::string_view name;
    std::string_view content;
};

/// What a syntax error breaks. Structure: the markup itself (tags that do not
/// match, unterminated markup, a bare "&"), which each part reader reports
/// with its own code. WellFormedness: the other rules of XML 1.0 on what the
/// bytes may be (UTF-8 throughout, XML characters only, names, character
/// references to XML characters, the declaration and processing-instruction
/// targets), which the readers report as invalid XML, so that a part that
/// opens is one other XML readers take too.
enum class XmlSyntaxKind : std::uint8_t { Structure, WellFormedness };

/// A syntax error of the tokenizer: the byte offset and what was wrong.
struct XmlSyntaxError {
    std::size_t offset = 0;
    std::string message;
    XmlSyntaxKind kind = XmlSyntaxKind::Structure;

    [[nodiscard]] std::string display() const;
};

enum class CommentCheck : bool { Off, On };

/// Where a tokenizer that reads a part chunk by chunk gets its bytes.
class XmlChunkSource {
public:
    /// Writes at most `room` (more than zero) bytes at `out` and returns how
    /// many; 0 once the part has nothing more, because it ended or because
    /// reading it failed (the owner of the source reports which).
    [[nodiscard]] virtual std::size_t read_some(char* out, std::size_t room) = 0;

protected:
    ~XmlChunkSource() = default;
};

/// The bytes a tokenizer over a chunk source holds: it starts with `bytes`
/// and grows, never beyond `max_bytes`, only while one token is longer.
/// `max_bytes` is at least all the source can give (for a part, its limit
/// plus one), so a window that full holds the rest of the part.
struct XmlWindow {
    std::size_t bytes;
    std::size_t max_bytes;
};

/// Where a tokenizer stands between two events of a part: the offset of the
/// next byte and the qualified names of the elements open there, outermost
/// first. A tokenizer started from it gives the events a tokenizer over the
/// whole part gives from that offset on.
struct XmlResumePoint {
    std::size_t offset = 0;
    std::string open_names;              // the names, one after the other
    std::vector<std::size_t> open_ends;  // where each ends in open_names

    friend bool operator==(const XmlResumePoint&, const XmlResumePoint&) = default;
};

/// The names of the elements from a child of an element down to the leaf
/// that holds the text, such as {"is", "t"}.
using XmlLeafPath = std::span<const std::string_view>;

/// A whole element as peek_plain_element finds it; the views last as an event's.
struct XmlPlainElement {
    std::string_view attributes;               // the attribute text, as its start event has it
    std::optional<std::string_view> leaf_text; // the text of its leaf, when it has one
    std::size_t leaf_path = 0;                 // the index of the leaf's path, when it has one
    bool empty = false;                        // written "<name .../>"
};

class XmlTokenizer {
public:
    /// A UTF-8 byte order mark at the very start is consumed and yields no event.
    explicit XmlTokenizer(std::string_view source, CommentCheck comment_check = CommentCheck::On);
    /// The same events over a part read from `source` into a window refilled
    /// inside next() (and the take_ shortcuts): an event views the window, so
    /// it stays valid until the next call. Events, errors and their offsets
    /// (counted from the start of the part) are those of the whole part.
    XmlTokenizer(XmlChunkSource& source, XmlWindow window, CommentCheck comment_check = CommentCheck::On);
    /// Resumes at `at`: `source` holds the part's bytes from `at.offset` on
    /// (a byte order mark is only looked for at the start of a part), and
    /// offsets still count from the start of the part.
    XmlTokenizer(std::string_view source, const XmlResumePoint& at, CommentCheck comment_check = CommentCheck::On);
    /// The same over a chunk source that gives the bytes from `at.offset` on.
    XmlTokenizer(XmlChunkSource& source, XmlWindow window, const XmlResumePoint& at,
                 CommentCheck comment_check = CommentCheck::On);

    /// The next event; EndOfInput is returned (again) at the end, even with
    /// elements still open (the readers decide what that means). Mismatched or
    /// unmatched end tags, a bare "&", unterminated markup and ill-formed
    /// comments (when checked) are errors.
    [[nodiscard]] std::expected<XmlEvent, XmlSyntaxError> next();

    /// Elements currently open (start tags without their end tag yet).
    [[nodiscard]] std::size_t open_element_count() const { return m_open_ends.size(); }
    [[nodiscard]] std::size_t offset() const { return m_base + m_position; }
    /// Where this tokenizer stands now, to resume from.
    [[nodiscard]] XmlResumePoint resume_point() const { return XmlResumePoint{offset(), m_open_names, m_open_ends}; }
    /// Whether the elements open now are those of `at` (the offset aside).
    [[nodiscard]] bool same_open_elements(const XmlResumePoint& at) const
    {
        return m_open_ends == at.open_ends && m_open_names == at.open_names;
    }
    /// Whether the elements open now are those of `at` and one inside them.
    [[nodiscard]] bool one_open_inside(const XmlResumePoint& at) const
    {
        return m_open_ends.size() == at.open_ends.size() + 1 &&
               std::equal(at.open_ends.begin(), at.open_ends.end(), m_open_ends.begin()) &&
               std::string_view(m_open_names).starts_with(at.open_names);
    }
    /// Goes on at `offset` of the part as if the events before it had been
    /// read: the caller knows the bytes passed are whole elements. Only
    /// forward, over a whole part; false, passing nothing, otherwise.
    bool pass_whole_elements_to(std::size_t offset)
    {
        if (m_chunks || offset < this->offset() || offset - m_base > m_source.size())
            return false;
        m_position = offset - m_base;
        m_peeked_length = 0;
        return true;
    }

    /// The shortcut for the commonest leaf: when the input goes on with exactly
    /// "<name>", text free of "<" and "&", and "</name>", consumes all of it and
    /// returns the text; otherwise consumes nothing. The events it skips would
    /// have been a start tag without attributes, at most one text event and its
    /// end tag, so a reader replaying those gets the same result. Over a chunk
    /// source it may refill, which ends the views of the event before it.
    [[nodiscard]] std::optional<std::string_view> take_text_element(std::string_view name);
    /// Consumes exactly "</name>" when it comes next and closes the innermost
    /// open element (which must be `name`); otherwise consumes nothing. May
    /// refill like take_text_element.
    [[nodiscard]] bool take_end_tag(std::string_view name);

    /// The shortcut for a whole small element in its commonest form: "<name",
    /// then attribute text of printable ASCII without "<" or "&", then "/>",
    /// or ">" and "</name>" with at most one leaf between, nested in the
    /// elements of one of `leaf_paths` ("<is><t>" text "</t></is>" for the
    /// path {"is", "t"}), none with attributes, its text printable ASCII
    /// without "<" or "&". Finds it without consuming it (take_peeked_element
    /// does); none for any other input. Those bytes make the events of any
    /// other reading, so a caller that takes the element must first check
    /// the attribute text as the event reader would. Over a chunk source it
    /// may refill, like take_text_element.
    [[nodiscard]] std::optional<XmlPlainElement> peek_plain_element(std::string_view name,
                                                                    std::span<const XmlLeafPath> leaf_paths);
    /// Consumes the element the last peek_plain_element found.
    void take_peeked_element() { m_position += m_peeked_length; }

private:
    [[nodiscard]] std::expected<XmlEvent, XmlSyntaxError> next_in_window();
    [[nodiscard]] std::expected<XmlEvent, XmlSyntaxError> markup();
    [[nodiscard]] std::expected<XmlEvent, XmlSyntaxError> markup_declaration(std::size_t start);
    [[nodiscard]] std::expected<XmlEvent, XmlSyntaxError> reference();
    [[nodiscard]] std::optional<std::string_view> text_element_in_window(std::string_view name);
    [[nodiscard]] bool end_tag_in_window(std::string_view name);
    [[nodiscard]] std::optional<XmlPlainElement> plain_element_in_window(std::string_view name,
                                                                        std::span<const XmlLeafPath> leaf_paths);
    [[nodiscard]] std::unexpected<XmlSyntaxError> fail(std::size_t offset, std::string message,
                                                       XmlSyntaxKind kind = XmlSyntaxKind::Structure) const;
    /// The well-formedness failure of the byte at `offset` that begins no XML character.
    [[nodiscard]] std::unexpected<XmlSyntaxError> character_fault(std::size_t offset) const;
    /// Checks that `content`, a view of the bytes (text, CDATA, a comment, a
    /// processing instruction), holds only XML characters.
    [[nodiscard]] std::expected<void, XmlSyntaxError> check_characters(std::string_view content) const;
    [[nodiscard]] std::expected<void, XmlSyntaxError> check_declaration(std::size_t start, std::string_view content) const;
    /// Scans an attribute value from its opening quote; returns the offset of the closing quote.
    [[nodiscard]] std::expected<std::size_t, XmlSyntaxError> scan_attribute_value(std::size_t quote_at);
    /// Whether the last attempt ran into the end of the window while the part
    /// goes on, so that more bytes could change its outcome.
    [[nodiscard]] bool needs_more() const { return m_ran_out && !m_source_done; }
    void refill();
    [[nodiscard]] std::string_view innermost_open() const;
    void open_element(std::string_view name);
    void close_element();

    std::string_view m_source; // the whole part, or the bytes of the window
    std::size_t m_position = 0;
    std::size_t m_base = 0; // offset in the part of m_source's first byte
    CommentCheck m_comment_check;
    // Open element names are copied, since a refill moves the bytes they came from.
    std::string m_open_names;
    std::vector<std::size_t> m_open_ends;
    XmlChunkSource* m_chunks = nullptr;
    PageBytes m_window;
    std::size_t m_window_size = 0;
    std::size_t m_max_window_size = 0;
    bool m_source_done = true;
    bool m_ran_out = false;
    std::size_t m_peeked_length = 0; // of the element peek_plain_element found last
    // The offset in the part where an XML declaration may stand (after a byte
    // order mark); none for a tokenizer resumed inside a part.
    std::size_t m_declaration_offset = 0;
};

/// One attribute as written: its qualified name and its raw value (between
/// the quotes, references unresolved).
struct XmlRawAttribute {
    std::string_view name;
    std::string_view value;
};

/// Walks the attribute text of a start or empty element, checking the syntax
/// (white space before each attribute, "=", a quoted value without "<").
/// Repeated names are the caller's check.
class XmlAttributeCursor {
public:
    explicit XmlAttributeCursor(std::string_view attribute_text) : m_text(attribute_text) {}
    /// The next attribute, none at the end, or a syntax error.
    [[nodiscard]] std::expected<std::optional<XmlRawAttribute>, XmlSyntaxError> next();

private:
    std::string_view m_text;
    std::size_t m_position = 0;
};

/// The local name: after the first ":", or the whole name.
[[nodiscard]] constexpr std::string_view xml_local_name(std::string_view qualified_name)
{
    std::size_t colon = qualified_name.find(':');
    return colon == std::string_view::npos ? qualified_name : qualified_name.substr(colon + 1);
}

/// The prefix before the first ":", empty when there is none.
[[nodiscard]] constexpr std::string_view xml_prefix(std::string_view qualified_name)
{
    std::size_t colon = qualified_name.find(':');
    return colon == std::string_view::npos ? std::string_view() : qualified_name.substr(0, colon);
}

/// Failures of references and namespace declarations: variant, fixed message.
#define BX_XML_TEXT_ERRORS(X)                                                                              \
    X(MalformedCharacterReference, "malformed character reference")                                       \
    X(CharacterReferenceOutOfRange, "character reference beyond U+10FFFF")                                \
    X(CharacterReferenceInvalid, "character reference to an invalid character")                           \
    X(AmpersandWithoutReference, "'&' does not begin a reference")                                        \
    X(UnknownEntity, "unknown entity reference")                                                          \
    X(XmlnsPrefixDeclared, "the xmlns prefix cannot be declared")                                         \
    X(XmlPrefixRebound, "the xml prefix cannot be rebound")                                               \
    X(ReservedNamespaceBound, "a reserved namespace cannot be bound to another prefix")                   \
    X(EmptyPrefixedDeclaration, "a prefixed namespace declaration cannot be empty")

enum class XmlTextErrorCode : std::uint8_t { BX_XML_TEXT_ERRORS(BX_KIND_ENUMERATOR) };

/// A reference or declaration failure; an unknown entity keeps its name.
struct XmlTextError {
    XmlTextErrorCode code;
    std::string entity_name;

    /// The fixed message; an unknown entity adds " '<name>'".
    [[nodiscard]] std::string message() const;
    friend bool operator==(const XmlTextError&, const XmlTextError&) = default;
};

/// How literal tab, line feed and carriage return come out of unescaping.
enum class XmlWhiteSpace : std::uint8_t {
    Keep,
    Normalize, // each becomes a space (attribute-value normalisation)
};

/// NameStartChar and NameChar of XML 1.0 (fifth edition).
[[nodiscard]] constexpr bool is_xml_name_start_character(char32_t c)
{
    return c == ':' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
           (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

[[nodiscard]] constexpr bool is_xml_name_character(char32_t c)
{
    return is_xml_name_start_character(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

/// Parses the name of a character reference ("#38", "#x26"; lower-case x only)
/// into its scalar value; refuses values beyond U+10FFFF and every value that
/// is not an XML character (0, other controls, surrogates, U+FFFE, U+FFFF).
[[nodiscard]] std::expected<char32_t, XmlTextError> parse_character_reference(std::string_view name);

/// The character of one of the five predefined entities, or none.
[[nodiscard]] std::optional<char> predefined_entity(std::string_view name);

/// Appends `raw` with the five predefined entities and character references
/// resolved, literal white space handled as `white_space` says.
[[nodiscard]] std::expected<void, XmlTextError> unescape_xml(std::string_view raw, XmlWhiteSpace white_space,
                                                             std::string& out);

/// The namespace declarations in scope, element by element. Starts with the
/// fixed bindings of "xml" and "xmlns". Bindings keep their own copies of
/// prefix and name, so the bytes they were declared in may go.
class XmlNamespaceScope {
public:
    enum class Resolution : std::uint8_t { NoNamespace, Bound, UnboundPrefix };
    struct Resolved {
        Resolution resolution;
        std::string_view namespace_name; // Bound; valid while its binding is in scope
        std::string_view prefix;         // UnboundPrefix
        /// Bound: a number of its own for each declaration of the part and for
        /// each fixed binding, so that a reader can remember an answer about a
        /// binding; 0 otherwise.
        std::uint64_t binding = 0;
    };

    /// Declares one binding for the element at `depth`: `attribute_name` is
    /// "xmlns" or "xmlns:p", `value` its raw value. Refuses rebinding the
    /// reserved prefixes and empty prefixed declarations.
    [[nodiscard]] std::expected<void, XmlTextError> declare(std::size_t depth, std::string_view attribute_name,
                                                             std::string_view raw_value);
    /// Drops the bindings of the element at `depth` (after its end, or after an empty element).
    void leave(std::size_t depth);
    /// The default namespace applies to an element name, never to an attribute name.
    enum class NameRole : bool { Attribute, Element };
    /// Resolves an element or an attribute name.
    [[nodiscard]] Resolved resolve(std::string_view qualified_name, NameRole role) const;
    /// Whether both hold the same bindings at the same depths (their numbers aside).
    [[nodiscard]] bool same_bindings(const XmlNamespaceScope& other) const;
    /// Counts the bindings declared and dropped: while it stays, every name
    /// resolves as it did.
    [[nodiscard]] std::uint64_t changes() const { return m_changes; }

private:
    struct Binding {
        std::string prefix; // empty for the default namespace
        std::string namespace_name;
        std::size_t depth;
        std::uint64_t number;
    };
    std::deque<Binding> m_bindings; // a deque: names stay put while later bindings come and go
    std::uint64_t m_declarations = 2; // after the numbers of the fixed bindings
    std::uint64_t m_changes = 0;
};

/// True for "xmlns" and "xmlns:..." attribute names.
[[nodiscard]] constexpr bool is_namespace_declaration(std::string_view name)
{
    return name == "xmlns" || name.starts_with("xmlns:");
}

} // namespace brindlex::xlsx
