// A calculation issue: why a formula cell has no calculated value, with an
// optional detail (absent and empty differ).
#pragma once

#include "brindlex/calculation/recalculation/calculation_issue_list.h"

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brindlex::calculation {

enum class CalculationIssueKind : std::uint8_t {
#define BX_ISSUE_ENUM(name, code, message) name,
    BX_CALCULATION_ISSUES(BX_ISSUE_ENUM)
#undef BX_ISSUE_ENUM
};

[[nodiscard]] std::string_view calculation_issue_code(CalculationIssueKind kind);
[[nodiscard]] std::string_view calculation_issue_message(CalculationIssueKind kind);

/// Ordered by kind, then an absent detail before a present one, then detail bytes.
struct CalculationIssue {
    CalculationIssueKind kind = CalculationIssueKind::MissingFormulaText;
    std::optional<std::string> detail;

    friend auto operator<=>(const CalculationIssue&, const CalculationIssue&) = default;
    friend bool operator==(const CalculationIssue&, const CalculationIssue&) = default;
};

} // namespace brindlex::calculation
