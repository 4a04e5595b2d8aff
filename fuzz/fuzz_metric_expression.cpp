// Fuzz harness: metric expression texts as a definition brings them. The
// first bytes fill the aggregates of three sources (every field, NaN and
// infinities included), the rest is the text. Every call runs on what parses:
// computability, evaluation, the source walk and disposal; a text of any
// nesting must come back as a tree or as none, never as a deep recursion.
#include "points/MetricsAggregate.h"
#include "points/MetricsExpression.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kSources = 3;

void FillAggregate(MetricsAggregate* a, const uint8_t* bytes) {
    float f[7];
    memcpy(f, bytes, sizeof f);
    a->delta = f[0];
    a->last = f[1];
    a->first = f[2];
    a->mean = f[3];
    a->min = f[4];
    a->max = f[5];
    a->sum = f[6];
    int32_t n[2];
    memcpy(n, bytes + sizeof f, sizeof n);
    a->count = n[0];
    a->expected = n[1];
    uint8_t flags = bytes[sizeof f + sizeof n];
    a->hasDelta = flags & 1;
    a->hasData = flags & 2;
    a->incomplete = flags & 4;
}

constexpr size_t kAggregateBytes = 7 * 4 + 2 * 4 + 1;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MetricsAggregate aggregates[kSources];
    for (int i = 0; i < kSources && size >= kAggregateBytes; i++) {
        FillAggregate(&aggregates[i], data);
        data += kAggregateBytes;
        size -= kAggregateBytes;
    }
    std::string text(reinterpret_cast<const char*>(data), size);
    char a[] = "a", b[] = "b", c[] = "c_1";
    MetricsSource sources[kSources + 1];
    sources[0].id = a;
    sources[1].id = b;
    sources[2].id = c; // sources[3] has no id
    MetricsExpression* tree = MetricsExpression_Parse(text.c_str(), sources, kSources + 1);
    if (!tree) return 0;
    for (int32_t count : {0, 1, kSources}) {
        MetricsExpression_CanEvaluate(tree, aggregates, count);
        volatile float value = MetricsExpression_Evaluate(tree, aggregates, count);
        (void)value;
    }
    uint8_t flags[kSources + 2] = {};
    MetricsExpression_CollectSources(tree, flags, kSources + 1);
    if (flags[kSources] || flags[kSources + 1]) abort(); // the entry without id is never used
    MetricsExpression_Dispose(tree);
    return 0;
}
