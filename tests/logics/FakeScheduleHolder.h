// Stand-in for the advanced-schedule block: it uses its schedule the way the
// block does (the manager made on its first pass, its schedule opened on a
// later one with a UUID, a name and eight output names; every pass writes the
// disabled flag and reads the figures; the schedule handed back when the
// block goes), so the manager's holder rule can be tested without the logic
// engine.
#pragma once
#include "logics/wScheduleV2.h"
#include "logics/wSchedulesV2.h"

#include <cstdint>
#include <string>

struct FakeScheduleHolder {
    wScheduleV2* schedule = nullptr;
    int openResult = -9;

    struct View {
        bool hasNext = false;
        bool active = false;
        int64_t toNext = -1;
        int64_t toEnd = -1;
        int64_t start = 0; // epoch s, while there is a next item
        int64_t end = 0;
        std::string title;
        uint8_t bits = 0;
    };

    // The block's first and second pass: 0 or 1 when it now holds the schedule.
    int Open(const char* uuid, const char* name, const char* const* outputs) {
        if (!g_wSchedulesV2 && wSchedulesV2_InitializeGlobal() < 0) return openResult = -8;
        openResult = wSchedulesV2_OpenOrCreate(g_wSchedulesV2, uuid, name, outputs, &schedule);
        if (openResult < 0) schedule = nullptr;
        return openResult;
    }
    // One block pass: the disabled input in, the figures out.
    View Pass(bool disabled = false) {
        View v;
        if (!schedule) return v;
        schedule->disabled = disabled;
        v.hasNext = schedule->hasNext;
        v.active = schedule->active;
        v.toNext = schedule->timeToNext;
        v.toEnd = schedule->timeToEnd;
        if (schedule->hasNext && schedule->nextItem) {
            v.start = schedule->nextItem->currentStart.epoch;
            v.end = schedule->nextItem->currentEnd.epoch;
            v.title = schedule->nextItem->title.buffer;
            v.bits = schedule->outputBits;
        }
        return v;
    }
    // The block's disposal: the schedule handed back.
    int Dispose() {
        if (!schedule || !g_wSchedulesV2) return -9;
        int rc = wSchedulesV2_RemoveSchedule(g_wSchedulesV2, schedule);
        schedule = nullptr;
        return rc;
    }
};
