// Fuzz harness: an analog scaler's Curve text (it comes from logic
// documents). The text is parsed into the point list, which must come out
// strictly ascending by x with finite points; the block is then swept over
// every point, between points, outside them and over values from the input,
// and its outputs checked against the neighbouring points.
#include "logics/Logics_AnalogScaler.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

Logics_AnalogScaler* g_scaler = nullptr;
double g_input = 0;

void Check(bool ok) {
    if (!ok) abort();
}

// One pass at x; with a sound curve and a number, the output lies within the
// y of the neighbours (the end point's y outside the curve).
void Probe(double x) {
    Logics_AnalogScaler* s = g_scaler;
    g_input = x;
    Logics_AnalogScaler_Work(s, -1, 0.0);
    if (s->curveFault || s->points.count == 0) {
        Check(s->error == 1);
        return;
    }
    if (std::isnan(x)) {
        Check(s->error == 1);
        return;
    }
    Check(s->error == 0);
    Check(std::isfinite(s->output));
    const Logics_AnalogScaler_Point *lo = nullptr, *hi = nullptr;
    Logics_AnalogScaler_GetPoints(s, x, &lo, &hi);
    Check(lo || hi);
    if (lo) Check(lo->x < x);
    if (hi) Check(hi->x >= x);
    double a = lo ? lo->y : hi->y, b = hi ? hi->y : lo->y;
    double low = std::fmin(a, b), high = std::fmax(a, b);
    double slack = (std::fabs(low) + std::fabs(high)) * 1e-12;
    Check(s->output >= low - slack && s->output <= high + slack);
    Check(s->saturatedHigh == (hi == nullptr));
    Check(s->saturatedLow == (lo == nullptr && x != hi->x));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> text(data, data + size);
    text.push_back('\0'); // a JSON string ends at the first NUL for the block too
    Logics_AnalogScaler scaler;
    LinkedList_Initialize(&scaler.points);
    if (wString_Initialize(&scaler.curve, 64) != 0) return 0;
    wString_Set(&scaler.curve, text.data());
    int rc = Logics_AnalogScaler_Parse(&scaler);
    Check(rc >= -1 && rc <= 2);
    Check(scaler.curveFault == (rc != 0));
    Check(rc != 1 || scaler.curve.length == 0);

    std::vector<double> xs;
    const Logics_AnalogScaler_Point* previous = nullptr;
    for (LinkedList_Node* n = scaler.points.head; n; n = n->next) {
        const Logics_AnalogScaler_Point* p = (const Logics_AnalogScaler_Point*)n->item;
        Check(std::isfinite(p->x) && std::isfinite(p->y));
        if (previous) Check(previous->x < p->x);
        previous = p;
        xs.push_back(p->x);
    }
    Check((int)xs.size() == scaler.points.count);
    Check(rc < 0 || scaler.tableCount == xs.size());
    for (uint32_t i = 0; i < scaler.tableCount; i++) Check(scaler.table[i].x == xs[i]);

    scaler.input = &g_input;
    g_scaler = &scaler;
    for (size_t i = 0; i < xs.size() && i < 256; i++) {
        Probe(xs[i]);
        if (i + 1 < xs.size()) Probe(xs[i] / 2 + xs[i + 1] / 2);
    }
    if (!xs.empty()) {
        Probe(std::nextafter(xs.front(), -INFINITY));
        Probe(std::nextafter(xs.back(), INFINITY));
    }
    for (double x : {0.0, -1.0, 1e300, -1e300, (double)INFINITY, (double)-INFINITY, (double)NAN}) Probe(x);
    for (size_t i = 0; i + sizeof(double) <= size && i < 64; i += sizeof(double)) {
        double x;
        memcpy(&x, data + i, sizeof x);
        Probe(x);
    }
    g_scaler = nullptr;

    Logics_AnalogScaler_Clear(&scaler);
    Check(scaler.points.count == 0 && !scaler.table && scaler.tableCount == 0);
    LinkedList_Dispose(&scaler.points);
    wString_Dispose(&scaler.curve);
    return 0;
}
