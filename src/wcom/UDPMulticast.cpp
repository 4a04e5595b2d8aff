// UDPMulticast: the multicast family of the UDP links; every operation is the shared
// UDPLink state machine with the multicast row of UDPLink_Kind. Records are owned
// by their creator (the UDP link block) and stepped by their own task.
#include "wcom/UDPMulticast.h"

#include "core/StateMachineWorker.h"

int UDPMulticast_Initialize(UDPMulticast* link, const char* host, uint16_t port) {
    return UDPLink_Initialize(link, &UDPLink_Kind_Multicast, host, port, UDPMulticast_WorkTask);
}

int UDPMulticast_InitializePtr(const char* host, uint16_t port, UDPMulticast** out) {
    return UDPLink_InitializePtr(&UDPLink_Kind_Multicast, host, port, UDPMulticast_WorkTask, out);
}

int UDPMulticast_GetMaxSize(void* link, ComMessage* message) {
    return UDPLink_GetMaxSize(static_cast<UDPMulticast*>(link), message);
}

void UDPMulticast_WorkTask(StateMachineTask* task, uint64_t now) {
    UDPLink_WorkTask(task, now);
}

void UDPMulticast_Work(UDPMulticast* link, uint64_t now) {
    UDPLink_Work(link, now);
}

void UDPMulticast_HandlePacket(UDPMulticast* link, const uint8_t* body, uint32_t length, uint64_t now) {
    UDPLink_HandlePacket(link, body, length, now);
}

void UDPMulticast_Dispose(UDPMulticast* link) {
    UDPLink_Dispose(link);
}

void UDPMulticast_DisposePtr(UDPMulticast** link) {
    UDPLink_DisposePtr(link);
}
