// The tokenizer's inner loop: memchr finds the next "<" and "&", tags are
// scanned once with quotes respected, and every event is a set of views.
// Well-formedness costs little on the way: printable ASCII, the bulk of a
// part, passes eight bytes at a time, and only control and non-ASCII bytes
// take the slow path that decodes them.
#include "brindlex/xlsx/package/xml_tokenizer.h"

#include "brindlex/common/common.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace brindlex::xlsx {
namespace {

// Byte classes of the inner loops, one table lookup per byte.
constexpr std::uint8_t class_space = 1;     // white space
constexpr std::uint8_t class_name_end = 2;  // ends a name inside a tag
// Where the tag scan looks closer: ">", quotes, "<", and control and
// non-ASCII bytes, whose characters are checked.
constexpr std::uint8_t class_tag_stop = 4;
// Where the scan of an attribute value looks closer: quotes, "<", "&", and
// control and non-ASCII bytes.
constexpr std::uint8_t class_value_stop = 8;
// Printable ASCII but "<" and "&": text the general scans pass as it is,
// and, but for ">", the bytes of a tag they pass without a closer look.
constexpr std::uint8_t class_plain_text = 16;
constexpr std::uint8_t class_plain_tag = 32;

constexpr std::array<std::uint8_t, 256> byte_classes = [] {
    std::array<std::uint8_t, 256> table{};
    for (char byte : {' ', '\t', '\n', '\r'})
        table[static_cast<unsigned char>(byte)] |= class_space | class_name_end;
    for (char byte : {'>', '/', '=', '<', '"', '\'', '?'})
        table[static_cast<unsigned char>(byte)] |= class_name_end;
    for (char byte : {'>', '"', '\'', '<'})
        table[static_cast<unsigned char>(byte)] |= class_tag_stop;
    for (char byte : {'"', '\'', '<', '&'})
        table[static_cast<unsigned char>(byte)] |= class_value_stop;
    for (std::size_t byte = 0; byte < 256; ++byte) {
        if (byte < 0x20 || byte >= 0x80)
            table[byte] |= class_tag_stop | class_value_stop;
        else if (byte != '<' && byte != '&')
            table[byte] |= class_plain_text | (byte != '>' ? class_plain_tag : 0);
    }
    return table;
}();

constexpr bool is_space(char byte) { return (byte_classes[static_cast<unsigned char>(byte)] & class_space) != 0; }

constexpr bool ends_name(char byte)
{
    return (byte_classes[static_cast<unsigned char>(byte)] & class_name_end) != 0;
}

constexpr bool stops_tag_scan(char byte)
{
    return (byte_classes[static_cast<unsigned char>(byte)] & class_tag_stop) != 0;
}

constexpr bool stops_value_scan(char byte)
{
    return (byte_classes[static_cast<unsigned char>(byte)] & class_value_stop) != 0;
}

constexpr bool is_plain_text_byte(char byte)
{
    return (byte_classes[static_cast<unsigned char>(byte)] & class_plain_text) != 0;
}

constexpr bool is_plain_tag_byte(char byte)
{
    return (byte_classes[static_cast<unsigned char>(byte)] & class_plain_tag) != 0;
}

constexpr bool is_white_space_control(unsigned char byte) { return byte == '\t' || byte == '\n' || byte == '\r'; }

// The offset of the first byte of `text` that begins no XML character, or
// npos. A word of eight bytes that are all from 0x20 to 0x7F passes at once:
// subtracting 0x20 from each byte sets the top bit of every byte below 0x20
// (and maybe of its neighbour, which the slow path then clears), and OR-ing
// the word itself adds the bytes from 0x80 on.
inline std::size_t first_non_xml_character(std::string_view text)
{
    constexpr std::uint64_t spaces = 0x2020202020202020ULL;
    constexpr std::uint64_t top_bits = 0x8080808080808080ULL;
    const char* bytes = text.data();
    const std::size_t size = text.size();
    std::size_t at = 0;
    while (at < size) {
        if (size - at >= 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes + at, 8);
            if ((((word - spaces) | word) & top_bits) == 0) {
                at += 8;
                continue;
            }
        }
        auto byte = static_cast<unsigned char>(bytes[at]);
        if (byte >= 0x20 && byte < 0x80) {
            ++at;
            continue;
        }
        if (byte < 0x20) {
            if (!is_white_space_control(byte))
                return at;
            ++at;
            continue;
        }
        Utf8Step step = decode_utf8(text, at);
        if (!step.valid || !is_xml_character(step.code_point))
            return at;
        at += step.length;
    }
    return std::string_view::npos;
}

std::string code_point_text(char32_t code_point)
{
    constexpr std::string_view digits = "0123456789ABCDEF";
    std::string text;
    for (int shift = code_point > 0xFFFF ? 20 : 12; shift >= 0; shift -= 4)
        text += digits[(code_point >> shift) & 0xF];
    return "U+" + text;
}

bool is_name_start(char byte)
{
    auto value = static_cast<unsigned char>(byte);
    return (value >= 'a' && value <= 'z') || (value >= 'A' && value <= 'Z') || value == '_' || value == ':' ||
           value >= 0x80;
}

bool is_name_byte(char byte)
{
    auto value = static_cast<unsigned char>(byte);
    return is_name_start(byte) || (value >= '0' && value <= '9') || value == '-' || value == '.';
}

enum class NameCheck : std::uint8_t {
    Valid,
    Malformed,     // an ASCII byte no name may have there
    NotWellFormed, // non-ASCII bytes that are not UTF-8, or not name characters
};

bool is_non_ascii_name(std::string_view name)
{
    std::size_t at = 0;
    bool first = true;
    while (at < name.size()) {
        Utf8Step step = decode_utf8(name, at);
        if (!step.valid)
            return false;
        if (first ? !is_xml_name_start_character(step.code_point) : !is_xml_name_character(step.code_point))
            return false;
        first = false;
        at += step.length;
    }
    return true;
}

NameCheck check_name(std::string_view name)
{
    // The bytes were already cut at every name-ending byte; only the first
    // byte and the rare punctuation inside need checking, and names with
    // non-ASCII bytes are decoded.
    if (name.empty() || !is_name_start(name.front()))
        return NameCheck::Malformed;
    bool non_ascii = false;
    for (char byte : name) {
        if (!is_name_byte(byte))
            return NameCheck::Malformed;
        non_ascii |= static_cast<unsigned char>(byte) >= 0x80;
    }
    if (non_ascii && !is_non_ascii_name(name))
        return NameCheck::NotWellFormed;
    return NameCheck::Valid;
}

bool is_valid_name(std::string_view name) { return check_name(name) == NameCheck::Valid; }

// "1." and digits, as XML 1.0 reads every 1.x document.
bool is_version_number(std::string_view text)
{
    if (text.size() < 3 || !text.starts_with("1."))
        return false;
    return std::ranges::all_of(text.substr(2), [](char c) { return c >= '0' && c <= '9'; });
}

// A letter, then letters, digits, ".", "_" and "-".
bool is_encoding_name(std::string_view text)
{
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (text.empty() || !letter(text.front()))
        return false;
    return std::ranges::all_of(text, [&](char c) {
        return letter(c) || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    });
}

// A character reference (the name after "&", "#" first) whose digits are well
// formed but name no XML character.
bool names_no_xml_character(std::string_view name)
{
    auto character = parse_character_reference(name);
    return !character && character.error().code != XmlTextErrorCode::MalformedCharacterReference;
}

constexpr std::string_view not_a_character_reference = "character reference to a character not allowed in XML";

std::size_t find_byte(std::string_view text, std::size_t from, char byte)
{
    if (from >= text.size())
        return std::string_view::npos;
    const void* found = std::memchr(text.data() + from, byte, text.size() - from);
    return found == nullptr ? std::string_view::npos
                            : static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
}

// The offset of the first "<" or "&" from `from` on, or npos. The two
// searches run over blocks that double, so that a run of text costs its own
// length however far the next "<" is: text dense with references stays linear.
std::size_t find_text_end(std::string_view text, std::size_t from)
{
    constexpr std::size_t first_block = 64;
    constexpr std::size_t largest_block = std::size_t{1} << 20;
    std::size_t block = first_block;
    while (from < text.size()) {
        std::size_t length = std::min(block, text.size() - from);
        const char* begin = text.data() + from;
        const void* less = std::memchr(begin, '<', length);
        std::size_t end = less == nullptr ? length : static_cast<std::size_t>(static_cast<const char*>(less) - begin);
        if (const void* ampersand = std::memchr(begin, '&', end); ampersand != nullptr)
            return from + static_cast<std::size_t>(static_cast<const char*>(ampersand) - begin);
        if (less != nullptr)
            return from + end;
        from += length;
        block = std::min(block * 2, largest_block);
    }
    return std::string_view::npos;
}

} // namespace

std::string XmlSyntaxError::display() const { return message + " at byte " + std::to_string(offset); }

XmlTokenizer::XmlTokenizer(std::string_view source, CommentCheck comment_check)
    : m_source(source), m_comment_check(comment_check)
{
    if (m_source.starts_with("\xEF\xBB\xBF"))
        m_position = 3;
    m_declaration_offset = m_position;
    m_open_names.reserve(256);
    m_open_ends.reserve(64);
}

XmlTokenizer::XmlTokenizer(XmlChunkSource& source, XmlWindow window, CommentCheck comment_check)
    : m_comment_check(comment_check), m_chunks(&source), m_window_size(std::max<std::size_t>(window.bytes, 1)),
      m_max_window_size(std::max(window.max_bytes, m_window_size)), m_source_done(false)
{
    m_window = allocate_page_bytes(m_window_size);
    m_source = std::string_view(m_window.get(), 0);
    m_open_names.reserve(256);
    m_open_ends.reserve(64);
    // The byte order mark is looked for in its three bytes, whatever the window.
    while (m_source.size() < 3 && !m_source_done)
        refill();
    if (m_source.starts_with("\xEF\xBB\xBF"))
        m_position = 3;
    m_declaration_offset = m_position;
}

XmlTokenizer::XmlTokenizer(std::string_view source, const XmlResumePoint& at, CommentCheck comment_check)
    : m_source(source), m_base(at.offset), m_comment_check(comment_check), m_open_names(at.open_names),
      m_open_ends(at.open_ends), m_declaration_offset(std::string_view::npos)
{
}

XmlTokenizer::XmlTokenizer(XmlChunkSource& source, XmlWindow window, const XmlResumePoint& at,
                           CommentCheck comment_check)
    : m_base(at.offset), m_comment_check(comment_check), m_open_names(at.open_names), m_open_ends(at.open_ends),
      m_chunks(&source), m_window_size(std::max<std::size_t>(window.bytes, 1)),
      m_max_window_size(std::max(window.max_bytes, m_window_size)), m_source_done(false),
      m_declaration_offset(std::string_view::npos)
{
    m_window = allocate_page_bytes(m_window_size);
    m_source = std::string_view(m_window.get(), 0);
}

std::unexpected<XmlSyntaxError> XmlTokenizer::fail(std::size_t offset, std::string message, XmlSyntaxKind kind) const
{
    return std::unexpected(XmlSyntaxError{m_base + offset, std::move(message), kind});
}

std::unexpected<XmlSyntaxError> XmlTokenizer::character_fault(std::size_t offset) const
{
    auto byte = static_cast<unsigned char>(m_source[offset]);
    if (byte < 0x80)
        return fail(offset, "character " + code_point_text(byte) + " is not allowed in XML",
                    XmlSyntaxKind::WellFormedness);
    Utf8Step step = decode_utf8(m_source, offset);
    if (!step.valid)
        return fail(offset, "invalid UTF-8 sequence", XmlSyntaxKind::WellFormedness);
    return fail(offset, "character " + code_point_text(step.code_point) + " is not allowed in XML",
                XmlSyntaxKind::WellFormedness);
}

std::expected<void, XmlSyntaxError> XmlTokenizer::check_characters(std::string_view content) const
{
    std::size_t bad = first_non_xml_character(content);
    if (bad == std::string_view::npos)
        return {};
    return character_fault(static_cast<std::size_t>(content.data() - m_source.data()) + bad);
}

std::expected<void, XmlSyntaxError> XmlTokenizer::check_declaration(std::size_t start, std::string_view content) const
{
    // Only a part's first bytes may declare it; the rest of XML 1.0's
    // grammar: version first, then encoding, then standalone.
    if (m_base + start != m_declaration_offset)
        return fail(start, "XML declaration not at the start of the part", XmlSyntaxKind::WellFormedness);
    auto malformed = [&] { return fail(start, "malformed XML declaration", XmlSyntaxKind::WellFormedness); };
    XmlAttributeCursor cursor(content.substr(3));
    auto version = cursor.next();
    if (!version || !*version || (*version)->name != "version" || !is_version_number((*version)->value))
        return malformed();
    bool encoding_allowed = true;
    bool standalone_allowed = true;
    while (true) {
        auto next = cursor.next();
        if (!next)
            return malformed();
        if (!*next)
            return {};
        const XmlRawAttribute& pseudo = **next;
        if (pseudo.name == "encoding" && encoding_allowed && is_encoding_name(pseudo.value)) {
            encoding_allowed = false;
        } else if (pseudo.name == "standalone" && standalone_allowed &&
                   (pseudo.value == "yes" || pseudo.value == "no")) {
            encoding_allowed = false;
            standalone_allowed = false;
        } else {
            return malformed();
        }
    }
}

void XmlTokenizer::refill()
{
    // The unread bytes move to the front, which ends the views of earlier events.
    std::size_t unread = m_source.size() - m_position;
    if (m_position > 0 && unread > 0)
        std::memmove(m_window.get(), m_source.data() + m_position, unread);
    m_base += m_position;
    m_position = 0;
    if (unread == m_window_size && m_window_size < m_max_window_size) {
        // One token fills the whole window: it doubles, up to the part's bound.
        std::size_t grown = m_window_size > m_max_window_size / 2 ? m_max_window_size : m_window_size * 2;
        PageBytes window = allocate_page_bytes(grown);
        std::memcpy(window.get(), m_window.get(), unread);
        m_window = std::move(window);
        m_window_size = grown;
    }
    std::size_t got = unread < m_window_size ? m_chunks->read_some(m_window.get() + unread, m_window_size - unread) : 0;
    if (got == 0)
        m_source_done = true;
    m_source = std::string_view(m_window.get(), unread + got);
}

std::string_view XmlTokenizer::innermost_open() const
{
    std::size_t end = m_open_ends.back();
    std::size_t begin = m_open_ends.size() > 1 ? m_open_ends[m_open_ends.size() - 2] : 0;
    return std::string_view(m_open_names).substr(begin, end - begin);
}

void XmlTokenizer::open_element(std::string_view name)
{
    m_open_names.append(name);
    m_open_ends.push_back(m_open_names.size());
}

void XmlTokenizer::close_element()
{
    m_open_ends.pop_back();
    m_open_names.resize(m_open_ends.empty() ? 0 : m_open_ends.back());
}

std::expected<XmlEvent, XmlSyntaxError> XmlTokenizer::next()
{
    while (true) {
        std::size_t start = m_position;
        m_ran_out = false;
        auto event = next_in_window();
        if (!needs_more())
            return event;
        // The event reached the end of the window: it is taken again once more
        // bytes are in, so that text and markup are never cut at a window edge.
        m_position = start;
        refill();
    }
}

std::expected<XmlEvent, XmlSyntaxError> XmlTokenizer::next_in_window()
{
    if (m_position >= m_source.size()) {
        m_ran_out = true;
        return XmlEvent{};
    }
    char first = m_source[m_position];
    if (first == '<')
        return markup();
    if (first == '&')
        return reference();
    std::size_t start = m_position;
    std::size_t stop = find_text_end(m_source, start);
    if (stop == std::string_view::npos) {
        stop = m_source.size();
        m_ran_out = true;
    }
    m_position = stop;
    std::string_view text = m_source.substr(start, stop - start);
    if (auto checked = check_characters(text); !checked)
        return std::unexpected(std::move(checked).error());
    return XmlEvent{XmlEventKind::Text, text, {}, text};
}

std::optional<std::string_view> XmlTokenizer::take_text_element(std::string_view name)
{
    while (true) {
        m_ran_out = false;
        auto text = text_element_in_window(name);
        if (text || !needs_more())
            return text;
        refill();
    }
}

std::optional<std::string_view> XmlTokenizer::text_element_in_window(std::string_view name)
{
    // "<" name ">" text "</" name ">": the tag bytes are compared in place.
    std::string_view rest = m_source.substr(m_position);
    std::size_t tag_length = name.size() + 2;
    if (rest.size() < 2 * tag_length + 1) {
        m_ran_out = true;
        return std::nullopt;
    }
    if (rest[0] != '<' || !same_name(rest.substr(1, name.size()), name) || rest[name.size() + 1] != '>')
        return std::nullopt;
    std::size_t text_end = find_byte(rest, tag_length, '<');
    if (text_end == std::string_view::npos) {
        m_ran_out = true;
        return std::nullopt;
    }
    std::string_view text = rest.substr(tag_length, text_end - tag_length);
    // Text with a reference or a character XML forbids goes the long way,
    // which resolves the one and reports the other.
    if (std::memchr(text.data(), '&', text.size()) != nullptr ||
        first_non_xml_character(text) != std::string_view::npos)
        return std::nullopt;
    std::string_view end_tag = rest.substr(text_end);
    if (end_tag.size() < tag_length + 1) {
        m_ran_out = true;
        return std::nullopt;
    }
    if (end_tag[1] != '/' || !same_name(end_tag.substr(2, name.size()), name) || end_tag[name.size() + 2] != '>')
        return std::nullopt;
    m_position += text_end + tag_length + 1;
    return text;
}

bool XmlTokenizer::take_end_tag(std::string_view name)
{
    while (true) {
        m_ran_out = false;
        if (end_tag_in_window(name))
            return true;
        if (!needs_more())
            return false;
        refill();
    }
}

bool XmlTokenizer::end_tag_in_window(std::string_view name)
{
    if (m_open_ends.empty() || !same_name(innermost_open(), name))
        return false;
    std::string_view rest = m_source.substr(m_position);
    if (rest.size() < name.size() + 3) {
        m_ran_out = true;
        return false;
    }
    if (!rest.starts_with("</") || !same_name(rest.substr(2, name.size()), name) || rest[name.size() + 2] != '>')
        return false;
    close_element();
    m_position += name.size() + 3;
    return true;
}

std::optional<XmlPlainElement> XmlTokenizer::peek_plain_element(std::string_view name,
                                                                std::span<const XmlLeafPath> leaf_paths)
{
    while (true) {
        m_ran_out = false;
        auto element = plain_element_in_window(name, leaf_paths);
        if (element || !needs_more())
            return element;
        refill();
    }
}

std::optional<XmlPlainElement> XmlTokenizer::plain_element_in_window(std::string_view name,
                                                                    std::span<const XmlLeafPath> leaf_paths)
{
    // Every byte is looked at once; wherever the window ends first, the
    // caller refills and looks again.
    const char* bytes = m_source.data();
    const std::size_t size = m_source.size();
    std::size_t at = m_position;
    // Whether "<tag_name>" ("</tag_name>" for an end) stands at `at`, which
    // it passes; `short_of` tells when the bytes end before it could.
    bool short_of = false;
    auto take_tag = [&](std::string_view tag_name, bool end) {
        const std::size_t name_at = at + (end ? 2 : 1);
        if (size - at < tag_name.size() + (end ? 3 : 2)) {
            short_of = true;
            return false;
        }
        if (bytes[at] != '<' || (end && bytes[at + 1] != '/') ||
            !same_name(std::string_view(bytes + name_at, tag_name.size()), tag_name) ||
            bytes[name_at + tag_name.size()] != '>')
            return false;
        at = name_at + tag_name.size() + 1;
        return true;
    };
    auto ran_out = [&] {
        m_ran_out = true;
        return std::nullopt;
    };
    if (size - at < name.size() + 2)
        return ran_out();
    if (bytes[at] != '<' || !same_name(std::string_view(bytes + at + 1, name.size()), name))
        return std::nullopt;
    at += name.size() + 1;
    if (bytes[at] != ' ' && bytes[at] != '>' && bytes[at] != '/')
        return std::nullopt;
    const std::size_t attributes_start = at;
    while (at < size && is_plain_tag_byte(bytes[at]))
        ++at;
    if (at >= size)
        return ran_out();
    if (bytes[at] != '>')
        return std::nullopt;
    XmlPlainElement element;
    element.empty = at > attributes_start && bytes[at - 1] == '/';
    element.attributes =
        std::string_view(bytes + attributes_start, (element.empty ? at - 1 : at) - attributes_start);
    ++at;
    if (element.empty) {
        m_peeked_length = at - m_position;
        return element;
    }
    if (size - at < 2)
        return ran_out();
    if (bytes[at + 1] != '/') {
        const std::size_t leaf_start = at;
        std::size_t path_index = 0;
        for (; path_index < leaf_paths.size(); ++path_index) {
            at = leaf_start;
            bool opened = true;
            for (std::string_view child : leaf_paths[path_index])
                if (!take_tag(child, false)) {
                    opened = false;
                    break;
                }
            if (short_of)
                return ran_out();
            if (opened)
                break;
        }
        if (path_index == leaf_paths.size())
            return std::nullopt;
        const XmlLeafPath path = leaf_paths[path_index];
        const std::size_t text_start = at;
        while (at < size && is_plain_text_byte(bytes[at]))
            ++at;
        if (at >= size)
            return ran_out();
        element.leaf_text = std::string_view(bytes + text_start, at - text_start);
        element.leaf_path = path_index;
        for (std::size_t depth = path.size(); depth-- > 0;)
            if (!take_tag(path[depth], true))
                return short_of ? ran_out() : std::nullopt;
    }
    if (!take_tag(name, true))
        return short_of ? ran_out() : std::nullopt;
    m_peeked_length = at - m_position;
    return element;
}

std::expected<XmlEvent, XmlSyntaxError> XmlTokenizer::reference()
{
    constexpr std::size_t longest_reference = 64; // a longer "&..." is no reference
    std::size_t start = m_position;
    std::size_t limit = std::min(m_source.size(), start + longest_reference);
    std::size_t semicolon = start + 1;
    while (semicolon < limit && m_source[semicolon] != ';' && m_source[semicolon] != '<' &&
           m_source[semicolon] != '&' && !is_space(m_source[semicolon]))
        ++semicolon;
    if (semicolon >= limit || m_source[semicolon] != ';') {
        if (semicolon >= limit && limit < start + longest_reference)
            m_ran_out = true;
        return fail(start, "'&' does not begin a reference");
    }
    std::string_view name = m_source.substr(start + 1, semicolon - start - 1);
    bool well_formed;
    if (name.starts_with('#')) {
        std::string_view digits = name.substr(1);
        bool hexadecimal = digits.starts_with('x');
        if (hexadecimal)
            digits.remove_prefix(1);
        well_formed = !digits.empty();
        for (char digit : digits) {
            bool decimal_digit = digit >= '0' && digit <= '9';
            bool hex_digit = decimal_digit || (digit >= 'a' && digit <= 'f') || (digit >= 'A' && digit <= 'F');
            if (!(hexadecimal ? hex_digit : decimal_digit))
                well_formed = false;
        }
    } else {
        NameCheck checked = check_name(name);
        if (checked == NameCheck::NotWellFormed)
            return fail(start, "entity name is not an XML name", XmlSyntaxKind::WellFormedness);
        well_formed = checked == NameCheck::Valid;
    }
    if (!well_formed)
        return fail(start, "malformed reference");
    if (name.starts_with('#') && names_no_xml_character(name))
        return fail(start, std::string(not_a_character_reference), XmlSyntaxKind::WellFormedness);
    m_position = semicolon + 1;
    return XmlEvent{XmlEventKind::Reference, m_source.substr(start, m_position - start), name, name};
}

// "<!": a comment, a CDATA section or the document type declaration, taken
// apart from markup() since none of them sits in the run of tags.
std::expected<XmlEvent, XmlSyntaxError> XmlTokenizer::markup_declaration(std::size_t start)
{
    std::string_view rest = m_source.substr(start);
    if (rest.starts_with("<!--")) {
        std::size_t close = m_source.find("-->", start + 4);
        if (close == std::string_view::npos) {
            m_ran_out = true;
            return fail(start, "unterminated comment");
        }
        std::string_view content = m_source.substr(start + 4, close - start - 4);
        if (m_comment_check == CommentCheck::On &&
            (content.find("--") != std::string_view::npos || content.ends_with('-')))
            return fail(start, "comment contains \"--\"");
        if (auto checked = check_characters(content); !checked)
            return std::unexpected(std::move(checked).error());
        m_position = close + 3;
        return XmlEvent{XmlEventKind::Comment, m_source.substr(start, m_position - start), {}, content};
    }
    if (rest.starts_with("<![CDATA[")) {
        std::size_t close = m_source.find("]]>", start + 9);
        if (close == std::string_view::npos) {
            m_ran_out = true;
            return fail(start, "unterminated CDATA section");
        }
        std::string_view content = m_source.substr(start + 9, close - start - 9);
        if (auto checked = check_characters(content); !checked)
            return std::unexpected(std::move(checked).error());
        m_position = close + 3;
        return XmlEvent{XmlEventKind::CData, m_source.substr(start, m_position - start), {}, content};
    }
    if (rest.starts_with("<!DOCTYPE")) {
        // Find the closing ">" outside quotes and outside an internal subset.
        std::size_t at = start + 9;
        std::size_t content_start = at;
        while (content_start < m_source.size() && is_space(m_source[content_start]))
            ++content_start;
        int bracket_depth = 0;
        char quote = 0;
        for (; at < m_source.size(); ++at) {
            char byte = m_source[at];
            if (quote != 0) {
                if (byte == quote)
                    quote = 0;
            } else if (byte == '"' || byte == '\'') {
                quote = byte;
            } else if (byte == '[') {
                ++bracket_depth;
            } else if (byte == ']') {
                --bracket_depth;
            } else if (byte == '>' && bracket_depth <= 0) {
                break;
            }
        }
        if (at >= m_source.size()) {
            m_ran_out = true;
            return fail(start, "unterminated document type declaration");
        }
        m_position = at + 1;
        return XmlEvent{XmlEventKind::Doctype, m_source.substr(start, m_position - start), {},
                        m_source.substr(content_start, at - content_start)};
    }
    // Shorter than "<!DOCTYPE": the rest may still begin one of the three.
    if (rest.size() < std::string_view("<!DOCTYPE").size())
        m_ran_out = true;
    return fail(start, "unknown markup declaration");
}

std::expected<std::size_t, XmlSyntaxError> XmlTokenizer::scan_attribute_value(std::size_t quote_at)
{
    // Byte by byte rather than with memchr: values are a few bytes long, and
    // the same pass checks their characters and character references.
    const char quote = m_source[quote_at];
    const char* bytes = m_source.data();
    const std::size_t size = m_source.size();
    std::size_t at = quote_at + 1;
    while (true) {
        while (at < size && !stops_value_scan(bytes[at]))
            ++at;
        if (at >= size) {
            m_ran_out = true;
            return fail(quote_at, "unterminated attribute value");
        }
        char byte = bytes[at];
        if (byte == quote)
            return at;
        auto value = static_cast<unsigned char>(byte);
        if (byte == '"' || byte == '\'' || byte == '<' || is_white_space_control(value)) {
            ++at; // a "<" is the attribute reader's to refuse
            continue;
        }
        if (byte == '&') {
            // Only a well-formed reference to a non-character is refused here;
            // a malformed one is the attribute reader's, as ever.
            constexpr std::size_t longest_reference = 64;
            std::size_t end = at + 1;
            // A reference ends at the next "&" too, so that a value of many
            // stray "&" costs one look per byte.
            while (end < size && end - at < longest_reference && bytes[end] != ';' && bytes[end] != quote &&
                   bytes[end] != '&')
                ++end;
            if (end >= size) {
                m_ran_out = true;
                return fail(quote_at, "unterminated attribute value");
            }
            if (bytes[end] == ';') {
                std::string_view name = m_source.substr(at + 1, end - at - 1);
                if (name.starts_with('#') && names_no_xml_character(name))
                    return fail(at, std::string(not_a_character_reference), XmlSyntaxKind::WellFormedness);
            }
            ++at;
            continue;
        }
        if (value < 0x80)
            return character_fault(at);
        Utf8Step step = decode_utf8(m_source, at);
        if (!step.valid && size - at < 4)
            m_ran_out = true; // the window may have cut the character in two
        if (!step.valid || !is_xml_character(step.code_point))
            return character_fault(at);
        at += step.length;
    }
}

std::expected<XmlEvent, XmlSyntaxError> XmlTokenizer::markup()
{
    // Wherever a scan reaches the end of the bytes, m_ran_out is set: over a
    // chunk source the markup is then taken again with more of the part.
    std::size_t start = m_position;
    std::string_view rest = m_source.substr(start);
    if (rest.size() < 2) {
        m_ran_out = true;
        return fail(start, "unterminated markup");
    }
    char second = rest[1];

    if (second == '/') {
        std::size_t name_end = start + 2;
        while (name_end < m_source.size() && !ends_name(m_source[name_end]))
            ++name_end;
        std::string_view name = m_source.substr(start + 2, name_end - start - 2);
        std::size_t close = name_end;
        while (close < m_source.size() && is_space(m_source[close]))
            ++close;
        if (close >= m_source.size()) {
            m_ran_out = true;
            return fail(start, "malformed end tag");
        }
        if (m_source[close] != '>')
            return fail(start, "malformed end tag");
        if (m_open_ends.empty())
            return fail(start, "end tag without an open element");
        if (!same_name(innermost_open(), name))
            return fail(start, "end tag does not match its start tag");
        close_element();
        m_position = close + 1;
        return XmlEvent{XmlEventKind::EndElement, m_source.substr(start, m_position - start), name, {}};
    }

    if (second == '?') {
        std::size_t target_end = start + 2;
        while (target_end < m_source.size() && !is_space(m_source[target_end]) && m_source[target_end] != '?')
            ++target_end;
        std::size_t close = m_source.find("?>", target_end);
        if (close == std::string_view::npos) {
            m_ran_out = true;
            return fail(start, "unterminated processing instruction");
        }
        std::string_view target = m_source.substr(start + 2, target_end - start - 2);
        std::string_view content = m_source.substr(start + 2, close - start - 2);
        XmlEventKind kind = target == "xml" ? XmlEventKind::Declaration : XmlEventKind::ProcessingInstruction;
        if (kind == XmlEventKind::Declaration) {
            if (auto checked = check_declaration(start, content); !checked)
                return std::unexpected(std::move(checked).error());
        } else {
            if (check_name(target) != NameCheck::Valid)
                return fail(start, "processing-instruction target is not an XML name", XmlSyntaxKind::WellFormedness);
            if (equals_ignoring_ascii_case(target, "xml"))
                return fail(start, "processing-instruction target is reserved", XmlSyntaxKind::WellFormedness);
            if (auto checked = check_characters(content); !checked)
                return std::unexpected(std::move(checked).error());
        }
        m_position = close + 2;
        return XmlEvent{kind, m_source.substr(start, m_position - start), target, content};
    }

    if (second == '!')
        return markup_declaration(start);

    // Start or empty-element tag.
    std::size_t name_end = start + 1;
    while (name_end < m_source.size() && !ends_name(m_source[name_end]))
        ++name_end;
    if (name_end >= m_source.size())
        m_ran_out = true; // the tag is unterminated here, whatever its name
    std::string_view name = m_source.substr(start + 1, name_end - start - 1);
    switch (check_name(name)) {
    case NameCheck::Valid: break;
    case NameCheck::Malformed: return fail(start, "malformed element name");
    case NameCheck::NotWellFormed:
        if (name_end >= m_source.size())
            m_ran_out = true; // the window may have cut a character in two
        return fail(start + 1, "element name is not an XML name", XmlSyntaxKind::WellFormedness);
    }
    std::size_t at = name_end;
    const char* source_bytes = m_source.data();
    const std::size_t size = m_source.size();
    while (true) {
        while (at < size && !stops_tag_scan(source_bytes[at]))
            ++at;
        if (at >= size) {
            m_ran_out = true;
            return fail(start, "unterminated start tag");
        }
        char byte = source_bytes[at];
        if (byte == '>')
            break;
        if (byte == '"' || byte == '\'') {
            auto close = scan_attribute_value(at);
            if (!close)
                return std::unexpected(std::move(close).error());
            at = *close + 1;
            continue;
        }
        if (byte == '<')
            return fail(at, "'<' inside a tag");
        // A control byte, or a non-ASCII byte of an attribute name.
        auto value = static_cast<unsigned char>(byte);
        if (is_white_space_control(value)) {
            ++at;
            continue;
        }
        Utf8Step step = value < 0x80 ? Utf8Step{value, 1, false} : decode_utf8(m_source, at);
        if (!step.valid && value >= 0x80 && size - at < 4)
            m_ran_out = true; // the window may have cut the character in two
        if (!step.valid || !is_xml_name_character(step.code_point))
            return value < 0x80 || !step.valid ? character_fault(at)
                                               : fail(at, "attribute name is not an XML name",
                                                      XmlSyntaxKind::WellFormedness);
        at += step.length;
    }
    bool empty = at > name_end && m_source[at - 1] == '/';
    std::string_view attributes = m_source.substr(name_end, (empty ? at - 1 : at) - name_end);
    m_position = at + 1;
    if (empty)
        return XmlEvent{XmlEventKind::EmptyElement, m_source.substr(start, m_position - start), name, attributes};
    open_element(name);
    return XmlEvent{XmlEventKind::StartElement, m_source.substr(start, m_position - start), name, attributes};
}

std::expected<std::optional<XmlRawAttribute>, XmlSyntaxError> XmlAttributeCursor::next()
{
    std::size_t start = m_position;
    while (m_position < m_text.size() && is_space(m_text[m_position]))
        ++m_position;
    if (m_position >= m_text.size())
        return std::optional<XmlRawAttribute>();
    if (m_position == start && start != 0)
        return std::unexpected(XmlSyntaxError{m_position, "attributes must be separated by white space"});
    if (m_position == 0)
        return std::unexpected(XmlSyntaxError{m_position, "white space expected before an attribute"});
    std::size_t name_start = m_position;
    while (m_position < m_text.size() && !ends_name(m_text[m_position]))
        ++m_position;
    std::string_view name = m_text.substr(name_start, m_position - name_start);
    if (!is_valid_name(name))
        return std::unexpected(XmlSyntaxError{name_start, "malformed attribute name"});
    while (m_position < m_text.size() && is_space(m_text[m_position]))
        ++m_position;
    if (m_position >= m_text.size() || m_text[m_position] != '=')
        return std::unexpected(XmlSyntaxError{m_position, "attribute without a value"});
    ++m_position;
    while (m_position < m_text.size() && is_space(m_text[m_position]))
        ++m_position;
    if (m_position >= m_text.size() || (m_text[m_position] != '"' && m_text[m_position] != '\''))
        return std::unexpected(XmlSyntaxError{m_position, "attribute value is not quoted"});
    char quote = m_text[m_position];
    std::size_t close = m_text.find(quote, m_position + 1);
    if (close == std::string_view::npos)
        return std::unexpected(XmlSyntaxError{m_position, "unterminated attribute value"});
    std::string_view value = m_text.substr(m_position + 1, close - m_position - 1);
    if (value.find('<') != std::string_view::npos)
        return std::unexpected(XmlSyntaxError{m_position, "'<' in an attribute value"});
    m_position = close + 1;
    return std::optional<XmlRawAttribute>(XmlRawAttribute{name, value});
}

} // namespace brindlex::xlsx
