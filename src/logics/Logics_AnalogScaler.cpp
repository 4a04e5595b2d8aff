// AnalogScaler: the point list is built once from the Curve text, and with
// it a table of the same points in one block; each pass finds the input's
// neighbours in the table (a scan for short curves, a binary search for
// longer ones) and interpolates between them.
//
// Points whose coordinates are not finite ("nan>1", "1e999>0") are refused
// like a repeated x and make the curve faulty: a NaN would never compare and
// an infinity would turn the interpolation into NaN.
#include "logics/Logics_AnalogScaler.h"

#include "core/WAllocator.h"

#include <cmath>
#include <cstdio>
#include <cstring>

static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_DEC, "Output", offsetof(Logics_AnalogScaler, output)},
    {LOGIC_KIND_BOOL, "Error", offsetof(Logics_AnalogScaler, error)},
    {LOGIC_KIND_BOOL, "SaturatedHigh", offsetof(Logics_AnalogScaler, saturatedHigh)},
    {LOGIC_KIND_BOOL, "SaturatedLow", offsetof(Logics_AnalogScaler, saturatedLow)},
};
static const LogicBlock_Port g_Inputs[] = {
    {LOGIC_KIND_DEC, "Input", offsetof(Logics_AnalogScaler, input)},
};

constexpr uint32_t CURVE_COPY_CAPACITY = 512;

int Logics_AnalogScaler_Initialize(LogicBlock* block, void** instance) {
    Logics_AnalogScaler* s = LogicBlock_NewInstance<Logics_AnalogScaler>(
        block, Logics_AnalogScaler_GetOutputPtr, Logics_AnalogScaler_GetInputPtr, Logics_AnalogScaler_Work,
        Logics_AnalogScaler_Dispose);
    if (!s) return -1;
    LinkedList_Initialize(&s->points);
    const char* text = "";
    LogicBlock_GetConstant_STRING(block, "Curve", &text);
    if (wString_Initialize(&s->curve, 64) != 0 || wString_Set(&s->curve, text) != 0) {
        Logics_AnalogScaler_Dispose(s);
        return -1;
    }
    Logics_AnalogScaler_Parse(s); // a faulty curve keeps the block, reporting Error
    if (instance) *instance = s;
    return 0;
}

bool Logics_AnalogScaler_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_AnalogScaler_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return LogicBlock_Input(g_Inputs, instance, kind, name, slot);
}

int Logics_AnalogScaler_AddPoint(LinkedList* points, double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return 1;
    // Curves are mostly written in ascending order: try the end first.
    LinkedList_Node* before = nullptr;
    const Logics_AnalogScaler_Point* last = (const Logics_AnalogScaler_Point*)LinkedList_GetLast(points);
    if (!last || last->x < x) {
        before = nullptr;
    } else {
        for (LinkedList_Node* n = LinkedList_GetFirstNode(points); n; n = n->next) {
            const Logics_AnalogScaler_Point* p = (const Logics_AnalogScaler_Point*)n->item;
            if (p->x == x) return 1;
            if (p->x > x) {
                before = n;
                break;
            }
        }
    }
    Logics_AnalogScaler_Point* point = (Logics_AnalogScaler_Point*)WAllocator_Alloc(sizeof *point);
    if (!point) return -1;
    point->x = x;
    point->y = y;
    int rc = before ? LinkedList_InsertBefore(points, before, point) : LinkedList_AddLast(points, point);
    if (rc != 0) {
        WAllocator_Free(point);
        return -1;
    }
    return 0;
}

static void FreeTable(Logics_AnalogScaler* s) {
    WAllocator_Free(s->table);
    s->table = nullptr;
    s->tableCount = 0;
    s->segment = 0;
}

static int BuildTable(Logics_AnalogScaler* s) {
    if (s->points.count == 0) return 0;
    s->table = (Logics_AnalogScaler_Point*)WAllocator_Alloc((uint32_t)s->points.count * sizeof *s->table);
    if (!s->table) return -1;
    for (const LinkedList_Node* n = s->points.head; n; n = n->next)
        s->table[s->tableCount++] = *(const Logics_AnalogScaler_Point*)n->item;
    return 0;
}

void Logics_AnalogScaler_Clear(Logics_AnalogScaler* s) {
    while (void* point = LinkedList_RemoveFirst(&s->points)) WAllocator_Free(point);
    FreeTable(s);
}

int Logics_AnalogScaler_Parse(Logics_AnalogScaler* s) {
    Logics_AnalogScaler_Clear(s);
    s->curveFault = 1;
    if (!s->curve.buffer || s->curve.length == 0) return 1;
    wString copy{};
    if (wString_Initialize(&copy, CURVE_COPY_CAPACITY) != 0) return -1;
    if (wString_SetBuffer(&copy, s->curve.buffer, s->curve.length) != 0) {
        wString_Dispose(&copy);
        return -1;
    }
    bool faulty = false;
    char* chunk = copy.buffer;
    char* end = copy.buffer + copy.length;
    while (chunk < end) {
        char* next = (char*)memchr(chunk, ';', (size_t)(end - chunk));
        if (!next) next = end;
        *next = '\0';
        if (*chunk) {
            double x = 0, y = 0;
            if (sscanf(chunk, "%lf>%lf", &x, &y) != 2) {
                faulty = true;
            } else {
                if (Logics_AnalogScaler_AddPoint(&s->points, x, y) != 0) faulty = true;
            }
        }
        chunk = next + 1;
    }
    wString_Dispose(&copy);
    if (BuildTable(s) != 0) return -1;
    int result = faulty ? 2 : 0;
    s->curveFault = result != 0;
    return result;
}

// The index of the first point with x-coordinate >= x (n when none; 0 for a
// NaN). Without branches on the comparisons, which a stream of unrelated
// inputs would mispredict: short curves count the points below x, longer
// ones are halved by arithmetic on the comparison.
constexpr uint32_t SCAN_LIMIT = 16;

static inline uint32_t FirstAtOrAbove(const Logics_AnalogScaler_Point* t, uint32_t n, double x) {
    if (n <= SCAN_LIMIT) {
        uint32_t k = 0;
        for (uint32_t i = 0; i < n; i++) k += t[i].x < x;
        return k;
    }
    const Logics_AnalogScaler_Point* base = t;
    uint32_t len = n;
    while (len > 1) {
        uint32_t half = len / 2;
        base += (size_t)(base[half - 1].x < x) * half;
        len -= half;
    }
    return (uint32_t)(base - t) + (base->x < x);
}

void Logics_AnalogScaler_GetPoints(const Logics_AnalogScaler* s, double x, const Logics_AnalogScaler_Point** lower,
                                   const Logics_AnalogScaler_Point** upper) {
    const Logics_AnalogScaler_Point* t = s->table;
    uint32_t n = s->tableCount;
    if (std::isnan(x) || n == 0) {
        *lower = *upper = nullptr;
        return;
    }
    uint32_t k = FirstAtOrAbove(t, n, x);
    *upper = k < n ? &t[k] : nullptr;
    *lower = k > 0 ? &t[k - 1] : nullptr;
}

// y between two finite points, finite whenever x lies between them: with
// coordinates near the ends of the double range the differences overflow,
// and the halved form takes over.
static double Interpolate(const Logics_AnalogScaler_Point* a, const Logics_AnalogScaler_Point* b, double x) {
    double y = a->y + (x - a->x) / (b->x - a->x) * (b->y - a->y);
    if (std::isfinite(y)) return y;
    double t = (x / 2 - a->x / 2) / (b->x / 2 - a->x / 2);
    return a->y * (1 - t) + b->y * t;
}

void Logics_AnalogScaler_Work(void* instance, int32_t, double) {
    Logics_AnalogScaler* s = (Logics_AnalogScaler*)instance;
    if (!s->input) return;
    if (s->curveFault) {
        s->error = 1;
        return;
    }
    s->error = 0;
    s->saturatedHigh = 0;
    s->saturatedLow = 0;
    double x = *s->input;
    const Logics_AnalogScaler_Point* t = s->table;
    uint32_t n = s->tableCount;
    // As GetPoints: upper t[k], lower t[k - 1]. Points are unique by x, so
    // the two never share one. An empty table and a NaN (no comparison
    // holds) both come out as k = 0. A signal mostly stays in the segment
    // of the previous pass: that one is tried first.
    uint32_t k = s->segment;
    // One branch on the sum of both comparisons: for unrelated inputs a
    // branch on the first alone would go either way.
    if (k == 0 || (t[k - 1].x < x) + (x <= t[k].x) != 2) {
        k = FirstAtOrAbove(t, n, x);
        if (k < n) s->segment = k;
    }
    if (k == 0) {
        if (n == 0 || std::isnan(x)) {
            s->error = 1;
            return;
        }
        s->output = t[0].y;
        s->saturatedLow = x != t[0].x;
    } else if (k == n) {
        s->output = t[n - 1].y;
        s->saturatedHigh = 1;
    } else if (x == t[k].x) {
        s->output = t[k].y; // exactly, not through the interpolation's rounding
    } else {
        s->output = Interpolate(&t[k - 1], &t[k], x);
    }
}

void Logics_AnalogScaler_Dispose(void* instance) {
    Logics_AnalogScaler* s = (Logics_AnalogScaler*)instance;
    if (!s) return;
    Logics_AnalogScaler_Clear(s);
    LinkedList_Dispose(&s->points);
    wString_Dispose(&s->curve);
    LogicBlock_FreeInstance(s);
}
