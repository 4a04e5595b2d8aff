// The block type registry. Each built type fills its own row with its
// initialiser (and includes its header above); the table stays one list in
// ascending order, checked at compile time.
#include "logics/LogicBlockTypes.h"

#include "logics/Logics_16Bitstate.h"
#include "logics/Logics_AND.h"
#include "logics/Logics_AdvancedSchedule.h"
#include "logics/Logics_Alarm.h"
#include "logics/Logics_AnalogAlarm.h"
#include "logics/Logics_AnalogFilter.h"
#include "logics/Logics_AnalogInput.h"
#include "logics/Logics_AnalogOutput.h"
#include "logics/Logics_AnalogScaler.h"
#include "logics/Logics_Average.h"
#include "logics/Logics_BinaryAlarm.h"
#include "logics/Logics_BinarySequencer.h"
#include "logics/Logics_BooleanInput.h"
#include "logics/Logics_BooleanOutput.h"
#include "logics/Logics_Constant.h"
#include "logics/Logics_Converter.h"
#include "logics/Logics_Damper.h"
#include "logics/Logics_DecimalInput.h"
#include "logics/Logics_DecimalOutput.h"
#include "logics/Logics_DecimalSelector.h"
#include "logics/Logics_Dewpoint.h"
#include "logics/Logics_DigitalInput.h"
#include "logics/Logics_DigitalOutput.h"
#include "logics/Logics_Dimmer.h"
#include "logics/Logics_Hand0Auto.h"
#include "logics/Logics_If.h"
#include "logics/Logics_IncreaseDecrease.h"
#include "logics/Logics_InlinePage.h"
#include "logics/Logics_InstantaneousCounter.h"
#include "logics/Logics_InternalDigtalOutput.h"
#include "logics/Logics_Inverter.h"
#include "logics/Logics_KVDBokning.h"
#include "logics/Logics_Math.h"
#include "logics/Logics_Max.h"
#include "logics/Logics_Memory.h"
#include "logics/Logics_Min.h"
#include "logics/Logics_MinOnMinOff.h"
#include "logics/Logics_MoldRisk.h"
#include "logics/Logics_MultiStage.h"
#include "logics/Logics_NOT.h"
#include "logics/Logics_OR.h"
#include "logics/Logics_OnOff.h"
#include "logics/Logics_PIDRegulator.h"
#include "logics/Logics_PWM.h"
#include "logics/Logics_PreheatPlanner.h"
#include "logics/Logics_PulseCounter.h"
#include "logics/Logics_Pulser.h"
#include "logics/Logics_RGB.h"
#include "logics/Logics_SecondsToString.h"
#include "logics/Logics_Sequencer.h"
#include "logics/Logics_SerialCarrier.h"
#include "logics/Logics_SineWave.h"
#include "logics/Logics_Solar.h"
#include "logics/Logics_Span.h"
#include "logics/Logics_Spotprice.h"
#include "logics/Logics_SpotpriceDisplacement.h"
#include "logics/Logics_SpotpriceSelector.h"
#include "logics/Logics_StringConcat.h"
#include "logics/Logics_StringInput.h"
#include "logics/Logics_StringOutput.h"
#include "logics/Logics_StringSelector.h"
#include "logics/Logics_SystemMonotonic.h"
#include "logics/Logics_SystemTime.h"
#include "logics/Logics_TCPCarrier.h"
#include "logics/Logics_Thermostat.h"
#include "logics/Logics_TimeCounter.h"
#include "logics/Logics_TimeSinceBoot.h"
#include "logics/Logics_TimeSinceStart.h"
#include "logics/Logics_TimeToString.h"
#include "logics/Logics_Timer.h"
#include "logics/Logics_ToggleSwitch.h"
#include "logics/Logics_UDPDataLink.h"
#include "logics/Logics_Weather.h"
#include "logics/Logics_XOR.h"
#include "logics/Logics_wComDataLink.h"
#include "logics/Logics_wComNetwork.h"

#include <iterator>

static constexpr LogicBlock_Type g_LogicBlock_Types[] = {
    {0, "InlinePage", Logics_InlinePage_Initialize},
    {2, "BooleanInput", Logics_BooleanInput_Initialize},
    {3, "BooleanOutput", Logics_BooleanOutput_Initialize},
    {4, "DecimalInput", Logics_DecimalInput_Initialize},
    {5, "DecimalOutput", Logics_DecimalOutput_Initialize},
    {6, "StringInput", Logics_StringInput_Initialize},
    {7, "StringOutput", Logics_StringOutput_Initialize},
    {101, "DigitalInput", Logics_DigitalInput_Initialize},
    {102, "AnalogInput", Logics_AnalogInput_Initialize},
    {103, "DigitalOutput", Logics_DigitalOutput_Initialize},
    {104, "AnalogOutput", Logics_AnalogOutput_Initialize},
    {105, "RGB", Logics_RGB_Initialize},
    {106, "InternalDigtalOutput", Logics_InternalDigtalOutput_Initialize},
    {201, "AND", Logics_AND_Initialize},
    {202, "OR", Logics_OR_Initialize},
    {203, "XOR", Logics_XOR_Initialize},
    {204, "NOT", Logics_NOT_Initialize},
    {301, "ToggleSwitch", Logics_ToggleSwitch_Initialize},
    {302, "DecimalSelector", Logics_DecimalSelector_Initialize},
    {303, "StringSelector", Logics_StringSelector_Initialize},
    {304, "Inverter", Logics_Inverter_Initialize},
    {305, "BinaryAlarm", Logics_BinaryAlarm_Initialize},
    {306, "BinarySequencer", Logics_BinarySequencer_Initialize},
    {307, "Dimmer", Logics_Dimmer_Initialize},
    {308, "OnOff", Logics_OnOff_Initialize},
    {309, "16Bitstate", Logics_16Bitstate_Initialize},
    {310, "Sequencer", Logics_Sequencer_Initialize},
    {311, "Hand0Auto", Logics_Hand0Auto_Initialize},
    {501, "SecondsToString", Logics_SecondsToString_Initialize},
    {502, "Alarm", Logics_Alarm_Initialize},
    {503, "Converter", Logics_Converter_Initialize},
    {504, "TimeToString", Logics_TimeToString_Initialize},
    {505, "Memory", Logics_Memory_Initialize},
    {506, "StringConcat", Logics_StringConcat_Initialize},
    {601, "Timer", Logics_Timer_Initialize},
    {602, "Pulser", Logics_Pulser_Initialize},
    {603, "SystemTime", Logics_SystemTime_Initialize},
    {604, "SystemMonotonic", Logics_SystemMonotonic_Initialize},
    {606, "PWM", Logics_PWM_Initialize},
    {607, "IncreaseDecrease", Logics_IncreaseDecrease_Initialize},
    {608, "KVDBokning", Logics_KVDBokning_Initialize},
    {609, "Solar", Logics_Solar_Initialize},
    {610, "MultiStage", Logics_MultiStage_Initialize},
    {611, "TimeCounter", Logics_TimeCounter_Initialize},
    {612, "TimeSinceBoot", Logics_TimeSinceBoot_Initialize},
    {613, "TimeSinceStart", Logics_TimeSinceStart_Initialize},
    {614, "MinOnMinOff", Logics_MinOnMinOff_Initialize},
    {615, "PreheatPlanner", Logics_PreheatPlanner_Initialize},
    {701, "Math", Logics_Math_Initialize},
    {702, "If", Logics_If_Initialize},
    {703, "Span", Logics_Span_Initialize},
    {704, "Min", Logics_Min_Initialize},
    {705, "Max", Logics_Max_Initialize},
    {706, "PulseCounter", Logics_PulseCounter_Initialize},
    {707, "Dewpoint", Logics_Dewpoint_Initialize},
    {708, "Constant", Logics_Constant_Initialize},
    {709, "Damper", Logics_Damper_Initialize},
    {710, "AnalogScaler", Logics_AnalogScaler_Initialize},
    {711, "Average", Logics_Average_Initialize},
    {712, "InstantaneousCounter", Logics_InstantaneousCounter_Initialize},
    {713, "SineWave", Logics_SineWave_Initialize},
    {714, "AnalogFilter", Logics_AnalogFilter_Initialize},
    {801, "AdvancedSchedule", Logics_AdvancedSchedule_Initialize},
    {1001, "Thermostat", Logics_Thermostat_Initialize},
    {1003, "PIDRegulator", Logics_PIDRegulator_Initialize},
    {1101, "SerialCarrier", Logics_SerialCarrier_Initialize},
    {1102, "TCPCarrier", Logics_TCPCarrier_Initialize},
    {1112, "wComDataLink", Logics_wComDataLink_Initialize},
    {1114, "UDPDataLink", Logics_UDPDataLink_Initialize},
    {1121, "wComNetwork", Logics_wComNetwork_Initialize},
    {1303, "AnalogAlarm", Logics_AnalogAlarm_Initialize},
    {1304, "MoldRisk", Logics_MoldRisk_Initialize},
    {1401, "Spotprice", Logics_Spotprice_Initialize},
    {1402, "SpotpriceDisplacement", Logics_SpotpriceDisplacement_Initialize},
    {1403, "SpotpriceSelector", Logics_SpotpriceSelector_Initialize},
    {1601, "Weather", Logics_Weather_Initialize},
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
