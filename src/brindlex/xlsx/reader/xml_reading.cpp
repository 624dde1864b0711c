// Shared machinery of the part readers. Attribute values without references
// or white-space characters stay views into the part; the rest are decoded
// into buffers that are reused from element to element.
#include "brindlex/xlsx/reader/xml_reading.h"

#include "brindlex/common/common.h"

#include <array>

namespace brindlex::xlsx {
namespace {

// The byte classes of the plain-attribute pass, one table lookup per byte.
constexpr std::uint8_t plain_space_class = 1;
constexpr std::uint8_t plain_name_start_class = 2;
constexpr std::uint8_t plain_name_class = 4;
constexpr std::uint8_t plain_value_class = 8; // printable ASCII but "&" and "<"

// Built at compile time. A byte may be in several classes: "a" gets 2, 4 and 8, together 14; "5"
// gets 4 and 8, together 12; a space gets 1 and 8. Tab and line ends get only 1, so a value
// containing one leaves the plain pass and is normalised by the generic one. Bytes from 0x80 up
// and ":" are in no name class.
constexpr std::array<std::uint8_t, 256> plain_classes = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
            table[byte] |= plain_space_class;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_')
            table[byte] |= plain_name_start_class | plain_name_class;
        if ((c >= '0' && c <= '9') || c == '-' || c == '.')
            table[byte] |= plain_name_class;
        if (byte >= 0x20 && byte < 0x80 && c != '&' && c != '<')
            table[byte] |= plain_value_class;
    }
    return table;
}();

constexpr bool plain_class(char byte, std::uint8_t byte_class)
{
    // The cast to unsigned char is needed where char is signed: a byte such as 0xC3 would
    // otherwise be a negative index.
    return (plain_classes[static_cast<unsigned char>(byte)] & byte_class) != 0;
}

constexpr bool plain_attribute_space(char byte) { return plain_class(byte, plain_space_class); }
constexpr bool plain_name_start(char byte) { return plain_class(byte, plain_name_start_class); }
constexpr bool plain_name_byte(char byte) { return plain_class(byte, plain_name_class); }
constexpr bool plain_value_byte(char byte) { return plain_class(byte, plain_value_class); }

// White space other than the blank counts too, since attribute-value normalisation turns it into
// spaces; a value with a tab cannot stay a view into the part.
bool needs_decoding(std::string_view value)
{
    for (char byte : value)
        if (byte == '&' || byte == '\t' || byte == '\n' || byte == '\r')
            return true;
    return false;
}

// Makes text fit for an error detail. Valid text is copied unchanged; if anything in it is
// invalid, every byte from 0x80 up becomes one U+FFFD, including bytes of characters that were
// well formed.
std::string lossy_utf8(std::string_view text)
{
    if (!first_invalid_utf8(text))
        return std::string(text);
    std::string out;
    for (char byte : text)
        out += static_cast<unsigned char>(byte) < 0x80 ? std::string(1, byte) : std::string("\xEF\xBF\xBD");
    return out;
}

} // namespace

XlsxReadError part_error(const PartReadContext& context, XlsxReadErrorCode code, std::optional<std::string> detail)
{
    return make_read_error(code, std::move(detail), context.source_id);
}

XlsxReadError read_error_with_model_cause(XlsxReadError error, const workbook::ValidationError& cause)
{
    return read_error_with_cause(std::move(error),
                                 ReadErrorCauseKind::Validation, cause.message(), std::string(cause.code()));
}

XlsxReadError part_validation_error(const PartReadContext& context, XlsxReadErrorCode code,
                                    const workbook::ValidationError& error)
{
    return read_error_with_model_cause(part_error(context, code), error);
}

// Appends to `out` and does not clear it, so callers that want only this piece clear it
// beforehand. The whole content is checked for UTF-8 first, which leaves `out` untouched on
// failure.
std::expected<void, XlsxReadError> decode_text_content(std::string_view content, const PartReadContext& context,
                                                       std::string& out)
{
    if (auto bad = first_invalid_utf8(content))
        return std::unexpected(read_error_with_cause(part_error(context, context.invalid_code),
                                                     ReadErrorCauseKind::Encoding,
                                                              utf8_error_message(*bad)));
    std::size_t start = 0;
    while (true) {
        // Copies the runs between carriage returns and writes one LF for each CR, skipping an LF
        // right after it: "a", CR, LF, "b", CR, "c" becomes "a", LF, "b", LF, "c". After a CR at
        // the very end, start equals the size and the next round appends an empty run and returns.
        std::size_t carriage_return = content.find('\r', start);
        if (carriage_return == std::string_view::npos) {
            out.append(content.substr(start));
            return {};
        }
        out.append(content.substr(start, carriage_return - start));
        out += '\n';
        start = carriage_return + 1;
        if (start < content.size() && content[start] == '\n')
            ++start;
    }
}

// `name` is the reference without "&" and ";". A leading "#" selects the numeric form, whose
// character is appended directly and so does not pass the line-end folding of decode_text_content.
std::expected<void, XlsxReadError> resolve_text_reference(std::string_view name, const PartReadContext& context,
                                                          std::string& out)
{
    if (name.starts_with('#')) {
        auto character = parse_character_reference(name);
        if (!character)
            return std::unexpected(
                read_error_with_cause(part_error(context, context.invalid_code), std::move(character).error()));
        append_utf8(out, *character);
        return {};
    }
    // The check precedes the lookup so that an unknown entity name, which becomes the error's
    // detail at the end, is valid UTF-8.
    if (auto bad = first_invalid_utf8(name))
        return std::unexpected(read_error_with_cause(part_error(context, context.invalid_code),
                                                     ReadErrorCauseKind::Encoding,
                                                              utf8_error_message(*bad)));
    if (auto entity = predefined_entity(name)) {
        out += *entity;
        return {};
    }
    return std::unexpected(make_read_error(context.invalid_code, std::string(name), context.source_id));
}

std::expected<void, XlsxReadError> append_event_text(const XmlEvent& event, const PartReadContext& context,
                                                     std::string& out)
{
    if (event.kind == XmlEventKind::Reference)
        return resolve_text_reference(event.name, context, out);
    return decode_text_content(event.content, context, out);
}

// `root_seen` is both input and output: the caller keeps it for the whole part, and a second call
// with it already set fails, whatever the name.
std::expected<void, XlsxReadError> accept_root_element(const PartReadContext& context, bool in_main_namespace,
                                                       std::string_view local_name, std::string_view root_name,
                                                       bool& root_seen)
{
    if (!in_main_namespace || local_name != root_name || root_seen)
        return std::unexpected(part_error(context, context.invalid_code));
    root_seen = true;
    return {};
}

// Attributes bound to a namespace are passed over even when the local name agrees. The result is a
// view, either into the part or into a decoding buffer that the next element may reuse, so it must
// be consumed or copied before reading on.
std::optional<std::string_view> find_plain_attribute(std::span<const XmlAttribute> attributes, std::string_view name)
{
    for (const XmlAttribute& attribute : attributes)
        if (!attribute.namespace_name && same_name(attribute.local_name, name))
            return attribute.value;
    return std::nullopt;
}

// An end of input with elements still open leaves the depth above zero, and a part without a root
// has `root_seen` false; both give the part's own invalid code.
std::expected<void, XlsxReadError> check_part_end(const PartReadContext& context, bool root_seen)
{
    if (root_seen && context.depth == 0)
        return {};
    return std::unexpected(part_error(context, context.invalid_code));
}

std::string_view number_text_error_message(NumberTextError error)
{
    // The cases are generated from the BX_NUMBER_TEXT_ERRORS list, so a new variant there gets its
    // message here and its cause kind in the function below without further edits.
    switch (error) {
#define BX_NUMBER_TEXT_ERROR_MESSAGE(variant, kind, message) \
    case NumberTextError::variant: return message;
        BX_NUMBER_TEXT_ERRORS(BX_NUMBER_TEXT_ERROR_MESSAGE)
#undef BX_NUMBER_TEXT_ERROR_MESSAGE
    }
    return {};
}

XlsxReadError read_error_with_cause(XlsxReadError error, NumberTextError cause)
{
    ReadErrorCauseKind kind = ReadErrorCauseKind::Int;
    switch (cause) {
#define BX_NUMBER_TEXT_ERROR_KIND(variant, cause_kind, message) \
    case NumberTextError::variant: kind = ReadErrorCauseKind::cause_kind; break;
        BX_NUMBER_TEXT_ERRORS(BX_NUMBER_TEXT_ERROR_KIND)
#undef BX_NUMBER_TEXT_ERROR_KIND
    }
    return read_error_with_cause(std::move(error), kind, std::string(number_text_error_message(cause)));
}

// Takes ASCII digits with at most one leading "+": "+7" is 7, an empty text is IntegerEmpty, and
// "+" alone, "-1" or " 7" are InvalidDigit. Leading zeros are allowed.
std::expected<std::uint64_t, NumberTextError> parse_unsigned_decimal(std::string_view text, std::uint64_t maximum)
{
    if (text.empty())
        return std::unexpected(NumberTextError::IntegerEmpty);
    std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
    if (digits.empty())
        return std::unexpected(NumberTextError::InvalidDigit);
    std::uint64_t value = 0;
    for (char digit : digits) {
        if (digit < '0' || digit > '9')
            return std::unexpected(NumberTextError::InvalidDigit);
        auto digit_value = static_cast<std::uint64_t>(digit - '0');
        // Tests before multiplying, so `value` never exceeds `maximum`. With 4294967295 and
        // 429496729 read so far, a next digit 5 gives the bound 429496729 and passes, while 6
        // gives 429496728 and is too large. The subtraction needs a `maximum` of at least 9.
        if (value > (maximum - digit_value) / 10)
            return std::unexpected(NumberTextError::IntegerTooLarge);
        value = value * 10 + digit_value;
    }
    return value;
}

std::expected<void, XlsxReadError> check_xml_declaration(std::string_view declaration_content,
                                                         const PartReadContext& context)
{
    // `declaration_content` is what follows "<?", the target "xml" first.
    std::string_view pseudo = declaration_content.substr(3);
    // The cursor starts behind the target, whose three characters were cut off above; the content
    // must therefore be at least that long.
    XmlAttributeCursor cursor(pseudo);
    auto first = cursor.next();
    if (!first || !first->has_value() || (*first)->name != "version" ||
        ((*first)->value != "1.0" && (*first)->value != "1.1"))
        return std::unexpected(read_error_with_cause(part_error(context, context.invalid_code), ReadErrorCauseKind::Xml,
                                                         "XML declaration must start with version 1.0 or 1.1"));
    // Version 1.1 is recognised but not accepted. It gets the bare part error, whereas a missing
    // or unknown version carries the cause text.
    if ((*first)->value == "1.1")
        return std::unexpected(part_error(context, context.invalid_code));
    bool encoding_seen = false;
    bool standalone_seen = false;
    while (true) {
        auto next = cursor.next();
        if (!next)
            return std::unexpected(
                read_error_with_cause(part_error(context, context.invalid_code),
                                      ReadErrorCauseKind::Attr, next.error().display()));
        if (!next->has_value())
            return {};
        const XmlRawAttribute& attribute = **next;
        // Once `standalone` was seen, `encoding` falls through to the final error, which fixes the
        // order. The same flags refuse a repeated attribute, and any other name ends there as
        // well.
        if (attribute.name == "encoding" && !encoding_seen && !standalone_seen) {
            encoding_seen = true;
            std::string_view value = attribute.value;
            // The empty test must come first, as front() on an empty view is undefined. "UTF-8"
            // passes: a letter, then letters, digits, ".", "_" or "-". The name is only checked
            // for form, not compared with a known encoding.
            bool valid = !value.empty() && is_ascii_letter(value.front());
            for (char byte : value)
                if (!(is_ascii_letter(byte) || is_ascii_digit(byte) || byte == '.' || byte == '_' ||
                      byte == '-'))
                    valid = false;
            if (!valid)
                return std::unexpected(part_error(context, context.invalid_code));
        } else if (attribute.name == "standalone" && !standalone_seen) {
            standalone_seen = true;
            if (attribute.value != "yes" && attribute.value != "no")
                return std::unexpected(part_error(context, context.invalid_code));
        } else {
            return std::unexpected(part_error(context, context.invalid_code));
        }
    }
}

// Checks UTF-8 before decoding, so the loop can step through the target by character length. Only
// the first character is held to the stricter name-start rule: "a1" passes and "1a" fails.
std::expected<void, XlsxReadError> check_pi_target(std::string_view target, const PartReadContext& context)
{
    if (auto bad = first_invalid_utf8(target))
        return std::unexpected(read_error_with_cause(part_error(context, context.invalid_code),
                                                     ReadErrorCauseKind::Utf8,
                                                          utf8_error_message(*bad)));
    if (target.empty())
        return std::unexpected(part_error(context, context.invalid_code));
    std::size_t position = 0;
    std::size_t count = 0;
    while (position < target.size()) {
        Utf8Step step = decode_utf8(target, position);
        position += step.length;
        char32_t c = step.code_point;
        if (count == 0 ? !is_xml_name_start_character(c) : !is_xml_name_character(c))
            return std::unexpected(part_error(context, context.invalid_code));
        ++count;
    }
    // The comparison covers the whole target, so "XML" and "xMl" are refused while a longer name
    // such as "xml-stylesheet" passes.
    if (equals_ignoring_ascii_case(target, "xml"))
        return std::unexpected(part_error(context, context.invalid_code));
    return {};
}

XmlPartReader::XmlPartReader(std::string_view bytes, PartReadContext& context, ReadShortcuts shortcuts)
    : m_tokenizer(bytes, CommentCheck::On), m_context(context), m_shortcuts(shortcuts)
{
    // Room for 16 attributes avoids regrowth on common elements; it is no limit, which is
    // max_xml_attributes alone.
    m_attributes.reserve(16);
    m_raw.reserve(16);
}

XmlPartReader::XmlPartReader(XmlChunkSource& source, XmlWindow window, PartReadContext& context,
                             ReadShortcuts shortcuts)
    : m_tokenizer(source, window, CommentCheck::On), m_context(context), m_shortcuts(shortcuts)
{
    m_attributes.reserve(16);
    m_raw.reserve(16);
}

// Resumes at a place saved by place(): tokenizer state, namespace bindings and depth must come
// from the same moment. The caller's context gets the depth too, since next() derives each new
// level from it and check_part_end tests it.
XmlPartReader::XmlPartReader(std::string_view bytes, const XmlReaderPlace& place, PartReadContext& context,
                             ReadShortcuts shortcuts)
    : m_tokenizer(bytes, place.tokenizer, CommentCheck::On), m_context(context), m_scope(place.scope),
      m_element_depth(place.depth), m_shortcuts(shortcuts)
{
    m_context.depth = place.depth;
    m_attributes.reserve(16);
    m_raw.reserve(16);
}

XmlPartReader::XmlPartReader(XmlChunkSource& source, XmlWindow window, const XmlReaderPlace& place,
                             PartReadContext& context, ReadShortcuts shortcuts)
    : m_tokenizer(source, window, place.tokenizer, CommentCheck::On), m_context(context), m_scope(place.scope),
      m_element_depth(place.depth), m_shortcuts(shortcuts)
{
    m_context.depth = place.depth;
    m_attributes.reserve(16);
    m_raw.reserve(16);
}

void XmlPartReader::settle_pending_leave()
{
    // The next event would drop them first: dropping them now changes nothing.
    if (m_pending_leave) {
        m_scope.leave(*m_pending_leave);
        m_pending_leave.reset();
    }
}

// Taken after an empty element, the place must not contain that element's own namespace
// declarations, so the pending leave is settled before the scope is copied.
XmlReaderPlace XmlPartReader::place()
{
    settle_pending_leave();
    return XmlReaderPlace{m_tokenizer.resume_point(), m_scope, m_context.depth};
}

// Compares depth, open elements and bindings, all three, because equal depth alone could mean
// different parents. Settling first matters here as well: leftover declarations of an empty
// element would make the bindings differ.
bool XmlPartReader::is_at(const XmlReaderPlace& place)
{
    settle_pending_leave();
    return m_context.depth == place.depth && m_tokenizer.same_open_elements(place.tokenizer) &&
           m_scope.same_bindings(place.scope);
}

// The same comparison for a reader with exactly one more element open. The bindings must still be
// equal, so an extra element that changed them does not qualify.
bool XmlPartReader::is_one_below(const XmlReaderPlace& place)
{
    settle_pending_leave();
    return m_context.depth == place.depth + 1 && m_tokenizer.one_open_inside(place.tokenizer) &&
           m_scope.same_bindings(place.scope);
}

bool XmlPartReader::pass_whole_elements_to(std::size_t offset)
{
    settle_pending_leave();
    return m_tokenizer.pass_whole_elements_to(offset);
}

// Delivers the next event with depth, scope and attributes already up to date. The declarations of
// a preceding empty element are dropped only now, so that its names could still be resolved after
// it was returned.
std::expected<XmlEvent, XlsxReadError> XmlPartReader::next()
{
    settle_pending_leave();
    auto event = m_tokenizer.next();
    if (!event)
        return std::unexpected(xml_syntax_read_error(event.error(), m_context.invalid_code, m_context.source_id));
    switch (xml_event_group(event->kind)) {
    case XmlEventGroup::Element: {
        // The limit is tested before any depth is changed. For an empty element at context depth
        // 2, the level is 3 and m_element_depth becomes 3, but m_context.depth stays 2 because no
        // end event will lower it; m_pending_leave = 3 marks the scope level to drop.
        std::uint64_t level = saturating_add(m_context.depth, 1);
        BX_TRY(check_part_limit(m_context, ReadLimit::max_xml_depth, level));
        m_element_depth = level;
        if (event->kind == XmlEventKind::StartElement)
            m_context.depth = level;
        else
            m_pending_leave = level;
        BX_TRY(collect_attributes(event->content, level));
        break;
    }
    case XmlEventGroup::EndElement:
        close_element();
        break;
    case XmlEventGroup::Doctype:
        return std::unexpected(part_error(m_context, XlsxReadErrorCode::ForbiddenXmlConstruct));
    case XmlEventGroup::CharacterData:
    case XmlEventGroup::Markup:
    case XmlEventGroup::EndOfInput:
        break;
    }
    return *event;
}

bool XmlPartReader::collect_plain_attributes(std::string_view attribute_text)
{
    // One pass over the common form: white space, an ASCII name without ":"
    // that is not "xmlns", "=", and a quoted value of printable ASCII without
    // "&" or "<". Such attributes are in no namespace and need no decoding, so
    // the generic passes would give exactly these views. Anything else, a
    // syntax fault or a limit included, is left to them so that they report it.
    m_attributes.clear();
    // For ` r="A1" t="s"` the loop takes the blank, the name `r`, the value `A1`, then the same
    // for `t`, and returns true at the end of the text. A false result can leave m_attributes
    // partly filled, so the caller must not use it then.
    const char* text = attribute_text.data();
    const std::size_t size = attribute_text.size();
    std::size_t at = 0;
    while (true) {
        std::size_t start = at;
        while (at < size && plain_attribute_space(text[at]))
            ++at;
        if (at >= size)
            return true;
        // No white space before a name, as in `a="1"b="2"`, is a syntax fault and is left to the
        // generic pass.
        if (at == start || !plain_name_start(text[at]))
            return false;
        std::size_t name_start = at++;
        while (at < size && plain_name_byte(text[at]))
            ++at;
        std::string_view name(text + name_start, at - name_start);
        // White space around "=" is legal XML but not taken here. Testing at + 1 against the size
        // keeps both reads inside the text.
        if (at + 1 >= size || text[at] != '=' || (text[at + 1] != '"' && text[at + 1] != '\''))
            return false;
        char quote = text[at + 1];
        at += 2;
        std::size_t value_start = at;
        // The other kind of quote may appear inside the value; only the opening one ends it.
        // Stopping on anything else, such as "&" or a tab, means the value is not plain.
        while (at < size && plain_value_byte(text[at]) && text[at] != quote)
            ++at;
        if (at >= size || text[at] != quote)
            return false;
        std::string_view value(text + value_start, at - value_start);
        ++at;
        // A declaration must reach m_scope, which this pass never touches, so `xmlns` goes to the
        // generic pass. The attribute about to be added is counted, hence the + 1.
        if (!m_context.limits.within(ReadLimit::max_xml_attributes, m_attributes.size() + 1) || name == "xmlns")
            return false;
        for (const XmlAttribute& earlier : m_attributes)
            if (same_name(earlier.local_name, name))
                return false;
        m_attributes.push_back(XmlAttribute{name, value, std::nullopt});
    }
}

// Takes a whole child element with plain text in one step, or nothing. Since the child is opened
// and closed within the call, m_context.depth and the scope stay as they were and m_attributes
// still holds the earlier element's attributes. A child that would exceed the depth limit is left
// alone, so next() reports the error.
std::optional<std::string_view> XmlPartReader::take_text_child(std::string_view name)
{
    if (m_shortcuts == ReadShortcuts::Off || m_pending_leave)
        return std::nullopt;
    std::uint64_t level = saturating_add(m_context.depth, 1);
    if (!m_context.limits.within(ReadLimit::max_xml_depth, level))
        return std::nullopt;
    auto text = m_tokenizer.take_text_element(name);
    if (text)
        m_element_depth = level;
    return text;
}

bool XmlPartReader::take_end_tag(std::string_view name)
{
    // The conditions are ordered: the tokenizer is asked last, because its success consumes the
    // tag. close_element() then leaves the same state as an end event from next().
    if (m_shortcuts == ReadShortcuts::Off || m_pending_leave || !m_tokenizer.take_end_tag(name))
        return false;
    close_element();
    return true;
}

// Takes a complete element, optionally with one text leaf, without producing its events. The
// tokenizer only peeks until namespace, limits and attributes have all been checked; any doubt
// returns nothing and leaves the element to next(), which reports faults. The attributes of a
// taken element are in m_attributes.
std::optional<XmlPartReader::PlainElement> XmlPartReader::take_plain_element(std::string_view name,
                                                                           std::span<const XmlLeafPath> leaf_paths,
                                                                           std::string_view namespace_name)
{
    if (m_shortcuts == ReadShortcuts::Off)
        return std::nullopt;
    settle_pending_leave();
    const std::uint64_t level = saturating_add(m_context.depth, 1);
    if (!m_context.limits.within(ReadLimit::max_xml_depth, level))
        return std::nullopt;
    auto element = m_tokenizer.peek_plain_element(name, leaf_paths);
    // The leaf lies deeper than the element by the length of its path: at level 3 with a path of
    // two names it is at depth 5, and that must be within max_xml_depth too.
    if (!element ||
        (element->leaf_text && saturating_add(level, leaf_paths[element->leaf_path].size()) >
                                   m_context.limits.max_xml_depth))
        return std::nullopt;
    // The name is unprefixed: its namespace is the default one, which only a
    // change of the bindings changes.
    if (m_scope.changes() != m_plain_scope_changes || name.data() != m_plain_name.data() ||
        name.size() != m_plain_name.size() || namespace_name.data() != m_plain_namespace.data() ||
        namespace_name.size() != m_plain_namespace.size()) {
        // The answer is kept until the bindings or the arguments change. Names are compared by
        // address and length, which is cheap; equal text at another address merely causes a new
        // lookup. An unresolvable name counts as not in the namespace.
        auto in_namespace = element_in_namespace(name, namespace_name);
        m_plain_in_namespace = in_namespace && *in_namespace;
        m_plain_scope_changes = m_scope.changes();
        m_plain_name = name;
        m_plain_namespace = namespace_name;
    }
    if (!m_plain_in_namespace || !collect_plain_attributes(element->attributes))
        return std::nullopt;
    // From here on the element is consumed. No scope level has to be left, since the plain
    // attribute pass admits no declarations.
    m_tokenizer.take_peeked_element();
    // Where the element's end event would leave the reader.
    m_element_depth = level;
    return PlainElement{element->leaf_text, element->leaf_path, element->empty};
}

void XmlPartReader::close_element()
{
    // The closing element's own depth is recorded before the context is lowered, and its
    // declarations are dropped at that same level. Closing an element at depth 3 leaves
    // m_element_depth at 3 and m_context.depth at 2. The guard keeps the unsigned depth from
    // wrapping at zero.
    m_element_depth = m_context.depth;
    m_scope.leave(m_context.depth);
    if (m_context.depth > 0)
        --m_context.depth;
}

// Tries the plain pass first and otherwise starts over with two passes: the first gathers raw
// attributes and declares namespaces, the second resolves and decodes.
std::expected<void, XlsxReadError> XmlPartReader::collect_attributes(std::string_view attribute_text,
                                                                     std::uint64_t element_depth)
{
    if (m_shortcuts == ReadShortcuts::On && collect_plain_attributes(attribute_text))
        return {};
    m_attributes.clear();
    m_raw.clear();
    // The decoding buffers are kept and handed out again from the first, so values of the previous
    // element are no longer valid after this call.
    m_values_used = 0;
    XmlAttributeCursor cursor(attribute_text);
    // First pass: limit, syntax, duplicates and namespace declarations, so that
    // prefixes declared later on the same element resolve.
    for (std::uint64_t index = 0;; ++index) {
        auto next = cursor.next();
        if (next && !next->has_value())
            break;
        // The end of the text was tested above, so only a real attribute is counted, declarations
        // included. With a limit of 2, the third one has index 2 and fails as 3. The limit comes
        // before the syntax result, so it wins when the attribute beyond it is also malformed.
        BX_TRY(check_part_limit(m_context, ReadLimit::max_xml_attributes, index + 1));
        if (!next)
            return std::unexpected(
                read_error_with_cause(part_error(m_context, m_context.invalid_code),
                                      ReadErrorCauseKind::Attr, next.error().display()));
        const XmlRawAttribute& raw = **next;
        for (const XmlRawAttribute& earlier : m_raw)
            if (earlier.name == raw.name)
                return std::unexpected(read_error_with_cause(part_error(m_context, m_context.invalid_code),
                                                             ReadErrorCauseKind::Attr,
                                                                  "duplicate attribute " + std::string(raw.name)));
        m_raw.push_back(raw);
        if (is_namespace_declaration(raw.name)) {
            if (auto declared = m_scope.declare(element_depth, raw.name, raw.value); !declared)
                return std::unexpected(
                    read_error_with_cause(part_error(m_context, m_context.invalid_code), declared.error()));
        }
    }
    for (const XmlRawAttribute& raw : m_raw) {
        if (is_namespace_declaration(raw.name))
            continue;
        // The attribute role matters: by the XML namespace rules an unprefixed attribute is in no
        // namespace, even where a default one is declared. namespace_name then stays empty, which
        // is what find_plain_attribute looks for.
        auto resolved = m_scope.resolve(raw.name, XmlNamespaceScope::NameRole::Attribute);
        XmlAttribute attribute;
        if (resolved.resolution == XmlNamespaceScope::Resolution::UnboundPrefix)
            return std::unexpected(
                make_read_error(m_context.invalid_code, lossy_utf8(resolved.prefix), m_context.source_id));
        if (resolved.resolution == XmlNamespaceScope::Resolution::Bound)
            attribute.namespace_name = resolved.namespace_name;
        attribute.local_name = xml_local_name(raw.name);
        if (auto bad = first_invalid_utf8(attribute.local_name))
            return std::unexpected(read_error_with_cause(part_error(m_context, m_context.invalid_code),
                                                         ReadErrorCauseKind::Utf8,
                                                              utf8_error_message(*bad)));
        if (auto bad = first_invalid_utf8(raw.value))
            return std::unexpected(read_error_with_cause(part_error(m_context, m_context.invalid_code),
                                                         ReadErrorCauseKind::Xml,
                                                             utf8_error_message(*bad)));
        if (needs_decoding(raw.value)) {
            if (m_values_used == m_values.size())
                m_values.emplace_back();
            // A buffer is claimed only for a value that needs decoding, and cleared because it may
            // hold text of an earlier element.
            std::string& buffer = m_values[m_values_used++];
            buffer.clear();
            if (auto decoded = unescape_xml(raw.value, XmlWhiteSpace::Normalize, buffer); !decoded)
                return std::unexpected(
                    read_error_with_cause(part_error(m_context, m_context.invalid_code), decoded.error()));
            attribute.value = buffer;
        } else {
            attribute.value = raw.value;
        }
        m_attributes.push_back(attribute);
    }
    return {};
}

// Resolves with the element role, where an unprefixed name takes the default namespace. No
// namespace is a plain false, and an undeclared prefix is an error with that prefix as detail.
std::expected<bool, XlsxReadError> XmlPartReader::element_in_namespace(std::string_view qualified_name,
                                                                       std::string_view expected) const
{
    auto resolved = m_scope.resolve(qualified_name, XmlNamespaceScope::NameRole::Element);
    switch (resolved.resolution) {
    case XmlNamespaceScope::Resolution::NoNamespace: return false;
    case XmlNamespaceScope::Resolution::UnboundPrefix:
        return std::unexpected(make_read_error(m_context.invalid_code, lossy_utf8(resolved.prefix),
                                               m_context.source_id));
    case XmlNamespaceScope::Resolution::Bound: {
        // Every element of a part asks about the same binding: the comparison
        // of the long names is made once per binding.
        if (resolved.binding == m_last_binding && expected.data() == m_last_expected_namespace.data() &&
            expected.size() == m_last_expected_namespace.size())
            return m_last_namespace_matched;
        // The strict form is accepted only when the transitional one is asked for; a caller that
        // asks for another namespace gets an exact comparison.
        bool matched = resolved.namespace_name == expected ||
                       (expected == spreadsheetml_namespace &&
                        resolved.namespace_name == spreadsheetml_strict_main_namespace);
        // The three members are set together, since the shortcut above is right only if the result
        // belongs to that binding and that expected name.
        m_last_binding = resolved.binding;
        m_last_expected_namespace = expected;
        m_last_namespace_matched = matched;
        return matched;
    }
    }
    return false;
}

// Searches the attributes collected last and compares the namespace exactly. Strict and
// transitional forms are not treated as equal here, so a caller that accepts both asks twice.
std::optional<std::string_view> XmlPartReader::find_namespaced_attribute(std::string_view namespace_name,
                                                                         std::string_view local_name) const
{
    for (const XmlAttribute& attribute : m_attributes)
        if (attribute.namespace_name == namespace_name && same_name(attribute.local_name, local_name))
            return attribute.value;
    return std::nullopt;
}

} // namespace brindlex::xlsx
