// The expression language: results of the grammar, refusals with their log
// lines, computability over slot aggregates, and the bounds on nesting that
// keep parse, evaluation and disposal off the end of the stack.
#include "TestSupport.h"

#include "points/MetricsAggregate.h"
#include "points/MetricsExpression.h"

#include <string>

namespace {

// Sources "a", "m", "x" (and one entry without id, which never matches).
struct Sources {
    char a[2] = "a", m[2] = "m", x[2] = "x";
    MetricsSource list[4];
    Sources() {
        list[0].id = a;
        list[1].id = m;
        list[2].id = x;
    }
};

struct Tree {
    MetricsExpression* tree;
    explicit Tree(const char* text, int32_t count = 4) : tree(MetricsExpression_Parse(text, Sources().list, count)) {}
    ~Tree() { MetricsExpression_Dispose(tree); }
};

MetricsAggregate WithData(float value) {
    MetricsAggregate a;
    a.first = a.last = a.min = a.max = a.mean = a.sum = value;
    a.count = 1;
    a.hasData = true;
    return a;
}

TEST(MetricsExpression, GrammarAndSinglePrecisionResults) {
    MetricsAggregate aggregates[3] = {WithData(4), WithData(0), WithData(2.5f)};
    aggregates[0].max = 9;
    aggregates[1].delta = 45;
    aggregates[1].hasDelta = true;
    struct Row {
        const char* text;
        float expected;
    } rows[] = {
        {"1+2*3", 7},       {"(1+2)*3", 9},         {"8/2/2", 2},          {"2-3-4", -5},
        {"-2*3", -6},       {"--3", 3},             {".5", 0.5f},          {"1.2.3", 1.2f},
        {"2*-3", -6},       {".", 0},               {" \t1 +\r\n2 ", 3},   {"max (a)", 9},
        {"max( a )", 9},    {"delta(m)/4", 11.25f}, {"avg(x)+mean(x)", 5}, {"count(a)*first(a)-last(a)", 0},
        {"sum(a)/0", 0},    {"min(x)/-0", 0},       {"0.1*3", 0.1f * 3.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        Tree t(row.text);
        ASSERT_NE(t.tree, nullptr);
        EXPECT_TRUE(MetricsExpression_CanEvaluate(t.tree, aggregates, 3));
        EXPECT_EQ(MetricsExpression_Evaluate(t.tree, aggregates, 3), row.expected);
    }
}

TEST(MetricsExpression, RefusalsLogTheirLines) {
    const std::string longId(64, 'b');
    const std::string longCall = "sum(" + longId + ")";
    struct Row {
        std::string text;
        std::string line; // a line the refusal must log
    } rows[] = {
        {"1e5", "Parse error in \"1e5\" at position 1"},
        {"max a", "Expected '(' after identifier 'max' at pos 0"},
        {"Max(a)", "MetricsExpression: Unknown function 'Max'"},
        {"a", "Expected '(' after identifier 'a' at pos 0"},
        {"1 2", "Parse error in \"1 2\" at position 2"},
        {"1+", "MetricsExpression: Unexpected character '\\0' at position 2"},
        {"()", "MetricsExpression: Unexpected character ')' at position 1"},
        {"(1", "MetricsExpression: Expected ')' at position 2"},
        {"sum()", "MetricsExpression: Expected source identifier in sum(...)"},
        {longCall, "MetricsExpression: Expected ')' after sum(" + longId.substr(0, 63)},
        {"sum(zz)", "MetricsExpression: Unknown source 'zz'"},
        {"+1", "MetricsExpression: Unexpected character '+' at position 0"},
        {"", "Parse error in \"\" at position 0"},
        {std::string(64, '1'), "at position 63"}, // the 64th digit stays in the text
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        Test_LogCapture log;
        Tree t(row.text.c_str());
        EXPECT_EQ(t.tree, nullptr);
        EXPECT_TRUE(log.contains(row.line.c_str())) << log.text;
        EXPECT_TRUE(log.contains("Parse error in")) << log.text;
    }
    // An entry without id never matches, and no text is no tree without a line.
    Test_LogCapture log;
    EXPECT_EQ(MetricsExpression_Parse(nullptr, Sources().list, 4), nullptr);
    EXPECT_EQ(log.text, "");
    MetricsSource unnamed[1];
    EXPECT_EQ(MetricsExpression_Parse("sum(a)", unnamed, 1), nullptr);
    MetricsExpression* plain = MetricsExpression_Parse("1+1", nullptr, 0); // no sources needed
    EXPECT_NE(plain, nullptr);
    MetricsExpression_Dispose(plain);
}

TEST(MetricsExpression, ComputabilityOverAnEmptySlot) {
    MetricsAggregate empty[3]; // cleared, as for a source without values
    struct Row {
        const char* text;
        bool computable;
        float value;
    } rows[] = {
        {"sum(a)", true, 0},        {"count(a)", true, 0},  {"avg(a)", false, 0}, {"min(a)", false, 0},
        {"delta(m)", false, 0},     {"first(a)+1", false, 0}, {"-last(x)", false, 0}, {"2*3", true, 6},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        Tree t(row.text);
        ASSERT_NE(t.tree, nullptr);
        EXPECT_EQ(MetricsExpression_CanEvaluate(t.tree, empty, 3), row.computable);
        if (row.computable) {
            EXPECT_EQ(MetricsExpression_Evaluate(t.tree, empty, 3), row.value);
        }
    }
    // sum / count over no values: 0, with the division logged.
    Test_LogCapture log;
    Tree ratio("sum(x)/count(x)");
    EXPECT_TRUE(MetricsExpression_CanEvaluate(ratio.tree, empty, 3));
    EXPECT_EQ(MetricsExpression_Evaluate(ratio.tree, empty, 3), 0.0f);
    EXPECT_TRUE(log.contains("MetricsExpression: Division by zero"));
    // A source beyond the aggregate list is never computable and reads 0; no tree or list: false, 0.
    Tree far("sum(x)");
    EXPECT_FALSE(MetricsExpression_CanEvaluate(far.tree, empty, 2));
    EXPECT_EQ(MetricsExpression_Evaluate(far.tree, empty, 2), 0.0f);
    EXPECT_FALSE(MetricsExpression_CanEvaluate(nullptr, empty, 3));
    EXPECT_FALSE(MetricsExpression_CanEvaluate(far.tree, nullptr, 3));
    EXPECT_EQ(MetricsExpression_Evaluate(far.tree, nullptr, 3), 0.0f);
}

TEST(MetricsExpression, CollectSourcesMarksOnlyWhatIsUsed) {
    Tree t("sum(a) + max(x) * (2 - count(a))");
    uint8_t flags[3] = {0, 7, 0};
    MetricsExpression_CollectSources(t.tree, flags, 3);
    EXPECT_EQ(flags[0], 1);
    EXPECT_EQ(flags[1], 7); // untouched
    EXPECT_EQ(flags[2], 1);
    uint8_t shorter[2] = {0, 0};
    MetricsExpression_CollectSources(t.tree, shorter, 2); // index 2 lies outside
    EXPECT_EQ(shorter[0], 1);
    EXPECT_EQ(shorter[1], 0);
    MetricsExpression_CollectSources(t.tree, shorter, 0);
    MetricsExpression_CollectSources(nullptr, shorter, 2);
}

// Nesting and tree depth are held to 256 levels: deeper texts are refused
// with the summary line, however long, and nothing recurses past the bound.
TEST(MetricsExpression, DepthIsBounded) {
    auto chain = [](int n) {
        std::string s = "1";
        for (int i = 0; i < n; i++)
            s += "+1";
        return s;
    };
    auto parens = [](int n) { return std::string(n, '(') + "1" + std::string(n, ')'); };
    auto minus = [](int n) { return std::string(n, '-') + "1"; };
    struct Row {
        std::string text;
        bool accepted;
        float value;
    } rows[] = {
        {chain(255), true, 256},  {chain(256), false, 0}, {parens(255), true, 1}, {parens(256), false, 0},
        {minus(255), true, -1},   {minus(256), false, 0}, {chain(100000), false, 0},
        {parens(100000), false, 0}, {minus(100000), false, 0},
    };
    MetricsAggregate none[1];
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text.substr(0, 12) + "... (" + std::to_string(row.text.size()) + ")");
        Test_LogCapture log;
        Tree t(row.text.c_str());
        EXPECT_EQ(t.tree != nullptr, row.accepted);
        if (row.accepted) {
            EXPECT_EQ(MetricsExpression_Evaluate(t.tree, none, 1), row.value);
        } else {
            EXPECT_TRUE(log.contains("Parse error in")) << log.text.substr(0, 300);
        }
    }
}

} // namespace
