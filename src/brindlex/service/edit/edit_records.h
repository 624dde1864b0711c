// The transfer records of workbook edits: what apply_changes and
// apply_changes_v2 read from their JSON text, and what the single edits build
// in memory. Shapes and JSON types only; the values are judged by the
// conversion into edit operations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace brindlex::service {

/// A cell value in an edit, tags "blank", "number", "text", "logical", "error".
struct WritableCellValueDto {
    struct Blank {};
    struct Number {
        double value = 0;
    };
    struct Text {
        std::string value;
    };
    struct Logical {
        bool value = false;
    };
    /// An error literal such as "#N/A", checked by the conversion.
    struct Error {
        std::string value;
    };
    std::variant<Blank, Number, Text, Logical, Error> value;
};

/// One workbook edit; the variants in tag order "set_value" to "set_calculation_hints".
struct WorkbookChangeDto {
    struct SetValue {
        std::string sheet;
        std::string address;
        WritableCellValueDto value;
    };
    struct SetFormula {
        std::string sheet;
        std::string address;
        std::string formula;
        std::optional<std::string> dynamic_range;
    };
    struct ClearCell {
        std::string sheet;
        std::string address;
    };
    struct SetNumberFormat {
        std::string sheet;
        std::string address;
        std::uint32_t id = 0;
        std::optional<std::string> code;
        std::string format_kind;
    };
    struct AddSheet {
        std::string name;
    };
    struct RenameSheet {
        std::string sheet;
        std::string new_name;
    };
    struct SetSheetVisibility {
        std::string sheet;
        std::string visibility;
    };
    struct SetDefinedName {
        std::string name;
        std::optional<std::string> scope_sheet;
        std::string formula;
        bool hidden = false;
    };
    struct RemoveDefinedName {
        std::string name;
        std::optional<std::string> scope_sheet;
    };
    struct SetDateSystem {
        std::string date_system;
    };
    struct SetCalculationHints {
        std::optional<std::string> mode;
        std::optional<std::uint32_t> calculation_id;
        std::optional<bool> full_calculation_on_load;
        std::optional<bool> force_full_calculation;
        std::optional<bool> iterative_calculation;
    };
    std::variant<SetValue, SetFormula, ClearCell, SetNumberFormat, AddSheet, RenameSheet, SetSheetVisibility,
                 SetDefinedName, RemoveDefinedName, SetDateSystem, SetCalculationHints>
        change;
};

/// One table edit of a second-version batch: "rename_table",
/// "rename_table_column", "resize_table_rows".
struct TableChangeV2Dto {
    struct RenameTable {
        std::uint32_t table_id = 0;
        std::string new_display_name;
    };
    struct RenameTableColumn {
        std::uint32_t table_id = 0;
        std::uint32_t column_id = 0;
        std::string new_name;
    };
    struct ResizeTableRows {
        std::uint32_t table_id = 0;
        std::uint32_t first_data_row = 0;
        std::uint32_t last_data_row = 0;
    };
    std::variant<RenameTable, RenameTableColumn, ResizeTableRows> change;
};

/// The workbook alternative first, then the table alternative.
using WorkbookChangeV2Dto = std::variant<WorkbookChangeDto, TableChangeV2Dto>;

/// An empty list is a valid record; the session refuses the empty batch.
struct EditBatchDto {
    std::vector<WorkbookChangeDto> changes;
};

struct EditBatchV2Dto {
    std::vector<WorkbookChangeV2Dto> changes;
};

} // namespace brindlex::service
