// Where documents and warnings come from: providers, source ids, diagnostic
// codes and the load and save diagnostics.
#pragma once

#include "brindlex/workbook/cell_location.h"
#include "brindlex/workbook/validation_error.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace brindlex::workbook {

/// Every provider record of this build carries the build version (defined
/// beside the records, so this header does not pull in the build's version).
[[nodiscard]] std::string_view provider_version();

struct Provider {
    std::string name;
    std::string version;

    friend bool operator==(const Provider&, const Provider&) = default;
};

/// Fails with ProviderNameEmpty, then (only for a non-empty name) ProviderVersionEmpty.
[[nodiscard]] std::expected<Provider, ValidationError> new_provider(std::string_view name, std::string_view version);
/// "brindlex.writer": a workbook created in memory.
[[nodiscard]] Provider writer_provider();
/// "brindlex.calculator": every calculation result.
[[nodiscard]] Provider calculator_provider();
/// "brindlex": the name the package reader passes to new_provider.
inline constexpr std::string_view reader_provider_name = "brindlex";

/// A non-empty identifier of a package part or item.
class SourceId {
public:
    [[nodiscard]] const std::string& text() const { return m_text; }
    friend bool operator==(const SourceId&, const SourceId&) = default;

private:
    friend std::expected<SourceId, ValidationError> new_source_id(std::string text);
    explicit SourceId(std::string text) : m_text(std::move(text)) {}
    std::string m_text;
};

/// Fails with SourceIdEmpty for the empty text; any other text is kept as it is.
[[nodiscard]] std::expected<SourceId, ValidationError> new_source_id(std::string text);

/// Dotted identifier of at least two segments, each an ASCII lowercase letter
/// followed by lowercase letters, digits and underscores.
[[nodiscard]] bool is_diagnostic_code(std::string_view text);

class DiagnosticCode {
public:
    [[nodiscard]] const std::string& text() const { return m_text; }
    friend bool operator==(const DiagnosticCode&, const DiagnosticCode&) = default;

private:
    friend std::expected<DiagnosticCode, ValidationError> new_diagnostic_code(std::string_view text);
    explicit DiagnosticCode(std::string text) : m_text(std::move(text)) {}
    std::string m_text;
};

/// Fails with DiagnosticCodeInvalid when is_diagnostic_code refuses the text.
[[nodiscard]] std::expected<DiagnosticCode, ValidationError> new_diagnostic_code(std::string_view text);

struct DiagnosticLocation {
    SourceId source_id;
    std::optional<SheetId> sheet_id;
    std::optional<CellAddress> cell;

    friend bool operator==(const DiagnosticLocation&, const DiagnosticLocation&) = default;
};

/// Level of every diagnostic the system creates.
inline constexpr std::uint8_t warning_level = 1;

struct Diagnostic {
    DiagnosticLocation location;
    DiagnosticCode code;
    std::string message;
    std::uint8_t level = warning_level;

    friend bool operator==(const Diagnostic&, const Diagnostic&) = default;
};

/// Fails with DiagnosticMessageEmpty for an empty message; checks nothing else.
[[nodiscard]] std::expected<Diagnostic, ValidationError> new_diagnostic(DiagnosticLocation location, DiagnosticCode code,
                                                                        std::uint8_t level, std::string_view message);
/// The same, taking ownership of the message text.
[[nodiscard]] std::expected<Diagnostic, ValidationError> new_diagnostic_owned(DiagnosticLocation location,
                                                                              DiagnosticCode code, std::uint8_t level,
                                                                              std::string message);

} // namespace brindlex::workbook
