// Fuzz harness: a written "IO" handle document (JSON text) applied to a
// controller with one channel of each kind. Afterwards the handle must still
// serialise, every name fit, every flag be a known bit and every record
// build and load back.
#include "FuzzBoard.h"

#include "Libs/jansson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    json_t* document = jansson_loadb((const char*)data, size, JSON_DECODE_ANY, nullptr);
    if (!document) return 0;
    fuzzboard::Board board;
    fuzzboard::Format(&board);
    fuzzboard::StandardChannels(&board);
    fuzzboard::Start(&board, HARDWARE_MODE_MASTER);
    Hardware* hw = board.hw;
    Hardware_CreateHandle(nullptr, hw, document, nullptr);
    jansson_decref(document);
    if (!Hardware_ReleaseIsValid(hw->settings.fwRelease)) abort();
    for (LinkedList_Node* n = hw->peripherals.head; n; n = n->next) {
        Peripheral* p = (Peripheral*)n->item;
        if (strlen(p->name) > PERIPHERAL_NAME_MAX || (p->flags & ~PERIPHERAL_FLAGS_MASK) ||
            p->direction >= PERIPHERAL_DIRECTION_COUNT)
            abort();
        if (Peripheral_Load(p) != 0) abort();
    }
    fuzzboard::CheckHandle(hw);
    fuzzboard::Stop(&board);
    return 0;
}
