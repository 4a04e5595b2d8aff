// Sessions: signed-and-encrypted JSON calls per second between two
// in-process parties (request through reply: RSA signature and AES body on
// the way there, AES body on the way back), the same call only encrypted,
// and the RSA and AES work one signed call carries, measured on its own so
// that its share of the call can be read off.
#include "Libs/ComKey.h"
#include "Libs/ComPrivateKey.h"
#include "Libs/ComPublicKey.h"
#include "Libs/TZD_AESEncryption.h"
#include "Libs/TZD_Random.h"
#include "Libs/jansson.h"
#include "core/NLog.h"
#include "core/portability.h"
#include "wcom/wComDevice.h"
#include "wcom/wComKeyTable.h"
#include "wcom/wComPeer.h"
#include "wcom/wComSession.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

constexpr char ID_A[] = "0a0a0a0a-0000-4000-8000-00000000000a";
constexpr char ID_B[] = "0b0b0b0b-0000-4000-8000-00000000000b";

ComValue Uuid(const char* text) {
    ComValue v;
    char form[64];
    snprintf(form, sizeof form, "UUID(%s)", text);
    ComValue_Parse(form, &v);
    return v;
}

int Answer(void*, ComMessage*, json_t* params, json_t** reply, void*) {
    *reply = jansson_pack("{s:O,s:s}", "echo", params, "state", "ok");
    return 0;
}

// The clock every layer reads (the transport stamps send times itself): it
// moves only when the benchmark moves it, so timeouts follow the calls.
uint64_t g_Now = 5000000;
int FakeClock(clockid_t, timespec* ts) {
    ts->tv_sec = (time_t)(g_Now / 1000);
    ts->tv_nsec = (long)(g_Now % 1000) * 1000000L;
    return 0;
}

int Done(void* context, uint32_t event, ComMessage*, void* answer, void*) {
    if (event == ComMessage_Event_RESPONSE && answer) *(int*)context += 1;
    return 0;
}

// Two parties with their key pairs; A's session to B's Core session is
// encrypted through "Encrypt", B answers on a "Services" sub-session.
struct Parties {
    wComKeyTable keys;
    wComPeer a, b;
    wComSession *core = nullptr, *sub = nullptr, *s = nullptr;
    ComPrivateKey* signer = nullptr;
    bool ok = false;
    int answered = 0; // RESPONSE events of the call in progress

    Parties() {
        NLog_SetGlobalLevel(3); // the per-message INF lines are not what is measured
        g_Portability_Platform.clock_gettime = FakeClock;
        wComSession_RegisterDeviceHooks();
        wComKeyTable_Initialize(&keys);
        wComKeyTable_Install(&keys);
        if (wComKeyTable_GeneratePair(&keys, ID_A, 1) != 0 || wComKeyTable_GeneratePair(&keys, ID_B, 1) != 0)
            return;
        wComKeyTable_Entry* entry = nullptr;
        wComKeyTable_Get(&keys, ID_A, &entry);
        signer = entry->privateKey;
        ComValue ia = Uuid(ID_A), ib = Uuid(ID_B);
        wComPeer_Initialize(&a, &ia, nullptr);
        wComPeer_Initialize(&b, &ib, nullptr);
        ComValue fn, ch, services;
        ComValue_Parse("STRING(Core)", &fn);
        ComValue_Parse("STRING(Core)", &ch);
        ComValue_Parse("STRING(Services)", &services);
        wComDevice_CreateSession(b.device, nullptr, &fn, &ch, nullptr, &this->core);
        wComSession_Spawn(this->core, nullptr, nullptr, &services, nullptr, &sub);
        ComMessage_FuncOut_Set(&sub->upper, nullptr, nullptr, nullptr, Answer);
        wComDevice_CreateSession(a.device, nullptr, &fn, &ch, &ib, &s);
        wComSession_Encrypt(s);
        for (int i = 0; i < 200 && s->encryptionState != wComSession_EncryptionState_Established; i++)
            Step(10);
        ok = s->encryptionState == wComSession_EncryptionState_Established;
    }
    void Step(uint64_t ms = 0) {
        g_Now += ms;
        wComPeer_Exchange(&a, &b, g_Now);
    }
    // One JSON call from A to B's "Services" sub-session, through to its reply.
    bool Call(bool sign, int i) {
        json_t* params = jansson_pack("{s:i,s:s}", "n", i, "what", "settings");
        ComMessage* m = nullptr;
        int rc = wComSession_CreateJSONMessage(s, nullptr, ComMessage_Type_Request, "read", params, &m);
        jansson_decref(params);
        if (rc != 0) return false;
        ComValue_Parse("STRING(Services)", &m->channel);
        answered = 0;
        rc = sign ? wComSession_SendSignedMessage(s, signer, m, 2000, 1, Done, &answered)
                  : wComSession_SendMessage(s, m, 2000, 1, Done, &answered);
        if (rc != 0) {
            wComSession_DestroyMessage(s, m);
            return false;
        }
        for (int k = 0; k < 100 && !answered; k++)
            Step();
        // The clock moves 25 ms per call: answered messages leave the queues
        // at the pace they come, and the keep-alives run as they would.
        Step(25);
        return answered == 1;
    }
    ~Parties() {
        wComDevice_DestroySession(a.device, s);
        wComDevice_DestroySession(b.device, core);
        wComPeer_Dispose(&a);
        wComPeer_Dispose(&b);
        wComKeyTable_Dispose(&keys);
        g_Portability_Platform.clock_gettime = nullptr;
    }
};

Parties& TheParties() {
    static Parties parties;
    return parties;
}

void CallBench(benchmark::State& state, bool sign) {
    Parties& p = TheParties();
    if (!p.ok) {
        state.SkipWithError("the key exchange did not complete");
        return;
    }
    int i = 0, failed = 0;
    for (auto _ : state)
        failed += !p.Call(sign, i++);
    if (failed) state.SkipWithError("a call was not answered");
    state.SetItemsProcessed(state.iterations());
}

void BM_SignedEncryptedJsonCall(benchmark::State& state) {
    CallBench(state, true);
}
void BM_EncryptedJsonCall(benchmark::State& state) {
    CallBench(state, false);
}

// The RSA work of one signed call: the signature at A, its check at B.
void BM_RsaShareOfSignedCall(benchmark::State& state) {
    Parties& p = TheParties();
    ComKey* privateKey = ComPrivateKey_SoftUnlock(p.signer);
    wComKeyTable_Entry* entry = nullptr;
    wComKeyTable_Get(&p.keys, ID_A, &entry);
    ComKey* publicKey = ComPublicKey_GetKey(entry->publicKey);
    const char body[] = "{\"n\":12345,\"what\":\"settings\"}";
    uint8_t signature[256];
    for (auto _ : state) {
        uint32_t size = sizeof signature;
        ComKey_CreateSignature(privateKey, (const uint8_t*)body, sizeof body, signature, &size);
        benchmark::DoNotOptimize(
            ComKey_VerifySignature(publicKey, (const uint8_t*)body, sizeof body, signature, size));
    }
    state.SetItemsProcessed(state.iterations());
}

// The AES work of one signed call: the request (signature prefix + body) and
// the reply, each encrypted and decrypted once.
void BM_AesShareOfSignedCall(benchmark::State& state) {
    TZD_AESKey key;
    uint8_t bytes[32];
    s_read_TZD_ChosenRandomFunc(bytes, sizeof bytes);
    TZD_AESKey_SetKey(&key, bytes, 32);
    uint8_t request[17 + 128 + 31], reply[64], cipher[512], plain[512];
    memset(request, 0x41, sizeof request);
    memset(reply, 0x42, sizeof reply);
    for (auto _ : state) {
        for (auto [data, length] :
             {std::pair{request, (uint32_t)sizeof request}, std::pair{reply, (uint32_t)sizeof reply}}) {
            s_read_TZD_ChosenRandomFunc(key.iv, sizeof key.iv);
            uint32_t c = sizeof cipher, n = sizeof plain;
            TZD_AESEncryption_QuickEncrypt(&key, data, length, cipher, &c);
            TZD_AESEncryption_QuickDecrypt(&key, cipher, c, plain, &n);
            benchmark::DoNotOptimize(plain[0]);
        }
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_SignedEncryptedJsonCall);
BENCHMARK(BM_EncryptedJsonCall);
BENCHMARK(BM_RsaShareOfSignedCall);
BENCHMARK(BM_AesShareOfSignedCall);

} // namespace
