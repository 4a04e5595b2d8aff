// ReplaySession: one viewer's look back through stored series. The replay
// service (Replay) makes one per "NewSession" call; the session gets its own
// sub-session of the Core session, whose channel is the session's new UUID
// and whose remote is the viewer, and speaks a small binary protocol on it:
// "load" opens a series and answers its header, "SetFrame" picks a range,
// and the session then streams "Frame" messages, each as full as the link
// allows and at least 100 ms apart, visiting the range's slots coarse to fine
// (both ends first, then ever finer midpoints), and last "EndFrame". The
// viewer keeps it alive with "Heartbeat"; 60 s without one end it.
//
// Wire forms (integers big-endian; a value is its ComValue binary form, type
// byte then payload; a text is followed by a zero byte):
//   "Heartbeat"  request: no body;   reply (to a Request only): 01
//   "load"       request: 01, series UUID (16)
//                reply:   01 00, start (8), end (8), interval (8), type (1), unit text
//                         01 FF when the series cannot be loaded
//   "SetFrame"   request: 01, series UUID (16), start (8), end (8) (epoch ms)
//                reply:   01, code (int8): 0 accepted, -1 version, -2 too short, -3 refused
//   "Frame"      UnAck to the viewer: 01, n (1), n x (slot time (8), value)
//   "EndFrame"   UnAck to the viewer: 01
// A "load" or "SetFrame" whose version byte is not 1 and a "load" without its
// 16 UUID bytes are not answered.
//
// Visiting order over N = totalPoints slots: where N = 2^j + 1 the halving
// rule (0, N-1, then the midpoints of ever smaller halves, then index N,
// which ends the order; N = 9: 0 8 4 2 6 1 3 5 7 9); for every other N the
// same shape on a power-of-two grid: 0, N-1, then the multiples of the
// largest power of two below N-1 not yet visited, then those of each smaller
// power, then index N. Either way every slot of the range is visited exactly
// once. The visit of index N (the slot just past the range) also sends a
// point when that slot holds one; every point carries its own time.
//
// Trust: the binary methods act only for the viewer: a message whose `src` is
// not the remote of "NewSession" is dropped unanswered (the sub-session's
// remote filters them already; the check here stands for every caller). A
// session holds at most REPLAYSESSION_MAX_LOADED series, one reader
// reference each however often it is loaded.
//
// Single thread: the requests arrive inside the bus task, the steps come
// from the replay service's task. The session's owner disposes it.
#pragma once
#include "Libs/LinkedList.h"
#include "Libs/uuid.h"
#include "core/ComValue.h"

#include <cstdint>

struct Buffer;
struct ComMessage;
struct TimeSeries;
struct wComSession;

constexpr char REPLAYSESSION_SESSION_UUID[] = "fdfdfc49-ef74-4e4e-b1a9-aeee8b06c9d4";
constexpr uint8_t REPLAYSESSION_VERSION = 1;
constexpr uint64_t REPLAYSESSION_HEARTBEAT_MS = 60000; // without a "Heartbeat" the session ends
constexpr uint64_t REPLAYSESSION_FRAME_MS = 100;       // least time between two frames
constexpr uint64_t REPLAYSESSION_SEND_MS = 1000;       // time a frame may wait to leave
constexpr uint32_t REPLAYSESSION_MAX_VISITS = 255;     // slots visited per frame
constexpr uint32_t REPLAYSESSION_VISIT_ROOM = 32;      // body bytes that must still fit for a visit
constexpr uint32_t REPLAYSESSION_LIMIT_MARGIN = 12;    // below the transport's maximum message size
constexpr int REPLAYSESSION_MAX_LOADED = 16;           // series loaded per session

// Status of the "load" reply and codes of the "SetFrame" reply.
constexpr int8_t REPLAYSESSION_LOAD_OK = 0;
constexpr int8_t REPLAYSESSION_LOAD_FAILED = -1;
constexpr int8_t REPLAYSESSION_FRAME_OK = 0;
constexpr int8_t REPLAYSESSION_FRAME_VERSION = -1;
constexpr int8_t REPLAYSESSION_FRAME_SHORT = -2;
constexpr int8_t REPLAYSESSION_FRAME_REFUSED = -3;

// One series a session loaded.
struct ReplaySession_Loaded {
    char uuidText[UUID_TEXT_LENGTH + 1] = {}; // canonical text, the registry's key
    TimeSeries* series = nullptr;             // held as reader
};

struct ReplaySession {
    uuid sessionId;                 // drawn at creation; its text is the session's ID
    ComValue remote;                // the viewer (the `src` of its "NewSession" call)
    wComSession* session = nullptr; // sub-session of the Core session, channel = sessionId
    uint64_t heartbeatDeadline = 0; // monotonic ms at which the session ends; 0 until the first step
    LinkedList loaded;              // ReplaySession_Loaded*, in load order
    TimeSeries* series = nullptr;   // the series of the current range (one of `loaded`)
    uint64_t start = 0;             // range start, aligned down to the interval
    uint64_t end = 0;               // range end, aligned down to the interval, plus one interval
    uint64_t nextFrame = 0;         // monotonic ms after which the next frame may go
    uint32_t totalPoints = 0;       // slots in the range: (end - start) / interval
    uint32_t step = 0;              // current distance between visited slots
    uint32_t multiplier = 0;        // current multiple of the step
    uint8_t active = 0;             // 1 while frames are being sent
    uint8_t done = 0;               // 1 when the order is exhausted (the next step sends "EndFrame")
};

// 0 and *out; -1 no out argument; -2 no memory; -3 the sub-session cannot be
// spawned; -4 the remote is NONE (a session must have one viewer).
int ReplaySession_Initialize(const ComValue* remote, ReplaySession** out);
// The sub-session's message-received hook (context: the session). 1 handled;
// 0 not a method of the session, a wrong version byte, or a sender other
// than the viewer (nothing answered); -1 the "load" UUID is missing.
int ReplaySession_BinaryReceived(void* session, ComMessage* message, uint64_t now);
// The series of that UUID text as reader, kept in the loaded list (a series
// loaded already is handed out again, without a second reference), or null:
// missing, not a UUID, no such series, or REPLAYSESSION_MAX_LOADED reached.
TimeSeries* ReplaySession_Load(ReplaySession* session, const char* uuidText);
// The loaded series with that UUID text (any spelling), or null.
TimeSeries* ReplaySession_FindLoaded(ReplaySession* session, const char* uuidText);
// Sets the range and starts streaming it (replacing a running one). 0; -1 end
// before start; -2 not loaded; -3 interval 0; -4 empty range (also one whose
// end cannot be aligned); -5 fewer than 2 slots; -6 more slots than 2^32 - 1.
int ReplaySession_SetFrame(ReplaySession* session, const char* uuidText, uint64_t startMs, uint64_t endMs);
// Visits the next slot of the order and appends its point (slot time, value)
// to the body when the slot holds one: 1 a point was appended; 0 none (an
// empty slot, or the order is done already).
int ReplaySession_FillFrame(ReplaySession* session, Buffer* body);
// 0 sent or nothing to send; -1 creation failed; -2 sending failed.
int ReplaySession_SendNextFrame(ReplaySession* session);
// 0; -1 creation failed; -2 sending failed.
int ReplaySession_SendEndFrame(ReplaySession* session);
// One step: 1 the heartbeat deadline passed (the owner disposes the
// session); 0 otherwise.
int ReplaySession_Work(ReplaySession* session, uint64_t now);
const char* ReplaySession_GetID(const ReplaySession* session); // the UUID text, null for none
// Releases every loaded series, unspawns the sub-session, frees the record
// and clears the pointer; null ignored.
void ReplaySession_Dispose(ReplaySession** session);
