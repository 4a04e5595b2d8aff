// The block type registry. Each built type fills its own row with its
// initialiser (and includes its header above); the table stays one list in
// ascending order, checked at compile time.
#include "logics/LogicBlockTypes.h"

#include "logics/Logics_16Bitstate.h"
#include "logics/Logics_AND.h"
#include "logics/Logics_Alarm.h"
#include "logics/Logics_AnalogAlarm.h"
#include "logics/Logics_BinaryAlarm.h"
#include "logics/Logics_DecimalSelector.h"
#include "logics/Logics_Hand0Auto.h"
#include "logics/Logics_IncreaseDecrease.h"
#include "logics/Logics_InstantaneousCounter.h"
#include "logics/Logics_Inverter.h"
#include "logics/Logics_MinOnMinOff.h"
#include "logics/Logics_MoldRisk.h"
#include "logics/Logics_MultiStage.h"
#include "logics/Logics_NOT.h"
#include "logics/Logics_OR.h"
#include "logics/Logics_OnOff.h"
#include "logics/Logics_PWM.h"
#include "logics/Logics_PulseCounter.h"
#include "logics/Logics_Pulser.h"
#include "logics/Logics_StringSelector.h"
#include "logics/Logics_Timer.h"
#include "logics/Logics_ToggleSwitch.h"
#include "logics/Logics_XOR.h"

#include <iterator>

static constexpr LogicBlock_Type g_LogicBlock_Types[] = {
    {0, "InlinePage", nullptr},
    {2, "BooleanInput", nullptr},
    {3, "BooleanOutput", nullptr},
    {4, "DecimalInput", nullptr},
    {5, "DecimalOutput", nullptr},
    {6, "StringInput", nullptr},
    {7, "StringOutput", nullptr},
    {101, "DigitalInput", nullptr},
    {102, "AnalogInput", nullptr},
    {103, "DigitalOutput", nullptr},
    {104, "AnalogOutput", nullptr},
    {105, "RGB", nullptr},
    {106, "InternalDigtalOutput", nullptr},
    {201, "AND", Logics_AND_Initialize},
    {202, "OR", Logics_OR_Initialize},
    {203, "XOR", Logics_XOR_Initialize},
    {204, "NOT", Logics_NOT_Initialize},
    {301, "ToggleSwitch", Logics_ToggleSwitch_Initialize},
    {302, "DecimalSelector", Logics_DecimalSelector_Initialize},
    {303, "StringSelector", Logics_StringSelector_Initialize},
    {304, "Inverter", Logics_Inverter_Initialize},
    {305, "BinaryAlarm", Logics_BinaryAlarm_Initialize},
    {306, "BinarySequencer", nullptr},
    {307, "Dimmer", nullptr},
    {308, "OnOff", Logics_OnOff_Initialize},
    {309, "16Bitstate", Logics_16Bitstate_Initialize},
    {310, "Sequencer", nullptr},
    {311, "Hand0Auto", Logics_Hand0Auto_Initialize},
    {501, "SecondsToString", nullptr},
    {502, "Alarm", Logics_Alarm_Initialize},
    {503, "Converter", nullptr},
    {504, "TimeToString", nullptr},
    {505, "Memory", nullptr},
    {506, "StringConcat", nullptr},
    {601, "Timer", Logics_Timer_Initialize},
    {602, "Pulser", Logics_Pulser_Initialize},
    {603, "SystemTime", nullptr},
    {604, "SystemMonotonic", nullptr},
    {606, "PWM", Logics_PWM_Initialize},
    {607, "IncreaseDecrease", Logics_IncreaseDecrease_Initialize},
    {608, "KVDBokning", nullptr},
    {609, "Solar", nullptr},
    {610, "MultiStage", Logics_MultiStage_Initialize},
    {611, "TimeCounter", nullptr},
    {612, "TimeSinceBoot", nullptr},
    {613, "TimeSinceStart", nullptr},
    {614, "MinOnMinOff", Logics_MinOnMinOff_Initialize},
    {615, "PreheatPlanner", nullptr},
    {701, "Math", nullptr},
    {702, "If", nullptr},
    {703, "Span", nullptr},
    {704, "Min", nullptr},
    {705, "Max", nullptr},
    {706, "PulseCounter", Logics_PulseCounter_Initialize},
    {707, "Dewpoint", nullptr},
    {708, "Constant", nullptr},
    {709, "Damper", nullptr},
    {710, "AnalogScaler", nullptr},
    {711, "Average", nullptr},
    {712, "InstantaneousCounter", Logics_InstantaneousCounter_Initialize},
    {713, "SineWave", nullptr},
    {714, "AnalogFilter", nullptr},
    {801, "AdvancedSchedule", nullptr},
    {1001, "Thermostat", nullptr},
    {1003, "PIDRegulator", nullptr},
    {1101, "SerialCarrier", nullptr},
    {1102, "TCPCarrier", nullptr},
    {1112, "wComDataLink", nullptr},
    {1114, "UDPDataLink", nullptr},
    {1121, "wComNetwork", nullptr},
    {1303, "AnalogAlarm", Logics_AnalogAlarm_Initialize},
    {1304, "MoldRisk", Logics_MoldRisk_Initialize},
    {1401, "Spotprice", nullptr},
    {1402, "SpotpriceDisplacement", nullptr},
    {1403, "SpotpriceSelector", nullptr},
    {1601, "Weather", nullptr},
};

static_assert(std::size(g_LogicBlock_Types) == LOGICBLOCK_TYPE_COUNT);

static constexpr bool Ascending() {
    for (size_t i = 1; i < std::size(g_LogicBlock_Types); i++)
        if (g_LogicBlock_Types[i - 1].type >= g_LogicBlock_Types[i].type) return false;
    return true;
}
static_assert(Ascending(), "block types must be listed in ascending order, each once");

const LogicBlock_Type* LogicBlock_FindType(uint32_t type) {
    size_t lo = 0, hi = std::size(g_LogicBlock_Types);
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        uint32_t at = g_LogicBlock_Types[mid].type;
        if (at == type) return &g_LogicBlock_Types[mid];
        if (at < type)
            lo = mid + 1;
        else
            hi = mid;
    }
    return nullptr;
}

const LogicBlock_Type* LogicBlock_TypeAt(uint32_t index) {
    return index < std::size(g_LogicBlock_Types) ? &g_LogicBlock_Types[index] : nullptr;
}
