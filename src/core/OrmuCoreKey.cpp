// OrmuCoreKey: the device key bootstrap, run once by the core's start-up
// before the cloud client exists. It owns nothing after it returns: the wrap
// key lives only in this call's buffer (wiped at the end), the key records
// are released, and the key files belong to the authentication client, which
// loads them again when it follows the device's key.
#include "core/OrmuCoreKey.h"

#include "Libs/ComPrivateKey.h"
#include "Libs/ComPublicKey.h"
#include "Libs/File.h"
#include "Libs/TZD_AESEncryption.h"
#include "Libs/wrap_key.h"
#include "core/ComID.h"
#include "core/NLog.h"
#include "core/OrmuCore.h"
#include "wcom/Auth_Client.h"

#include <cstdio>

static const char LOG_TAG[] = "OrmuCore";

static void RemoveKeyFiles(const char* id) {
    char path[FILE_PATH_MAX];
    snprintf(path, sizeof path, "%s", ComPrivateKey_GetPath(id));
    File_Remove(path);
    snprintf(path, sizeof path, "%s", ComPublicKey_GetPath(id));
    File_Remove(path);
}

// A new pair under the wrap key in `wrap`: 0 or the step's code.
static int GeneratePair(const char* id, const uint8_t* wrap) {
    LOG_DBG("Generating new key pair for ID: %s", id);
    ComPrivateKey* privateKey = nullptr;
    ComPublicKey* publicKey = nullptr;
    struct Release {
        ComPrivateKey*& a;
        ComPublicKey*& b;
        ~Release() {
            ComPrivateKey_DisposePtr(&a);
            ComPublicKey_DisposePtr(&b);
        }
    } release{privateKey, publicKey};

    int rc = ComPrivateKey_InitializePtr(id, &privateKey);
    if (rc == 1) {
        LOG_DBG("Private key already exists for ID: %s", id);
        RemoveKeyFiles(id);
    } else if (rc < 0) {
        privateKey = nullptr;
        return LOG_FAIL(OrmuCore_Key_Record, "ComPrivateKey_Initialize failed with error code: %i", rc);
    }
    rc = ComPrivateKey_Generate(privateKey, ORMUCORE_KEY_SIZE_INDEX, id);
    if (rc != 0)
        return LOG_FAIL(OrmuCore_Key_Generate, "ComPrivateKey_Generate failed with error code: %i", rc);
    rc = ComPublicKey_InitializePtr(id, &publicKey);
    if (rc < 0) {
        publicKey = nullptr;
        char path[FILE_PATH_MAX];
        snprintf(path, sizeof path, "%s", ComPublicKey_GetPath(id));
        File_Remove(path);
        LOG_ERR("ComPublicKey_InitializePtr failed with error code: %i", rc);
    }
    rc = publicKey ? ComPrivateKey_ExportPublicKey(privateKey, publicKey) : -1;
    if (rc != 0)
        return LOG_FAIL(OrmuCore_Key_Export, "ComPrivateKey_ExportPublicKey failed with error code: %i", rc);
    ComPrivateKey_SetMail(privateKey, "");
    ComPublicKey_SetMail(publicKey, "");
    rc = ComPublicKey_SaveToFile(publicKey, nullptr);
    if (rc != 0)
        return LOG_FAIL(OrmuCore_Key_SavePublic, "ComPublicKey_SaveToFile failed with error code: %i", rc);
    // 1: the global file exists and holds the key read at the start.
    rc = wrap_key_write(id, wrap);
    if (rc < 0) return LOG_FAIL(OrmuCore_Key_SaveWrapKey, "Failed to write wrap key: %i", rc);
    // The private key reaches its file only locked.
    rc = ComPrivateKey_Lock(privateKey);
    if (rc != 0)
        return LOG_FAIL(OrmuCore_Key_SavePrivate, "ComPrivateKey_Lock failed with error code: %i", rc);
    rc = ComPrivateKey_Save(privateKey);
    if (rc != 0)
        return LOG_FAIL(OrmuCore_Key_SavePrivate, "ComPrivateKey_Save failed with error code: %i", rc);
    return OrmuCore_Key_OK;
}

// The existing wrap key: 0 unlocked; -1 did not unlock (files removed); 1 a new pair is needed.
static int UnlockExisting(const char* id) {
    ComPrivateKey* privateKey = nullptr;
    int rc = ComPrivateKey_InitializePtr(id, &privateKey);
    if (rc == 1) {
        int result = OrmuCore_Key_OK;
        if (ComPrivateKey_SoftUnlock(privateKey)) {
            LOG_DBG("Successfully unlocked private key");
        } else {
            LOG_ERR("Failed to unlock private key. Wrong wrap key or corrupted key file.");
            LOG_DBG("Deleting key files to recover from this state.");
            RemoveKeyFiles(id);
            result = OrmuCore_Key_NoWrapKey;
        }
        ComPrivateKey_DisposePtr(&privateKey);
        return result;
    }
    if (rc == 0) {
        LOG_DBG("Private key doesent exist for ID: %s", id);
        ComPrivateKey_DisposePtr(&privateKey);
        return 1;
    }
    LOG_ERR("ComPrivateKey_InitializePtr failed with error code: %i", rc);
    RemoveKeyFiles(id);
    return 1;
}

int OrmuCore_InitializeKey() {
    char id[40];
    snprintf(id, sizeof id, "%s", ComID_ToString(&g_OrmuCore.device));
    TZD_SecretArea<WRAP_KEY_SIZE> wrap;
    int result = OrmuCore_Key_OK;
    int rc = wrap_key_read(id, wrap.bytes);
    bool newPair = false;
    if (rc < 0) {
        LOG_ERR("Failed to get wrap key: %i", rc);
        result = OrmuCore_Key_NoWrapKey;
    } else if (rc == 0) {
        rc = UnlockExisting(id);
        if (rc == 1)
            newPair = true;
        else
            result = rc;
    } else if (rc == 1) {
        rc = wrap_key_generate(id, wrap.bytes);
        if (rc < 0)
            result = LOG_FAIL(OrmuCore_Key_RandomFailed, "Failed to generate wrap key: %i", rc);
        else
            newPair = true;
    } else {
        LOG_WRN("wrap_key_read returned unexpected value: %i", rc);
        result = OrmuCore_Key_Unexpected;
    }
    if (newPair) result = GeneratePair(id, wrap.bytes);

    Auth_Client_AddKey(id, 0, nullptr);
    wrap_key_secure_zero(wrap.bytes, sizeof wrap.bytes);
    return result;
}
