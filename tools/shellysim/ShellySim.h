// ShellySim: stand-ins for Shelly devices on loopback addresses (127.0.0.2,
// 127.0.0.3, ...), for the tests (stepped on the test's own thread), the
// benchmark and the tool `shellysim`. Each device listens on its own address
// (port 80 unless told otherwise) and plays one generation:
//   every generation  GET /shelly: the identity reply, never behind a login.
//   generation 1      /status (relays, meters, inputs), /relay/N?turn=on|off|toggle.
//   generation 2+     /rpc/Switch.GetStatus?id=N, /rpc/Switch.Set?id=N&on=true|false,
//                     /rpc/Input.GetStatus?id=N, /rpc/Cover.GetStatus?id=N,
//                     /rpc/Cover.Open|Close|Stop?id=N, /rpc/Cover.GoToPosition?id=N&pos=P.
// With a login set, every other path answers 401 until the request carries
// it: Basic for generation 1, Digest (SHA-256, qop "auth") for later ones.
// Each request line is recorded with whether it carried a valid login; the
// switch, relay and cover state set by requests is kept for the next poll.
// Connections end after each answer. A silent device accepts and reads but
// never answers. Non-blocking throughout: Step does what the sockets allow.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct ShellySimRequest {
    std::string line;      // "GET /rpc/Switch.Set?id=0&on=true HTTP/1.1"
    std::string path;      // "/rpc/Switch.Set?id=0&on=true"
    std::string authorization; // the header's value, "" without one
    bool authorized = false;   // a valid login (or none needed)
    int status = 0;            // what was answered (0: nothing, silent)
};

struct ShellySimChannel {
    bool on = false;           // relay / switch output
    bool input = false;
    double power = 0, voltage = 230.0, current = 0, temperature = 40.0;
    std::string coverState = "stopped";
    int coverPos = 50;
};

struct ShellySimConnection {
    int fd = -1;
    std::string in, out;
    size_t sent = 0;
    bool answered = false;
};

struct ShellySimDevice {
    // identity
    std::string ip = "127.0.0.2";
    uint16_t port = 80;
    int gen = 2;
    std::string type;    // generation 1 ("SHSW-25")
    std::string model;   // later generations ("SNSW-001P16EU")
    std::string app;     // later generations ("Plus1PM")
    std::string profile; // "cover" on devices in cover profile
    std::string mac = "A8032AB1C2D4";
    std::string user, password; // a login: 401 until it is given
    std::string realm = "shellysim";
    std::string scheme; // "Basic" or "Digest": the login asked for, whatever the generation
    bool silent = false;
    int channels = 2;
    // state
    std::vector<ShellySimChannel> channel;
    std::vector<ShellySimRequest> requests;
    std::vector<ShellySimConnection> connections;
    int listenFd = -1;
    uint32_t nonceCounter = 0;
};

struct ShellySim {
    std::vector<ShellySimDevice> devices;

    // Listens for every device (SO_REUSEADDR); false when one cannot (the
    // error in `error`). Devices added after Start listen at the next Start.
    bool Start();
    void Stop();
    ~ShellySim() { Stop(); }
    // One round of non-blocking work over every device; true when something moved.
    bool Step();
    std::vector<int> Descriptors() const;
    // The device of that address, or null.
    ShellySimDevice* Find(const std::string& ip);
    std::string error;
};

// A device made ready to Start: `channels` channels, the rest as given.
ShellySimDevice ShellySim_Device(const std::string& ip, int gen, const std::string& code, const std::string& mac);
// The identity reply of a device ("/shelly").
std::string ShellySim_Identity(const ShellySimDevice& device);
// Request lines of a device whose path starts with the prefix ("" for all).
std::vector<std::string> ShellySim_Paths(const ShellySimDevice& device, const std::string& prefix = "");
