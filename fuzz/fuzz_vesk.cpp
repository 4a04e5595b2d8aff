// Fuzz harness: the vesk client whole, from the cloud's bytes and the file
// servers' answers. The device's cloud start-up talks to the cloud stand-in
// over the in-memory link; the stand-in also plays the vesk service (its own
// party on the vesk network with the test keys), so the client's session
// really negotiates its encryption and its "req" requests and their replies
// cross every layer (link, frames, network header, transport, decryption).
// The transfers the replies and downloads start go to the loopback HTTP
// stand-in through the HTTP client's seam, whose answers the fuzzer writes.
//
// Byte 0: bit 0 wait until the vesk session is encrypted before the steps;
// bit 1 the service has no storage (its normal reply is an error code).
// Then steps, each a byte and its arguments (texts: a length byte and bytes):
//   0 an upload: file slot (4), content (empty: no such file), then opened
//   1 a download: file slot, URL (a table's or the fuzzer's), opened
//   2 the service's next reply to "req": normal, none, raw bytes, or built
//     (version, status, URL, keys, cut short)
//   3 the HTTP stand-in's next answer (see fuzztransfers::QueueAnswer)
//   4 a message of the service to the device's vesk session: encrypted or
//     clear, type, method, JSON or binary body
//   5 a call on an item the harness holds: send, receive, its URL, let go
//   6 time passes (byte x 50 ms)
//   7 raw stream bytes towards the device, or one damaged byte of what the
//     stand-in sends
// Each step is followed by 100 ms of work (one step), the input until nothing is under way
// (at most 20 s). Checked: the
// sanitizers; that the client survives; that every transfer ends; that no
// download is left as its part file.
#include "FuzzTransfers.h"

#include <string>

#include "Libs/File.h"
#include "Libs/jansson.h"

using namespace fuzztransfers;

namespace {

constexpr int kSlots = 4;
const char* const kUploads[kSlots] = {"up0.bin", "up1.bin", "sub/up2.bin", "up3.bin"};
const char* const kDownloads[kSlots] = {"down0.bin", "down1.bin", "up0.bin", "missing/down3.bin"};
const char* const kURLs[] = {"http://store.test/get/a?key=0011",
                             "https://store.test:8443/get/b",
                             "http://127.0.0.1:1/x",
                             "https://store.test",
                             "ftp://store.test/x",
                             "store.test/x",
                             ""};
const char* const kMethods[] = {"req", "Encrypt", "CF", "progress", "done", "cancel", "list", ""};
const uint32_t kTypes[] = {ComMessage_Type_Request, ComMessage_Type_UnAck, ComMessage_Type_Ack,
                           ComMessage_Type_Response, ComMessage_Type_Service};

std::string Method(FuzzBytes& in) {
    uint8_t b = in.byte();
    return b < 0xF0 ? kMethods[b % std::size(kMethods)] : Text(in);
}

// A message of the service to the device: through its encrypted spawn or its clear responder.
void ServiceMessage(World& w, FuzzBytes& in) {
    uint8_t how = in.byte();
    uint32_t type = Pick(in, kTypes);
    std::string method = Method(in), body = Text(in);
    wComSession* session = (how & 1) ? w.VeskSpawn() : w.vesk.veskSession;
    if (!session || !w.s.sim.deviceId.type) return;
    const ComValue* dst = (how & 1) ? nullptr : &w.s.sim.deviceId;
    ComMessage* m = nullptr;
    if (how & 2) {
        json_t* json = jansson_loadb(body.data(), body.size(), JSON_DECODE_ANY, nullptr);
        if (!json) json = jansson_string(body.c_str());
        int rc = wComSession_CreateJSONMessage(session, dst, type, method.c_str(), json, &m);
        jansson_decref(json);
        if (rc != 0 || !m) return;
    } else {
        if (wComSession_CreateMessage(session, dst, type, method.c_str(), -1, &m) != 0 || !m) return;
        if (Buffer_AddBuffer(&m->body, body.data(), (uint32_t)body.size()) != 0) {
            wComSession_DestroyMessage(session, m);
            return;
        }
    }
    if (wComSession_SendMessage(session, m, 2000, 1, nullptr, nullptr) != 0)
        wComSession_DestroyMessage(session, m);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzcloud::Setup(argc, argv, "vesk");
    fuzztransfers::Setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    FuzzBytes in{data, size};
    const uint8_t flags = in.byte();
    fuzzscratch::EmptyFolder(".");
    fuzzscratch::RemoveTree("sub");
    {
        World w(true, true, (flags & 2) ? nullptr : "http://store.test/put/");
        if (!w.Connect()) abort();
        if (veskClient_Initialize() != 0) abort();
        if (flags & 1) {
            for (int i = 0; i < 1000 && !w.VeskEncrypted(); i++)
                w.Step();
            if (!w.VeskEncrypted()) abort(); // the service always takes a fresh device's "Encrypt"
        }
        veskClientFile* handles[2 * kSlots] = {};

        for (int step = 0; step < 32 && !in.done(); step++) {
            switch (in.byte() % 8) {
            case 0: {
                int slot = in.byte() % kSlots;
                std::string content = LongText(in);
                if (slot == 2) mkdir("sub", 0755);
                if (content.empty())
                    remove(kUploads[slot]);
                else
                    File_WriteAtomic(kUploads[slot], content.data(), content.size());
                if (!handles[slot]) (void)veskClient_OpenFile(kUploads[slot], &handles[slot]);
                break;
            }
            case 1: {
                int slot = in.byte() % kSlots;
                uint8_t u = in.byte();
                std::string url = u < 0xF0 ? kURLs[u % std::size(kURLs)] : Text(in);
                if (!handles[kSlots + slot])
                    (void)veskClient_OpenFileForReceive(kDownloads[slot], url.c_str(),
                                                        &handles[kSlots + slot]);
                break;
            }
            case 2:
                w.replies.Queue(in);
                break;
            case 3:
                QueueAnswer(w.http, in);
                break;
            case 4:
                ServiceMessage(w, in);
                break;
            case 5: {
                veskClientFile*& h = handles[in.byte() % (2 * kSlots)];
                uint8_t call = in.byte() % 4;
                if (!h) break;
                if (call == 0)
                    (void)veskClientFile_Send(h);
                else if (call == 1)
                    (void)veskClientFile_Receive(h);
                else if (call == 2)
                    (void)veskClientFile_GetURL(h, in.byte() & 1);
                else
                    veskClient_CloseFile(&h);
                break;
            }
            case 6:
                w.Run(50 * (uint64_t)in.byte(), 250);
                break;
            default: {
                uint8_t b = in.byte();
                if (b & 1) {
                    std::string bytes = Text(in);
                    w.s.pipe.toDevice.insert(w.s.pipe.toDevice.end(), bytes.begin(), bytes.end());
                } else {
                    uint32_t offset = in.word();
                    w.s.pipe.tamperAt = (int64_t)(w.s.pipe.serverBytes + offset % 1024);
                    w.s.pipe.tamperXor = in.byte() | 1;
                }
                break;
            }
            }
            w.Run(100, 100);
        }
        w.Settle(20000); // requests answered or timed out, retries made
        if (!g_CloudClient || !g_VeskClient) abort();
        w.Finish();
    }
    NoPartFiles(".");
    NoPartFiles("sub");
    NoPartFiles("missing");
    return 0;
}
