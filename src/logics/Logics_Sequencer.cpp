// Sequencer: stages are taken in order on every pass; the next on and off
// times are shared, so at most one stage switches on per StageDelayOn and
// one off per StageDelayOff, the lowest-numbered eligible stage first. A
// demand that is not a number fails every comparison and switches nothing.
#include "logics/Logics_Sequencer.h"

#include <cstdio>

// Switches a row of stages on and off as one demand value crosses each stage's own pair of
// thresholds. Initialize reads the thresholds and derives a direction for each stage; Work hands
// the demand and the time to Logics_Sequencer_SetState stage by stage and adds up the results.
// Each stage has its own hold time, while the earliest times for the next on and off are common to
// the row. Losing the enable or the input clears the row in a single pass.
static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_BOOL, "Enabled", offsetof(Logics_Sequencer, enabled)},
    {LOGIC_KIND_BOOL, "Stage1", offsetof(Logics_Sequencer, stage[0])},
    {LOGIC_KIND_BOOL, "Stage2", offsetof(Logics_Sequencer, stage[1])},
    {LOGIC_KIND_BOOL, "Stage3", offsetof(Logics_Sequencer, stage[2])},
    {LOGIC_KIND_BOOL, "Stage4", offsetof(Logics_Sequencer, stage[3])},
    {LOGIC_KIND_BOOL, "Stage5", offsetof(Logics_Sequencer, stage[4])},
    {LOGIC_KIND_BOOL, "Stage6", offsetof(Logics_Sequencer, stage[5])},
    {LOGIC_KIND_DEC, "StageCount", offsetof(Logics_Sequencer, stageCount)},
};
static const LogicBlock_Port g_Inputs[] = {
    {LOGIC_KIND_BOOL, "Enable", offsetof(Logics_Sequencer, enable)},
    {LOGIC_KIND_DEC, "Input", offsetof(Logics_Sequencer, input)},
};

uint8_t Logics_Sequencer_GetMode(double onThreshold, double offThreshold) {
    // On 60 and off 40 is a stage that starts as the demand rises; on 18 and off 22 is one that
    // starts as it falls. Equal thresholds leave no band between on and off, so the stage is taken
    // out of use, and so is one with a threshold that is not a number.
    if (onThreshold > offThreshold) return LOGICS_SEQUENCER_RISING;
    if (onThreshold < offThreshold) return LOGICS_SEQUENCER_FALLING;
    return LOGICS_SEQUENCER_OFF_DUTY;
}

int Logics_Sequencer_Initialize(LogicBlock* block, void** instance) {
    Logics_Sequencer* s = LogicBlock_NewInstance<Logics_Sequencer>(block, Logics_Sequencer_GetOutputPtr,
                                                                   Logics_Sequencer_GetInputPtr,
                                                                   Logics_Sequencer_Work, Logics_Sequencer_Dispose);
    if (!s) return -1;
    LogicBlock_GetConstant_WLDEC(block, "MinOn", &s->minOn);
    LogicBlock_GetConstant_WLDEC(block, "MinOff", &s->minOff);
    LogicBlock_GetConstant_WLDEC(block, "StageDelayOn", &s->stageDelayOn);
    LogicBlock_GetConstant_WLDEC(block, "StageDelayOff", &s->stageDelayOff);
    for (int32_t i = 0; i < LOGICS_SEQUENCER_STAGES; i++) {
        char name[16];
        // Constant names count from 1 and the arrays from 0, so Stage1_ON fills on[0].
        snprintf(name, sizeof name, "Stage%i_ON", (int)(i + 1));
        LogicBlock_GetConstant_WLDEC(block, name, &s->on[i]);
        snprintf(name, sizeof name, "Stage%i_OFF", (int)(i + 1));
        LogicBlock_GetConstant_WLDEC(block, name, &s->off[i]);
        // The mode is worked out only here, so code that changes on or off later must set it
        // again.
        s->mode[i] = Logics_Sequencer_GetMode(s->on[i], s->off[i]);
    }
    if (instance) *instance = s;
    return 0;
}

bool Logics_Sequencer_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_Sequencer_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return LogicBlock_Input(g_Inputs, instance, kind, name, slot);
}

uint8_t Logics_Sequencer_SetState(Logics_Sequencer* s, int32_t i, double a, double now) {
    // hold is the time until which the stage must keep its state, 0 for none. The pass that finds
    // it expired only clears it and returns the old state, so a switch comes one pass later at the
    // earliest. With MinOn 60 and a start at 100, a pass at 160 clears the hold and the next one
    // may switch off.
    if (s->hold[i] > 0) {
        if (now >= s->hold[i]) s->hold[i] = 0;
        return s->stage[i];
    }
    bool rising = s->mode[i] == LOGICS_SEQUENCER_RISING;
    if (!s->stage[i]) {
        // For on 60 and off 40 the stage starts at exactly 60, keeps running at 40 and stops below
        // 40. For on 18 and off 22 it starts below 18 and stops at exactly 22.
        bool want = rising ? a >= s->on[i] : a < s->on[i];
        if (want && now >= s->nextOnTime) {
            s->stage[i] = 1;
            s->hold[i] = now + s->minOn;
            // Set at once, so stages later in the same pass already see it. With StageDelayOn 10
            // and a demand that suits all stages at 100, the first starts at 100 and the second no
            // earlier than 110.
            s->nextOnTime = now + s->stageDelayOn;
        }
    } else {
        bool want = rising ? a < s->off[i] : a >= s->off[i];
        if (want && now >= s->nextOffTime) {
            s->stage[i] = 0;
            s->hold[i] = now + s->minOff;
            s->nextOffTime = now + s->stageDelayOff;
        }
    }
    return s->stage[i];
}

void Logics_Sequencer_Work(void* instance, int32_t, double now) {
    Logics_Sequencer* s = (Logics_Sequencer*)instance;
    bool active = s->input && (!s->enable || *s->enable != 0);
    if (!active) {
        // Runs once, on the change to inactive, and cuts running stages without waiting for MinOn
        // or StageDelayOff. nextOnTime and nextOffTime stay, so a quick return to active still
        // waits for the rest of StageDelayOn.
        if (s->enabled) {
            for (int32_t i = 0; i < LOGICS_SEQUENCER_STAGES; i++) {
                s->stage[i] = 0;
                s->hold[i] = 0;
            }
            s->enabled = 0;
            s->stageCount = 0;
        }
        return;
    }
    s->enabled = 1;
    double a = *s->input;
    int32_t count = 0;
    for (int32_t i = 0; i < LOGICS_SEQUENCER_STAGES; i++) {
        // Stages out of use are passed over, so they neither switch on nor use up a shared delay.
        if (s->mode[i] == LOGICS_SEQUENCER_OFF_DUTY) continue;
        // Adds the state after this pass, 0 or 1, so stages kept on by their hold are counted too.
        count += Logics_Sequencer_SetState(s, i, a, now);
    }
    s->stageCount = count;
}

void Logics_Sequencer_Dispose(void* instance) {
    LogicBlock_FreeInstance((Logics_Sequencer*)instance);
}
