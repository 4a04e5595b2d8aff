// OrmuCoreKey: the device's RSA key pair at start-up. The private key lives in
// "certs/<id>.private", locked with a key derived from the 32-byte wrap key,
// the public key beside it in "certs/<id>.public"; both are then followed by
// the authentication client, which publishes the public key.
#pragma once

// Result codes of OrmuCore_InitializeKey.
enum OrmuCore_KeyResult : int {
    OrmuCore_Key_OK = 0,             // a key pair is usable (unlocked, or generated, stored and locked)
    OrmuCore_Key_NoWrapKey = -1,     // reading the wrap key failed, or the key did not unlock (files removed)
    OrmuCore_Key_Record = -3,        // the private key record for generation could not be set up
    OrmuCore_Key_Generate = -4,      // key generation failed
    OrmuCore_Key_Export = -6,        // exporting the public key failed
    OrmuCore_Key_SavePublic = -8,    // writing the public key file failed
    OrmuCore_Key_SaveWrapKey = -9,   // storing the wrap key failed
    OrmuCore_Key_SavePrivate = -10,  // locking or saving the private key failed
    OrmuCore_Key_Unexpected = -11,   // unexpected result from reading the wrap key
    OrmuCore_Key_RandomFailed = -12, // no new wrap key: the random source failed (nothing generated)
};

constexpr unsigned ORMUCORE_KEY_SIZE_INDEX = 1; // 1024-bit keys

// Finds or makes the wrap key, unlocks the existing private key or makes,
// stores and locks a new pair, then follows the device's key with the
// authentication client. Once, from the core's start-up. The table above.
int OrmuCore_InitializeKey();
