// Fuzz harness: the wCom link frame reader. The input is a received byte
// stream, fed to wComFrame_Read in reads of varying size (the sizes follow
// from the input itself, so a finding replays the same way); every frame it
// reports must check as a whole frame again, and every read must make
// progress. The whole input is also checked as one datagram.
#include "wcom/wComFrame.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    const uint32_t n = static_cast<uint32_t>(size);

    uint16_t bodyLength = 0;
    if (n > 0) {
        int status = wComFrame_CheckFrame(data, n, data[0], &bodyLength);
        if (status == wComFrame_OK && wComFrame_SizeFor(bodyLength) != n) abort();
    }

    wComFrame_Reader reader;
    wComFrame_Reader_Reset(&reader);
    uint8_t frame[wComFrame_MAX_SIZE];
    uint8_t resealed[wComFrame_MAX_SIZE];
    uint32_t at = 0;
    uint32_t step = n > 0 ? data[0] : 0;
    while (at < n) {
        step = step * 1103515245u + 12345u;
        uint32_t chunk = 1 + (step >> 16) % 600;
        if (chunk > n - at) chunk = n - at;
        uint32_t used = 0;
        wComFrame_Event event = wComFrame_Read(&reader, frame, data + at, chunk, &used);
        if (used > chunk) abort();
        if (used == 0 && event == wComFrame_Event_NONE) abort(); // no progress
        at += used;
        if (event == wComFrame_Event_FRAME) {
            if (!wComFrame_IsType(frame[0]) || reader.length > wComFrame_MAX_BODY) abort();
            if (wComFrame_BodyLength(frame) != reader.length) abort();
            uint32_t built =
                wComFrame_Build(resealed, frame[0], frame + wComFrame_HEADER_SIZE, reader.length);
            if (built != wComFrame_SizeFor(reader.length)) abort();
            uint16_t checked = 0;
            if (wComFrame_CheckFrame(resealed, built, frame[0], &checked) != wComFrame_OK ||
                checked != reader.length)
                abort();
            if (memcmp(resealed, frame, wComFrame_HEADER_SIZE + reader.length) != 0) abort();
        }
        if (reader.state >= wComFrame_Read_COUNT) abort();
    }
    return 0;
}
