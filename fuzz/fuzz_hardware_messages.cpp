// Fuzz harness: board message bodies into the I/O controller. Byte 0 picks
// the method (none: a value message, "Device", "Peripheral", "Firmware",
// "EraseEEPROM", or the bootloader's function), byte 1 the message type and
// the controller's mode (bit 7: slave); the rest is the body. The same body
// is then given as the answer to the controller's own "Device" request and
// to a peripheral's own "Peripheral" request. Whatever comes, the controller
// keeps a list that matches its count (master) and a handle that serialises.
#include "FuzzBoard.h"

#include "Libs/jansson.h"
#include "core/ComMessage.h"

namespace {

const char* const kMethods[] = {nullptr, "Device", "Peripheral", "Firmware", "EraseEEPROM", nullptr};
const uint32_t kTypes[] = {ComMessage_Type_UnAck, ComMessage_Type_Request, ComMessage_Type_Ack,
                           ComMessage_Type_Service};

void Message(ComMessage* m, uint8_t* area, const uint8_t* data, size_t size) {
    ComMessage_Clear(m);
    Buffer_Set(&m->body, area, (uint32_t)size + 1);
    if (size) Buffer_AddBuffer(&m->body, data, (uint32_t)size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 600) return 0;
    fuzzboard::Board board;
    fuzzboard::Format(&board);
    fuzzboard::StandardChannels(&board);
    fuzzboard::Start(&board, (data[1] & 0x80) ? 0 : HARDWARE_MODE_MASTER);
    Hardware* hw = board.hw;
    const uint8_t* body = data + 2;
    size_t length = size - 2;
    std::vector<uint8_t> area(length + 1);

    ComMessage m;
    Message(&m, area.data(), body, length);
    m.type = kTypes[data[1] % 4];
    uint8_t pick = data[0] % 6;
    if (kMethods[pick]) ComMessage_SetMethodString(&m, kMethods[pick]);
    if (pick == 5) ComValue_SetString(&m.function, HARDWARE_BOOTLOADER_FUNCTION, 0);
    Hardware_MessageReceived(hw, &m, 1000);

    Message(&m, area.data(), body, length);
    Hardware_Sync_Device_Callback(hw, ComMessage_Event_RESPONSE, nullptr, &m, nullptr);
    if (Peripheral* p = Hardware_GetPeripheral(hw, 0)) {
        Message(&m, area.data(), body, length);
        p->syncState = PERIPHERAL_SYNC_WAITING;
        Peripheral_Sync_Callback(p, ComMessage_Event_RESPONSE, nullptr, &m, nullptr);
    }
    Hardware_Work(hw, 5000);

    if (hw->mode == HARDWARE_MODE_MASTER && hw->peripherals.count != hw->settings.count) abort();
    fuzzboard::CheckHandle(hw);
    fuzzboard::Stop(&board);
    return 0;
}
