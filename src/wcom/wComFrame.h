// wComFrame: the wCom link frame, the one codec behind every wCom link (the
// cloud stream link DataLink, the carrier link wComLink, the UDP broadcast and
// multicast links). Building, checking and cutting frames out of a byte
// stream all happen here, so every link speaks byte-identical frames.
//
// Wire format (big-endian):
//   [0]      type: 0xFF data, 0xAA heartbeat, 0xAB RTS, 0xAC DTR
//   [1..2]   body length L, 0..500
//   [3..4]   header check: crc16(0xFFFF, bytes 0..2)
//   [5..]    L body bytes
//   [5+L..]  body check: crc16(0xFFFF, body), only when L > 0
// A frame is 5 bytes when L is 0, else L + 7; at most 507 bytes.
//
// wComLink_PrepareBuffer seals with wComFrame_Seal; stream links cut frames
// with wComFrame_Read (each link logs the failures in its own words);
// datagram links check a whole frame with wComFrame_CheckFrame.
#pragma once
#include "core/ComMessage.h"

#include <cstdint>

enum wComFrame_Type : uint8_t {
    wComFrame_Type_DATA = 0xFF,
    wComFrame_Type_HEARTBEAT = 0xAA,
    wComFrame_Type_RTS = 0xAB,
    wComFrame_Type_DTR = 0xAC,
};

constexpr uint32_t wComFrame_HEADER_SIZE = 5;                // type, length, header check
constexpr uint32_t wComFrame_CHECK_SIZE = 2;                 // body check
constexpr uint32_t wComFrame_MAX_BODY = ComMessage_MAX_SIZE; // 500
constexpr uint32_t wComFrame_MAX_SIZE =
    wComFrame_HEADER_SIZE + wComFrame_MAX_BODY + wComFrame_CHECK_SIZE; // 507
static_assert(wComFrame_MAX_SIZE == 507);

// True for the four type bytes a frame may start with.
[[nodiscard]] constexpr bool wComFrame_IsType(uint8_t byte) {
    return byte == wComFrame_Type_DATA || byte == wComFrame_Type_HEARTBEAT || byte == wComFrame_Type_RTS ||
           byte == wComFrame_Type_DTR;
}
// Whole frame size for a body of L bytes: 5 when L is 0, else L + 7.
[[nodiscard]] constexpr uint32_t wComFrame_SizeFor(uint32_t bodyLength) {
    return bodyLength == 0 ? wComFrame_HEADER_SIZE
                           : bodyLength + wComFrame_HEADER_SIZE + wComFrame_CHECK_SIZE;
}

// ---- building ----
// Seals a frame in place: the body (L bytes) is already at frame + 5; writes
// the type, L and the header check in front of it and, when L > 0, the body
// check behind it. frame must hold wComFrame_SizeFor(L) bytes. Returns the
// frame size; 0 (nothing written) when L is above 500.
[[nodiscard]] uint32_t wComFrame_Seal(uint8_t* frame, uint8_t type, uint32_t bodyLength);
// A frame without body (heartbeat, RTS, DTR, empty data) into 5 bytes: 5.
uint32_t wComFrame_BuildEmpty(uint8_t* frame, uint8_t type);
// Copies the body to frame + 5 (it may already lie there) and seals: the
// frame size; 0 when L is above 500 or the body is missing (null is fine for L = 0).
[[nodiscard]] uint32_t wComFrame_Build(uint8_t* frame, uint8_t type, const void* body, uint32_t bodyLength);

// ---- reading the header (frame holds at least 5 bytes) ----
[[nodiscard]] uint16_t wComFrame_BodyLength(const uint8_t* frame);        // bytes 1..2
[[nodiscard]] uint16_t wComFrame_StoredHeaderCheck(const uint8_t* frame); // bytes 3..4
[[nodiscard]] uint16_t wComFrame_HeaderCheck(const uint8_t* frame);       // crc16(0xFFFF, bytes 0..2)
[[nodiscard]] uint16_t wComFrame_BodyCheck(const uint8_t* body, uint32_t bodyLength); // crc16(0xFFFF, body)

// ---- checking a whole frame (one datagram) ----
// Checks, in this order, that n bytes hold exactly one frame.
enum wComFrame_Status : int {
    wComFrame_OK = 0,
    wComFrame_SHORT = -1,      // fewer than 5 bytes
    wComFrame_PREAMBLE = -2,   // first byte is not the accepted type
    wComFrame_HEADER_CRC = -3, // header check differs
    wComFrame_SIZE = -4,       // n is not 5 (L = 0) or L + 7 (also L above 500)
    wComFrame_BODY_CRC = -5,   // body check differs
};
// wComFrame_OK and *bodyLength = L, or the first failing status.
[[nodiscard]] int wComFrame_CheckFrame(const uint8_t* data, uint32_t n, uint8_t acceptedType,
                                       uint16_t* bodyLength);

// ---- cutting frames out of a byte stream ----
// Read states (the same numbers DataLink reports).
enum wComFrame_ReadState : uint8_t {
    wComFrame_Read_Idle = 0,      // next byte starts a hunt for a type byte
    wComFrame_Read_Preamble = 1,  // dropping bytes until a type byte
    wComFrame_Read_Header = 2,    // collecting the 5 header bytes
    wComFrame_Read_Body = 3,      // collecting L body bytes
    wComFrame_Read_CRC = 4,       // collecting the 2 body check bytes
    wComFrame_Read_CRCFailed = 5, // the last frame failed; the next byte is a new candidate
    wComFrame_Read_COUNT = 6,
};
extern const char* const wComFrame_ReadState_PRI[wComFrame_Read_COUNT + 1];
const char* wComFrame_ReadState_ToString(uint32_t state); // "Unknown" outside the table

// What wComFrame_Read stopped on.
enum wComFrame_Event : uint8_t {
    wComFrame_Event_NONE = 0,       // all given bytes consumed, no frame finished
    wComFrame_Event_FRAME = 1,      // a checked frame: type frame[0], body frame[5..5+length)
    wComFrame_Event_HEADER_CRC = 2, // header check failed (checkIn / checkCalc); dropped
    wComFrame_Event_BODY_CRC = 3,   // body check failed (checkIn / checkCalc); dropped
    wComFrame_Event_OVERSIZE = 4,   // header announced more than 500 body bytes (length); dropped
    wComFrame_Event_BAD_STATE = 5,  // the state was outside the table; reset to Idle
};

// The receive machine. Its state survives between calls, so a frame may be
// spread over any number of reads and one read may hold several frames.
// Bytes already taken into a dropped frame are not searched again.
struct wComFrame_Reader {
    uint8_t state = wComFrame_Read_Idle;     // wComFrame_ReadState
    uint8_t prevState = wComFrame_Read_Idle; // state before the last byte looked at (diagnostics)
    uint16_t held = 0;                       // bytes held in the frame area
    uint16_t length = 0;                     // body length L of the frame being read (or the oversize value)
    uint16_t checkIn = 0;                    // received check of the last failed frame
    uint16_t checkCalc = 0;                  // computed check of the last failed frame
};

void wComFrame_Reader_Reset(wComFrame_Reader* reader); // back to Idle, nothing held
// Feeds up to n bytes into frame (an area of 507 bytes owned by the caller)
// and stops right after the first event; *used receives the bytes consumed.
// After FRAME the frame area holds 5 + L bytes (the body check is not kept)
// and stays valid until the next call; the state is Idle again.
wComFrame_Event wComFrame_Read(wComFrame_Reader* reader, uint8_t* frame, const uint8_t* data, uint32_t n,
                               uint32_t* used);
