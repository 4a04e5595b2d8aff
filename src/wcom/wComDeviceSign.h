// wComDeviceSign: the answer every wCom device gives to the built-in "Sign"
// service request, with which a remote has the device prove its identity by
// signing the remote's challenge with the device's own private key.
//
// Request (ServiceRequest, method "Sign"): version 1, length n, n bytes.
// Answer (ServiceResponse): code (int8): 0, then n (1) and the signature;
// -3 the key failed to sign; -4 the signature does not fit its length byte.
// Only 16-byte challenges are signed, and only those that do not read as a
// message body (a JSON body, plain or compressed): any other challenge gets
// no answer, so the signature can never stand for a call the device did not
// send. A message signed with the device's own key is never authenticated on
// the device itself either (wComSession). The key comes from the key store
// (wComSession_AddAndUnlockKey with the device ID's text).
#pragma once
#include <cstdint>

struct wComDevice;
struct ComMessage;

constexpr uint8_t wComDeviceSign_VERSION = 1;
constexpr uint8_t wComDeviceSign_CHALLENGE_SIZE = 16;
constexpr uint32_t wComDeviceSign_SIGNATURE_ROOM = 1024;
constexpr int8_t wComDeviceSign_SIGN_FAILED = -3;
constexpr int8_t wComDeviceSign_SIZE_OUT_OF_RANGE = -4;

// The device's "Sign" entry (wComDevice_SessionHooks::sign): -1 the version
// is not 1 (the device drops the message); 0 otherwise, answered or not
// (malformed body, another challenge length, no device key: nothing is sent).
int wComDeviceSign_Answer(wComDevice* device, ComMessage* request, uint64_t now);
