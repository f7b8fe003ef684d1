// The library's value classes: select texts, formatted strings, exceptions with their attached
// errors, the version text and the global options.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fmdb/platform/sqlapi/sqlapi.h"

namespace {

// Each case fills a fresh statement through its own function and compares the whole text, so
// spacing, commas and keywords count as much as the order of the clauses. Parts keep their call
// order only within their own clause.
TEST(SelectStatementTest, AssemblesTheTextFromItsParts) {
    struct Case {
        const char* m_pWhat;
        std::function<void(SASelectStatment&)> m_build;
        const char* m_pExpected;
    };
    const std::vector<Case> cases = {
        {"all fields of one table", [](SASelectStatment& s) { s.AddTable("t"); },
         "select * from t"},
        {"fields, aliases and tables in call order",
         [](SASelectStatment& s) {
             s.AddField("a");
             s.AddField("count(b)", "n");
             s.AddTable("t1");
             s.AddTable("t2 x");
         },
         "select a, count(b) as n from t1, t2 x"},
        {"conditions in parentheses, the first one's combination ignored",
         [](SASelectStatment& s) {
             s.AddTable("t");
             s.AddCondition("a = 1 or b = 2", SA_CondOr);
             s.AddCondition("c > 3", SA_CondAnd);
             s.AddCondition("d is null", SA_CondOr);
         },
         "select * from t where (a = 1 or b = 2) and (c > 3) or (d is null)"},
        {"group by before order by whatever the call order",
         [](SASelectStatment& s) {
             s.AddField("a");
             s.AddTable("t");
             s.AddOrderBy("a", SA_OrderDesc);
             // No direction is passed here, and the expected text still spells one out: "b asc".
             s.AddOrderBy("b");
             s.AddGroupBy("a");
             s.AddGroupBy("b");
             s.AddCondition("a > 0");
         },
         "select a from t where (a > 0) group by a, b order by a desc, b asc"},
        {"nothing added", [](SASelectStatment&) {}, "select * from "},
    };
    for (const Case& c : cases) {
        SASelectStatment statement;
        c.m_build(statement);
        // The text is read through the base interface, so the call has to reach the assembly for a
        // select.
        const ISAStatement& base = statement;
        EXPECT_EQ(base.GetSQLStatement().str(), c.m_pExpected) << c.m_pWhat;
    }
}

TEST(StringTest, FormatWritesPrintfStyleTextOfAnyLength) {
    SAString s;
    s.Format("%s=%d/%ld", "rows", 12, 34L);
    EXPECT_EQ(s.str(), "rows=12/34");
    const std::string longText(5000, 'x');
    s.Format("[%s]", longText.c_str());
    // 5000 characters plus the two brackets; a result cut to a fixed-size buffer would come out
    // shorter.
    EXPECT_EQ(s.GetLength(), 5002u);
    // An argument may be the string's own text.
    SAString own("abc");
    // Both arguments point into the string being written, so Format must finish reading them
    // before it overwrites or releases the old text.
    own.Format("%s-%s", own.GetMultiByteChars(), own.GetMultiByteChars());
    EXPECT_EQ(own.str(), "abc-abc");
    SAString longOwn(longText);
    // The same overlap with a result of 5001 characters, one more than the string held before.
    longOwn.Format("%s!", longOwn.GetMultiByteChars());
    EXPECT_EQ(longOwn.str(), longText + "!");

    // The cast gives the null pointer a character type, so this builds a string from a null text,
    // which must come out empty.
    EXPECT_TRUE(SAString(static_cast<const char*>(nullptr)).IsEmpty());
    SAString mixed("MiXed");
    EXPECT_EQ(SAString(mixed).MakeUpper().str(), "MIXED");
    EXPECT_EQ(mixed.MakeLower().str(), "mixed");
}

TEST(ExceptionTest, CopiesOwnTheirAttachedErrors) {
    auto copy = [] {
        SAException outer(SA_DBMS_API_Error, 3621, "outer", 7);
        // With nothing attached the set is a null pointer, not an empty array, so callers check it
        // or the count before indexing.
        EXPECT_EQ(outer.GetSubExceptionSet(), nullptr);
        EXPECT_EQ(outer.GetSubExceptionCount(), 0);
        auto inner = std::make_shared<SAException>(SA_DBMS_API_Error, 2601, "inner");
        inner->AddSubException(std::make_shared<SAException>(SA_Library_Error, 1, "innermost"));
        outer.AddSubException(inner);
        // A null entry is kept and counted: the count below is 2 and the second slot is null, so
        // code walking the set must test each entry.
        outer.AddSubException(nullptr);
        return SAException(outer);  // the original and its subs go away here
    };
    SAException e = copy();
    EXPECT_EQ(e.ErrNativeCode(), 3621);
    EXPECT_EQ(e.ErrPos(), 7);
    EXPECT_STREQ(e.what(), "outer");
    ASSERT_EQ(e.GetSubExceptionCount(), 2);
    SAException* const* subs = e.GetSubExceptionSet();
    ASSERT_NE(subs, nullptr);
    ASSERT_NE(subs[0], nullptr);
    EXPECT_EQ(subs[1], nullptr);
    EXPECT_EQ(subs[0]->ErrNativeCode(), 2601);
    ASSERT_EQ(subs[0]->GetSubExceptionCount(), 1);
    EXPECT_STREQ(subs[0]->GetSubExceptionSet()[0]->ErrText(), "innermost");

    SAException assigned(SA_No_Error, 0, "");
    assigned = e;
    // Both exceptions are alive here, so different addresses prove separate objects, while the
    // equal code 2601 shows that the content was copied.
    EXPECT_NE(assigned.GetSubExceptionSet()[0], subs[0]);  // a deep copy, not a shared one
    EXPECT_EQ(assigned.GetSubExceptionSet()[0]->ErrNativeCode(), 2601);
}

TEST(ExceptionTest, ThrowUserExceptionFormatsItsText) {
    try {
        SAException::throwUserException(42, "table %s has %d rows", "t", 3);
    } catch (const SAException& e) {
        EXPECT_EQ(e.ErrClass(), SA_UserGenerated_Error);
        EXPECT_EQ(e.ErrNativeCode(), 42);
        EXPECT_STREQ(e.ErrText(), "table t has 3 rows");
        // The position is -1 when the thrower gives none.
        EXPECT_EQ(e.ErrPos(), -1);
        // Leaves before the FAIL below, which is reached only if no exception came.
        return;
    }
    FAIL() << "nothing thrown";
}

TEST(GlobalTest, VersionTextAndOptions) {
    const std::string version = GetSQLAPIVersion();
    // The engines carried, so that a server's Init line does not read as if it ran on SQLite.
    EXPECT_EQ(version.rfind("sqlapi 0.1.0 (engines: SQLite 3.", 0), 0u) << version;
    EXPECT_NE(version.find(", PostgreSQL)"), std::string::npos) << version;
    EXPECT_EQ(version.back(), ')');

    // An option not yet set reads as empty. Options are shared by the whole process, so this check
    // has to precede the call that sets it.
    EXPECT_TRUE(SAGlobalEnv::Option("UTF-8").IsEmpty());
    SAGlobalEnv::setOption("UTF-8", "TRUE");
    EXPECT_EQ(SAGlobalEnv::Option("UTF-8"), SAString("TRUE"));
}

}  // namespace
