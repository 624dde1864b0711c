// Part-name checks and resolution.
#include "brindlex/xlsx/package/part_name_resolution.h"

#include "brindlex/common/common.h"
#include "brindlex/common/hex_digit.h"

#include <algorithm>

namespace brindlex::xlsx {
namespace {

// Turns ZIP entry names, override names and relationship targets into canonical PartName values,
// or into an XlsxReadError. Each entry point applies its own rule for a leading slash and for
// "..", then calls check_part_name, which refuses certain bytes, normalises percent escapes, folds
// the segments onto a base list and joins them with "/". Results have no leading slash and keep
// their letter case, so matching that ignores case goes through PartNameCaseLess or
// same_part_name.
bool is_unreserved(unsigned char byte)
{
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
           byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

XlsxReadError refusal(XlsxReadErrorCode code, std::string_view text)
{
    return make_read_error(code, std::string(text));
}

} // namespace

bool PartNameCaseLess::operator()(const PartName& left, const PartName& right) const
{
    std::string_view a = left.view();
    std::string_view b = right.view();
    std::size_t common_length = std::min(a.size(), b.size());
    for (std::size_t index = 0; index < common_length; ++index) {
        // The unsigned casts make bytes above 0x7F sort after ASCII whether or not plain char is
        // signed.
        auto x = static_cast<unsigned char>(to_ascii_lower(a[index]));
        auto y = static_cast<unsigned char>(to_ascii_lower(b[index]));
        if (x != y)
            return x < y;
    }
    // With a shared prefix the shorter name comes first; equal names give false both ways, as an
    // ordered container's comparator must.
    return a.size() < b.size();
}

bool same_part_name(const PartName& left, const PartName& right)
{
    return equals_ignoring_ascii_case(left.view(), right.view());
}

// Only "%XX" sequences change: "%7e" becomes "~", while "%2f" becomes "%2F" and stays escaped, so
// decoding never creates a new separator.
std::expected<std::string, XlsxReadError> normalize_part_name(std::string_view text, XlsxReadErrorCode code)
{
    static constexpr char upper_hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '%') {
            out += text[i++];
            continue;
        }
        // Both digits must exist: in "a%4" the index is 1, and 1 + 2 reaches the size 3, so it is
        // refused.
        if (i + 2 >= text.size())
            return std::unexpected(refusal(code, text));
        int high = ascii_hex_digit_value(text[i + 1]);
        int low = ascii_hex_digit_value(text[i + 2]);
        if (high < 0 || low < 0)
            return std::unexpected(refusal(code, text));
        auto byte = static_cast<unsigned char>(high * 16 + low);
        if (is_unreserved(byte)) {
            out += static_cast<char>(byte);
        } else {
            out += '%';
            out += upper_hex[byte >> 4];
            out += upper_hex[byte & 15];
        }
        i += 3;
    }
    // Decoded bytes are all ASCII, so an invalid sequence here came in raw; an escape such as
    // "%FF" stays as text and passes. The reported offset counts bytes of the normalised text, not
    // of the input.
    if (auto bad = first_invalid_utf8(out))
        return std::unexpected(
            read_error_with_cause(refusal(code, text), ReadErrorCauseKind::FromUtf8, utf8_error_message(*bad)));
    return out;
}

std::expected<PartName, XlsxReadError> check_part_name(std::string_view text, std::span<const std::string_view> base,
                                                       ParentSegments parents, XlsxReadErrorCode code)
{
    if (text.empty())
        return std::unexpected(refusal(code, text));
    // These bytes are matched in the raw text. Their escaped forms, such as "%3A", are not
    // unreserved, so normalising cannot bring one in later.
    for (char byte : text)
        if (byte == '\0' || byte == '\\' || byte == '?' || byte == '#' || byte == ':')
            return std::unexpected(refusal(code, text));
    // Normalising has to precede the split so that "%2E%2E" is treated as "..". The segments are
    // views into this string, which must live until they are joined.
    std::string normalized = BX_TRY(normalize_part_name(text, code));

    std::vector<std::string_view> segments(base.begin(), base.end());
    std::string_view rest = normalized;
    while (true) {
        std::size_t slash = rest.find('/');
        std::string_view piece = rest.substr(0, slash);
        // Leading, doubled and trailing slashes yield empty pieces, so "/xl//a.xml" becomes
        // "xl/a.xml".
        if (piece.empty() || piece == ".") {
            // skipped
        } else if (piece == "..") {
            // A parent step may also remove base segments: base "xl", "worksheets" with
            // "../media/a.png" gives "xl/media/a.png". Climbing above the root is refused.
            if (parents == ParentSegments::Refused || segments.empty())
                return std::unexpected(refusal(code, text));
            segments.pop_back();
        } else {
            segments.push_back(piece);
        }
        if (slash == std::string_view::npos)
            break;
        rest.remove_prefix(slash + 1);
    }
    // With an empty base, "/" or "a/.." ends with no segment left to name a part.
    if (segments.empty())
        return std::unexpected(refusal(code, text));
    std::string joined;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i != 0)
            joined += '/';
        joined += segments[i];
    }
    return PartName::from_canonical(std::move(joined));
}

std::expected<PartName, XlsxReadError> part_name_from_zip_entry(std::string_view name)
{
    // Checking before normalisation keeps the offset relative to the original name and the invalid
    // bytes out of the error detail.
    if (auto bad = first_invalid_utf8(name))
        return std::unexpected(read_error_with_cause(
            make_read_error(XlsxReadErrorCode::InvalidPartName, "ZIP entry name is not UTF-8"), ReadErrorCauseKind::Utf8,
            utf8_error_message(*bad)));
    if (!name.empty() && name.front() == '/')
        return std::unexpected(refusal(XlsxReadErrorCode::InvalidPartName, name));
    // Other readers take an entry name as written, so one that climbs would
    // name another part for them than for us.
    return check_part_name(name, {}, ParentSegments::Refused, XlsxReadErrorCode::InvalidPartName);
}

std::expected<PartName, XlsxReadError> part_name_from_override(std::string_view text)
{
    // A missing slash is reported as a content-types error, while later refusals use
    // InvalidPartName. The slash itself disappears as an empty piece.
    if (text.empty() || text.front() != '/')
        return std::unexpected(make_read_error(XlsxReadErrorCode::InvalidContentTypes,
                                               "Override PartName must be package-absolute"));
    return check_part_name(text, {}, ParentSegments::Allowed, XlsxReadErrorCode::InvalidPartName);
}

std::expected<PartName, XlsxReadError> resolve_relationship_target(const PartName* source, std::string_view target)
{
    std::vector<std::string_view> base;
    if (source != nullptr && !(target.starts_with('/'))) {
        std::string_view name = source->view();
        std::size_t last = name.rfind('/');
        if (last != std::string_view::npos) {
            std::string_view directory = name.substr(0, last);
            // Splits the source's directory, so "xl/worksheets/sheet1.xml" gives "xl" and
            // "worksheets". A source at the root has no slash and leaves the base empty.
            while (!directory.empty()) {
                std::size_t slash = directory.find('/');
                base.push_back(directory.substr(0, slash));
                if (slash == std::string_view::npos)
                    break;
                directory.remove_prefix(slash + 1);
            }
        }
    }
    return check_part_name(target, base, ParentSegments::Allowed, XlsxReadErrorCode::InvalidRelationshipTarget);
}

std::expected<PartName, XlsxReadError> relationships_part_name(const PartName& part)
{
    std::string_view name = part.view();
    std::size_t last = name.rfind('/');
    std::string text;
    // The marker directory goes between directory and file name; a root part "a.xml" gives
    // "_rels/a.xml.rels".
    if (last != std::string_view::npos) {
        text.append(name.substr(0, last));
        text += "/_rels/";
        text.append(name.substr(last + 1));
    } else {
        text = "_rels/";
        text.append(name);
    }
    text += ".rels";
    // Using the same check as for archive entries gives the result the canonical form those
    // entries have.
    return part_name_from_zip_entry(text);
}

} // namespace brindlex::xlsx
