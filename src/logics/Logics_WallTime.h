// Logics_WallTime: the wall-clock instants that the calendar, price and sun
// blocks take from DEC inputs (epoch seconds, UTC).
#pragma once
#include "logics/LogicBlock.h"

#include <cstdint>

constexpr double LOGICS_WALLTIME_MAX_S = 253402300799.0; // 9999-12-31 23:59:59 UTC

// Epoch ms of a time input in seconds, truncated: true for a finite time from
// the epoch to the end of year 9999; false (*ms untouched) for anything else.
inline bool Logics_WallTime_InputMS(double seconds, uint64_t* ms) {
    if (!(seconds >= 0 && seconds <= LOGICS_WALLTIME_MAX_S)) return false;
    uint64_t value = 0;
    if (!LogicBlock_ToInteger<uint64_t>(seconds * 1000.0, &value)) return false;
    if (ms) *ms = value;
    return true;
}
