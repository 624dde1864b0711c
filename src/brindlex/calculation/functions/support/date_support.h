// What the date and time families share beyond the serial arithmetic: the
// date system of the workbook being calculated and the week starts that
// WEEKDAY and WEEKNUM both name by return type.
#pragma once

#include "brindlex/calculation/eval/evaluator.h"
#include "brindlex/calculation/runtime/date_serial.h"

namespace brindlex::calculation {

/// The snapshot's date system; a context without a snapshot counts in the 1900 system.
[[nodiscard]] inline workbook::DateSystem date_system_of(const EvaluationContext& context)
{
    return context.snapshot != nullptr ? context.snapshot->date_system : workbook::DateSystem::Excel1900;
}

/// The first day of the week (0 = Monday) that a WEEKDAY or WEEKNUM return
/// type names: 1 or 17 Sunday, 2 or 11 Monday, 12 to 16 Tuesday to Saturday;
/// none for any other type.
[[nodiscard]] inline std::optional<std::uint32_t> week_start_of_return_type(std::int64_t return_type)
{
    constexpr std::uint32_t monday = 0;
    constexpr std::uint32_t sunday = 6;
    if (return_type == 1 || return_type == 17)
        return sunday;
    if (return_type == 2 || return_type == 11)
        return monday;
    if (return_type >= 12 && return_type <= 16)
        return static_cast<std::uint32_t>(return_type - 11);
    return std::nullopt;
}

} // namespace brindlex::calculation
