// wComDeviceSign: the device's answer to "Sign" challenges. Called from the
// device's dispatch (through the session layer's hook table) before any
// session sees the request; the answer goes out on the device at once. The
// private key stays with the key store; nothing here keeps or logs it. Only
// 16-byte challenges that do not read as a message body are signed.
#include "wcom/wComDeviceSign.h"

#include "Libs/Buffer.h"
#include "Libs/ComKey.h"
#include "core/ComMessage.h"
#include "core/NLog.h"
#include "wcom/wComDevice.h"
#include "wcom/wComSession.h"

static const char LOG_TAG[] = "wComDevice";

int wComDeviceSign_Answer(wComDevice* device, ComMessage* request, uint64_t now) {
    (void)now;
    if (!device || !request) return 0;
    Buffer* body = &request->body;
    uint8_t version = 0, length = 0;
    if (Buffer_ReadUInt8(body, &version) != 0 || version != wComDeviceSign_VERSION) return -1;
    if (Buffer_ReadUInt8(body, &length) != 0 || body->unread < length) return 0;
    if (length != wComDeviceSign_CHALLENGE_SIZE) {
        LOG_DBG("Sign: challenge of %u bytes not answered", (unsigned)length);
        return 0;
    }
    // The answer signs with the key and form of signed messages: a challenge
    // that reads as a call's body would come back as that call, signed by
    // this device. Random challenges never read so.
    if (ComMessage_IsJSONBody(Buffer_GetReadPtr(body), length)) {
        LOG_DBG("Sign: challenge reads as a message body, not answered");
        return 0;
    }
    if (device->id.type != COMVALUE_UUID) return 0;
    ComKey* key = wComSession_AddAndUnlockKey(ComValue_ToString_ex(&device->id), 0);
    if (!key) return 0;

    ComMessage* response = nullptr;
    if (wComDevice_CreateResponseMessage(device, -1, request, &response) != 0 || !response) return 0;
    uint8_t signature[wComDeviceSign_SIGNATURE_ROOM];
    uint32_t size = sizeof signature;
    int rc = ComKey_CreateSignature(key, Buffer_GetReadPtr(body), length, signature, &size);
    LOG_DBG("ComKey_CreateSignature(%i): size = %i", rc, (int)size);
    int failed = 0;
    if (rc != 0) {
        failed |= Buffer_AddInt8(&response->body, wComDeviceSign_SIGN_FAILED);
    } else if (size > 255) {
        failed |= Buffer_AddInt8(&response->body, wComDeviceSign_SIZE_OUT_OF_RANGE);
    } else {
        failed |= Buffer_AddInt8(&response->body, 0);
        failed |= Buffer_AddUInt8(&response->body, (uint8_t)size);
        failed |= Buffer_AddBuffer(&response->body, signature, size);
    }
    if (failed || wComDevice_SendMessage(device, response, wComDevice_ANSWER_TIMEOUT_MS, 1) != 0) {
        LOG_DBG("Sign answer not sent");
        wComDevice_DestroyMessage(device, response);
    }
    return 0;
}
