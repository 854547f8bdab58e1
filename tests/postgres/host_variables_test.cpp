// Host variables in PostgreSQL text, found by the server's token rules and
// written as "$n" before the text is prepared.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/postgres/PostgresCursor.h"

namespace {

// One scan case: Name is the test's name, Sql the text, Found the host variables expected in text
// order, one entry per occurrence.
struct TScanCase {
    const char* Name;
    const char* Sql;
    std::vector<std::string> Found;
};

// Lets gtest print a case by its name.
std::ostream& operator<<(std::ostream& out, const TScanCase& c) {
    return out << c.Name;
}

class PostgresHostVariableScan : public ::testing::TestWithParam<TScanCase> {};

TEST_P(PostgresHostVariableScan, FindsExactlyTheHostVariablesOfTheText) {
    EXPECT_EQ(PostgresHostVariableTexts(GetParam().Sql), GetParam().Found);
}

// Nothing inside strings, quoted names, comments (block comments nest), dollar-quoted bodies or
// casts counts; $n counts only as a token of its own, and a colon followed by a digit is no name.
INSTANTIATE_TEST_SUITE_P(
    Texts, PostgresHostVariableScan,
    ::testing::Values(
        TScanCase{"NamesAndMarks", "select :a, ?, :b_2 from t where x = :a", {":a", "?", ":b_2", ":a"}},
        TScanCase{"StringLiteral", "select ':a', 'it''s :b', :c", {":c"}},
        TScanCase{"EscapeString", "select E'\\' :a', :b", {":b"}},
        TScanCase{"QuotedName", "select \"x:a\", \"q\"\":b\" from t where :c", {":c"}},
        TScanCase{"LineComment", "select 1 -- :a\n, :b", {":b"}},
        TScanCase{"NestedBlockComment", "select /* :a /* :b */ :c */ :d", {":d"}},
        TScanCase{"DollarQuoted", "select $$ :a $$, $tag$ :b $x$ :c $tag$, :d", {":d"}},
        TScanCase{"Casts", "select :a::int, x::text, :b::numeric(10,2)", {":a", ":b"}},
        TScanCase{"ServerNumbering", "select $1, $2 + $1", {"$1", "$2", "$1"}},
        TScanCase{"DollarInsideAWord", "select a$1, :b", {":b"}},
        TScanCase{"ColonWithoutName", "select a[1:2], :b", {":b"}}),
    [](const ::testing::TestParamInfo<TScanCase>& info) { return std::string(info.param.Name); });

TEST(PostgresHostVariables, NamesIgnoringCaseBecomeOneServerParameterAndMarksOneEach) {
    std::string text;
    lmrdrv::THostVariables variables;
    int parameters = 0;
    // Names match ignoring case, so :a and :A both become $1, while each ? gets a number of its
    // own: $2 and $3.
    PostgresRewriteHostVariables("select :a, ?, :A, ':a', ?", text, variables, parameters);
    EXPECT_EQ(text, "select $1, $2, $1, ':a', $3");
    EXPECT_EQ(parameters, 3);
    ASSERT_TRUE(variables.Known);
    // Per occurrence, Occurrence holds its server parameter number and OccurrenceLeader the index
    // of the first occurrence of that parameter (0, 1, 0, 3); FirstOccurrence gives, per
    // parameter, the index where it first appears (0, 1, 3).
    EXPECT_EQ(variables.Occurrence, (std::vector<int32_t>{1, 2, 1, 3}));
    EXPECT_EQ(variables.OccurrenceLeader, (std::vector<int32_t>{0, 1, 0, 3}));
    EXPECT_EQ(variables.FirstOccurrence, (std::vector<int32_t>{0, 1, 3}));
}

TEST(PostgresHostVariables, TextInTheServersOwnNumberingIsPreparedAsItIs) {
    std::string text;
    lmrdrv::THostVariables variables;
    int parameters = 0;
    // Text that already uses $n is kept unchanged, :x included; parameters is 2, from $1 and $2,
    // and Known is false.
    PostgresRewriteHostVariables("select $2, $1, :x", text, variables, parameters);
    EXPECT_EQ(text, "select $2, $1, :x");
    EXPECT_EQ(parameters, 2);
    EXPECT_FALSE(variables.Known);
}

} // namespace
