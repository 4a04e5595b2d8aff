// MultiStage: a stage runs until its end, then the Delay runs with every
// stage off, then the next stage with a time starts (after stage 8 comes
// stage 1). While paused the stage end moves along with the clock.
#include "logics/Logics_MultiStage.h"

#include <cstdio>
#include <cstring>

// Steps through timed stages using index, stageEnd and delayEnd, where a time of 0 means not
// started or not running. A pass handles disabling and pausing first, then takes over connected
// times, lets a forced stage cut in, applies the NextStage edge and only then tests the stage end.
// A reached end opens the delay, and once that is over StartNextStage picks the successor. The
// stage outputs are set last, from index, after the timekeeping has settled it.
static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_BOOL, "Active", offsetof(Logics_MultiStage, active)},
    {LOGIC_KIND_DEC, "CurrentStage", offsetof(Logics_MultiStage, currentStage)},
    {LOGIC_KIND_DEC, "TimeToNext", offsetof(Logics_MultiStage, timeToNext)},
};
static const LogicBlock_Port g_Inputs[] = {
    {LOGIC_KIND_BOOL, "Enabled", offsetof(Logics_MultiStage, enabled)},
    {LOGIC_KIND_BOOL, "Pause", offsetof(Logics_MultiStage, pause)},
    {LOGIC_KIND_BOOL, "NextStage", offsetof(Logics_MultiStage, nextStage)},
    {LOGIC_KIND_BOOL, "Inhibit", offsetof(Logics_MultiStage, inhibit)},
    {LOGIC_KIND_DEC, "ForceStage", offsetof(Logics_MultiStage, forceStage)},
};

int Logics_MultiStage_Initialize(LogicBlock* block, void** instance) {
    Logics_MultiStage* s = LogicBlock_NewInstance<Logics_MultiStage>(
        block, Logics_MultiStage_GetOutputPtr, Logics_MultiStage_GetInputPtr, Logics_MultiStage_Work,
        Logics_MultiStage_Dispose);
    if (!s) return -1;
    LogicBlock_GetConstant_WLDEC(block, "Delay", &s->delay);
    for (int i = 0; i < LOGICS_MULTISTAGE_STAGES; i++) {
        char name[16];
        snprintf(name, sizeof name, "Stage%iTime", i + 1);
        LogicBlock_GetConstant_WLDEC(block, name, &s->stageTime[i]);
    }
    if (instance) *instance = s;
    return 0;
}

// The stage number of "<prefix><n><suffix>" with n 1..8 written as digits
// (a leading sign or a blank is no number), or 0.
static int StageNumber(const char* name, const char* prefix, const char* suffix) {
    size_t p = strlen(prefix);
    if (strncmp(name, prefix, p) != 0) return 0;
    const char* digits = name + p;
    int n = 0;
    size_t count = 0;
    while (digits[count] >= '0' && digits[count] <= '9') {
        // Growth stops once n exceeds 8, so n never passes 89 and a long run of digits cannot
        // overflow it. "Stage12" gives 12 and is refused below; "Stage01" gives 1.
        if (n <= LOGICS_MULTISTAGE_STAGES) n = n * 10 + (digits[count] - '0');
        count++;
    }
    // The rest must equal the suffix exactly, so "Stage3Time" is no match when the suffix is
    // empty.
    if (count == 0 || strcmp(digits + count, suffix) != 0) return 0;
    return n >= 1 && n <= LOGICS_MULTISTAGE_STAGES ? n : 0;
}

bool Logics_MultiStage_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    if (LogicBlock_Output(g_Outputs, instance, kind, name, out)) return true;
    if (!kind || !name || strcmp(kind, LOGIC_KIND_BOOL) != 0) return false;
    int n = StageNumber(name, "Stage", "");
    if (n == 0) return false;
    if (out) *out = &((Logics_MultiStage*)instance)->stage[n - 1];
    return true;
}

bool Logics_MultiStage_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    if (LogicBlock_Input(g_Inputs, instance, kind, name, slot)) return true;
    if (!kind || !name || strcmp(kind, LOGIC_KIND_DEC) != 0) return false;
    int n = StageNumber(name, "Stage", "Time");
    if (n == 0) return false;
    if (slot) *slot = (void**)&((Logics_MultiStage*)instance)->stageTimeIn[n - 1];
    return true;
}

static bool On(const uint8_t* input) {
    return input && *input == 1;
}

static void AllStagesOff(Logics_MultiStage* s) {
    memset(s->stage, 0, sizeof s->stage);
}

// The stage after `from` (-1 none): stage 1 at the first start or after
// stage 8 or none.
static int32_t Candidate(int32_t from, bool firstStart) {
    if (firstStart || from < 0 || from >= LOGICS_MULTISTAGE_STAGES - 1) return 0;
    return from + 1;
}

static void StartNextStage(Logics_MultiStage* s, double now) {
    // Must be read before stageEnd is set below. index is already 0 before the first start, so
    // without this flag the search would begin at stage 2.
    const bool firstStart = s->stageEnd == 0;
    s->delayEnd = 0;
    int32_t candidate = Candidate(s->index, firstStart);
    int32_t chosen = -1;
    // After the first start, eight tries visit each stage once and end with the running one, so a
    // lone timed stage follows itself. From index 4 with only stage 2 timed, the search passes 5,
    // 6, 7 and 0 and takes 1.
    for (int tries = 0; tries < LOGICS_MULTISTAGE_STAGES; tries++) {
        // Only exactly 0 leaves a stage out; a negative or NaN time passes here and gets the one
        // second set below.
        if (s->stageTime[candidate] != 0) {
            chosen = candidate;
            break;
        }
        candidate = Candidate(candidate, firstStart);
    }
    s->index = chosen;
    double t = chosen >= 0 ? s->stageTime[chosen] : 0;
    // With no stage found, this second is the wait before the search is repeated, with a positive
    // Delay added to it.
    if (!(t > 0)) t = 1.0; // also a time that is not a number
    s->stageEnd = now + t;
    // A stage that begins while paused is frozen at its whole time.
    if (s->pausing) s->pauseRemaining = t;
}

void Logics_MultiStage_Work(void* instance, int32_t, double now) {
    Logics_MultiStage* s = (Logics_MultiStage*)instance;
    if (s->enabled && *s->enabled != 1) {
        s->active = 0;
        s->currentStage = 0;
        s->timeToNext = 0;
        AllStagesOff(s);
        // An end of 0 makes the time test below treat the next start as a first one, which
        // searches from stage 1.
        s->stageEnd = 0;
        s->index = 0;
        return;
    }
    const bool inhibit = On(s->inhibit);
    const bool pause = inhibit || On(s->pause);
    if (pause) {
        if (!s->pausing) {
            s->pausing = 1;
            s->pauseRemaining = s->stageEnd - now;
        } else {
            // With stageEnd 100 and a pause seen at 94, 6 s remain; a paused pass at 97 moves the
            // end to 103. delayEnd is not moved, so a delay runs on during a pause and the next
            // stage can begin within it.
            s->stageEnd = now + s->pauseRemaining;
        }
    } else {
        s->pausing = 0;
        s->pauseRemaining = 0;
    }
    for (int i = 0; i < LOGICS_MULTISTAGE_STAGES; i++)
        if (s->stageTimeIn[i]) s->stageTime[i] = *s->stageTimeIn[i];
    if (s->forceStage) {
        const double v = *s->forceStage;
        // A NaN fails this test too, and the normal course goes on. The return below leaves index
        // and stageEnd alone, so the sequence picks up from its own stage when the force ends.
        if (v >= 1 && v <= LOGICS_MULTISTAGE_STAGES) {
            for (int i = 0; i < LOGICS_MULTISTAGE_STAGES; i++) s->stage[i] = (double)(i + 1) == v ? 1 : 0;
            s->currentStage = v;
            s->timeToNext = 0;
            return;
        }
    }
    if (s->nextStage) {
        // The flag makes an input held at 1 act once; it is armed again when a pass sees another
        // value.
        if (*s->nextStage != 1) {
            s->nextStageEdge = 0;
        } else if (!s->nextStageEdge) {
            s->nextStageEdge = 1;
            if (s->stageEnd != 0) s->stageEnd = now; // before the first start there is no stage to end
        }
    }
    if (now >= s->stageEnd) {
        // With Delay 2 and an end at 100, the pass at 100 sets delayEnd to 102; one at 101 takes
        // neither branch, and one at 102 starts the next stage. stageEnd stays in the past
        // meanwhile, which keeps the outer test true.
        if (s->stageEnd > 0 && s->delay > 0 && s->delayEnd == 0) {
            s->delayEnd = now + s->delay;
            s->currentStage = 0;
            AllStagesOff(s);
        } else if (s->stageEnd == 0 || s->delay == 0 || now >= s->delayEnd) {
            StartNextStage(s, now);
        }
    }
    if (s->index < 0) {
        s->currentStage = 0;
        s->timeToNext = 0;
    } else {
        s->currentStage = s->index + 1;
        // During the delay the bracket is negative and counts it down: with Delay 2 and an end at
        // 100 this gives 7 at 95 and 1 at 101.
        s->timeToNext = s->delay + (s->stageEnd - now);
    }
    if (inhibit) {
        s->active = 0;
        s->currentStage = 0;
        AllStagesOff(s);
        return;
    }
    // No stage may be switched on while the delay runs. An index of -1 matches no i, so every
    // stage goes off.
    if (s->delayEnd == 0)
        for (int i = 0; i < LOGICS_MULTISTAGE_STAGES; i++) s->stage[i] = i == s->index ? 1 : 0;
    s->active = 1;
}

void Logics_MultiStage_Dispose(void* instance) {
    LogicBlock_FreeInstance((Logics_MultiStage*)instance);
}
