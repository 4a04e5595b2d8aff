// Fuzz harness: a sensor curve file. The input is parsed as JSON; a curve
// that parses is looked up at its samples, between them and outside them.
#include "hardware/SensorCurve.h"

#include "Libs/jansson.h"
#include "core/WAllocator.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    json_error_t error;
    json_t* root = jansson_loadb((const char*)data, size, 0, &error);
    if (!root) return 0;
    SensorCurve curve;
    if (jansson_is_object(root) && SensorCurve_Parse(root, "fuzz", &curve) == 0) {
        if (curve.count < 2) abort();
        for (uint32_t i = 0; i < curve.count && i < 64; i++) {
            (void)SensorCurve_Lookup(&curve, curve.samples[i]);
            (void)SensorCurve_Lookup(&curve, curve.samples[i] + 0.5f);
        }
        (void)SensorCurve_Lookup(&curve, -INFINITY);
        (void)SensorCurve_Lookup(&curve, INFINITY);
        (void)SensorCurve_Lookup(&curve, NAN);
        WAllocator_Free(curve.samples);
    }
    jansson_decref(root);
    return 0;
}
