// Fuzz harness: the settings file "/PIO/0.pio" as the controller loads it.
// The record it loads, saved and loaded again, must build to the same bytes
// as after a second round: what the board file system keeps is stable.
#include "FuzzBoard.h"

namespace {

std::vector<uint8_t> Built(Peripheral* p) {
    uint8_t bytes[PERIPHERAL_HEADER_MAX + PERIPHERAL_FILE_READ_MAX];
    Buffer b;
    Buffer_Set(&b, bytes, sizeof bytes);
    if (Peripheral_BuildBuffer(p, &b) != 0) abort();
    return std::vector<uint8_t>(bytes, bytes + b.length);
}

std::vector<uint8_t> Reloaded(Hardware* hw) {
    Peripheral* p = Hardware_GetPeripheral(hw, 0);
    if (Peripheral_Save(p) != 0) abort();
    if (Peripheral_Load(p) != 0) abort();
    return Built(p);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 400) return 0;
    fuzzboard::Board board;
    fuzzboard::Format(&board);
    fuzzboard::PutFile(&board, "/PIO/0.pio", data, size);
    uint8_t device[32] = {4, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 's', 't', 'a', 'b', 'l', 'e'};
    fuzzboard::PutFile(&board, "device", device, sizeof device);
    fuzzboard::Start(&board, HARDWARE_MODE_MASTER);
    Peripheral* p = Hardware_GetPeripheral(board.hw, 0);
    if (!p || p->type >= PERIPHERAL_TYPE_COUNT || (p->flags & ~PERIPHERAL_FLAGS_MASK) ||
        strlen(p->name) > PERIPHERAL_NAME_MAX)
        abort();
    std::vector<uint8_t> once = Reloaded(board.hw);
    if (Reloaded(board.hw) != once) abort();
    fuzzboard::Stop(&board);
    return 0;
}
