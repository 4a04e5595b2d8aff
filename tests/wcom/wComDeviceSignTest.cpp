// The device's "Sign" answer, and the remote validation that asks for it.
#include "KeyTestOracle.h"
#include "SessionRig.h"

#include <openssl/sha.h>
#include <zlib.h>

#include <cstring>

using namespace srig;

namespace {

struct SignRig : Rig {
    ComValue idB = Uuid(ID_B);
    wComSession* s = nullptr; // on A, to B
    Events events;
    SignRig() {
        s = Open(a, "STRING(Check)", "STRING(Check)", &idB);
        events.clock = &now;
        events.On(s);
    }
    ~SignRig() { DestroySessions(); }
    // Sends a "Sign" request with this body; the answer's body, or none.
    const Calls::Entry* Ask(const std::vector<uint8_t>& body, Calls& calls) {
        ComMessage* m = nullptr;
        EXPECT_EQ(wComSession_CreateMessage(s, nullptr, ComMessage_Type_ServiceRequest, "Sign", -1, &m), 0);
        for (uint8_t x : body)
            Buffer_AddUInt8(&m->body, x);
        EXPECT_EQ(wComSession_SendMessage(s, m, 1500, 1, Calls::Callback, &calls), 0);
        Run(2000);
        return calls.Find(ComMessage_Event_RESPONSE);
    }
};

// A 16-byte challenge made of these bytes.
std::vector<uint8_t> ChallengeOf(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> body(18, 0);
    body[0] = 1;
    body[1] = 16;
    for (size_t i = 0; i < bytes.size() && i < 16; i++)
        body[2 + i] = bytes[i];
    return body;
}

// A JSON text as the compressed body form: a zero byte, the text's length (4 bytes, big-endian), zlib.
std::vector<uint8_t> CompressedBody(const char* text) {
    uLongf n = compressBound(strlen(text));
    std::vector<uint8_t> z(n);
    EXPECT_EQ(compress2(z.data(), &n, (const Bytef*)text, strlen(text), 9), Z_OK);
    uint32_t length = (uint32_t)strlen(text);
    std::vector<uint8_t> body = {0, (uint8_t)(length >> 24), (uint8_t)(length >> 16), (uint8_t)(length >> 8),
                                 (uint8_t)length};
    body.insert(body.end(), z.begin(), z.begin() + n);
    return body;
}

std::vector<uint8_t> Challenge(uint8_t version, uint8_t length, size_t bytes) {
    std::vector<uint8_t> body = {version, length};
    for (size_t i = 0; i < bytes; i++)
        body.push_back((uint8_t)(0x30 + i));
    return body;
}

Bytes PublicDer(ComPublicKey* record) {
    uint8_t der[1024];
    uint32_t n = 0;
    EXPECT_EQ(ComKey_ToBytes(ComPublicKey_GetKey(record), COMKEY_EXPORT_PUBLIC, der, sizeof der, &n), 0);
    return Bytes(der, der + n);
}

} // namespace

TEST(wComDeviceSign, SixteenByteChallengeIsSignedWithTheDeviceKey) {
    SignRig r;
    Calls calls;
    std::vector<uint8_t> body = Challenge(1, 16, 16);
    const Calls::Entry* answer = r.Ask(body, calls);
    ASSERT_NE(answer, nullptr);
    ASSERT_EQ(answer->body.size(), 2u + 128u);
    EXPECT_EQ(answer->body[0], 0x00);
    EXPECT_EQ(answer->body[1], 0x80);
    const uint8_t* challenge = body.data() + 2;
    const uint8_t* signature = answer->body.data() + 2;
    EXPECT_EQ(
        ComKey_VerifySignature(ComPublicKey_GetKey(KeysOf(ID_B).publicKey), challenge, 16, signature, 128),
        0);
    // Independently: PKCS#1 v1.5 type 1 around the bare SHA-256 of the challenge.
    OracleKey key = Oracle_FromPublicDer(PublicDer(KeysOf(ID_B).publicKey));
    ASSERT_TRUE(key);
    Bytes recovered = Oracle_VerifyRecover(key.get(), signature, 128);
    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(challenge, 16, digest);
    EXPECT_EQ(recovered, Bytes(digest, digest + sizeof digest));
}

TEST(wComDeviceSign, OtherRequestsGetNoAnswer) {
    struct Row {
        const char* name;
        std::vector<uint8_t> body;
    } rows[] = {
        {"version 2", Challenge(2, 16, 16)},         {"length 20, 16 bytes", Challenge(1, 20, 16)},
        {"32-byte challenge", Challenge(1, 32, 32)}, {"8-byte challenge", Challenge(1, 8, 8)},
        {"empty challenge", Challenge(1, 0, 0)},     {"empty body", {}},
        // 16 bytes that read as a call's body would come back as that call, signed by the device.
        {"a JSON object and its terminator", ChallengeOf({'{', '"', 'n', 'a', 'm', 'e', '"', ':', '"', 'x', '"', '}', 0})},
        {"a JSON number", ChallengeOf({'7', 0, 0x9c, 0x11})},
        {"compressed JSON", ChallengeOf(CompressedBody("1"))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SignRig r;
        Calls calls;
        EXPECT_EQ(r.Ask(row.body, calls), nullptr);
        int answers = 0;
        for (const Tap::Seen& seen : r.tapB.seen)
            answers += seen.type == ComMessage_Type_ServiceResponse;
        EXPECT_EQ(answers, 0);
    }
}

TEST(wComDeviceSign, NoDeviceKeyNoAnswer) {
    SignRig r;
    wComKeyTable_Remove(&r.keys, ID_B);
    Calls calls;
    EXPECT_EQ(r.Ask(Challenge(1, 16, 16), calls), nullptr);
}

TEST(wComDeviceSign, RemoteValidation) {
    SignRig r;
    EXPECT_EQ(wComSession_ValidateRemote(r.s, nullptr, 0, 2000),
              wComSession_RemoteValidationState_Validating);
    EXPECT_EQ(wComSession_ValidateRemote(r.s, nullptr, 0, 2000),
              wComSession_RemoteValidationState_Validating);
    EXPECT_EQ(wComSession_ValidateRemote(r.s, nullptr, 1, 2000),
              wComSession_RemoteValidationState_Validating);
    r.Run(1000);
    EXPECT_EQ(r.tapA.Count("Sign"), 1); // the repeated calls sent nothing
    EXPECT_EQ(r.s->remoteValidationState, wComSession_RemoteValidationState_Validated);
    EXPECT_EQ(r.events.Count(wComSession_Event_Reconfigured), 1);
    EXPECT_EQ(wComSession_ValidateRemote(r.s, nullptr, 0, 2000), wComSession_RemoteValidationState_Validated);

    // Forced again, against a record that holds another party's key: Failed.
    ASSERT_EQ(wComKeyTable_SetPublic(&r.keys, ID_B, KeysOf(ID_C).publicKey), 0);
    EXPECT_EQ(wComSession_ValidateRemote(r.s, nullptr, 1, 2000),
              wComSession_RemoteValidationState_Validating);
    r.Run(1000);
    EXPECT_EQ(r.tapA.Count("Sign"), 2);
    EXPECT_EQ(r.s->remoteValidationState, wComSession_RemoteValidationState_Failed);

    // No answer at all: Error once the request ends.
    r.tapB.drop = [](const Frame&) { return true; };
    EXPECT_EQ(wComSession_ValidateRemote(r.s, nullptr, 1, 1000),
              wComSession_RemoteValidationState_Validating);
    r.Run(3000);
    EXPECT_EQ(r.s->remoteValidationState, wComSession_RemoteValidationState_Error);

    wComSession* anyone = r.Open(r.a, "STRING(Any)", "STRING(Any)", nullptr);
    EXPECT_EQ(wComSession_ValidateRemote(anyone, nullptr, 0, 2000), wComSession_RemoteValidationState_Error);
    EXPECT_EQ(anyone->remoteValidationState, wComSession_RemoteValidationState_None);
}

TEST(wComDeviceSign, SignatureTooLongForItsLengthByteIsAnsweredMinusFour) {
    SignRig r;
    ASSERT_EQ(wComKeyTable_GeneratePair(&r.keys, ID_B, 2), 0); // a 2048-bit key: 256-byte signatures
    Calls calls;
    const Calls::Entry* answer = r.Ask(Challenge(1, 16, 16), calls);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->body, std::vector<uint8_t>{0xFC});
}
