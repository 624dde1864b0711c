/*
 * Feeds JSON change batches through the batch reader and then through the conversion that turns
 * them into draft operations, and checks either the operations or the exact failure. Conversion
 * only reads the workbook: it resolves sheet names to ids, applies the validation rules and the
 * limits of a saved package, and keeps track of what earlier changes in the batch added, renamed
 * or removed. Nothing is applied, so one workbook can serve many cases. Batches of the first and
 * second version have their own readers and conversions; the limit tests run both, since the rules
 * must agree.
 */
#include "brindlex/service/edit/detail/change_conversion.h"

#include "brindlex/service/edit/edit_batch_reader.h"
#include "brindlex/workbook/edit_limits.h"
#include "service/service_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace {

using namespace brindlex;
using namespace brindlex::service;
using service_test::batch_text;
using Operations = std::vector<draft::EditOperation>;

/// Sheet1 (id 1) and Data (id 2).
workbook::WorkbookModel two_sheets() { return service_test::make_workbook({{"Sheet1", {}}, {"Data", {}}}); }

// Takes the change objects joined by commas, without brackets round them. The text must get past
// the reader, since the failures these tests look for belong to the conversion; a batch the reader
// refuses fails the test with the reader's message.
std::expected<Operations, InteropError> convert(const workbook::WorkbookModel& workbook, const std::string& changes)
{
    auto read = read_edit_batch(batch_text(changes));
    EXPECT_TRUE(read.has_value()) << (read ? "" : read.error().message);
    return convert_changes(workbook, std::move(read->changes));
}

// The same path for batches of the second version, which also hold table changes. Reader and
// conversion have to be of the same version, because the changes they pass on have different
// types.
std::expected<Operations, InteropError> convert_v2(const workbook::WorkbookModel& workbook, const std::string& changes)
{
    auto read = read_edit_batch_v2(batch_text(changes));
    EXPECT_TRUE(read.has_value()) << (read ? "" : read.error().message);
    return convert_changes_v2(workbook, std::move(read->changes));
}

/// "code" or "code: detail" of the failure, or "converted".
std::string outcome(const std::expected<Operations, InteropError>& converted)
{
    if (converted)
        return "converted";
    const InteropError& error = converted.error();
    // The detail is optional, so an expected text with the code alone also asserts that the
    // failure carries no detail.
    return error.detail() ? error.code() + ": " + *error.detail() : error.code();
}

// The outcome is compared as a whole string in the form outcome() gives, so the wording of a
// detail is under test along with the code.
struct ConversionCase {
    const char* changes;
    const char* outcome;
};

TEST(ChangeConversion, EachChangeKindWithItsFailures)
{
    // Each row is a batch of one change. Rows with two mistakes fix the order of the checks: sheet
    // "Nope" with address "bad" reports the sheet, while format kind "Date" on sheet "Nope"
    // reports the kind. Format id 14 is accepted without a code and refused with one, and 164
    // without a code is refused. The long sheet name has 32 characters, one more than Excel
    // allows. Renaming Sheet1 to "SHEET1" passes, because a sheet does not clash with its own
    // name.
    const ConversionCase cases[] = {
        // Sheets are named by key: letter case does not count, blanks do.
        {R"({"kind":"clear_cell","sheet":"SHEET1","address":"A1"})", "converted"},
        {R"({"kind":"clear_cell","sheet":" Sheet1","address":"A1"})",
         "interop.sheet.not_found: sheet \" Sheet1\" not found; the workbook has \"Sheet1\", \"Data\" (2 sheets)"},
        {R"({"kind":"clear_cell","sheet":"Sheet1","address":"$A$1"})",
         R"(validation.cell_address_invalid: address: "$A$1" is not a cell address; give it without "$", such as "B2")"},
        {R"({"kind":"clear_cell","sheet":"Sheet1","address":"XFE1"})",
         R"(validation.column_out_of_range: address: "XFE1" names a column outside A to XFD)"},
        {R"({"kind":"clear_cell","sheet":"Sheet1","address":"A1048577"})",
         R"(validation.row_out_of_range: address: "A1048577" names a row outside 1 to 1048576)"},
        {R"({"kind":"clear_cell","sheet":"Nope","address":"bad"})", "interop.sheet.not_found: sheet \"Nope\" not found; the workbook has \"Sheet1\", \"Data\" (2 sheets)"},
        // Values.
        {R"({"kind":"set_value","sheet":"Sheet1","address":"A1","value":{"kind":"text","value":""}})", "converted"},
        {R"({"kind":"set_value","sheet":"Sheet1","address":"A1","value":{"kind":"error","value":"#N/A"}})",
         "converted"},
        {R"({"kind":"set_value","sheet":"Sheet1","address":"A1","value":{"kind":"error","value":"#n/a"}})",
         "interop.value.excel_error_invalid: #n/a"},
        {R"({"kind":"set_value","sheet":"Sheet1","address":"A1","value":{"kind":"error","value":"#N/A "}})",
         "interop.value.excel_error_invalid: #N/A "},
        {R"({"kind":"set_value","sheet":"Sheet1","address":"A1","value":{"kind":"error","value":"#UNSUPPORTED!"}})",
         "interop.value.excel_error_invalid: #UNSUPPORTED!"},
        {R"({"kind":"set_value","sheet":"Sheet1","address":"A0","value":{"kind":"blank"}})",
         R"(validation.row_out_of_range: address: "A0" names a row outside 1 to 1048576)"},
        // Formulas and declared ranges.
        {R"({"kind":"set_formula","sheet":"Sheet1","address":"B2","formula":"A1+1"})",
         R"(validation.user_formula_missing_leading_equals: formula: "A1+1" for B2 does not begin with "=": write "=A1+1")"},
        {R"({"kind":"set_formula","sheet":"Sheet1","address":"B2","formula":""})",
         R"(validation.user_formula_missing_leading_equals: formula: "" for B2 does not begin with "=": write the formula after an "=", such as "=A1*2")"},
        {R"({"kind":"set_formula","sheet":"Sheet1","address":"B2","formula":"=  "})", "validation.formula_empty"},
        {R"({"kind":"set_formula","sheet":"Sheet1","address":"B2","formula":"==A1"})",
         "validation.xlsx_formula_has_leading_equals"},
        {R"({"kind":"set_formula","sheet":"Sheet1","address":"B2","formula":"=1","dynamic_range":"B2:D5"})",
         "converted"},
        {R"({"kind":"set_formula","sheet":"Sheet1","address":"B2","formula":"=1","dynamic_range":"A1:C3"})",
         R"(validation.range_start_after_end: dynamic_range: "A1:C3" must start at the formula's own cell, "B2")"},
        {R"({"kind":"set_formula","sheet":"Sheet1","address":"B2","formula":"=1","dynamic_range":"C3:B2"})",
         R"(validation.range_start_after_end: dynamic_range: "C3:B2" ends before it starts; give the top left cell first)"},
        {R"({"kind":"set_formula","sheet":"Sheet1","address":"B2","formula":"=1","dynamic_range":"B2:C3:D4"})",
         R"(validation.cell_address_invalid: dynamic_range: "B2:C3:D4" is not a range in A1 notation (two cell addresses joined by ":", such as "B2:D5"))"},
        {R"({"kind":"set_formula","sheet":"Sheet1","address":"B2","formula":"=1","dynamic_range":"$B$2"})",
         R"(validation.cell_address_invalid: dynamic_range: "$B$2" is not a range; give it without "$", such as "B2:D5")"},
        {R"({"kind":"set_formula","sheet":"Nope","address":"B2","formula":"x"})", "interop.sheet.not_found: sheet \"Nope\" not found; the workbook has \"Sheet1\", \"Data\" (2 sheets)"},
        // Number formats: the kind and the format rule before the sheet.
        {R"({"kind":"set_number_format","sheet":"Sheet1","address":"A1","id":14,"format_kind":"date"})", "converted"},
        {R"({"kind":"set_number_format","sheet":"Sheet1","address":"A1","id":164,"format_kind":"date"})",
         "validation.built_in_number_format_id"},
        {R"({"kind":"set_number_format","sheet":"Sheet1","address":"A1","id":14,"code":"0.0","format_kind":"number"})",
         "validation.custom_number_format_id"},
        {R"({"kind":"set_number_format","sheet":"Sheet1","address":"A1","id":200,"code":"","format_kind":"number"})",
         "validation.number_format_code_empty"},
        {R"({"kind":"set_number_format","sheet":"Sheet1","address":"A1","id":200,"code":"  ","format_kind":"number"})",
         "converted"},
        {R"({"kind":"set_number_format","sheet":"Nope","address":"A1","id":14,"format_kind":"Date"})",
         "interop.change.invalid: format_kind is not recognized: \"Date\"; expected one of \"general\", \"number\", "
         "\"date\", \"time\", \"date_time\", \"duration\""},
        {R"({"kind":"set_number_format","sheet":"Nope","address":"A1","id":164,"format_kind":"date"})",
         "validation.built_in_number_format_id"},
        // Sheets.
        {R"({"kind":"add_sheet","name":"sheet1"})", "interop.change.invalid: added sheet name is already present: "
         "\"sheet1\" matches sheet \"Sheet1\" (sheet names ignore case); add the sheet under a name no sheet has"},
        {R"({"kind":"add_sheet","name":"Sheet1"})", "interop.change.invalid: added sheet name is already present: "
         "\"Sheet1\": sheet \"Sheet1\" exists; add the sheet under a name no sheet has"},
        {R"({"kind":"add_sheet","name":""})", "validation.sheet_name_empty"},
        {R"({"kind":"add_sheet","name":"'x"})", "validation.sheet_name_apostrophe_boundary"},
        {R"({"kind":"add_sheet","name":"a/b"})", "validation.sheet_name_invalid_character"},
        {R"({"kind":"add_sheet","name":"abcdefghijklmnopqrstuvwxyz123456"})", "validation.sheet_name_too_long"},
        {R"({"kind":"rename_sheet","sheet":"Sheet1","new_name":"SHEET1"})", "converted"},
        {R"({"kind":"rename_sheet","sheet":"Sheet1","new_name":"data"})",
         "interop.change.invalid: renamed sheet name is already present: \"data\" matches sheet \"Data\" "
         "(sheet names ignore case); rename the sheet to a name no other sheet has"},
        {R"({"kind":"set_sheet_visibility","sheet":"Data","visibility":"very_hidden"})", "converted"},
        {R"({"kind":"set_sheet_visibility","sheet":"Data","visibility":"Hidden"})",
         "interop.change.invalid: visibility is not recognized: \"Hidden\"; expected one of \"visible\", \"hidden\", "
         "\"very_hidden\""},
        // Defined names: the scope first, then the formula, then the name.
        {R"({"kind":"set_defined_name","name":"Rate.2024","formula":"=1","hidden":false})", "converted"},
        {R"({"kind":"set_defined_name","name":"A1","formula":"=1","hidden":false})",
         "validation.defined_name_reference_conflict"},
        {R"({"kind":"set_defined_name","name":"a b","formula":"=1","hidden":false})",
         "validation.defined_name_invalid_character"},
        {R"({"kind":"set_defined_name","name":"","scope_sheet":"Nope","formula":"1","hidden":false})",
         "interop.sheet.not_found: sheet \"Nope\" not found; the workbook has \"Sheet1\", \"Data\" (2 sheets)"},
        {R"({"kind":"set_defined_name","name":"","formula":"1","hidden":false})",
         "validation.user_formula_missing_leading_equals"},
        {R"({"kind":"set_defined_name","name":"","formula":"=1","hidden":false})", "validation.defined_name_empty"},
        {R"({"kind":"set_defined_name","name":"a\u0001","formula":"=1","hidden":false})",
         "validation.defined_name_control_character"},
        {R"({"kind":"remove_defined_name","name":"\u0001"})", "converted"},
        {R"({"kind":"remove_defined_name","name":"n","scope_sheet":"Nope"})",
         "interop.sheet.not_found: sheet \"Nope\" not found; the workbook has \"Sheet1\", \"Data\" (2 sheets)"},
        // Workbook settings.
        {R"({"kind":"set_date_system","date_system":"excel_1904"})", "converted"},
        {R"({"kind":"set_date_system","date_system":"excel_1900 "})",
         "interop.change.invalid: date_system must be excel_1900 or excel_1904: \"excel_1900 \""},
        {R"({"kind":"set_calculation_hints","mode":"manual"})", "converted"},
        {R"({"kind":"set_calculation_hints","mode":"Manual"})",
         "interop.change.invalid: calculation mode is not recognized: \"Manual\"; expected one of \"automatic\", "
         "\"automatic_except_data_tables\", \"manual\""},
    };
    // One workbook serves all rows: convert takes it as const, so the sheets a row adds or renames
    // are not there for the next.
    workbook::WorkbookModel workbook = two_sheets();
    for (const ConversionCase& conversion : cases)
        EXPECT_EQ(outcome(convert(workbook, conversion.changes)), conversion.outcome) << conversion.changes;
}

TEST(ChangeConversion, FormulasAndSheetNamesNoPackageCanHoldAreRefused)
{
    // These failures name the character in the message and not in the detail, so the message is
    // compared here. A row that should be accepted has the code "converted" and an empty message.
    struct Case {
        const char* changes;
        const char* code;
        const char* message;
    };
    // The JSON is in raw strings, so the escapes reach the reader, which decodes them. Byte
    // offsets start at 0: in ="a followed by U+0001, the sign, the quote and the letter are bytes
    // 0 to 2 and the bad character is byte 3. In the third row é takes two bytes, 2 and 3, so
    // U+FFFF is at 4. The expected sheet name messages are ordinary strings and end in the
    // character itself.
    const Case cases[] = {
        {R"({"kind":"set_formula","sheet":"Sheet1","address":"A1","formula":"=\"a\u0001b\""})",
         "validation.formula_invalid_character", "formula text contains a character forbidden by XML 1.0: U+0001 at byte 3"},
        {R"({"kind":"set_formula","sheet":"Sheet1","address":"A1","formula":"=A1&\"\ufffe\""})",
         "validation.formula_invalid_character", "formula text contains a character forbidden by XML 1.0: U+FFFE at byte 5"},
        // The offset counts bytes of the text as given, its "=" included.
        {R"({"kind":"set_formula","sheet":"Sheet1","address":"A1","formula":"=\"\u00e9\uffff\"","dynamic_range":"A1:A2"})",
         "validation.formula_invalid_character", "formula text contains a character forbidden by XML 1.0: U+FFFF at byte 4"},
        {R"({"kind":"set_defined_name","name":"n","formula":"=\"\u001f\"","hidden":false})",
         "validation.formula_invalid_character", "formula text contains a character forbidden by XML 1.0: U+001F at byte 2"},
        {R"({"kind":"add_sheet","name":"a\ufffeb"})", "validation.sheet_name_invalid_character",
         "sheet name contains an invalid character: \uFFFE"},
        {R"({"kind":"rename_sheet","sheet":"Data","new_name":"\uffff"})", "validation.sheet_name_invalid_character",
         "sheet name contains an invalid character: \uFFFF"},
        // What XML carries, and texts, which the writer escapes, stay accepted.
        {R"({"kind":"set_formula","sheet":"Sheet1","address":"A1","formula":"=1+\t2\r\n"})", "converted", ""},
        {R"({"kind":"set_value","sheet":"Sheet1","address":"A1","value":{"kind":"text","value":"\ufffe\u0001"}})",
         "converted", ""},
        {R"({"kind":"add_sheet","name":"\ufffd\ud83d\ude00"})", "converted", ""},
    };
    workbook::WorkbookModel workbook = two_sheets();
    for (const Case& entry : cases) {
        auto converted = convert(workbook, entry.changes);
        if (!converted) {
            EXPECT_EQ(converted.error().code(), entry.code) << entry.changes;
            EXPECT_EQ(converted.error().message(), entry.message) << entry.changes;
        } else {
            // Reached when the change was accepted. A row that expected a failure then shows its
            // code against "converted" instead of passing unnoticed.
            EXPECT_EQ(std::string_view("converted"), entry.code) << entry.changes;
        }
    }
}

// Joins count copies of piece; a count of 0 gives an empty text. The final size is reserved first,
// since some cases ask for more than a million copies.
std::string repeat(std::string_view piece, std::size_t count)
{
    std::string text;
    text.reserve(piece.size() * count);
    for (std::size_t index = 0; index < count; ++index)
        text += piece;
    return text;
}

// What the save could not read back is refused when the edit is made, with
// the limit's code and a detail naming it; texts count UTF-16 code units
// (a character beyond U+FFFF counts two), formulas count bytes after "=".
TEST(ChangeConversion, EditsTheSaveCouldNotReadBackAreRefused)
{
    const std::string emoji = "\\ud83d\\ude00";  // JSON escapes of one character, two UTF-16 units
    // The value goes into the JSON as it is, so it must already be escaped; that is why emoji
    // holds escapes and not the character.
    auto text = [](const std::string& value) {
        return R"({"kind":"set_value","sheet":"Sheet1","address":"A1","value":{"kind":"text","value":")" + value +
               R"("}})";
    };
    // The bytes are counted without the "=", as the limit does: formula(1048576) writes 1048577
    // bytes and is still accepted.
    auto formula = [](std::size_t bytes) {
        return R"({"kind":"set_formula","sheet":"Sheet1","address":"A1","formula":"=)" + repeat("1", bytes) + R"("})";
    };
    // The same formula under a defined name, which has to meet the same limit as one in a cell.
    auto name_formula = [](std::size_t bytes) {
        return R"({"kind":"set_defined_name","name":"n","formula":"=)" + repeat("1", bytes) + R"(","hidden":false})";
    };
    // The limit holds for the stored text: CONCAT gets the 6 bytes of "_xlfn.".
    auto concat = [](const char* kind, std::size_t bytes) {
        // CONCAT( and ) with the two quotes take 10 bytes, so the whole text after "=" is as long
        // as asked; the backslashes belong to the JSON and do not count. The argument must be at
        // least 10, or the subtraction wraps round.
        std::string formula = R"(=CONCAT(\")" + repeat("a", bytes - 10) + R"(\"))";
        // The view makes this a comparison of the text and not of two pointers. Any kind other
        // than "cell" gives a defined name.
        if (std::string_view(kind) == "cell")
            return R"({"kind":"set_formula","sheet":"Sheet1","address":"A1","formula":")" + formula + R"("})";
        return R"({"kind":"set_defined_name","name":"n","formula":")" + formula + R"(","hidden":false})";
    };
    // Id 200 is one that takes a custom code, so the length of the code is the only thing that can
    // be refused.
    auto format_code = [](const std::string& code) {
        return R"({"kind":"set_number_format","sheet":"Sheet1","address":"A1","id":200,"code":")" + code +
               R"(","format_kind":"number"})";
    };
    // The texts are built at run time, so the rows own them as strings; pointers into the
    // temporaries would dangle.
    struct Case {
        std::string changes;
        std::string outcome;
    };
    // The rows stand mostly in pairs, at the limit and one past it. Emoji count two units: 16383
    // of them and one letter make 32767, and 16384 make 32768. The CONCAT formula of 1048570 bytes
    // is stored with 6 more and just reaches 1048576; with 1048571 it becomes 1048577. The name
    // formula of 1048576 bytes would fit as typed and is refused at 1048582 for the stored prefix
    // alone.
    const Case cases[] = {
        {text(repeat("a", 32767)), "converted"},
        {text(repeat("a", 32768)), "validation.cell_text_too_long: max_cell_text_units: 32768 > 32767"},
        {text(repeat(emoji, 16383) + "a"), "converted"},
        {text(repeat(emoji, 16384)), "validation.cell_text_too_long: max_cell_text_units: 32768 > 32767"},
        {formula(1048576), "converted"},
        {formula(1048577), "validation.formula_too_long: max_formula_bytes: 1048577 > 1048576"},
        {name_formula(1048576), "converted"},
        {name_formula(1048577), "validation.formula_too_long: max_formula_bytes: 1048577 > 1048576"},
        {concat("cell", 1048570), "converted"},
        {concat("cell", 1048571), "validation.formula_too_long: max_formula_bytes: 1048577 > 1048576"},
        {concat("name", 1048570), "converted"},
        {concat("name", 1048576), "validation.formula_too_long: max_formula_bytes: 1048582 > 1048576"},
        {format_code(repeat("0", 255)), "converted"},
        {format_code(repeat("0", 256)), "validation.number_format_code_too_long: max_number_format_code_units: 256 > 255"},
        {format_code(repeat(emoji, 128)), "validation.number_format_code_too_long: max_number_format_code_units: 256 > 255"},
    };
    workbook::WorkbookModel workbook = two_sheets();
    for (const Case& entry : cases) {
        // The changes can be over a million bytes long, so a failure shows only their beginning,
        // enough to tell the kind of change.
        SCOPED_TRACE(entry.changes.substr(0, 80));
        EXPECT_EQ(outcome(convert(workbook, entry.changes)), entry.outcome);
        // Both versions must refuse the same edits, or a batch could get past a limit by its
        // version alone.
        EXPECT_EQ(outcome(convert_v2(workbook, entry.changes)), entry.outcome);
    }
    // The sheets already there count: two, then 1,022 added reach the limit.
    std::string added;
    // The names S0 to S1021 differ from each other and from Sheet1 and Data, so no name clash can
    // stop the batch before the limit. The comma goes before every change but the first.
    for (int index = 0; index < 1022; ++index)
        added += std::string(index > 0 ? "," : "") + R"({"kind":"add_sheet","name":"S)" + std::to_string(index) + R"("})";
    // 2 + 1022 = 1024 sheets is exactly the limit and still passes; the next check adds one more
    // and gets 1025.
    EXPECT_EQ(outcome(convert(workbook, added)), "converted");
    EXPECT_EQ(outcome(convert_v2(workbook, added + R"(,{"kind":"add_sheet","name":"More"})")),
              "validation.too_many_sheets: max_sheets: 1025 > 1024");
    auto refused = convert(workbook, added + R"(,{"kind":"add_sheet","name":"More"})");
    ASSERT_FALSE(refused.has_value());
    // outcome() leaves the message out, so it is compared on its own: it repeats the figures of
    // the detail.
    EXPECT_EQ(refused.error().message(), "workbook would hold more sheets than a saved package may: max_sheets: 1025 > 1024");
}

// The workbook's names of both scopes and the batch's count together: a new
// name is refused at the change that would pass the limit, before anything
// is applied; replacing adds none, and a removal frees a place.
TEST(ChangeConversion, DefinedNamesStopAtTheNameLimit)
{
    // Taken from the shared limits and not written out, so the test follows when the limit
    // changes.
    const std::uint64_t limit = workbook::edit_limits.max_defined_names;
    workbook::WorkbookModel workbook = two_sheets();
    // Adds limit - 2 names and so leaves two places free. The condition adds to the index because
    // limit - 2 would wrap round for a limit below 2. Even numbers have workbook scope and odd
    // ones sheet 2, Data: Name0 is the workbook's and Name1 is Data's, which the cases below rely
    // on.
    for (std::uint64_t index = 0; index + 2 < limit; ++index)
        workbook.defined_names.push_back(*workbook::new_defined_name("Name" + std::to_string(index), index % 2 == 0 ? 0 : 2,
                                                                     *workbook::new_formula_text("1"), false));
    // Without a scope the field is left out of the JSON, which means the workbook's own scope. The
    // same name in two scopes is two names and takes two places.
    auto name = [](const char* text, const char* scope = nullptr) {
        std::string change = std::string(R"({"kind":"set_defined_name","name":")") + text + R"(","formula":"=1","hidden":false)";
        return change + (scope ? std::string(R"(,"scope_sheet":")") + scope + "\"}" : "}");
    };
    // Has the same scope rule as the helper above, so a removal takes away only the name of the
    // scope it gives.
    auto removal = [](const char* text, const char* scope = nullptr) {
        std::string change = std::string(R"({"kind":"remove_defined_name","name":")") + text + "\"";
        return change + (scope ? std::string(R"(,"scope_sheet":")") + scope + "\"}" : "}");
    };
    // The refusal comes at the first change past the limit, so the count it reports is limit + 1
    // whatever would follow.
    const std::string over = "validation.too_many_defined_names: max_defined_names: " + std::to_string(limit + 1) + " > "
                             + std::to_string(limit);
    struct Case {
        std::string changes;
        std::string outcome;
    };
    // Two places are free at the start. Removing Data's Name1 makes three, which Last, Data's Last
    // and OneMore fill exactly. Removing Name0 and setting it again ends where it began, so
    // OneMore is the third name for two places. In the last row Last comes and goes, and Again and
    // Data's Last take the two places.
    const Case cases[] = {
        // Two new names, one per scope, reach the limit; the replacements add none.
        {name("Last") + "," + name("Last", "Data") + "," + name("name0") + "," + name("NAME1", "DATA"), "converted"},
        {name("Last") + "," + name("Last", "Data") + "," + name("OneMore"), over},
        // Name1 is Data's, so removing the workbook's Name1 frees nothing.
        {removal("Name1") + "," + name("Last") + "," + name("Last", "Data") + "," + name("OneMore"), over},
        {removal("name1", "Data") + "," + name("Last") + "," + name("Last", "Data") + "," + name("OneMore"), "converted"},
        // A name removed and set again is counted once.
        {removal("Name0") + "," + name("Name0") + "," + name("Last") + "," + name("Last", "Data") + "," + name("OneMore"), over},
        {name("Last") + "," + removal("Last") + "," + name("Again") + "," + name("Last", "Data"), "converted"},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.changes);
        // Each conversion counts from the workbook again, so what one row adds or removes does not
        // reach the next or the second version's run.
        EXPECT_EQ(outcome(convert(workbook, entry.changes)), entry.outcome);
        EXPECT_EQ(outcome(convert_v2(workbook, entry.changes)), entry.outcome);
    }
    // Uses the second row, which must stay one that goes over the limit if the rows are moved.
    auto refused = convert(workbook, cases[1].changes);
    ASSERT_FALSE(refused.has_value());
    // The message ends with the same figures as the detail, so the expected text is cut from it,
    // starting after the error code.
    EXPECT_EQ(refused.error().message(), "workbook would hold more defined names than a saved package may: " +
                                             over.substr(over.find("max_defined_names")));
}

TEST(ChangeConversion, TableChangesOfSecondVersionBatches)
{
    // The workbook has no tables, yet changes to table 1 convert: this stage checks the form of a
    // table change and not whether the table exists. With both ids zero the table id is reported
    // first. Table names refuse blanks, among them U+00A0 and U+0085, while column names may hold
    // a tab and refuse a space at the edge. Equal first and last rows mean one data row and are
    // accepted; only a first row after the last is reversed.
    const ConversionCase cases[] = {
        {R"({"kind":"rename_table","table_id":1,"new_display_name":"Sales.2024"})", "converted"},
        {R"({"kind":"rename_table","table_id":0,"new_display_name":"Sales"})", "validation.table_id_zero"},
        {R"({"kind":"rename_table","table_id":1,"new_display_name":""})", "validation.table_name_empty"},
        {R"({"kind":"rename_table","table_id":1,"new_display_name":"Q1 Sales"})",
         "validation.table_name_invalid_character"},
        {R"({"kind":"rename_table","table_id":1,"new_display_name":"a\u00a0b"})",
         "validation.table_name_invalid_character"},
        {R"({"kind":"rename_table","table_id":1,"new_display_name":"a\u0085"})",
         "validation.table_name_invalid_character"},
        {R"({"kind":"rename_table_column","table_id":1,"column_id":0,"new_name":"x"})",
         "validation.table_column_id_zero"},
        {R"({"kind":"rename_table_column","table_id":0,"column_id":0,"new_name":"x"})", "validation.table_id_zero"},
        {R"({"kind":"rename_table_column","table_id":1,"column_id":1,"new_name":" x"})",
         "validation.table_column_name_space_boundary"},
        {R"({"kind":"rename_table_column","table_id":1,"column_id":1,"new_name":"a\tb"})", "converted"},
        {R"({"kind":"rename_table_column","table_id":1,"column_id":1,"new_name":"a\ufffe"})",
         "validation.table_column_name_invalid_character"},
        {R"({"kind":"rename_table_column","table_id":1,"column_id":1,"new_name":""})",
         "validation.table_column_name_empty"},
        {R"({"kind":"resize_table_rows","table_id":1,"first_data_row":0,"last_data_row":4})",
         "validation.row_out_of_range"},
        {R"({"kind":"resize_table_rows","table_id":1,"first_data_row":2,"last_data_row":1048577})",
         "validation.row_out_of_range"},
        {R"({"kind":"resize_table_rows","table_id":1,"first_data_row":5,"last_data_row":4})",
         "validation.table_data_rows_reversed"},
        {R"({"kind":"resize_table_rows","table_id":1,"first_data_row":5,"last_data_row":5})", "converted"},
    };
    // Only the second version is run, since the table changes belong to its batches.
    workbook::WorkbookModel workbook = two_sheets();
    for (const ConversionCase& conversion : cases)
        EXPECT_EQ(outcome(convert_v2(workbook, conversion.changes)), conversion.outcome) << conversion.changes;

    // One unit past the limit of 255. The message gives the actual length, so code and message are
    // checked apart from the rows above.
    std::string long_name(256, 'a');
    auto too_long = convert_v2(workbook, R"({"kind":"rename_table","table_id":1,"new_display_name":")" + long_name + "\"}");
    ASSERT_FALSE(too_long.has_value());
    EXPECT_EQ(too_long.error().code(), "validation.table_name_too_long");
    EXPECT_EQ(too_long.error().message(), "table name exceeds 255 UTF-16 code units: 256");
    // First row 0 is refused before the two rows are compared, and the message names the row at
    // fault.
    auto row = convert_v2(workbook, R"({"kind":"resize_table_rows","table_id":1,"first_data_row":0,"last_data_row":4})");
    EXPECT_EQ(row.error().message(), "row is outside the supported Excel range: 0");
    EXPECT_EQ(row.error().kind(), InteropErrorKind::Validation);
}

TEST(ChangeConversion, LaterChangesSeeAddedAndRenamedSheets)
{
    // The sheets have ids 1 and 2, so the sheets added in the batch get 3 and 4, each one above
    // the highest id so far.
    workbook::WorkbookModel workbook = two_sheets();
    // The second and fourth changes name sheets that exist only in this batch, and in another
    // letter case than they were added with.
    auto added = convert(workbook, R"({"kind":"add_sheet","name":"New"},)"
                                   R"({"kind":"set_value","sheet":"new","address":"B2","value":{"kind":"logical","value":true}},)"
                                   R"({"kind":"add_sheet","name":"Other"},)"
                                   R"({"kind":"clear_cell","sheet":"OTHER","address":"A1"})");
    ASSERT_TRUE(added.has_value()) << outcome(added);
    ASSERT_EQ(added->size(), 4u);
    EXPECT_EQ(std::get<draft::AddSheet>((*added)[0]).name.display, "New");
    const auto& set = std::get<draft::SetValue>((*added)[1]);
    // The operation holds the id the new sheet is going to get, so the operations have to be
    // applied in the order of the batch.
    EXPECT_EQ(set.sheet_id, 3u);
    EXPECT_EQ(set.cell, (workbook::CellAddress{2, 2}));
    EXPECT_EQ(set.value, workbook::CellValue::logical(true));
    EXPECT_EQ(std::get<draft::ClearCell>((*added)[3]).sheet_id, 4u);

    // Neither sheet is in the workbook: the clash is with a sheet added earlier in the same batch,
    // and the message shows it as it was written there.
    EXPECT_EQ(outcome(convert(workbook, R"({"kind":"add_sheet","name":"A"},{"kind":"add_sheet","name":"a"})")),
              "interop.change.invalid: added sheet name is already present: \"a\" matches sheet \"A\" "
              "(sheet names ignore case); add the sheet under a name no sheet has");
    // After a rename the old name is free and no longer resolves.
    EXPECT_EQ(outcome(convert(workbook, R"({"kind":"rename_sheet","sheet":"data","new_name":"B"},)"
                                        R"({"kind":"clear_cell","sheet":"Data","address":"A1"})")),
              "interop.sheet.not_found: sheet \"Data\" not found; the workbook has \"Sheet1\", \"B\" (2 sheets)");
    // Data is used under its old name before the rename. Then the freed name goes to a new sheet,
    // and "b" must still lead to the old one.
    auto renamed = convert(workbook, R"({"kind":"clear_cell","sheet":"Data","address":"A1"},)"
                                     R"({"kind":"rename_sheet","sheet":"data","new_name":"B"},)"
                                     R"({"kind":"add_sheet","name":"DATA"},)"
                                     R"({"kind":"clear_cell","sheet":"b","address":"A1"})");
    ASSERT_TRUE(renamed.has_value()) << outcome(renamed);
    EXPECT_EQ(std::get<draft::RenameSheet>((*renamed)[1]).sheet_id, 2u);
    EXPECT_EQ(std::get<draft::RenameSheet>((*renamed)[1]).new_name.display, "B");
    // Id 2 again, as for the rename: a sheet keeps its id under a new name, and the added DATA
    // does not take it over.
    EXPECT_EQ(std::get<draft::ClearCell>((*renamed)[3]).sheet_id, 2u);

    // The highest id is taken: no sheet can be added.
    workbook::WorkbookModel full = two_sheets();
    // The largest 32-bit value. A new sheet takes the highest id plus one, which would not fit, so
    // the add is refused although there are only two sheets.
    full.sheets[1].id = 4294967295u;
    EXPECT_EQ(outcome(convert(full, R"({"kind":"add_sheet","name":"X"})")), "interop.sheet.id_exhausted");
}

TEST(ChangeConversion, BuildsTheOperationsOfEachKind)
{
    workbook::WorkbookModel workbook = two_sheets();
    // The formula SEQUENCE(3) is followed by a quote, which would end a plain raw string, so that
    // line uses the delimiter j. Most changes name Data, to tell its id 2 apart from a default of
    // the first sheet.
    auto converted = convert(
        workbook,
        R"({"kind":"set_formula","sheet":"Data","address":"B2","formula":"= A1"},)"
        R"j({"kind":"set_formula","sheet":"Data","address":"B2","formula":"=SEQUENCE(3)","dynamic_range":"B2"},)j"
        R"({"kind":"set_number_format","sheet":"Data","address":"C3","id":200,"code":"0.00","format_kind":"duration"},)"
        R"({"kind":"set_defined_name","name":"Rate","scope_sheet":"data","formula":"=0.5","hidden":true},)"
        R"({"kind":"remove_defined_name","name":"Rate "},)"
        R"({"kind":"set_calculation_hints","calculation_id":7,"iterative_calculation":false},)"
        R"({"kind":"set_sheet_visibility","sheet":"Sheet1","visibility":"hidden"},)"
        R"({"kind":"set_date_system","date_system":"excel_1904"})");
    ASSERT_TRUE(converted.has_value()) << outcome(converted);
    const Operations& operations = *converted;
    ASSERT_EQ(operations.size(), 8u);
    // Only the "=" is taken off; the blank after it stays in the formula.
    EXPECT_EQ(std::get<draft::SetFormula>(operations[0]).formula.view(), " A1");
    const auto& dynamic = std::get<draft::SetDynamicArrayFormula>(operations[1]);
    EXPECT_EQ(dynamic.dynamic_range.range_kind, 1u);
    // "B2" alone is accepted as a range and becomes the range from B2 to B2.
    EXPECT_EQ(dynamic.dynamic_range.range, (workbook::CellRange{{2, 2}, {2, 2}}));
    const auto& format = std::get<draft::SetNumberFormat>(operations[2]);
    EXPECT_EQ(format.code, "0.00");
    EXPECT_EQ(format.format_kind, workbook::NumberFormatKind::Duration);
    const auto& name = std::get<draft::SetDefinedName>(operations[3]).defined_name;
    // The scope was given as "data" and is stored as the id of the sheet.
    EXPECT_EQ(name.scope, 2u);
    EXPECT_EQ(name.formula.view(), "0.5");
    EXPECT_TRUE(name.hidden);
    // The trailing blank is kept: a name to remove is passed on as given, without the rules for
    // new names. No scope was given, so it is the workbook's.
    EXPECT_EQ(std::get<draft::RemoveDefinedName>(operations[4]).name, "Rate ");
    EXPECT_EQ(std::get<draft::RemoveDefinedName>(operations[4]).scope, workbook::workbook_scope);
    const auto& hints = std::get<draft::SetCalculationHints>(operations[5]);
    // Hints the change does not mention stay empty, which is different from false:
    // iterative_calculation was given as false and holds that value, while
    // full_calculation_on_load was left out.
    EXPECT_FALSE(hints.mode.has_value());
    EXPECT_EQ(hints.calculation_id, 7u);
    EXPECT_EQ(hints.iterative_calculation, false);
    EXPECT_FALSE(hints.full_calculation_on_load.has_value());
    EXPECT_EQ(std::get<draft::SetSheetVisibility>(operations[6]).visibility, workbook::SheetVisibility::Hidden);
    EXPECT_EQ(std::get<draft::SetDateSystem>(operations[7]).date_system, workbook::DateSystem::Excel1904);

    // A batch without changes converts to an empty list and is not a failure.
    auto empty = convert(workbook, "");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
}

TEST(ChangeConversion, SecondVersionKeepsTheOrderAndConvertsWorkbookChangesFirst)
{
    workbook::WorkbookModel workbook = two_sheets();
    // The table change stands between two workbook changes. They are converted apart from it, so a
    // wrong merge would move it to one end.
    auto mixed = convert_v2(workbook, R"({"kind":"set_value","sheet":"Data","address":"A1","value":{"kind":"number","value":1}},)"
                                      R"({"kind":"rename_table","table_id":3,"new_display_name":"Sales"},)"
                                      R"({"kind":"clear_cell","sheet":"Data","address":"A1"})");
    ASSERT_TRUE(mixed.has_value()) << outcome(mixed);
    ASSERT_EQ(mixed->size(), 3u);
    EXPECT_TRUE(std::holds_alternative<draft::SetValue>((*mixed)[0]));
    const auto& rename = std::get<draft::RenameTable>((*mixed)[1]);
    EXPECT_EQ(rename.table_id, 3u);
    // The key is the form names are compared in, without regard to letter case: "Sales" and
    // "sales" give the same one.
    EXPECT_EQ(rename.new_key, workbook::name_key("sales"));
    EXPECT_TRUE(std::holds_alternative<draft::ClearCell>((*mixed)[2]));

    // The failing table change comes first, yet the workbook change's failure is reported.
    EXPECT_EQ(outcome(convert_v2(workbook, R"({"kind":"rename_table","table_id":0,"new_display_name":"S"},)"
                                           R"({"kind":"set_value","sheet":"Nope","address":"A1","value":{"kind":"blank"}})")),
              "interop.sheet.not_found: sheet \"Nope\" not found; the workbook has \"Sheet1\", \"Data\" (2 sheets)");
}

} // namespace
