// wComNetwork: the network header layer, second in every wCom stack. Below it
// a link that frames bytes (wComLink over a carrier, DataLink on the cloud
// stream, the UDP links); above it a transport or a bus interface. Going
// down it writes the network header and the upper message's body into the
// frame body the link is filling; going up it parses the header into the
// message's fields and leaves the read cursor at the first payload byte.
//
// The layer answers one service message itself, the time-set "UTC" (type
// Service, no network, src or dst, method STRING "UTC", body: byte 1 and a
// big-endian double, or byte 2 and a big-endian unsigned 64-bit integer, epoch
// ms). It is consumed here on every stack and never goes further up; it sets
// the wall clock only where the stack's owner set utcEnabled (the cloud link
// and the I/O board link), never on UDP or logic-block stacks. The message
// carries no sender and no signature: on a stack whose owner also set
// utcForwardOnly (the cloud link, plain TCP) it never steps the clock back by
// more than wComNetwork_UTC_BACK_LIMIT_MS, the limit of the hourly clock check.
//
// Header (big-endian), field present when its flag bit is set:
//   version 1 | flags A | flags B | hops+1 | type | proto | content
//   A bit 0..7: id, sequence (always set), network, src, dst, function, channel, method (ComValue each)
//   B bit 0: segment block (segment.id ComValue, address u32, size u32)
//   B bit 1: highSpeed
//   B bit 2: crypto block (version 1, bits: 0 RSA_Signed, 1 RSA_Encrypted, 2 AES_Encrypted)
#pragma once
#include "core/ComMessage.h"

#include <cstdint>

constexpr uint8_t wComNetwork_VERSION = 1;
constexpr uint8_t wComNetwork_CRYPTO_VERSION = 1;
constexpr uint32_t wComNetwork_FIXED_SIZE = 7; // version, flags A, flags B, hops, type, proto, content

// Flags B
constexpr uint8_t wComNetwork_FlagB_SEGMENT = 0x01;
constexpr uint8_t wComNetwork_FlagB_HIGHSPEED = 0x02;
constexpr uint8_t wComNetwork_FlagB_CRYPTO = 0x04;
// Crypto bits
constexpr uint8_t wComNetwork_Crypto_RSA_SIGNED = 0x01;
constexpr uint8_t wComNetwork_Crypto_RSA_ENCRYPTED = 0x02;
constexpr uint8_t wComNetwork_Crypto_AES_ENCRYPTED = 0x04;
constexpr uint8_t wComNetwork_Crypto_MASK = 0x07;

struct wComNetwork {
    ComMessage_FuncOut upper; // transport or bus interface above
    ComMessage_FuncIn lower;  // the link below: its maximum body size
    uint8_t debug = 0;        // > 2: outgoing messages printed (Service ones only above 3)
    uint8_t utcEnabled = 0;   // 1: a "UTC" message may set the wall clock (owner's choice; default off)
    uint8_t utcForwardOnly = 0; // 1: ... but never more than wComNetwork_UTC_BACK_LIMIT_MS back
};

constexpr uint64_t wComNetwork_UTC_BACK_LIMIT_MS = 4000;

int wComNetwork_Initialize(wComNetwork* network);   // 0; -1 no record. Hooks cleared, debug 0, UTC off.
int wComNetwork_InitializePtr(wComNetwork** out);   // 0; -1 out of memory, -2 set-up failed
void wComNetwork_Dispose(wComNetwork* network);     // releases nothing
void wComNetwork_DisposePtr(wComNetwork** network); // frees and clears the holder; null ignored

// Header bytes the writer will produce for the message. A NONE sequence is
// first set to UI64 0, so a measured message goes out with a numeric sequence.
uint32_t wComNetwork_GetHeaderSize(ComMessage* message);
// Lower hook of the layer above: the link's maximum (500 without a lower
// hook) less the message's header size, never below 0.
int wComNetwork_GetMaxSize(void* network, ComMessage* message);

// The link's next-message hook: 1 when a message was written into the link
// message, else 0 (nothing to send, or it could not be built: logged at DBG).
int wComNetwork_NextMessage(void* network, ComMessage* linkMessage, uint64_t now);
// Copies the upper message's header into the link message and appends the
// network header and the upper body. 0; -1 id, -2 sequence, -3 network,
// -4 function, -5 channel, -6 src, -7 dst, -8 method, -9/-10/-11 segment id,
// address, size, -12/-13 crypto block, -14 body (the link message is then
// partly written).
int wComNetwork_BuildMessage(wComNetwork* network, ComMessage* linkMessage, ComMessage* upper);
// The link's message-received hook; the third argument carries the monotonic
// time in ms. 1 consumed (also every "UTC"), 0 not consumed
// (version byte 0 or empty body, nobody above, or the layer above declined),
// or the reader's negative code for a bad header (not passed up).
int wComNetwork_MessageReceived(void* network, ComMessage* message, uint64_t now);

// ---- the header codec on its own (used by the two paths above) ----
// Appends the header of `header` to `out`; the codes of wComNetwork_BuildMessage.
int wComNetwork_WriteHeader(Buffer* out, ComMessage* header);
// Reads a header at the body's read cursor into the message's fields. 1 read
// (cursor at the payload), 0 version byte 0 or empty body (nothing read);
// -1/-2 fixed part short, -3 content above 2, -4 id, -5 sequence, -6 network,
// -7 src, -8 dst, -9 function, -10 channel, -11 method, -12/-13/-14 segment
// id, address, size, -15 crypto version missing, -16 crypto version not 1,
// -17 crypto bits missing, -18 unknown crypto bits.
int wComNetwork_ReadHeader(ComMessage* message);
// True for a "UTC" time-set message (header already read).
bool wComNetwork_IsTimeMessage(const ComMessage* message);
// Reads the time-set body at the read cursor: 0 and *ms; -1 short, -2 unknown
// variant, -3 a double that is not a finite time in 0..2^64 ms.
int wComNetwork_ReadTime(ComMessage* message, uint64_t* ms);
