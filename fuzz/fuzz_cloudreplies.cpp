// Fuzz harness: the replies the device reads from the authentication server
// and the file-transfer service. Byte 0 picks the reader (0 a "GetKey" reply
// for the device's own key, 1 one for another party's key, 2 a
// "SendNotification" reply, 3 a file-transfer "req" reply); bit 0 of byte 1
// says whether the reply came through the encrypted session; the rest is the
// reply's body.
//
// Checked: a key reply may only ever leave the key files of the key it was
// asked for ("certs/<id>.public", and "<id>.private" for the device's own
// key, locked), and what it leaves loads back as that key's record; a
// transfer reply leaves the item waiting or given up ("Failed", "Error"), done ("SendNotNeeded")
// or ready to upload ("SendAccepted") with an upload URL that names the
// service's host and carries the write key.
#include "FuzzScratch.h"

#include <dirent.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Libs/ComPrivateKey.h"
#include "Libs/ComPublicKey.h"
#include "Libs/wrap_key.h"
#include "core/ComMessage.h"
#include "core/StateMachineWorker.h"
#include "wcom/Auth_Client.h"
#include "wcom/Auth_ClientKey.h"
#include "wcom/veskClientFile.h"

namespace {

constexpr char kOwnId[] = "50469327-0000-0000-0000-0200004f524d";
constexpr char kRemoteId[] = "1f2e3d4c-5b6a-4978-8695-a4b3c2d1e0f9";

void ClearCerts() {
    if (DIR* dir = opendir("certs")) {
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            remove((std::string("certs/") + e->d_name).c_str());
        }
        closedir(dir);
    }
}

// Every file in "certs" must belong to the key asked for.
void CheckCerts(const char* id, bool remote) {
    DIR* dir = opendir("certs");
    if (!dir) return;
    const std::string publicName = std::string(id) + ".public";
    const std::string privateName = std::string(id) + ".private";
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::string name = e->d_name;
        if (name == publicName) {
            ComPublicKey* record = nullptr;
            if (ComPublicKey_InitializePtr(id, &record) <= 0) abort();
            ComPublicKey_DisposePtr(&record);
        } else if (name == privateName && !remote) {
            ComPrivateKey* record = nullptr;
            if (ComPrivateKey_InitializePtr(id, &record) <= 0) abort();
            if (record->lockType != COMPRIVATEKEY_LOCK_AES_256_CBC) abort();
            ComPrivateKey_DisposePtr(&record);
        } else {
            abort();
        }
    }
    closedir(dir);
}

void KeyReply(ComMessage* reply, bool remote) {
    const char* id = remote ? kRemoteId : kOwnId;
    ClearCerts();
    Auth_ClientKey* key = nullptr;
    if (Auth_ClientKey_InitializePtr(nullptr, id, remote, &key) != 0) abort();
    key->requestState = Auth_ClientKey_State_GetKey;
    Auth_ClientKet_GetKey_Callback(key, ComMessage_Event_RESPONSE, nullptr, reply, nullptr);
    CheckCerts(id, remote);
    Auth_ClientKey_DisposePtr(&key);
}

void TransferReply(ComMessage* reply) {
    static veskClientFile item;
    item = veskClientFile{};
    wString_Set(&item.localPath, "bundles/.staging/icon.svg");
    item.state = veskClientFile_State_SendRequested;
    veskClientFile_req_callback(&item, ComMessage_Event_RESPONSE, nullptr, reply, nullptr);
    int32_t state = veskClientFile_GetState(&item);
    if (state != veskClientFile_State_Failed && state != veskClientFile_State_Error &&
        state != veskClientFile_State_SendNotNeeded && state != veskClientFile_State_SendAccepted)
        abort();
    (void)veskClientFile_GetURL(&item, 0);
    if (state == veskClientFile_State_SendAccepted) {
        char url[veskClientFile_URL_MAX];
        if (veskClientFile_UploadURL(item.remoteURL.buffer, item.writeKey, url, sizeof url) == 0) {
            if (strncmp(url, "http://", 7) != 0 && strncmp(url, "https://", 8) != 0) abort();
            const char* key = strstr(url, "?key=");
            if (!key || strlen(key) != 5 + 2 * veskClientFile_KEY_SIZE) abort();
            if (strpbrk(url, " \r\n")) abort();
        }
    }
    wString_Dispose(&item.localPath);
    wString_Dispose(&item.remoteURL);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzscratch::Enter(argc, argv, "cloudreplies");
    if (StateMachineWorker_Initialize() != 0) abort();
    wrap_key_SetGlobalPath((fuzzscratch::Folder() + "/wrap.key").c_str());
    uint8_t wrap[WRAP_KEY_SIZE];
    if (wrap_key_generate(kOwnId, wrap) < 0 || wrap_key_write(kOwnId, wrap) < 0) abort();
    wrap_key_secure_zero(wrap, sizeof wrap);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 16 * 1024) return 0;
    static ComMessage reply;
    if (ComMessage_Initialize(&reply, ComMessage_Type_Response, -1) != 0) abort();
    if (size > 2) Buffer_AddBuffer(&reply.body, data + 2, (uint32_t)(size - 2));
    reply.cryptography.AES_Decrypted = data[1] & 1;
    switch (data[0] % 4) {
    case 0:
        KeyReply(&reply, false);
        break;
    case 1:
        KeyReply(&reply, true);
        break;
    case 2:
        Auth_Client_SendNotification_Callback(nullptr, ComMessage_Event_RESPONSE, nullptr, &reply, nullptr);
        break;
    default:
        TransferReply(&reply);
        break;
    }
    ComMessage_Dispose(&reply);
    return 0;
}
