// MetricsExpression: the small arithmetic language of metrics and report
// columns. A recursive-descent parser turns a text such as
// "delta(m) / 4 + avg(t)" into a tree over named sources, a test says whether
// a tree can be computed from the aggregates of one slot (MetricsAggregate),
// the evaluation runs in single precision, and a walk marks the sources a
// tree uses.
//
// Grammar (every binary operator left-associative; whitespace is space, TAB,
// CR and LF):
//   expression := term (("+" | "-") term)*
//   term       := factor (("*" | "/") factor)*
//   factor     := "(" expression ")" | "-" factor | number | name "(" source ")"
//   number     := up to 63 of [0-9.], read as their longest decimal prefix
//   name, source := [A-Za-z0-9_], at most 63 characters
// Nesting (parentheses and unary minus) and the depth of the tree are both
// held to METRICSEXPRESSION_MAX_DEPTH, so parsing, evaluation and disposal
// recurse a bounded number of levels whatever the text.
//
// The tree belongs to its caller (MetricsExpression_Dispose); nothing else is
// kept between calls. Log tag "MetricsExpression".
#pragma once
#include <cstdint>

struct MetricsAggregate;
struct TimeSeries;

constexpr int METRICSEXPRESSION_NAME_MAX = 63;   // characters of a name or source id
constexpr int METRICSEXPRESSION_NUMBER_MAX = 63; // characters of a number
constexpr int METRICSEXPRESSION_MAX_DEPTH = 256; // nesting levels and tree depth

enum MetricsExpression_Kind : int32_t {
    MetricsExpression_NUMBER = 0,
    MetricsExpression_FUNCTION = 1,
    MetricsExpression_BINARY = 2,
    MetricsExpression_NEGATE = 3,
};

// Function codes of the source functions.
enum MetricsExpression_Function : int32_t {
    MetricsExpression_DELTA = 0, // meter reading at slot end - at slot start; needs the delta
    MetricsExpression_LAST = 1,  // needs data
    MetricsExpression_FIRST = 2, // needs data
    MetricsExpression_AVG = 3,   // "avg" or "mean"; needs data
    MetricsExpression_MIN = 4,   // needs data
    MetricsExpression_MAX = 5,   // needs data
    MetricsExpression_SUM = 6,   // always computable (0 without values)
    MetricsExpression_COUNT = 7, // always computable
    MetricsExpression_FUNCTION_COUNT = 8,
};

// A named source of an expression, shared by metrics and reports. The parser
// reads only `id`; the other fields belong to the owner of the list.
struct MetricsSource {
    char* id = nullptr;          // the name the expression uses; none never matches
    char* address = nullptr;     // where the series comes from (a point address or a series UUID)
    char* seriesUuid = nullptr;  // canonical text of the resolved series
    TimeSeries* series = nullptr; // held as a reader once resolved
};

// Releases every source's series (held as a reader), frees the texts and the
// array, and clears both slots.
void MetricsSource_FreeList(MetricsSource** list, int32_t* count);
// Takes the series as a reader into the entry (its canonical UUID text kept):
// 0 held; 1 no file yet (released again: a reader never holds a series before
// its writer formats it); -1 no memory; else the registry's negative result.
int MetricsSource_Acquire(MetricsSource* source, const char* seriesUuid);

struct MetricsExpression {
    int32_t kind = MetricsExpression_NUMBER;
    char op = 0;                          // BINARY: '+', '-', '*', '/'; NEGATE: '-'
    float value = 0;                      // NUMBER
    int32_t function = 0;                 // FUNCTION: MetricsExpression_Function
    int32_t source = 0;                   // FUNCTION: index into the source list
    MetricsExpression* left = nullptr;    // BINARY: left operand; NEGATE: the operand
    MetricsExpression* right = nullptr;   // BINARY: right operand
};

// The tree, or null on any error (each error logged, partial trees freed).
// A null text gives null without a log line.
MetricsExpression* MetricsExpression_Parse(const char* text, const MetricsSource* sources, int32_t count);
// True when every source function of the tree is computable from the
// aggregates (one per source, in source-list order); false for a null tree or list.
bool MetricsExpression_CanEvaluate(const MetricsExpression* tree, const MetricsAggregate* aggregates, int32_t count);
// The value in single precision; 0 for a null tree or list. x / 0 gives 0
// (logged at DBG). Test MetricsExpression_CanEvaluate first.
float MetricsExpression_Evaluate(const MetricsExpression* tree, const MetricsAggregate* aggregates, int32_t count);
// Sets flags[i] = 1 for every source index 0 <= i < length the tree uses;
// other flags are left as they were.
void MetricsExpression_CollectSources(const MetricsExpression* tree, uint8_t* flags, int32_t length);
void MetricsExpression_Dispose(MetricsExpression* tree); // null ignored
