/*
 * Feeds JSON texts to read_edit_batch and read_edit_batch_v2 and compares the changes they return,
 * or the exact wording, position and note of the error. An error text has up to three parts: the
 * message, " at line L column C", and a note after "; " that locates the change. message_of and
 * note_of split these parts, so most tables check one of them without repeating the others, while
 * a few tests compare the whole text. v1_failure and v2_failure put one input through either
 * reader, which lets a table be shared between the two versions. Successful reads are unpacked
 * through nested variants, and only_change shortens this for batches of one change.
 */
#include "brindlex/service/edit/edit_batch_reader.h"
#include "brindlex/service/service_limits.h"

#include "service/service_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <variant>

namespace {

using namespace brindlex::service;
using service_test::batch_text;
using Change = WorkbookChangeDto;

/// The message without its " at line L column C" ending, which must be
/// there, and the note that may follow it ("; changes[0], ...").
std::string message_of(const std::string& text)
{
    // The empty part is refused explicitly, because find_first_not_of gives npos for it too and a
    // position without a number would otherwise pass.
    auto digits = [](std::string_view part) {
        return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    std::size_t line = text.find(" at line ");
    std::size_t column = text.find(" column ", line == std::string::npos ? 0 : line);
    // The search starts at the column, so a "; " inside the message itself is not taken for the
    // start of the note.
    std::size_t note = text.find("; ", column == std::string::npos ? 0 : column);
    // Without a note the column number must run to the end of the text, so anything else that
    // follows the digits counts as a missing position. The text returned then matches no expected
    // message, and the failed comparison shows the whole error.
    if (line == std::string::npos || column == std::string::npos
        || !digits(std::string_view(text).substr(line + 9, column - line - 9))
        || !digits(std::string_view(text).substr(column + 8, note == std::string::npos ? std::string::npos
                                                                                          : note - column - 8)))
        return "no position in: " + text;
    return text.substr(0, line);
}

/// The note after the position: "" when there is none.
std::string note_of(const std::string& text)
{
    // When a marker is missing, its npos is passed on as the next start and that search finds
    // nothing either. A text without a position therefore gives "" even if it contains "; ".
    std::size_t column = text.find(" column ", text.find(" at line "));
    std::size_t note = text.find("; ", column);
    return note == std::string::npos ? "" : text.substr(note + 2);
}

// Gives "read" when the text is accepted, so a test can expect success through the same
// comparison, as the nesting test does. The note is cut off by message_of and has to be checked
// separately.
std::string v1_failure(const std::string& text)
{
    auto read = read_edit_batch(text);
    if (read)
        return "read";
    return message_of(read.error().message);
}

// Counterpart of v1_failure for the second version. The reason why a change matched neither
// alternative stands in the note, so it does not show up in this result.
std::string v2_failure(const std::string& text)
{
    auto read = read_edit_batch_v2(text);
    if (read)
        return "read";
    return message_of(read.error().message);
}

// Takes the result by value so that the change can be moved out of it. A fatal ASSERT cannot be
// used in a function that returns a value, so a failed read or a wrong count is recorded with
// ADD_FAILURE and an empty AddSheet is returned. A caller that then asks std::get for another kind
// gets an exception, which ends its test.
Change only_change(std::expected<EditBatchDto, EditBatchTextError> read)
{
    if (!read || read->changes.size() != 1) {
        ADD_FAILURE() << (read ? "not one change" : read.error().message);
        return {Change::AddSheet{}};
    }
    return std::move(read->changes.front());
}

// One table row. The text is either a whole batch or, in the test of the notes, just the changes
// that batch_text wraps. The message is the part of the error under test: the message proper
// there, or the note.
struct FailureCase {
    const char* text;
    const char* message;
};

TEST(EditBatchReader, RefusesRecordShapesWithTheirMessages)
{
    // The eleven tags in declared order, which also fixes their indices from 0: `add_sheet` is
    // index 4, as the second-version test relies on. A new kind changes this text and the bound in
    // "variant index 0 <= i < 11" further down.
    const std::string workbook_tags = "`set_value`, `set_formula`, `clear_cell`, `set_number_format`, `add_sheet`, "
                                      "`rename_sheet`, `set_sheet_visibility`, `set_defined_name`, "
                                      "`remove_defined_name`, `set_date_system`, `set_calculation_hints`";
    // Numbers are sorted by how they are written before their range is checked. 4294967296 is
    // 2^32, still an integer, so it is an invalid value for u32. 18446744073709551616 is 2^64, no
    // longer fits 64 bits, and is reported as a floating point of the wrong type. 1.0, -0 and
    // 25.5e1 count as floating point too, although they are whole. In the positional form the tag
    // is not counted, so ["add_sheet","a","b"] has length 2.
    const FailureCase cases[] = {
        // The envelope.
        {R"({"changes":[],"x":1})", "unknown field `x`, expected `changes`"},
        {R"({"changes":[],"changes":[]})", "duplicate field `changes`"},
        {R"({})", "missing field `changes`"},
        {R"({"changes":{}})", "invalid type: map, expected a sequence"},
        {R"({"changes":"x"})", "invalid type: string \"x\", expected a sequence"},
        {R"([])", "invalid length 0, expected struct EditBatchDto with 1 element"},
        {R"(5)", "invalid type: integer `5`, expected struct EditBatchDto"},
        // Tags.
        {R"({"changes":[{"kind":4,"name":"Data"}]})", "invalid type: integer `4`, expected variant identifier"},
        {R"({"changes":[{"kind":"add_sheet","kind":"add_sheet","name":"Data"}]})", "duplicate field `kind`"},
        {R"({"changes":[{"name":"Data"}]})", "missing field `kind`"},
        {R"({"changes":[[]]})", "missing field `kind`"},
        {R"({"changes":[5]})", "invalid type: integer `5`, expected internally tagged enum WorkbookChangeDto"},
        {R"({"changes":[null]})", "invalid type: null, expected internally tagged enum WorkbookChangeDto"},
        // Fields, in the order of the keys, then the first missing one in declared order.
        {R"({"changes":[{"kind":"add_sheet","name":"Data","Name":"x"}]})", "unknown field `Name`, expected `name`"},
        {R"({"changes":[{"kind":"clear_cell","cell":"A1"}]})", "unknown field `cell`, expected `sheet` or `address`"},
        {R"({"changes":[{"kind":"set_formula","x":1}]})",
         "unknown field `x`, expected one of `sheet`, `address`, `formula`, `dynamic_range`"},
        {R"({"changes":[{"kind":"clear_cell","sheet":"A","sheet":"B"}]})", "duplicate field `sheet`"},
        {R"({"changes":[{"kind":"set_value"}]})", "missing field `sheet`"},
        {R"({"changes":[{"kind":"set_defined_name","name":"n","formula":"=1"}]})", "missing field `hidden`"},
        {R"({"changes":[{"kind":"add_sheet","name":null}]})", "invalid type: null, expected a string"},
        {R"({"changes":[{"kind":"add_sheet","name":["a"]}]})", "invalid type: sequence, expected a string"},
        {R"({"changes":[{"kind":"set_defined_name","name":"n","formula":"=1","hidden":1}]})",
         "invalid type: integer `1`, expected a boolean"},
        {R"({"changes":[{"kind":"set_number_format","sheet":"S","address":"A1","id":1.0,"format_kind":"date"}]})",
         "invalid type: floating point `1.0`, expected u32"},
        {R"({"changes":[{"kind":"set_number_format","sheet":"S","address":"A1","id":-1,"format_kind":"date"}]})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"changes":[{"kind":"set_number_format","sheet":"S","address":"A1","id":4294967296,"format_kind":"d"}]})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"changes":[{"kind":"set_calculation_hints","calculation_id":1e20}]})",
         "invalid type: floating point `100000000000000000000.0`, expected u32"},
        {R"({"changes":[{"kind":"set_calculation_hints","calculation_id":18446744073709551616}]})",
         "invalid type: floating point `18446744073709552000.0`, expected u32"},
        {R"({"changes":[{"kind":"set_calculation_hints","calculation_id":"a\"b\\c\nd"}]})",
         "invalid type: string \"a\\\"b\\\\c\\nd\", expected u32"},
        {R"({"changes":[{"kind":"set_calculation_hints","calculation_id":1.5e-7}]})",
         "invalid type: floating point `0.00000015`, expected u32"},
        {R"({"changes":[{"kind":"set_calculation_hints","calculation_id":-0}]})",
         "invalid type: floating point `-0.0`, expected u32"},
        {R"({"changes":[{"kind":"set_calculation_hints","calculation_id":25.5e1}]})",
         "invalid type: floating point `255.0`, expected u32"},
        {R"({"changes":[{"kind":"add_sheet","name":"a\"b\\c"},{"kind":"add_sheet","name":1}]})",
         "invalid type: integer `1`, expected a string"},
        {R"({"changes":[{"kind":"set_date_system","date_system":"a\"\\\n"}, ["add_sheet", "x\ty"], 1]})",
         "invalid type: integer `1`, expected internally tagged enum WorkbookChangeDto"},
        // The positional form.
        {R"({"changes":[["add_sheet"]]})", "invalid length 0, expected struct variant WorkbookChangeDto::AddSheet with 1 element"},
        {R"({"changes":[["add_sheet","a","b"]]})", "invalid length 2, expected 1 element in sequence"},
        {R"({"changes":[["clear_cell","Sheet1"]]})",
         "invalid length 1, expected struct variant WorkbookChangeDto::ClearCell with 2 elements"},
        {R"({"changes":[["clear_cell",1]]})", "invalid type: integer `1`, expected a string"},
        {R"({"changes":[[1,"Data"]]})", "invalid type: integer `1`, expected variant identifier"},
        // Cell values, read from their buffered copy: an index is a tag there.
        {R"({"changes":[{"kind":"set_value","sheet":"S","address":"A1","value":{"kind":"bogus"}}]})",
         "unknown variant `bogus`, expected one of `blank`, `number`, `text`, `logical`, `error`"},
        {R"({"changes":[{"kind":"set_value","sheet":"S","address":"A1","value":{"kind":5}}]})",
         "invalid value: integer `5`, expected variant index 0 <= i < 5"},
        {R"({"changes":[{"kind":"set_value","sheet":"S","address":"A1","value":"x"}]})",
         "invalid type: string \"x\", expected internally tagged enum WritableCellValueDto"},
        {R"({"changes":[{"kind":"set_value","sheet":"S","address":"A1","value":{"kind":"number","value":"1"}}]})",
         "invalid type: string \"1\", expected f64"},
        {R"({"changes":[{"kind":"set_value","sheet":"S","address":"A1","value":{"kind":"number"}}]})",
         "missing field `value`"},
        {R"({"changes":[{"kind":"set_value","sheet":"S","address":"A1","value":{"kind":"text","value":"a","x":1}}]})",
         "unknown field `x`, expected `value`"},
        {R"({"changes":[{"kind":"set_value","sheet":"S","address":"A1","value":["blank",1]}]})",
         "invalid length 1, expected 0 elements in sequence"},
        {R"({"changes":[{"kind":"set_value","sheet":"S","address":"A1","value":["logical"]}]})",
         "invalid length 0, expected struct variant WritableCellValueDto::Logical with 1 element"},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the input is printed because many
    // rows share the same message.
    for (const FailureCase& failure : cases)
        EXPECT_EQ(v1_failure(failure.text), failure.message) << failure.text;
    // Kept out of the table because its message is put together at run time, while a row holds
    // plain character pointers. The tag is a table change that only the second version reads, so
    // the first version must list its own tags instead.
    EXPECT_EQ(v1_failure(R"({"changes":[{"kind":"rename_table","table_id":3,"new_display_name":"Sales"}]})"),
              "unknown variant `rename_table`, expected one of " + workbook_tags);
}

// The note gets as specific as the reading got: the index alone while the kind is unknown, then
// the kind, then the field if the fault belongs to one. A field the kind does not have is named in
// the message, and the note stops at the kind.
TEST(EditBatchReader, NamesTheChangeItsKindAndTheField)
{
    // Help text that follows the note when the fault lies in a cell value. It starts with ": "
    // because it is appended directly to field "value".
    const std::string cell_forms =
        R"(: a cell value is {"kind": "blank"}, {"kind": "number", "value": 1}, {"kind": "text", "value": "x"}, )"
        R"({"kind": "logical", "value": true} or {"kind": "error", "value": "#N/A"})";
    // Left open after "value": so that a use adds the value and the closing brace. It is 55
    // characters long. After the 12 of {"changes":[ a bare 1 stands in column 68 and the brace in
    // column 69, which is the position expected below for the bad value.
    const std::string set_a1 = R"({"kind":"set_value","sheet":"S","address":"A1","value":)";
    // The first row holds two changes, so its fault is at index 1. In ["clear_cell","Sheet1"] the
    // one element after the tag fills `sheet`, and the note names `address`, the first field left
    // without an element.
    const FailureCase cases[] = {
        // A cell value given bare, of an unknown kind, or with a wrong value: the forms it takes.
        {"{\"kind\":\"add_sheet\",\"name\":\"D\"},{\"kind\":\"set_value\",\"sheet\":\"S\",\"address\":\"A1\",\"value\":1}",
         "changes[1], kind \"set_value\", field \"value\""},
        {"{\"kind\":\"set_value\",\"sheet\":\"S\",\"address\":\"A1\",\"value\":{\"kind\":\"num\",\"value\":1}}",
         "changes[0], kind \"set_value\", field \"value\""},
        {"{\"kind\":\"set_value\",\"sheet\":\"S\",\"address\":\"A1\",\"value\":{\"kind\":\"number\"}}",
         "changes[0], kind \"set_value\", field \"value\""},
        {"[\"set_value\",\"S\",\"A1\",[\"logical\"]]", "changes[0], kind \"set_value\", field \"value\""},
        // Other fields: a missing one, one of the wrong type, too few elements.
        {R"({"kind":"set_value","sheet":"S","value":{"kind":"blank"}})", "changes[0], kind \"set_value\", field \"address\""},
        {R"({"kind":"add_sheet","name":1})", "changes[0], kind \"add_sheet\", field \"name\""},
        {R"(["clear_cell","Sheet1"])", "changes[0], kind \"clear_cell\", field \"address\""},
        // A field the kind does not have, or a change whose kind is unknown or missing.
        {R"({"kind":"clear_cell","cell":"A1"})", "changes[0], kind \"clear_cell\""},
        {R"({"kind":"set_vlue","sheet":"S"})", "changes[0]"},
        {R"({"sheet":"S"})", "changes[0]"},
        {R"(5)", "changes[0]"},
    };
    for (const FailureCase& failure : cases) {
        auto read = read_edit_batch(batch_text(failure.text));
        // Must stop the test here, since error() may be called only on a result that holds no
        // value.
        ASSERT_FALSE(read.has_value()) << failure.text;
        std::string expected = failure.message;
        // The rows leave the help text out, and the ending decides whether it is due. A row about
        // another field such as "address" is compared as it stands, which also proves that the
        // help does not appear there.
        if (expected.ends_with("field \"value\""))
            expected += cell_forms;
        EXPECT_EQ(note_of(read.error().message), expected) << failure.text;
    }
    // The message stays the start, its position after it.
    EXPECT_EQ(read_edit_batch(batch_text(set_a1 + "1}")).error().message,
              "invalid type: integer `1`, expected internally tagged enum WritableCellValueDto at line 1 column 69; "
              "changes[0], kind \"set_value\", field \"value\"" + cell_forms);
    // A syntax fault is placed by its position alone.
    EXPECT_EQ(note_of(read_edit_batch(batch_text(set_a1 + "NaN}")).error().message), "");
    // The first change is complete and valid here, and the fault lies between changes, so the note
    // stays empty as well.
    EXPECT_EQ(note_of(read_edit_batch(R"({"changes":[{"kind":"add_sheet","name":"a"},]})").error().message), "");
    // The second version says the same after its reading's reason.
    EXPECT_EQ(note_of(read_edit_batch_v2(batch_text(set_a1 + "\"x\"}")).error().message),
              "changes[0] as a workbook change: invalid type: string \"x\", expected internally tagged enum "
              "WritableCellValueDto; kind \"set_value\", field \"value\"" + cell_forms);
}

// Syntax faults keep their own message in the second version too, instead of being turned into the
// "did not match any variant" message that a well-formed but unsuitable change gets there.
TEST(EditBatchReader, RefusesMalformedText)
{
    // An unexpected end names the innermost thing still open: a list after the last change, an
    // object once the list is closed. -Infinity differs from Infinity because the minus already
    // starts a number. 1e999 is well formed but beyond the range of a double. The rows with \x01
    // and \xff are ordinary literals, not raw ones, so that the byte itself reaches the reader
    // rather than a backslash sequence.
    const FailureCase cases[] = {
        {"", "EOF while parsing a value"},
        {"   ", "EOF while parsing a value"},
        {R"({"changes":[)", "EOF while parsing a value"},
        {R"({"changes":[{"kind":"add_sheet","name":"a"})", "EOF while parsing a list"},
        {R"({"changes":[{"kind":"add_sheet","name":"a"}])", "EOF while parsing an object"},
        {R"({"changes":[]} x)", "trailing characters"},
        {R"({"changes":[],})", "trailing comma"},
        {R"({"changes":[{"kind":"add_sheet","name":"a"},]})", "trailing comma"},
        {R"({"changes" []})", "expected `:`"},
        {R"({changes:[]})", "key must be a string"},
        {R"({"changes":[{"kind":"add_sheet","name":"a"} {}]})", "expected `,` or `]`"},
        {R"({"changes":[{"kind":"add_sheet","name":"a" "x":1}]})", "expected `,` or `}`"},
        // What json.dumps writes for the non-finite floats.
        {R"({"changes":[{"kind":"set_value","sheet":"S","address":"A1","value":{"kind":"number","value":NaN}}]})",
         "expected value"},
        {R"({"changes":[{"kind":"set_value","sheet":"S","address":"A1","value":{"kind":"number","value":Infinity}}]})",
         "expected value"},
        {R"({"changes":[{"kind":"set_value","sheet":"S","address":"A1","value":{"kind":"number","value":-Infinity}}]})",
         "invalid number"},
        {R"({"changes":[{"kind":"set_calculation_hints","calculation_id":01}]})", "invalid number"},
        {R"({"changes":[{"kind":"set_calculation_hints","calculation_id":1.}]})", "invalid number"},
        {R"({"changes":[{"kind":"set_calculation_hints","calculation_id":1e999}]})", "number out of range"},
        {R"({"changes":[{"kind":"set_calculation_hints","calculation_id":tru}]})", "expected ident"},
        {R"({"changes":[{"kind":"add_sheet","name":"\ud800"}]})", "unexpected end of hex escape"},
        {R"({"changes":[{"kind":"add_sheet","name":"\udc00"}]})", "lone leading surrogate in hex escape"},
        {R"({"changes":[{"kind":"add_sheet","name":"\q"}]})", "invalid escape"},
        {"{\"changes\":[{\"kind\":\"add_sheet\",\"name\":\"a\x01\"}]}",
         "control character (\\u0000-\\u001F) found while parsing a string"},
        {"{\"changes\":[{\"kind\":\"add_sheet\",\"name\":\"a\xff\"}]}", "invalid unicode code point"},
        {R"({"changes":[{"kind":"add_sheet","name":"a)", "EOF while parsing a string"},
    };
    for (const FailureCase& failure : cases) {
        EXPECT_EQ(v1_failure(failure.text), failure.message) << failure.text;
        EXPECT_EQ(v2_failure(failure.text), failure.message) << failure.text;
    }
}

// The first version checks records while it goes through the text, so the earlier fault is the one
// reported. These inputs hold two faults each, and reading the whole text before checking it would
// report the other one.
TEST(EditBatchReader, FirstFailureInTextOrderWins)
{
    // A record fault in the first change is reported before a syntax fault in a later one.
    EXPECT_EQ(v1_failure(R"({"changes":[{"kind":"add_sheet"}, {"kind": nope]})"), "missing field `name`");
    // An unknown tag fails at once, before the rest of its change is read.
    EXPECT_EQ(v1_failure(R"({"changes":[{"kind":"bogus","name":[}]})").substr(0, 24), "unknown variant `bogus`,");
    // A duplicate key is found after the type of the first occurrence.
    EXPECT_EQ(v1_failure(R"({"changes":[{"kind":"add_sheet","name":1,"name":"a"}]})"),
              "invalid type: integer `1`, expected a string");
}

// Lines and columns count from 1, and the column is that of the last character taken in when the
// fault was found, not that of the start of the offending value.
TEST(EditBatchReader, ReportsTheLineAndColumnWhereReadingStopped)
{
    // {"changes": takes 11 characters, so the 5 is in column 12.
    EXPECT_EQ(read_edit_batch(R"({"changes":5})").error().message,
              "invalid type: integer `5`, expected a sequence at line 1 column 12");
    // The list of tags in the middle is long and is checked elsewhere, so only the start and the
    // end of the text are compared here.
    EXPECT_EQ(read_edit_batch(R"({"changes":[{"kind":"bogus"}]})").error().message.substr(0, 17), "unknown variant `");
    // 12 characters of envelope, 8 of {"kind": and 7 of "bogus" with its quotes make 27, the
    // closing quote of the tag.
    EXPECT_TRUE(read_edit_batch(R"({"changes":[{"kind":"bogus"}]})").error().message.ends_with(
        " at line 1 column 27; changes[0]"));
    EXPECT_EQ(read_edit_batch("{\n\"x\":1}").error().message, "unknown field `x`, expected `changes` at line 2 column 3");
}

// Both limits hold for both versions. The input of 200 opening brackets is never closed, so its
// message also shows that depth is checked as brackets open: otherwise the end of the text would
// be reported.
TEST(EditBatchReader, BoundsNestingAndSize)
{
    // The envelope, the changes, the change and the cell value are four levels;
    // a blank value ignores its other keys, so only the nesting can fail.
    auto nested = [](int arrays) {
        // Builds a batch with the given number of arrays inside each other. They are closed
        // properly, so the text is valid JSON at any depth.
        return batch_text(R"({"kind":"set_value","sheet":"S","address":"A1","value":{"kind":"blank","deep":)"
                          + std::string(static_cast<std::size_t>(arrays), '[') + std::string(static_cast<std::size_t>(arrays), ']')
                          + "}}");
    };
    // 4 levels and 123 arrays make 127 open containers, the deepest that is read. One more array
    // makes 128 and is refused.
    EXPECT_EQ(v1_failure(nested(123)), "read");
    EXPECT_EQ(v1_failure(nested(124)), "recursion limit exceeded");
    EXPECT_EQ(v2_failure(nested(124)), "recursion limit exceeded");
    // A second-version change is read whole, so nesting alone fails there.
    EXPECT_EQ(v2_failure(std::string(200, '[')), "recursion limit exceeded");

    // One byte over the limit. The text is only spaces, which would otherwise fail as "EOF while
    // parsing a value", so the message proves that the size is checked first. Column 0 fits that:
    // no character has been read yet. The expected texts spell out the limit, 268435456, and must
    // change together with it.
    std::string oversized(service_limits.max_edit_batch_text_bytes + 1, ' ');
    EXPECT_EQ(read_edit_batch(oversized).error().message,
              "max_edit_batch_text_bytes: 268435457 > 268435456 at line 1 column 0");
    EXPECT_EQ(read_edit_batch_v2(oversized).error().message,
              "max_edit_batch_text_bytes: 268435457 > 268435456 at line 1 column 0");
}

// Covers the spellings that must give the same records: keys in another order, escaped keys, tags
// given by index, and arrays in place of objects.
TEST(EditBatchReader, ReadsTheChangesOfAFirstVersionBatch)
{
    auto read = read_edit_batch(
        R"({"changes":[{"kind":"add_sheet","name":"Data"},{"kind":"set_value","sheet":"Data","address":"B2","value":{"kind":"number","value":42}}]})");
    // The result is dereferenced from here on, which is allowed only if it holds a value, so a
    // failure has to end the test. The same goes for the count before the changes are indexed.
    ASSERT_TRUE(read.has_value()) << read.error().message;
    ASSERT_EQ(read->changes.size(), 2u);
    EXPECT_EQ(std::get<Change::AddSheet>(read->changes[0].change).name, "Data");
    const auto& set = std::get<Change::SetValue>(read->changes[1].change);
    EXPECT_EQ(set.sheet, "Data");
    EXPECT_EQ(set.address, "B2");
    // The text says 42 without a fraction. An integer is accepted where a double is wanted,
    // whereas an integer field refuses 1.0.
    EXPECT_EQ(std::get<WritableCellValueDto::Number>(set.value.value).value, 42.0);

    // "kind" last, escapes in keys and texts, an index as the value's tag, a
    // blank value with a further key.
    Change escaped = only_change(read_edit_batch(
        batch_text(R"({"sheet":"S\u00e9\"","addr\u0065ss":"A1","value":{"kind":1,"value":7},"kind":"set_value"})")));
    EXPECT_EQ(std::get<Change::SetValue>(escaped.change).sheet, "S\xc3\xa9\"");
    // Index 1 is `number`, counted from 0 in the order `blank`, `number`, `text`, `logical`,
    // `error`. An index works here although the tag of a first-version change must be a string.
    EXPECT_EQ(std::get<WritableCellValueDto::Number>(std::get<Change::SetValue>(escaped.change).value.value).value, 7.0);
    Change blank = only_change(
        read_edit_batch(batch_text(R"({"kind":"set_value","sheet":"S","address":"A1","value":{"kind":"blank","value":3}})")));
    EXPECT_TRUE(std::holds_alternative<WritableCellValueDto::Blank>(std::get<Change::SetValue>(blank.change).value.value));

    // Optional fields: absent or null give nothing; the positional form names them all.
    Change hints = only_change(read_edit_batch(batch_text(R"({"kind":"set_calculation_hints"})")));
    // The change consists of its tag alone, so none of the five hints may be required, and an
    // absent one must stay empty rather than become false or 0.
    const auto& empty_hints = std::get<Change::SetCalculationHints>(hints.change);
    EXPECT_FALSE(empty_hints.mode || empty_hints.calculation_id || empty_hints.full_calculation_on_load
                 || empty_hints.force_full_calculation || empty_hints.iterative_calculation);
    // An explicit null must read the same as a key that is left out.
    Change removal = only_change(
        read_edit_batch(batch_text(R"({"kind":"remove_defined_name","name":"n","scope_sheet":null})")));
    EXPECT_FALSE(std::get<Change::RemoveDefinedName>(removal.change).scope_sheet.has_value());
    Change positional = only_change(
        read_edit_batch(batch_text(R"(["set_number_format","S","A1",4294967295,null,"date"])")));
    // Elements are matched by place: sheet, address, id, code, format_kind. The null therefore has
    // to be written to keep "date" in the last place. 4294967295 is 2^32 - 1, the largest id that
    // u32 holds, one below the value refused in the table of record shapes.
    const auto& format = std::get<Change::SetNumberFormat>(positional.change);
    EXPECT_EQ(format.id, 4294967295u);
    EXPECT_FALSE(format.code.has_value());
    EXPECT_EQ(format.format_kind, "date");
    // The cell value can be positional as well, even inside a change written as an object.
    Change integral = only_change(read_edit_batch(
        batch_text(R"({"kind":"set_value","sheet":"S","address":"A1","value":["number",3]})")));
    EXPECT_EQ(std::get<WritableCellValueDto::Number>(std::get<Change::SetValue>(integral.change).value.value).value, 3.0);

    EXPECT_TRUE(read_edit_batch(R"({"changes":[]})")->changes.empty());
    // The outer array stands for the envelope and its single element for `changes`. The next one
    // is the list, and the innermost is a change in positional form. Spaces around the brackets
    // must not matter.
    auto array_envelope = read_edit_batch(R"( [ [ ["add_sheet", "Data"] ] ] )");
    ASSERT_TRUE(array_envelope.has_value()) << array_envelope.error().message;
    EXPECT_EQ(std::get<Change::AddSheet>(array_envelope->changes.at(0).change).name, "Data");
}

// A second-version change is a variant of two variants: the outer one tells workbook from table
// change, the inner one holds the kind. The tests therefore need two std::get calls to reach a
// record.
TEST(EditBatchReader, ReadsSecondVersionChangesAsEitherAlternative)
{
    // Mixes both alternatives in one batch, so a choice made for one change must not carry over to
    // the next. The third is tagged by index, which the first version refuses for a change, and
    // the fourth is a table change in positional form.
    auto read = read_edit_batch_v2(
        R"({"changes":[{"kind":"rename_table","table_id":3,"new_display_name":"Sales"},{"kind":"clear_cell","sheet":"Data","address":"B2"},{"kind":4,"name":"Data"},["resize_table_rows",1,2,4294967295]]})");
    ASSERT_TRUE(read.has_value()) << read.error().message;
    ASSERT_EQ(read->changes.size(), 4u);
    const auto& rename = std::get<TableChangeV2Dto::RenameTable>(std::get<TableChangeV2Dto>(read->changes[0]).change);
    EXPECT_EQ(rename.table_id, 3u);
    EXPECT_EQ(rename.new_display_name, "Sales");
    EXPECT_EQ(std::get<Change::ClearCell>(std::get<Change>(read->changes[1]).change).address, "B2");
    // Index 4 counts among the workbook tags, where `add_sheet` is the fifth.
    EXPECT_EQ(std::get<Change::AddSheet>(std::get<Change>(read->changes[2]).change).name, "Data");
    const auto& resize =
        std::get<TableChangeV2Dto::ResizeTableRows>(std::get<TableChangeV2Dto>(read->changes[3]).change);
    // The third value after the tag, again the largest that u32 holds.
    EXPECT_EQ(resize.last_data_row, 4294967295u);

    // The message stays; after the position, which change and why its reading failed.
    const std::string untagged = "data did not match any variant of untagged enum WorkbookChangeV2Dto";
    // The note gives the reason of one alternative only. A change tagged `rename_table` is
    // explained as a table change. One with a workbook tag, an index out of range or no tag at all
    // is explained as a workbook change.
    const struct {
        const char* change;
        const char* note;
    } unmatched[] = {
        {R"({"kind":"add_sheet","name":"Data","x":1})",
         "changes[0] as a workbook change: unknown field `x`, expected `name`; kind \"add_sheet\""},
        {R"({"kind":11})",
         "changes[0] as a workbook change: invalid value: integer `11`, expected variant index 0 <= i < 11"},
        {R"({"kind":"rename_table","table_id":1.0,"new_display_name":"S"})",
         "changes[0] as a table change: invalid type: floating point `1.0`, expected u32; "
         "kind \"rename_table\", field \"table_id\""},
        {R"({"kind":"rename_table","table_id":-1,"new_display_name":"S"})",
         "changes[0] as a table change: invalid value: integer `-1`, expected u32; "
         "kind \"rename_table\", field \"table_id\""},
        {R"("x")",
         "changes[0] as a workbook change: invalid type: string \"x\", expected internally tagged enum WorkbookChangeDto"},
        {"[]", "changes[0] as a workbook change: missing field `kind`"},
    };
    for (const auto& [change, note] : unmatched) {
        auto read = read_edit_batch_v2(batch_text(change));
        ASSERT_FALSE(read.has_value()) << change;
        const std::string& text = read.error().message;
        // The column depends on the length of the change, so the comparison stops just before its
        // number.
        EXPECT_TRUE(text.starts_with(untagged + " at line 1 column ")) << text;
        // Cuts at the first "; ", the one after the position. Some notes contain another "; "
        // before the kind, which must stay part of the compared text.
        EXPECT_EQ(text.substr(text.find("; ") + 2), note) << change;
    }
    // An empty array is an envelope without its one element. The fault comes before any change, so
    // it keeps its own message instead of the one for an unmatched change.
    EXPECT_EQ(v2_failure(R"([])"), "invalid length 0, expected struct EditBatchV2Dto with 1 element");
}

} // namespace
