// Model formula texts turned into stored texts and stored texts shown again:
// the prefixes of newer functions and of LET and LAMBDA names, and everything
// a prefix must not touch.
#include "brindlex/calculation/formula/stored_formula_text.h"

#include "brindlex/calculation/formula/parser.h"
#include "brindlex/workbook/edit_limits.h"

#include <gtest/gtest.h>

namespace brindlex::calculation {
namespace {

struct StoredTextCase {
    const char* text;
    const char* stored; // nullptr: stored as it is
};

TEST(StoredFormulaText, PrefixesNewerFunctionsAndBindingNamesOnly)
{
    const StoredTextCase cases[] = {
        {"CONCAT(A1,B1)", "_xlfn.CONCAT(A1,B1)"},
        {"SUM(A1:A3)+IF(A1,1,2)", nullptr},
        {"IFERROR(XLOOKUP(A1,B1:B3,C1:C3),TEXTJOIN(\",\",TRUE,IFS(A1>0,1,TRUE,2)))",
         "IFERROR(_xlfn.XLOOKUP(A1,B1:B3,C1:C3),_xlfn.TEXTJOIN(\",\",TRUE,_xlfn.IFS(A1>0,1,TRUE,2)))"},
        {"SORT(FILTER(A1:A9,B1:B9>0))", "_xlfn._xlws.SORT(_xlfn._xlws.FILTER(A1:A9,B1:B9>0))"},
        {"SORTBY(UNIQUE(A1:A9),SEQUENCE(9))", "_xlfn.SORTBY(_xlfn.UNIQUE(A1:A9),_xlfn.SEQUENCE(9))"},
        {"STDEV(A1:A3)+STDEV.S(A1:A3)+NORM.DIST(1,0,1,TRUE)",
         "STDEV(A1:A3)+_xlfn.STDEV.S(A1:A3)+_xlfn.NORM.DIST(1,0,1,TRUE)"},
        // Text literals, sheet names, structured references and unknown names keep their bytes.
        {"\"CONCAT(A1)\"&CONCAT(\"IFS(\",A1)", "\"CONCAT(A1)\"&_xlfn.CONCAT(\"IFS(\",A1)"},
        {"'CONCAT'!A1+SUM('IFS(x)'!B2)+CONCAT!A1", nullptr},
        {"SUM(Table1[CONCAT])+IFS+FOO(1)", nullptr},
        {"concat(a1,b1)&Concat(a2)", "_xlfn.concat(a1,b1)&_xlfn.Concat(a2)"},
        {"CONCAT (A1)", "_xlfn.CONCAT (A1)"},
        // Already stored: nothing doubled, a missing parameter prefix still added.
        {"_xlfn.CONCAT(A1)+_xlfn._xlws.SORT(A1:A3)+_XLFN.ifs(TRUE,1)", nullptr},
        {"_xlfn.LET(_xlpm.x,1,_xlpm.x)", nullptr},
        {"_xlfn.LET(x,1,_xlpm.x+x)", "_xlfn.LET(_xlpm.x,1,_xlpm.x+_xlpm.x)"},
        // LET names are bound after their own value, up to the closing ")".
        {"LET(x,1,y,x+1,x*y)", "_xlfn.LET(_xlpm.x,1,_xlpm.y,_xlpm.x+1,_xlpm.x*_xlpm.y)"},
        {"LET(x,x,x)+x", "_xlfn.LET(_xlpm.x,x,_xlpm.x)+x"},
        {"let(Total,1,TOTAL)", "_xlfn.let(_xlpm.Total,1,_xlpm.TOTAL)"},
        {"LET(a,1,SUM(A:A,$A:$A)+a)", "_xlfn.LET(_xlpm.a,1,SUM(A:A,$A:$A)+_xlpm.a)"},
        {"LET(x,1,Sheet1!x+x)", "_xlfn.LET(_xlpm.x,1,Sheet1!x+_xlpm.x)"},
        // LAMBDA parameters are bound in the body only; a bound name called is a parameter too.
        {"LAMBDA(a,b,a+b)(1,2)", "_xlfn.LAMBDA(_xlpm.a,_xlpm.b,_xlpm.a+_xlpm.b)(1,2)"},
        {"MAP(A1:A3,LAMBDA(v,v*2))", "_xlfn.MAP(A1:A3,_xlfn.LAMBDA(_xlpm.v,_xlpm.v*2))"},
        {"LAMBDA(x,IF(ISOMITTED(x),0,x))", "_xlfn.LAMBDA(_xlpm.x,IF(_xlfn.ISOMITTED(_xlpm.x),0,_xlpm.x))"},
        {"LET(f,LAMBDA(n,n+1),f(2))", "_xlfn.LET(_xlpm.f,_xlfn.LAMBDA(_xlpm.n,_xlpm.n+1),_xlpm.f(2))"},
        {"REDUCE(0,A1:A3,LAMBDA(acc,v,acc+v))+acc",
         "_xlfn.REDUCE(0,A1:A3,_xlfn.LAMBDA(_xlpm.acc,_xlpm.v,_xlpm.acc+_xlpm.v))+acc"},
        {"LET(x,{1,2;3,4},SUM(x))", "_xlfn.LET(_xlpm.x,{1,2;3,4},SUM(_xlpm.x))"},
        // A text that does not lex is stored as it is.
        {"CONCAT(\"abc", nullptr},
    };
    for (const StoredTextCase& test : cases) {
        SCOPED_TRACE(test.text);
        std::optional<std::string> stored = stored_formula_text(test.text);
        EXPECT_EQ(stored_formula_bytes(test.text), stored ? stored->size() : std::string_view(test.text).size());
        if (test.stored == nullptr) {
            EXPECT_FALSE(stored.has_value()) << *stored;
            continue;
        }
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(*stored, test.stored);
        // A stored text is its own stored text, and it still parses.
        EXPECT_FALSE(stored_formula_text(*stored).has_value());
        EXPECT_TRUE(parse_formula(*stored, CalculationLimits{}).has_value());
    }
}

// The limit holds for the text a save writes: a formula within it as typed
// is refused once its prefixes take it over, with the stored length.
TEST(StoredFormulaText, TheFormulaLimitCountsThePrefixes)
{
    const std::size_t limit = workbook::edit_limits.max_formula_bytes;
    struct LimitCase {
        std::string text;
        std::size_t stored; // 0: within the limit
    };
    auto quoted = [](std::size_t letters) { return "\"" + std::string(letters, 'a') + "\""; };
    const LimitCase cases[] = {
        {"CONCAT(" + quoted(limit - 10) + ")", limit + 6},
        {"LEN(" + quoted(limit - 10) + ")", 0},
        // Stored exactly at the limit.
        {"CONCAT(" + quoted(limit - 16) + ")", 0},
        // LET's own prefix and those of its name where bound and used.
        {"LET(x,1," + quoted(limit - 23) + "&x)", limit + 8},
        {"_xlfn.CONCAT(" + quoted(limit - 16) + ")", 0},
    };
    for (const LimitCase& test : cases) {
        SCOPED_TRACE(test.text.substr(0, 12));
        ASSERT_LE(test.text.size(), limit);
        auto checked = check_stored_formula_bytes(test.text);
        if (test.stored == 0) {
            EXPECT_TRUE(checked.has_value());
            continue;
        }
        EXPECT_EQ(stored_formula_bytes(test.text), test.stored);
        ASSERT_FALSE(checked.has_value());
        EXPECT_EQ(checked.error().code(), "validation.formula_too_long");
        EXPECT_EQ(workbook::edit_limit_detail(checked.error()),
                  "max_formula_bytes: " + std::to_string(test.stored) + " > " + std::to_string(limit));
    }
    auto owned = check_stored_formula_bytes(cases[0].text, "cell:sheet_id=1,address=A1");
    ASSERT_FALSE(owned.has_value());
    EXPECT_EQ(workbook::edit_limit_detail(owned.error()), "cell:sheet_id=1,address=A1: max_formula_bytes: "
                                                              + std::to_string(limit + 6) + " > " + std::to_string(limit));
}

TEST(ShownFormulaText, TakesOffThePrefixesStoringPutsBack)
{
    const StoredTextCase cases[] = {
        {"_xlfn.SEQUENCE(2)", "SEQUENCE(2)"},
        {"_xlfn.LET(_xlpm.x,2,_xlpm.x*3)", "LET(x,2,x*3)"},
        {"_XLFN.concat(A1)&_xlFN.Ifs(TRUE,1)", "concat(A1)&Ifs(TRUE,1)"},
        {"_xlfn._xlws.SORT(_xlfn._xlws.FILTER(A1:A9,B1:B9>0))", "SORT(FILTER(A1:A9,B1:B9>0))"},
        {"SUM(A1:A3)+_xlfn.CONCAT (A1)", "SUM(A1:A3)+CONCAT (A1)"},
        // Nested scopes: each binding and each use inside its scope, whatever its spelling.
        {"_xlfn.LET(_xlpm.x,1,_xlpm.y,_xlpm.x+1,_xlfn.LET(_xlpm.z,_xlpm.y,_xlpm.x*_xlpm.z))",
         "LET(x,1,y,x+1,LET(z,y,x*z))"},
        {"_xlfn.LET(_xlpm.f,_xlfn.LAMBDA(_xlpm.n,_xlpm.n+1),_xlpm.f(2))", "LET(f,LAMBDA(n,n+1),f(2))"},
        {"_xlfn.MAP(A1:A3,_xlfn.LAMBDA(_xlpm.v,_xlfn.LAMBDA(_xlpm.w,_xlpm.v*_xlpm.w)(2)))",
         "MAP(A1:A3,LAMBDA(v,LAMBDA(w,v*w)(2)))"},
        {"_xlfn.LAMBDA(_xlpm.x,IF(_xlfn.ISOMITTED(_xlpm.x),0,_xlpm.x))", "LAMBDA(x,IF(ISOMITTED(x),0,x))"},
        {"_xlfn.LET(_xlpm.x,{1,2;3,4},SUM(_xlpm.x))", "LET(x,{1,2;3,4},SUM(x))"},
        {"_xlfn.LET(x,1,_xlpm.x+x)", "LET(x,1,x+x)"},
        // Outside its scope a marked name is no binding: it keeps its prefix.
        {"_xlfn.LET(_xlpm.x,1,_xlpm.x)+_xlpm.x", "LET(x,1,x)+_xlpm.x"},
        // Text literals, sheet names, quoted names and structured references keep their bytes.
        {"\"_xlfn.x\"&_xlfn.CONCAT(\"_xlfn.SEQUENCE(1)\")", "\"_xlfn.x\"&CONCAT(\"_xlfn.SEQUENCE(1)\")"},
        {"_xlfn.x!A1+'_xlfn.CONCAT'!B2+SUM(Table1[_xlfn.Col])", nullptr},
        {"_xlfn.LET(_xlpm.x,1,_xlpm.x!A1+_xlpm.x)", "LET(x,1,_xlpm.x!A1+x)"},
        // Only what storing gives back comes off: a function stored bare, one
        // outside the list, the intersection operator and a half prefix stay.
        {"_xlfn.SUM(1)+_xlfn.AGGREGATE(9,4,A1:A3)+_xlfn.SINGLE(A1:A3)+_xlfn.ANCHORARRAY(B1)", nullptr},
        {"_xlfn.SORT(A1:A3)+_xlws.SORT(A1:A3)+_xludf.MINE(1)+_xlfn.(1)", nullptr},
        {"_xlfn.CONCAT+_xlpm.x", nullptr},
        {"SUM(A1:A3)", nullptr},
        // A text that does not lex is shown as it is.
        {"_xlfn.CONCAT(\"abc", nullptr},
    };
    for (const StoredTextCase& test : cases) {
        SCOPED_TRACE(test.text);
        std::optional<std::string> shown = shown_formula_text(test.text);
        if (test.stored == nullptr) {
            EXPECT_FALSE(shown.has_value()) << *shown;
            continue;
        }
        ASSERT_TRUE(shown.has_value());
        EXPECT_EQ(*shown, test.stored);
        EXPECT_FALSE(shown_formula_text(*shown).has_value()) << "shown twice";
        EXPECT_TRUE(parse_formula(*shown, CalculationLimits{}).has_value());
    }
}

TEST(ShownFormulaText, StoringTheShownTextGivesTheStoredTextBack)
{
    const char* const stored_texts[] = {
        "_xlfn.CONCAT(A1,B1)",
        "IFERROR(_xlfn.XLOOKUP(A1,B1:B3,C1:C3),_xlfn.TEXTJOIN(\",\",TRUE,_xlfn.IFS(A1>0,1,TRUE,2)))",
        "_xlfn._xlws.SORT(_xlfn._xlws.FILTER(A1:A9,B1:B9>0))",
        "_xlfn.LET(_xlpm.x,1,_xlpm.y,_xlpm.x+1,_xlpm.x*_xlpm.y)",
        "_xlfn.REDUCE(0,A1:A3,_xlfn.LAMBDA(_xlpm.acc,_xlpm.v,_xlpm.acc+_xlpm.v))+acc",
        "_xlfn.LET(_xlpm.a,1,SUM(A:A,$A:$A)+_xlpm.a)",
        "_xlfn.LET(_xlpm.x,1,Sheet1!x+_xlpm.x)",
        "\"_xlfn.x\"&_xlfn.CONCAT('_xlpm.x'!A1)",
    };
    for (const char* text : stored_texts) {
        SCOPED_TRACE(text);
        std::optional<std::string> shown = shown_formula_text(text);
        ASSERT_TRUE(shown.has_value());
        EXPECT_EQ(stored_formula_text(*shown).value_or(*shown), text);
    }
}

TEST(ShownFunctionName, DropsTheFilePrefixes)
{
    const StoredTextCase cases[] = {
        {"_XLFN.AGGREGATE", "AGGREGATE"}, {"_xlfn._xlws.SORT", "SORT"}, {"_xlws._xlfn.x", "x"},
        {"SUM", "SUM"},                   {"_xlfn.", "_xlfn."},           {"_xludf.MINE", "_xludf.MINE"},
    };
    for (const StoredTextCase& test : cases)
        EXPECT_EQ(shown_function_name(test.text), test.stored) << test.text;
}

} // namespace
} // namespace brindlex::calculation
