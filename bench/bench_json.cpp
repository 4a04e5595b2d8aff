// Path look-ups through the JSON accessors beside the same look-up as a
// direct chain of jansson member reads, plus the message body encoding
// around the compression threshold.
#include "Libs/JSON.h"
#include "Libs/jansson.h"
#include "core/ComMessage.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {
// A settings-like document: a few siblings at every level around "a/b/c".
json_t* MakeDocument() {
    return jansson_pack("{s:{s:{s:s,s:i,s:i},s:i,s:s},s:{s:s},s:i,s:[iii]}", "a", "b", "c", "value", "d", 1,
                        "e", 2, "f", 3, "g", "text", "timezone", "TZ", "CET-1CEST,M3.5.0,M10.5.0/3",
                        "version", 7, "list", 1, 2, 3);
}

void BM_JSON_getString_Path(benchmark::State& state) {
    json_t* doc = MakeDocument();
    for (auto _ : state)
        benchmark::DoNotOptimize(JSON_getString(doc, "a/b/c", nullptr, nullptr));
    state.SetItemsProcessed(state.iterations());
    jansson_decref(doc);
}
BENCHMARK(BM_JSON_getString_Path);

void BM_jansson_ObjectGetChain(benchmark::State& state) {
    json_t* doc = MakeDocument();
    for (auto _ : state) {
        json_t* c = json_object_get(json_object_get(json_object_get(doc, "a"), "b"), "c");
        benchmark::DoNotOptimize(json_string_value(c));
    }
    state.SetItemsProcessed(state.iterations());
    jansson_decref(doc);
}
BENCHMARK(BM_jansson_ObjectGetChain);

void BM_jansson_getPath_Dotted(benchmark::State& state) {
    json_t* doc = MakeDocument();
    for (auto _ : state)
        benchmark::DoNotOptimize(jansson_getPath(doc, "a.b.c"));
    state.SetItemsProcessed(state.iterations());
    jansson_decref(doc);
}
BENCHMARK(BM_jansson_getPath_Dotted);

// Set and read back a JSON body whose compact text has the given length.
void BM_ComMessage_JSONBody(benchmark::State& state) {
    std::string fill((size_t)state.range(0) - 8, 'x');
    json_t* j = jansson_pack("{s:s}", "k", fill.c_str());
    ComMessage m;
    ComMessage_Initialize(&m, ComMessage_Type_Request, -1);
    for (auto _ : state) {
        ComMessage_Reset(&m);
        ComMessage_SetJSON(&m, j);
        json_t* back = ComMessage_ReadJSON(&m);
        benchmark::DoNotOptimize(back);
        jansson_decref(back);
    }
    state.SetItemsProcessed(state.iterations());
    ComMessage_Dispose(&m);
    jansson_decref(j);
}
BENCHMARK(BM_ComMessage_JSONBody)->Arg(499)->Arg(500)->Arg(4000);
} // namespace
