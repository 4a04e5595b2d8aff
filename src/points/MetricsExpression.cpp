// MetricsExpression: parser, computability test, single-precision evaluation
// and source walk of metric and report expressions. Pure computation: the
// caller owns the tree (nodes from WAllocator) and hands in the source list
// and the aggregates; nothing is kept between calls.
#include "points/MetricsExpression.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Libs/strlib.h"
#include "core/NLog.h"
#include "core/WAllocator.h"
#include "points/MetricsAggregate.h"
#include "points/TimeSeriesRegistry.h"

// Parses by recursive descent with one function per precedence level: sums call terms, terms call
// factors, and a factor in parentheses starts again at sums. Source names become list indices
// while parsing, so the aggregates given later must be in the order of that same list. Evaluation
// returns a plain number even where data is lacking, so MetricsExpression_CanEvaluate has to be
// asked first to tell a computed 0 from a missing value. The functions at the end manage source
// entries, which pair a held series with the UUID text needed to release it.
static const char LOG_TAG[] = "MetricsExpression";

namespace {

// State of one parse, living on the stack of MetricsExpression_Parse. The text and the source list
// are borrowed, pos stays within 0..length, and error is never reset once set.
struct Parser {
    const char* text = nullptr;
    int32_t pos = 0;
    int32_t length = 0;
    const MetricsSource* sources = nullptr;
    int32_t count = 0;
    int32_t nesting = 0; // parse_factor levels now open
    bool error = false;
};

struct FunctionName {
    const char* name;
    int32_t code;
};
// Names match case-sensitively, and "avg" and "mean" share one code. Every code below COUNT also
// serves as a field offset in FunctionValue, so a new function needs a matching field there or a
// case of its own.
constexpr FunctionName kFunctions[] = {
    {"delta", MetricsExpression_DELTA}, {"last", MetricsExpression_LAST}, {"first", MetricsExpression_FIRST},
    {"avg", MetricsExpression_AVG},     {"mean", MetricsExpression_AVG},  {"min", MetricsExpression_MIN},
    {"max", MetricsExpression_MAX},     {"sum", MetricsExpression_SUM},   {"count", MetricsExpression_COUNT},
};

// A parsed subtree and its depth (a leaf is 1).
struct Parsed {
    // Null marks a failed parse; otherwise whoever receives the value owns the tree and must
    // attach it, return it or dispose of it.
    MetricsExpression* node = nullptr;
    int32_t depth = 0;
};

// The end reads as 0, a character that no token accepts, so callers need no separate length test.
// A real 0 cannot occur inside, because the length was measured up to the terminator.
char peek_char(const Parser* p) {
    return p->pos < p->length ? p->text[p->pos] : 0;
}

char next_char(Parser* p) {
    return p->pos < p->length ? p->text[p->pos++] : 0;
}

void skip_whitespace(Parser* p) {
    for (char c = peek_char(p); c == ' ' || c == '\t' || c == '\r' || c == '\n'; c = peek_char(p))
        p->pos++;
}

// Digits count even in first place, so a source may be called "1a". A function name cannot start
// with one, since parse_factor sends a leading digit to parse_number.
bool IsIdentifierChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

MetricsExpression* node_new(int32_t kind) {
    void* block = WAllocator_Alloc(sizeof(MetricsExpression));
    if (!block) return nullptr;
    // Members not named here take their defaults, so a leaf has no children for
    // MetricsExpression_Dispose to follow.
    return new (block) MetricsExpression{.kind = kind};
}

// Reads up to 63 identifier characters into out (64 bytes); the count read.
int32_t parse_identifier(Parser* p, char out[METRICSEXPRESSION_NAME_MAX + 1]) {
    int32_t n = 0;
    // A longer name is not silently shortened: its remaining characters stay in the text, where
    // parse_function then finds one of them instead of a parenthesis and fails.
    while (n < METRICSEXPRESSION_NAME_MAX && IsIdentifierChar(peek_char(p)))
        out[n++] = next_char(p);
    out[n] = 0;
    return n;
}

int32_t resolve_function(const char* name) {
    for (const FunctionName& f : kFunctions)
        if (strcmp(f.name, name) == 0) return f.code;
    return -1;
}

// With duplicate ids the first entry wins; entries without an id are passed over.
int32_t resolve_source(const Parser* p, const char* id) {
    for (int32_t i = 0; i < p->count; i++)
        if (p->sources[i].id && strcmp(p->sources[i].id, id) == 0) return i;
    return -1;
}

// Takes ownership of the partial tree and frees it; null is fine. A failure passes upward through
// several levels, and each calls this again with only the tree it still owns.
Parsed Fail(Parser* p, MetricsExpression* partial = nullptr) {
    MetricsExpression_Dispose(partial);
    p->error = true;
    return {};
}

Parsed parse_expression(Parser* p);

// The operand of a binary or unary node deeper than the bound fails the parse,
// so a long chain such as 1+1+...+1 cannot build a tree deeper than the stack allows.
bool TooDeep(Parser* p, int32_t depth) {
    // A depth equal to the bound is still accepted. The error flag is not set here; the caller
    // does that through Fail, which also frees the operands.
    if (depth <= METRICSEXPRESSION_MAX_DEPTH) return false;
    LOG_DBG("MetricsExpression: Deeper than %i levels at position %i", METRICSEXPRESSION_MAX_DEPTH, p->pos);
    return true;
}

Parsed parse_number(Parser* p) {
    char digits[METRICSEXPRESSION_NUMBER_MAX + 1];
    int32_t n = 0;
    // Neither sign nor exponent is read: a minus belongs to parse_factor, and "1e3" stops after
    // the 1, so the leftover "e3" makes the whole parse fail.
    for (char c = peek_char(p); n < METRICSEXPRESSION_NUMBER_MAX && ((c >= '0' && c <= '9') || c == '.');
         c = peek_char(p))
        digits[n++] = next_char(p);
    digits[n] = 0;
    // The longest valid decimal prefix: "1.2.3" reads 1.2, a lone "." reads 0.
    double value = strtod(digits, nullptr);
    MetricsExpression* node = node_new(MetricsExpression_NUMBER);
    if (!node) return Fail(p);
    // Rounded to single precision, in which whole numbers are exact only up to 16777216; 16777217
    // becomes 16777216.
    node->value = (float)value;
    return {node, 1};
}

// Accepts exactly name(source), with optional whitespace between the parts. The argument is a
// source name and not an expression, so "sum(a+b)" fails at the '+', and a bare "a" fails for want
// of '('.
Parsed parse_function(Parser* p) {
    char name[METRICSEXPRESSION_NAME_MAX + 1];
    int32_t at = p->pos;
    parse_identifier(p, name);
    skip_whitespace(p);
    if (peek_char(p) != '(') {
        LOG_ERR("Expected '(' after identifier '%s' at pos %i", name, at);
        return Fail(p);
    }
    next_char(p);
    int32_t code = resolve_function(name);
    if (code < 0) {
        LOG_ERR("MetricsExpression: Unknown function '%s'", name);
        return Fail(p);
    }
    skip_whitespace(p);
    char id[METRICSEXPRESSION_NAME_MAX + 1];
    if (parse_identifier(p, id) == 0) {
        LOG_DBG("MetricsExpression: Expected source identifier in %s(...)", name);
        return Fail(p);
    }
    skip_whitespace(p);
    if (peek_char(p) != ')') {
        LOG_DBG("MetricsExpression: Expected ')' after %s(%s", name, id);
        return Fail(p);
    }
    next_char(p);
    int32_t index = resolve_source(p, id);
    if (index < 0) {
        LOG_ERR("MetricsExpression: Unknown source '%s'", id);
        return Fail(p);
    }
    MetricsExpression* node = node_new(MetricsExpression_FUNCTION);
    if (!node) return Fail(p);
    node->function = code;
    // The tree keeps the index and not the name, so reordering or replacing the source list calls
    // for a new parse.
    node->source = index;
    return {node, 1};
}

Parsed parse_factor(Parser* p) {
    // Parentheses add no node, so "((((1))))" has a tree depth of 1 and TooDeep would never notice
    // it. This counter bounds the recursion of the parser itself.
    if (p->nesting >= METRICSEXPRESSION_MAX_DEPTH) {
        LOG_DBG("MetricsExpression: Nested deeper than %i levels at position %i", METRICSEXPRESSION_MAX_DEPTH,
                p->pos);
        return Fail(p);
    }
    skip_whitespace(p);
    char c = peek_char(p);
    if (c == '(') {
        next_char(p);
        p->nesting++;
        Parsed inner = parse_expression(p);
        // Lowered before the result is looked at, so the count stays balanced on the failure path
        // as well.
        p->nesting--;
        if (!inner.node) return Fail(p);
        skip_whitespace(p);
        if (peek_char(p) != ')') {
            LOG_DBG("MetricsExpression: Expected ')' at position %i", p->pos);
            return Fail(p, inner.node);
        }
        next_char(p);
        return inner;
    }
    if (c == '-') {
        next_char(p);
        p->nesting++;
        // The operand is a single factor, so minus binds tighter than '*': "-a*b" is (-a)*b. It
        // may follow another operator or itself, so "1--1" is 1-(-1), which is 2. There is no
        // unary plus.
        Parsed operand = parse_factor(p);
        p->nesting--;
        if (!operand.node) return Fail(p);
        if (TooDeep(p, operand.depth + 1)) return Fail(p, operand.node);
        MetricsExpression* node = node_new(MetricsExpression_NEGATE);
        if (!node) return Fail(p, operand.node);
        node->op = '-';
        node->left = operand.node;
        return {node, operand.depth + 1};
    }
    if ((c >= '0' && c <= '9') || c == '.') return parse_number(p);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') return parse_function(p);
    // The end of the text gets its own message, as printing a 0 with %c would put a terminator
    // into the log line.
    if (c == 0)
        LOG_WRN("MetricsExpression: Unexpected character '\\0' at position %i", p->pos);
    else
        LOG_WRN("MetricsExpression: Unexpected character '%c' at position %i", c, p->pos);
    return Fail(p);
}

// One left-associative level: operands from `operand`, operators from `ops`.
Parsed ParseChain(Parser* p, Parsed (*operand)(Parser*), const char* ops) {
    Parsed tree = operand(p);
    if (!tree.node) return Fail(p);
    for (;;) {
        skip_whitespace(p);
        char c = peek_char(p);
        // The test for 0 must come first: strchr also finds the terminator of ops, so the end of
        // the text would otherwise count as an operator.
        if (c == 0 || !strchr(ops, c)) return tree;
        next_char(p);
        Parsed right = operand(p);
        // The right side has already freed its own nodes, which leaves only the left tree to give
        // up.
        if (!right.node) return Fail(p, tree.node);
        // A flat chain deepens by one level per operator: 1+1+1 is built as (1+1)+1, with depths
        // 1, 2 and 3, although nesting stays 0.
        int32_t depth = 1 + (tree.depth > right.depth ? tree.depth : right.depth);
        MetricsExpression* node = TooDeep(p, depth) ? nullptr : node_new(MetricsExpression_BINARY);
        if (!node) {
            MetricsExpression_Dispose(right.node);
            return Fail(p, tree.node);
        }
        node->op = c;
        node->left = tree.node;
        node->right = right.node;
        // The new node becomes the left operand of the next round, which gives left associativity:
        // 8-3-2 is (8-3)-2 = 3, not 8-(3-2) = 7.
        tree = {node, depth};
    }
}

Parsed parse_term(Parser* p) {
    return ParseChain(p, parse_factor, "*/");
}

// Its operands are whole terms, so 2+3*4 groups as 2+(3*4) = 14.
Parsed parse_expression(Parser* p) {
    return ParseChain(p, parse_term, "+-");
}

const MetricsAggregate* AggregateOf(const MetricsExpression* node, const MetricsAggregate* aggregates, int32_t count) {
    return node->source >= 0 && node->source < count ? &aggregates[node->source] : nullptr;
}

} // namespace

MetricsExpression* MetricsExpression_Parse(const char* text, const MetricsSource* sources, int32_t count) {
    if (!text) return nullptr;
    Parser p;
    p.text = text;
    p.length = (int32_t)strnlen(text, INT32_MAX);
    p.sources = sources;
    // Without a list the count is forced to 0, so purely numeric expressions still parse and each
    // function call fails as an unknown source.
    p.count = sources ? count : 0;
    Parsed tree = parse_expression(&p);
    skip_whitespace(&p);
    // Reaching the end is part of success. In "1 2" the parser stops at position 2 of 3 with a
    // valid tree for the 1, which is freed and rejected. Empty text fails earlier, in
    // parse_factor.
    if (p.error || !tree.node || p.pos != p.length) {
        MetricsExpression_Dispose(tree.node);
        LOG_ERR("Parse error in \"%s\" at position %i", text, p.pos);
        return nullptr;
    }
    return tree.node;
}

bool MetricsExpression_CanEvaluate(const MetricsExpression* tree, const MetricsAggregate* aggregates, int32_t count) {
    if (!tree || !aggregates) return false;
    switch (tree->kind) {
    case MetricsExpression_NUMBER: return true;
    case MetricsExpression_FUNCTION: {
        const MetricsAggregate* a = AggregateOf(tree, aggregates, count);
        if (!a) return false;
        // A sum or count over no data is still an answer, so these two never hold a slot back. A
        // delta has a flag of its own, and the remaining functions need at least some data.
        switch (tree->function) {
        case MetricsExpression_DELTA: return a->hasDelta;
        case MetricsExpression_SUM:
        case MetricsExpression_COUNT: return true;
        default: return a->hasData;
        }
    }
    case MetricsExpression_BINARY:
        // Both sides must be computable, even if one would be multiplied by 0. A zero divisor is
        // not looked for here; Eval deals with it.
        return MetricsExpression_CanEvaluate(tree->left, aggregates, count) &&
               MetricsExpression_CanEvaluate(tree->right, aggregates, count);
    case MetricsExpression_NEGATE: return MetricsExpression_CanEvaluate(tree->left, aggregates, count);
    default: return false;
    }
}

namespace {

// The seven float fields of an aggregate lie in function-code order (delta,
// last, first, mean, min, max, sum), so a code picks its field by offset.
static_assert(offsetof(MetricsAggregate, delta) + 1 * sizeof(float) == offsetof(MetricsAggregate, last));
// Moving a field breaks the build here instead of making one function return its neighbour's
// value. Only the field layout is checked, so the numbering of the function codes has to be kept
// in step by hand.
static_assert(offsetof(MetricsAggregate, delta) + 2 * sizeof(float) == offsetof(MetricsAggregate, first));
static_assert(offsetof(MetricsAggregate, delta) + 3 * sizeof(float) == offsetof(MetricsAggregate, mean));
static_assert(offsetof(MetricsAggregate, delta) + 4 * sizeof(float) == offsetof(MetricsAggregate, min));
static_assert(offsetof(MetricsAggregate, delta) + 5 * sizeof(float) == offsetof(MetricsAggregate, max));
static_assert(offsetof(MetricsAggregate, delta) + 6 * sizeof(float) == offsetof(MetricsAggregate, sum));

[[gnu::always_inline]] inline float FunctionValue(const MetricsExpression* node, const MetricsAggregate* aggregates,
                                                  int32_t count) {
    // The unsigned comparison rejects negative indices too: -1 turns into 4294967295, which is
    // beyond any count.
    if ((uint32_t)node->source >= (uint32_t)count) return 0;
    const MetricsAggregate& a = aggregates[node->source];
    const uint32_t code = (uint32_t)node->function;
    if (code < MetricsExpression_COUNT) {
        float value;
        // Copies the field by its byte offset from delta: code 2 reads 8 bytes further on, which
        // is first. Using memcpy avoids stepping a float pointer from one member into the next.
        memcpy(&value, reinterpret_cast<const char*>(&a) + offsetof(MetricsAggregate, delta) + code * sizeof(float),
               sizeof value);
        return value;
    }
    // Counts above 16777216 may be rounded by the conversion. Unknown codes, including negative
    // ones made large by the cast, give 0.
    return code == MetricsExpression_COUNT ? (float)a.count : 0;
}

float Eval(const MetricsExpression* node, const MetricsAggregate* aggregates, int32_t count);

// Leaves are read in place; only inner nodes recurse.
[[gnu::always_inline]] inline float Operand(const MetricsExpression* node, const MetricsAggregate* aggregates,
                                            int32_t count) {
    if (!node) return 0;
    if (node->kind == MetricsExpression_NUMBER) return node->value;
    if (node->kind == MetricsExpression_FUNCTION) return FunctionValue(node, aggregates, count);
    return Eval(node, aggregates, count);
}

float Eval(const MetricsExpression* node, const MetricsAggregate* aggregates, int32_t count) {
    // The two leaf cases serve a tree whose root is itself a leaf; leaves below an operator are
    // already caught by Operand.
    switch (node->kind) {
    case MetricsExpression_NUMBER: return node->value;
    case MetricsExpression_FUNCTION: return FunctionValue(node, aggregates, count);
    case MetricsExpression_BINARY: {
        const float left = Operand(node->left, aggregates, count);
        const float right = Operand(node->right, aggregates, count);
        switch (node->op) {
        case '+': return left + right;
        case '-': return left - right;
        case '*': return left * right;
        case '/':
            // Only this quotient becomes 0 and the rest still counts, so 5+1/0 yields 5. Negative
            // zero compares equal and is caught as well.
            if (right == 0.0f) {
                LOG_DBG("MetricsExpression: Division by zero");
                return 0;
            }
            return left / right;
        default: return 0;
        }
    }
    case MetricsExpression_NEGATE: return -Operand(node->left, aggregates, count);
    default: return 0;
    }
}

} // namespace

// Does not test whether the data is there: a function node simply reads what its aggregate holds.
float MetricsExpression_Evaluate(const MetricsExpression* tree, const MetricsAggregate* aggregates, int32_t count) {
    if (!tree || !aggregates) return 0;
    return Eval(tree, aggregates, count);
}

// Flags are only ever set, so the caller must clear the array beforehand; in return, several trees
// can be collected into one array. Indices beyond the length are ignored.
void MetricsExpression_CollectSources(const MetricsExpression* tree, uint8_t* flags, int32_t length) {
    if (!tree || !flags || length <= 0) return;
    if (tree->kind == MetricsExpression_FUNCTION && tree->source >= 0 && tree->source < length) flags[tree->source] = 1;
    MetricsExpression_CollectSources(tree->left, flags, length);
    MetricsExpression_CollectSources(tree->right, flags, length);
}

void MetricsExpression_Dispose(MetricsExpression* tree) {
    if (!tree) return;
    // Children go first, because their pointers lie in the node being freed. The recursion is as
    // deep as the tree, which TooDeep bounds for parsed ones.
    MetricsExpression_Dispose(tree->left);
    MetricsExpression_Dispose(tree->right);
    WAllocator_Free(tree);
}

// ---- source entries ----

void MetricsSource_FreeList(MetricsSource** list, int32_t* count) {
    if (!list || !*list) return;
    auto freeText = [](char** text) {
        if (*text) WAllocator_Free(*text);
        *text = nullptr;
    };
    for (int32_t i = 0; count && i < *count; i++) {
        MetricsSource* s = &(*list)[i];
        // The release must come before the texts are freed, since the registry finds the series by
        // this UUID.
        if (s->series && s->seriesUuid) TimeSeriesRegistry_Release(s->seriesUuid, TIMESERIES_REGISTRY_READER);
        s->series = nullptr;
        freeText(&s->id);
        freeText(&s->address);
        freeText(&s->seriesUuid);
    }
    WAllocator_Free(*list);
    *list = nullptr;
    if (count) *count = 0;
}

// Fills the entry only on 0; any other result leaves it untouched and holding nothing. The entry
// must not hold a series already, as its fields are overwritten without a release.
int MetricsSource_Acquire(MetricsSource* s, const char* seriesUuid) {
    if (!s || !seriesUuid) return -1;
    TimeSeries* held = nullptr;
    int rc = TimeSeriesRegistry_Acquire(seriesUuid, TIMESERIES_REGISTRY_READER, &held);
    if (rc < 0) return rc;
    if (rc == 1) {
        // The result 1 is passed on to the caller, but the reference that came with it is given
        // back first.
        TimeSeriesRegistry_Release(seriesUuid, TIMESERIES_REGISTRY_READER);
        return 1;
    }
    // The entry needs its own copy because MetricsSource_FreeList uses it for the release,
    // possibly long after the caller's text is gone.
    s->seriesUuid = strdup_(seriesUuid);
    if (!s->seriesUuid) {
        TimeSeriesRegistry_Release(seriesUuid, TIMESERIES_REGISTRY_READER);
        return -1;
    }
    s->series = held;
    return 0;
}
