// wComFrame: builds, checks and cuts out wCom link frames for every link
// (DataLink over the cloud stream, wComLink over a carrier, the UDP links).
// Stateless apart from the caller-owned wComFrame_Reader; no allocation, no
// logging: each link logs failures in its own words.
#include "wcom/wComFrame.h"

#include "Libs/crc.h"

#include <algorithm>
#include <cstring>
#include <iterator>

// Turns message bodies into checked frames and back. A frame is a type byte, a big-endian body
// length, a CRC-16 over those three bytes and, only when the body is not empty, the body with a
// CRC-16 of its own. Both builders end in wComFrame_Seal. On the receiving side
// wComFrame_CheckFrame judges one complete buffer, while wComFrame_Read gathers a frame from a
// byte stream over as many calls as it takes. Between those calls the partial frame lies in the
// caller's buffer and its progress in the reader, so the two must stay paired and unchanged.
const char* const wComFrame_ReadState_PRI[wComFrame_Read_COUNT + 1] = {
    "Idle", "Preamble", "Header", "Body", "CRC", "CRCFailed", nullptr,
};
static_assert(std::size(wComFrame_ReadState_PRI) == wComFrame_Read_COUNT + 1);

// The bound also keeps the table's closing null from callers: that index reads "Unknown".
const char* wComFrame_ReadState_ToString(uint32_t state) {
    return state < wComFrame_Read_COUNT ? wComFrame_ReadState_PRI[state] : "Unknown";
}

// High byte first: 0x0102 is stored as 01 02.
static inline void PutUInt16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

static inline uint16_t GetUInt16(const uint8_t* at) {
    return static_cast<uint16_t>((at[0] << 8) | at[1]);
}

uint16_t wComFrame_BodyLength(const uint8_t* frame) {
    return GetUInt16(frame + 1);
}

uint16_t wComFrame_StoredHeaderCheck(const uint8_t* frame) {
    return GetUInt16(frame + 3);
}

// Covers type and length only, so a length can be verified before any body byte has arrived.
uint16_t wComFrame_HeaderCheck(const uint8_t* frame) {
    return crc16(CRC16_START_LINK, frame, 3);
}

uint16_t wComFrame_BodyCheck(const uint8_t* body, uint32_t bodyLength) {
    return crc16(CRC16_START_LINK, body, static_cast<int>(bodyLength));
}

// The body must already lie behind the header. Type and length are written before the header
// check, which is computed from them. Returns the whole frame's size, or 0 with nothing written
// when the body is too long.
uint32_t wComFrame_Seal(uint8_t* frame, uint8_t type, uint32_t bodyLength) {
    if (bodyLength > wComFrame_MAX_BODY) return 0;
    frame[0] = type;
    PutUInt16(frame + 1, static_cast<uint16_t>(bodyLength));
    PutUInt16(frame + 3, wComFrame_HeaderCheck(frame));
    if (bodyLength > 0)
        PutUInt16(frame + wComFrame_HEADER_SIZE + bodyLength,
                  wComFrame_BodyCheck(frame + wComFrame_HEADER_SIZE, bodyLength));
    return wComFrame_SizeFor(bodyLength);
}

uint32_t wComFrame_BuildEmpty(uint8_t* frame, uint8_t type) {
    return wComFrame_Seal(frame, type, 0);
}

uint32_t wComFrame_Build(uint8_t* frame, uint8_t type, const void* body, uint32_t bodyLength) {
    if (bodyLength > wComFrame_MAX_BODY || (bodyLength > 0 && !body)) return 0;
    // The body may overlap the frame buffer, hence memmove; it moves before the header is written,
    // which could otherwise overwrite it.
    if (bodyLength > 0) std::memmove(frame + wComFrame_HEADER_SIZE, body, bodyLength);
    return wComFrame_Seal(frame, type, bodyLength);
}

// The order matters: the length counts only once the header check holds, and the size test keeps
// the body check from reading past n. The size must match exactly, so trailing bytes fail too.
// bodyLength is set on success only.
int wComFrame_CheckFrame(const uint8_t* data, uint32_t n, uint8_t acceptedType, uint16_t* bodyLength) {
    if (!data || n < wComFrame_HEADER_SIZE) return wComFrame_SHORT;
    if (data[0] != acceptedType) return wComFrame_PREAMBLE;
    if (wComFrame_StoredHeaderCheck(data) != wComFrame_HeaderCheck(data)) return wComFrame_HEADER_CRC;
    const uint16_t length = wComFrame_BodyLength(data);
    if (length > wComFrame_MAX_BODY || n != wComFrame_SizeFor(length)) return wComFrame_SIZE;
    if (length > 0 && GetUInt16(data + wComFrame_HEADER_SIZE + length) !=
                          wComFrame_BodyCheck(data + wComFrame_HEADER_SIZE, length))
        return wComFrame_BODY_CRC;
    if (bodyLength) *bodyLength = length;
    return wComFrame_OK;
}

void wComFrame_Reader_Reset(wComFrame_Reader* reader) {
    *reader = wComFrame_Reader{};
}

// Copies what is still missing up to `target` bytes: true once held.
static inline bool Collect(wComFrame_Reader* r, uint8_t* frame, const uint8_t* data, uint32_t n, uint32_t* i,
                           uint32_t target) {
    // With target 5, 3 bytes held and 10 unread, this takes 2; with 1 unread it takes that one and
    // the caller waits for more.
    const uint32_t take = std::min<uint32_t>(target - r->held, n - *i);
    std::memcpy(frame + r->held, data + *i, take);
    *i += take;
    r->held = static_cast<uint16_t>(r->held + take);
    return r->held == target;
}

// Stops at the first event, so bytes may remain: call again with the data from *used on until it
// is used up. NONE means all input was consumed.
wComFrame_Event wComFrame_Read(wComFrame_Reader* r, uint8_t* frame, const uint8_t* data, uint32_t n,
                               uint32_t* used) {
    uint32_t i = 0;
    wComFrame_Event event = wComFrame_Event_NONE;
    while (i < n && event == wComFrame_Event_NONE) {
        r->prevState = r->state;
        switch (r->state) {
        case wComFrame_Read_Idle:
        case wComFrame_Read_CRCFailed:
            // The byte is looked at again as a type candidate.
            r->state = wComFrame_Read_Preamble;
            break;
        case wComFrame_Read_Preamble: {
            const uint8_t* start = data + i;
            const uint8_t* end = data + n;
            // Bytes that are no frame type are skipped; without a hit the search goes on in the
            // next call.
            const uint8_t* hit = std::find_if(start, end, wComFrame_IsType);
            i = static_cast<uint32_t>(hit - data);
            if (hit == end) break;
            frame[0] = *hit;
            ++i;
            r->held = 1;
            r->length = 0;
            r->state = wComFrame_Read_Header;
            break;
        }
        case wComFrame_Read_Header: {
            if (!Collect(r, frame, data, n, &i, wComFrame_HEADER_SIZE)) break;
            const uint16_t in = wComFrame_StoredHeaderCheck(frame);
            const uint16_t calc = wComFrame_HeaderCheck(frame);
            // The bytes gathered so far are given up; the search resumes with the next unread
            // byte.
            if (in != calc) {
                r->checkIn = in;
                r->checkCalc = calc;
                r->state = wComFrame_Read_CRCFailed;
                event = wComFrame_Event_HEADER_CRC;
                break;
            }
            r->length = wComFrame_BodyLength(frame);
            // Must precede the body state, since the length decides how far Collect writes into
            // the caller's buffer.
            if (r->length > wComFrame_MAX_BODY) {
                r->state = wComFrame_Read_Idle;
                event = wComFrame_Event_OVERSIZE;
            } else if (r->length == 0) {
                r->state = wComFrame_Read_Idle;
                event = wComFrame_Event_FRAME;
            } else {
                r->state = wComFrame_Read_Body;
            }
            break;
        }
        case wComFrame_Read_Body:
            // The target counts from the frame's start, because held includes the header.
            if (Collect(r, frame, data, n, &i, wComFrame_HEADER_SIZE + r->length))
                r->state = wComFrame_Read_CRC;
            break;
        case wComFrame_Read_CRC: {
            const uint32_t bodyEnd = wComFrame_HEADER_SIZE + r->length;
            if (!Collect(r, frame, data, n, &i, bodyEnd + wComFrame_CHECK_SIZE)) break;
            const uint16_t in = GetUInt16(frame + bodyEnd);
            const uint16_t calc = wComFrame_BodyCheck(frame + wComFrame_HEADER_SIZE, r->length);
            if (in != calc) {
                r->checkIn = in;
                r->checkCalc = calc;
                r->state = wComFrame_Read_CRCFailed;
                event = wComFrame_Event_BODY_CRC;
            } else {
                r->held = static_cast<uint16_t>(bodyEnd); // the check bytes are taken off again
                r->state = wComFrame_Read_Idle;
                event = wComFrame_Event_FRAME;
            }
            break;
        }
        // Consumes nothing: the next call starts afresh at the same byte.
        default:
            r->state = wComFrame_Read_Idle;
            event = wComFrame_Event_BAD_STATE;
            break;
        }
    }
    if (used) *used = i;
    return event;
}
