// UDPBroadcast: the broadcast family of the UDP links; every operation is the shared
// UDPLink state machine with the broadcast row of UDPLink_Kind. Records are owned
// by their creator (the UDP link block) and stepped by their own task.
#include "wcom/UDPBroadcast.h"

#include "core/StateMachineWorker.h"

int UDPBroadcast_Initialize(UDPBroadcast* link, const char* host, uint16_t port) {
    return UDPLink_Initialize(link, &UDPLink_Kind_Broadcast, host, port, UDPBroadcast_WorkTask);
}

int UDPBroadcast_InitializePtr(const char* host, uint16_t port, UDPBroadcast** out) {
    return UDPLink_InitializePtr(&UDPLink_Kind_Broadcast, host, port, UDPBroadcast_WorkTask, out);
}

int UDPBroadcast_GetMaxSize(void* link, ComMessage* message) {
    return UDPLink_GetMaxSize(static_cast<UDPBroadcast*>(link), message);
}

void UDPBroadcast_WorkTask(StateMachineTask* task, uint64_t now) {
    UDPLink_WorkTask(task, now);
}

void UDPBroadcast_Work(UDPBroadcast* link, uint64_t now) {
    UDPLink_Work(link, now);
}

void UDPBroadcast_HandlePacket(UDPBroadcast* link, const uint8_t* body, uint32_t length, uint64_t now) {
    UDPLink_HandlePacket(link, body, length, now);
}

void UDPBroadcast_Dispose(UDPBroadcast* link) {
    UDPLink_Dispose(link);
}

void UDPBroadcast_DisposePtr(UDPBroadcast** link) {
    UDPLink_DisposePtr(link);
}
