// Constructors of providers, source ids, diagnostic codes and diagnostics.
#include "brindlex/workbook/provider.h"

#include "brindlex/common/version.h"

namespace brindlex::workbook {

// Builds the checked values that a diagnostic is made of, each function returning either the
// finished value or the error of the first check that failed. SourceId and DiagnosticCode have
// private constructors from text, so their text passes through the checks here first; the two
// diagnostic functions therefore take them as already valid and test only the message.
std::expected<Provider, ValidationError> new_provider(std::string_view name, std::string_view version)
{
    if (name.empty())
        return std::unexpected(ValidationError(ValidationErrorKind::ProviderNameEmpty));
    if (version.empty())
        return std::unexpected(ValidationError(ValidationErrorKind::ProviderVersionEmpty));
    return Provider{std::string(name), std::string(version)};
}

std::string_view provider_version() { return version_text; }

Provider writer_provider() { return Provider{"brindlex.writer", std::string(provider_version())}; }
Provider calculator_provider() { return Provider{"brindlex.calculator", std::string(provider_version())}; }

std::expected<SourceId, ValidationError> new_source_id(std::string text)
{
    if (text.empty())
        return std::unexpected(ValidationError(ValidationErrorKind::SourceIdEmpty));
    return SourceId(std::move(text));
}

// Takes one dot-separated segment per pass: "load.bad_2" yields "load" and "bad_2" and is
// accepted, while "load" ends with a count of one and is refused.
bool is_diagnostic_code(std::string_view text)
{
    std::size_t segments = 0;
    std::size_t offset = 0;
    while (true) {
        std::size_t stop = text.find('.', offset);
        std::string_view segment = text.substr(offset, stop == std::string_view::npos ? std::string_view::npos : stop - offset);
        // The emptiness test must come first, since segment[0] needs a character. It also refuses
        // an empty text and a leading, doubled or trailing dot.
        if (segment.empty() || segment[0] < 'a' || segment[0] > 'z')
            return false;
        for (char byte : segment.substr(1)) {
            bool allowed = (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '_';
            if (!allowed)
                return false;
        }
        ++segments;
        if (stop == std::string_view::npos)
            break;
        // After a trailing dot this equals the text's size, which substr still accepts, giving an
        // empty segment that the next pass refuses.
        offset = stop + 1;
    }
    return segments >= 2;
}

std::expected<DiagnosticCode, ValidationError> new_diagnostic_code(std::string_view text)
{
    if (!is_diagnostic_code(text))
        return std::unexpected(ValidationError(ValidationErrorKind::DiagnosticCodeInvalid));
    return DiagnosticCode(std::string(text));
}

std::expected<Diagnostic, ValidationError> new_diagnostic(DiagnosticLocation location, DiagnosticCode code,
                                                          std::uint8_t level, std::string_view message)
{
    if (message.empty())
        return std::unexpected(ValidationError(ValidationErrorKind::DiagnosticMessageEmpty));
    return Diagnostic{std::move(location), std::move(code), std::string(message), level};
}

std::expected<Diagnostic, ValidationError> new_diagnostic_owned(DiagnosticLocation location, DiagnosticCode code,
                                                                std::uint8_t level, std::string message)
{
    if (message.empty())
        return std::unexpected(ValidationError(ValidationErrorKind::DiagnosticMessageEmpty));
    // A string built up piece by piece may hold spare capacity, and the move below would carry it
    // into the diagnostic; this asks for its release, which the library may decline.
    message.shrink_to_fit();
    return Diagnostic{std::move(location), std::move(code), std::move(message), level};
}

} // namespace brindlex::workbook
