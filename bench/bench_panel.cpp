// Front panel: a scene of lines, rectangles, circles and fills on the frame
// buffer beside the same scene on a 1-bit cairo surface without
// antialiasing (the ratio in one run); the OLED service's render tick idle,
// on a busy page and on the PIN dial, against its 10 ms period; and the wire
// bytes of a full refresh and of one tile against the line's budget.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Libs/jansson.h"
#include "core/Services.h"
#include "core/StateMachineWorker.h"
#include "hardware/Display.h"
#include "hardware/OledRegistration.h"
#include "hardware/OledService.h"
#include "hardware/SH1106.h"

#ifdef ORMU_HAVE_CAIRO
#include <cairo.h>
#endif

namespace {

// The scene: 40 lines, 10 rectangle outlines, 10 filled rectangles, 8 circles, 6 discs.
void SceneOnDisplay(Display* d) {
    // Every pass starts from an empty buffer. The inverse shapes depend on the pixels already
    // there, so without the clear each round would start from the leftovers of the one before.
    Display_Clear(d);
    // The lines fan from corner to corner: the first runs from (0,0) to (127,63), the last from
    // (117,0) to (10,63).
    for (int i = 0; i < 40; ++i)
        Display_DrawLine(d, i * 3, 0, 127 - i * 3, 63, DISPLAY_WHITE);
    for (int i = 0; i < 10; ++i)
        Display_DrawRect(d, i * 6, i * 3, 60, 30, DISPLAY_INVERSE);
    for (int i = 0; i < 10; ++i)
        Display_FillRect(d, 70 + i * 2, 5 + i * 4, 20, 8, DISPLAY_INVERSE);
    // The last circle has its centre at column 114 and a radius of 18, so it reaches past column
    // 127 and the scene includes drawing over the edge.
    for (int i = 0; i < 8; ++i)
        Display_DrawCircle(d, (int16_t)(16 + i * 14), 32, (int16_t)(4 + i * 2), DISPLAY_WHITE);
    for (int i = 0; i < 6; ++i)
        Display_FillCircle(d, (int16_t)(20 + i * 18), 50, 7, DISPLAY_INVERSE);
}

#ifdef ORMU_HAVE_CAIRO
void SceneOnCairo(cairo_t* cr, cairo_surface_t* surface) {
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    // The surface holds alpha only, so the colour has no effect and the alpha of 1 is what sets
    // pixels.
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    cairo_set_line_width(cr, 1);
    for (int i = 0; i < 40; ++i) {
        // The half pixel moves the path to pixel centres, so a stroke of width 1 falls on one row
        // or column instead of straddling two.
        cairo_move_to(cr, i * 3 + 0.5, 0.5);
        cairo_line_to(cr, 127 - i * 3 + 0.5, 63.5);
    }
    cairo_stroke(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_DIFFERENCE);
    // A stroke spreads half a pixel to each side of its path, so 59 by 29 here covers the same 60
    // by 30 pixels as the outline on the display.
    for (int i = 0; i < 10; ++i)
        cairo_rectangle(cr, i * 6 + 0.5, i * 3 + 0.5, 59, 29);
    cairo_stroke(cr);
    for (int i = 0; i < 10; ++i) {
        // Fills need no half pixel: a width of 20 from x 70 covers exactly columns 70 to 89.
        cairo_rectangle(cr, 70 + i * 2, 5 + i * 4, 20, 8);
        cairo_fill(cr);
    }
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    for (int i = 0; i < 8; ++i) {
        // Without a new sub-path, cairo would join the end of one circle to the start of the next
        // with a line. The discs below need none, as each fill clears the path.
        cairo_new_sub_path(cr);
        cairo_arc(cr, 16 + i * 14 + 0.5, 32.5, 4 + i * 2, 0, 6.283185307);
    }
    cairo_stroke(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_DIFFERENCE);
    for (int i = 0; i < 6; ++i) {
        cairo_arc(cr, 20 + i * 18 + 0.5, 50.5, 7, 0, 6.283185307);
        cairo_fill(cr);
    }
    // Finishes any pending drawing, so that its cost falls inside the timed round.
    cairo_surface_flush(surface);
}

struct CairoCanvas {
    // The surface must stay declared before the context: members are initialised in this order and
    // the context is created on the surface.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A1, 128, 64);
    cairo_t* cr = cairo_create(surface);
    CairoCanvas() { cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE); }
    ~CairoCanvas() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
};
#endif

void BM_Scene_Display(benchmark::State& state) {
    Display* d = nullptr;
    // No upload callback is given, so the benchmark covers drawing into the buffer alone.
    Display_Initialize(128, 64, nullptr, nullptr, &d);
    for (auto _ : state) {
        SceneOnDisplay(d);
        benchmark::DoNotOptimize(d->buffer[0]);
    }
    Display_Dispose(d);
}
BENCHMARK(BM_Scene_Display);

#ifdef ORMU_HAVE_CAIRO
void BM_Scene_Cairo(benchmark::State& state) {
    CairoCanvas canvas;
    for (auto _ : state)
        SceneOnCairo(canvas.cr, canvas.surface);
}
BENCHMARK(BM_Scene_Cairo);

// Both in one run, alternating rounds: "ratio" is cairo's time over ours (above 1: ours is faster).
void BM_Scene_Ratio(benchmark::State& state) {
    Display* d = nullptr;
    Display_Initialize(128, 64, nullptr, nullptr, &d);
    CairoCanvas canvas;
    using clock = std::chrono::steady_clock;
    clock::duration ours{}, theirs{};
    for (auto _ : state) {
        auto t0 = clock::now();
        // Twenty scenes a side make each timed stretch long against the cost of reading the clock,
        // and taking turns spreads any drift in the machine's speed over both sides.
        for (int i = 0; i < 20; ++i)
            SceneOnDisplay(d);
        auto t1 = clock::now();
        for (int i = 0; i < 20; ++i)
            SceneOnCairo(canvas.cr, canvas.surface);
        auto t2 = clock::now();
        ours += t1 - t0;
        theirs += t2 - t1;
    }
    // The divisor falls back to 1 so that a zero duration cannot divide by zero.
    state.counters["ratio"] = (double)theirs.count() / (double)(ours.count() ? ours.count() : 1);
    state.counters["ours_us"] =
        std::chrono::duration<double, std::micro>(ours).count() / (20.0 * state.iterations());
    state.counters["cairo_us"] =
        std::chrono::duration<double, std::micro>(theirs).count() / (20.0 * state.iterations());
    Display_Dispose(d);
}
BENCHMARK(BM_Scene_Ratio);
#endif

// ---- the render tick ----

int32_t Uploaded(const uint8_t*, const uint8_t*, void*) {
    // Reports success at once, so a tick's time holds no transfer to a real panel.
    return 0;
}

// Sets up the OLED service in a temporary folder with one page, "p", for the render tick
// benchmarks. A failed folder or service set-up aborts the run, as there would be nothing to
// measure.
struct PanelService {
    std::string dir;
    Display* display = nullptr;
    PanelService() {
        char path[] = "/tmp/bench_panel.XXXXXX";
        dir = mkdtemp(path) ? path : "";
        if (dir.empty() || chdir(dir.c_str()) != 0) abort();
        StateMachineWorker_Initialize();
        Services_InitializeGlobal();
        if (OledService_Initialize() != 0) abort();
        Display_Initialize(128, 64, Uploaded, nullptr, &display);
        std::string elements;
        // 24 rows of a text, a rectangle and a circle make 72 elements. Rows are 11 pixels apart,
        // so the last starts at y 253, far below the 64 rows of the display. Each text links back
        // to the page itself.
        for (int i = 0; i < 24; ++i) {
            elements += (i ? "," : "") + std::string(R"({"type":"Text","x":2,"y":)") +
                        std::to_string(i * 11) + R"(,"text":"Temperature )" + std::to_string(i) +
                        R"(","link":"p"})";
            elements += R"(,{"type":"Rectangle","x":90,"fill":true,"width":30,"height":8,"y":)" +
                        std::to_string(i * 11) + "}";
            elements += R"(,{"type":"Circle","x":80,"radius":4,"y":)" + std::to_string(i * 11 + 4) + "}";
        }
        json_t* page = jansson_loads(("{\"id\":\"p\",\"elements\":[" + elements + "]}").c_str(), 0, nullptr);
        OledService_RegisterPage("bench", page);
        // The local reference is given up once the page is registered.
        jansson_decref(page);
    }
    ~PanelService() {
        OledService_Dispose();
        Display_Dispose(display);
        Services_DisposeGlobal();
        StateMachineWorker_Dispose();
        std::string command = "rm -rf '" + dir + "'";
        if (system(command.c_str()) != 0) fprintf(stderr, "bench_panel: %s left behind\n", dir.c_str());
    }
};

void BM_RenderTick_Idle(benchmark::State& state) {
    PanelService s;
    uint64_t now = 1000;
    // The first tick runs before the timing starts, so that the first drawing is not counted as
    // idle work.
    OledService_RenderTick(s.display, now);
    for (auto _ : state) {
        g_OledService->inputSeen = true;             // the screen stays on
        OledService_RenderTick(s.display, now += 1); // nothing due
    }
    // Reported beside the measured time for comparison; nothing here fails when it is exceeded.
    state.counters["budget_ms"] = 10;
}
BENCHMARK(BM_RenderTick_Idle);

void BM_RenderTick_BusyPage(benchmark::State& state) {
    PanelService s;
    OledNav_Push(&g_OledService->nav, "p");
    // Focus and scroll are set partway down the page, so there are elements both above and below
    // the visible part.
    g_OledService->nav.focus = 10;
    g_OledService->nav.scroll = 100;
    uint64_t now = 1000;
    for (auto _ : state) {
        g_OledService->inputSeen = true;
        // The clock is simulated: each call moves it on by a full page period, so every iteration
        // redraws without waiting.
        OledService_RenderTick(s.display, now += OLEDSERVICE_PAGE_EVERY_MS); // a redraw each
    }
    state.counters["budget_ms"] = 10;
}
BENCHMARK(BM_RenderTick_BusyPage);

void BM_RenderTick_PinDial(benchmark::State& state) {
    PanelService s;
    uint64_t now = 1000;
    OledService_RenderTick(s.display, now);
    // PIN mode is switched on directly in the service's state, and the dial is initialised before
    // the first timed tick uses it.
    g_OledService->pinMode = true;
    OledPin_Initialize(&g_OledService->pin);
    int step = 0;
    for (auto _ : state) {
        // Six steps of 1 are followed by one of -3, so the dial changes in both directions and
        // still advances by 3 in every seven calls.
        OledService_OnRotary(++step % 7 ? 1 : -3); // keeps the dial moving
        OledService_RenderTick(s.display, now += OLEDSERVICE_PIN_EVERY_MS);
    }
    state.counters["budget_ms"] = 10;
}
BENCHMARK(BM_RenderTick_PinDial);

// ---- wire bytes ----

struct Counting {
    // Replaces the serial line: it is ready at any time, accepts every write and only adds up
    // sizes. A payload of 128 bytes counts as 132.
    uint64_t bytes = 0;
    static bool Ready(void*) { return true; }
    static int32_t Write(void* c, uint8_t, const uint8_t*, uint32_t count) {
        ((Counting*)c)->bytes += count + 4; // FF, length, address, payload, 1F
        return 0;
    }
};

void BM_WireBytes(benchmark::State& state) {
    Counting counting;
    SH1106* driver = nullptr;
    SH1106_Initialize(0x78, 0, Counting::Ready, Counting::Write, &counting, &driver);
    driver->state = 5;
    // The frame is 128 by 64 pixels at 8 pixels a byte, which is 1024 bytes. The 64 flags mark the
    // tiles to send, so one flag stands for 16 bytes of it.
    uint8_t frame[1024] = {}, all[64], one[64] = {};
    for (uint8_t& f : all)
        f = 1;
    // Index 31 is the only flag set, so the second update sends a single tile.
    one[3 * 8 + 7] = 1;
    uint64_t full = 0, tile = 0;
    for (auto _ : state) {
        // The count is cleared before each update, so the two figures stay apart and do not grow
        // with the number of iterations.
        counting.bytes = 0;
        SH1106_Update(driver, all, frame);
        full = counting.bytes;
        counting.bytes = 0;
        SH1106_Update(driver, one, frame);
        tile = counting.bytes;
    }
    state.counters["full_refresh_bytes"] = (double)full;
    // For example, 1080 bytes would take 93.75 ms at 115200 baud.
    state.counters["full_refresh_ms_115200"] =
        full * 10.0 * 1000.0 / 115200.0; // 10 bits a byte on an 8N1 line
    state.counters["tile_bytes"] = (double)tile;
    state.counters["limit_bytes"] = 2160;
    SH1106_Dispose(driver);
}
BENCHMARK(BM_WireBytes);

} // namespace
