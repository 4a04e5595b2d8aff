// AnalogScaler (type 710): a piecewise-linear characteristic given as the
// text constant "Curve": points "x>y" separated by ";" (empty pieces
// skipped), for example "0>0;10>100" maps 0..10 onto 0..100. Outside the
// points the output holds the end value and reports the saturation. The
// curve is read once, at creation; a faulty one keeps the block loaded and
// reports Error on every pass.
#pragma once
#include "Libs/LinkedList.h"
#include "Libs/wString.h"
#include "logics/LogicBlock.h"

// One point of the curve, from WAllocator, owned by the point list.
struct Logics_AnalogScaler_Point {
    double x = 0;
    double y = 0;
};

struct Logics_AnalogScaler {
    LogicBlock* block = nullptr;
    const double* input = nullptr; // "Input" (DEC)
    double output = 0;             // "Output" (DEC)
    uint8_t error = 0;             // "Error" (BOOL): faulty curve or no point for the input
    uint8_t saturatedHigh = 0;     // "SaturatedHigh" (BOOL): input above the last point
    uint8_t saturatedLow = 0;      // "SaturatedLow" (BOOL): input below the first point
    wString curve{};               // the Curve text
    LinkedList points;             // Logics_AnalogScaler_Point, ascending by x, each x once
    Logics_AnalogScaler_Point* table = nullptr; // copies of the points in order (one block), for look-ups
    uint32_t tableCount = 0;
    uint32_t segment = 0;          // k of the last interior look-up (t[k - 1] < x <= t[k]); 0 none
    uint8_t curveFault = 0;        // the parse did not give 0
};

int Logics_AnalogScaler_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_AnalogScaler_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_AnalogScaler_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_AnalogScaler_Work(void* instance, int32_t tick, double now);
void Logics_AnalogScaler_Dispose(void* instance);

// Parses the scaler's Curve text into its point list and look-up table
// (both cleared first) and sets the curve fault flag unless the result is 0.
// 0 parsed; 1 empty text; 2 an entry was not "x>y" with two finite numbers,
// repeated an x or could not be allocated (the other points are kept); -1 no
// memory for the working copy or the table.
int Logics_AnalogScaler_Parse(Logics_AnalogScaler* scaler);
// Inserts the point in order of x: 0 added; 1 refused, a point with that x
// exists or a coordinate is not finite; -1 no memory.
int Logics_AnalogScaler_AddPoint(LinkedList* points, double x, double y);
// The neighbours of x among the parsed points, in ascending order: upper =
// the first point with x-coordinate >= x, lower = the last point before it
// with x-coordinate <= x (so below x); null when there is none (both null
// for an empty curve or an x that is NaN). The pointers are into the table.
void Logics_AnalogScaler_GetPoints(const Logics_AnalogScaler* scaler, double x,
                                   const Logics_AnalogScaler_Point** lower, const Logics_AnalogScaler_Point** upper);
// Frees every point of the list and the table; the curve is left empty.
void Logics_AnalogScaler_Clear(Logics_AnalogScaler* scaler);
