// PanelSim: the bridge microcontroller and SH1106 stand-in. One record per
// simulated panel, driven by its owner's calls (no task, no thread).
#include "PanelSim.h"

#include "../SimPty.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

void PanelSim_Initialize(PanelSim* sim) {
    *sim = PanelSim{};
}

void PanelSim_Send(PanelSim* sim, uint8_t byte) {
    sim->out.push_back(byte);
}

void PanelSim_Reboot(PanelSim* sim, uint64_t now) {
    sim->spoken = false;
    sim->nextBoot = now;
    sim->parse = 0;
    sim->held.clear();
    sim->pendingArgument = 0;
    sim->displayOn = false;
}

void PanelSim_PowerLoss(PanelSim* sim, uint64_t now) {
    PanelSim_Reboot(sim, now);
    sim->out.clear(); // what waited to go out is lost with the power
    memset(sim->ram, 0, sizeof sim->ram);
    sim->page = 0;
    sim->column = 0;
    sim->lastCommand = 0;
}

static bool TakesArgument(uint8_t command) {
    switch (command) {
    case 0x81:
    case 0xA8:
    case 0xD3:
    case 0xD5:
    case 0xD9:
    case 0xDA:
    case 0xDB:
    case 0x8D:
    case 0x20:
    case 0xAD:
        return true;
    default:
        return false;
    }
}

static void Command(PanelSim* sim, uint8_t byte) {
    sim->commands.push_back(byte);
    if (sim->pendingArgument) {
        sim->pendingArgument = 0;
        return;
    }
    sim->lastCommand = byte;
    if (TakesArgument(byte))
        sim->pendingArgument = 1;
    else if (byte >= 0xB0 && byte <= 0xB7)
        sim->page = byte & 7;
    else if (byte <= 0x0F)
        sim->column = (sim->column & 0xF0) | byte;
    else if (byte >= 0x10 && byte <= 0x1F)
        sim->column = ((byte & 0x0F) << 4) | (sim->column & 0x0F);
    else if (byte == 0xAE)
        sim->displayOn = false;
    else if (byte == 0xAF)
        sim->displayOn = true;
}

static void Data(PanelSim* sim, uint8_t byte) {
    if (sim->column < PANELSIM_RAM_COLUMNS) sim->ram[sim->page][sim->column] = byte;
    if (sim->column < PANELSIM_RAM_COLUMNS) ++sim->column;
}

// The display's side of a write: control bytes, then commands or data.
static void DisplayWrite(PanelSim* sim, const std::vector<uint8_t>& payload) {
    bool data = false;
    for (size_t i = 0; i < payload.size();) {
        uint8_t control = payload[i++];
        bool single = control & 0x80;
        bool isData = control & 0x40;
        if (single) {
            if (i >= payload.size()) break;
            if (isData) {
                Data(sim, payload[i++]);
                data = true;
            } else {
                Command(sim, payload[i++]);
            }
            continue;
        }
        for (; i < payload.size(); ++i) {
            if (isData) {
                Data(sim, payload[i]);
                data = true;
            } else {
                Command(sim, payload[i]);
            }
        }
    }
    if (data) {
        ++sim->dataFrames;
        if (sim->onUpload) sim->onUpload(sim, sim->onUploadData);
    }
}

static void Reply(PanelSim* sim, uint8_t length) {
    if (sim->readMode == PanelSimReadMode::Silent) return;
    uint8_t announced = sim->readMode == PanelSimReadMode::TooLong ? (uint8_t)(length + 1) : length;
    std::vector<uint8_t> bytes = {44, announced};
    for (int i = 0; i < announced; ++i)
        bytes.push_back(sim->readReply.empty() ? 0 : sim->readReply[i % sim->readReply.size()]);
    if (sim->readMode == PanelSimReadMode::Late) {
        sim->held.push_back({sim->now + sim->lateMs, bytes});
        return;
    }
    sim->out.insert(sim->out.end(), bytes.begin(), bytes.end());
}

static void Complete(PanelSim* sim) {
    PanelSimFrame& frame = sim->building;
    frame.at = sim->now;
    if (frame.kind == 0xFF) {
        uint8_t address = frame.address & 0xFE;
        bool acked = address == PANELSIM_DISPLAY_ADDRESS && sim->present;
        if (address == PANELSIM_DISPLAY_ADDRESS && sim->present) DisplayWrite(sim, frame.payload);
        sim->out.push_back(acked ? 47 : 46);
    } else if (frame.kind == 0xFE || frame.kind == 0xFD) {
        Reply(sim, frame.length);
    } else if (frame.kind == 0x1F) {
        ++sim->keepAlives;
    }
    sim->frames.push_back(frame);
    sim->building = PanelSimFrame{};
    sim->parse = 0;
}

static void Byte(PanelSim* sim, uint8_t byte) {
    PanelSimFrame& frame = sim->building;
    switch (sim->parse) {
    case 0:
        if (byte == 0xFF || byte == 0xFE || byte == 0xFD || byte == 0x1F) {
            frame = PanelSimFrame{};
            frame.kind = byte;
            sim->parse = byte == 0xFF ? 1 : byte == 0xFE ? 5 : byte == 0xFD ? 7 : 0;
            if (byte == 0x1F) Complete(sim);
        }
        break;
    case 1:
        frame.length = byte;
        sim->parse = 2;
        break;
    case 2:
        frame.address = byte;
        sim->parse = frame.length ? 3 : 4;
        break;
    case 3:
        frame.payload.push_back(byte);
        if (frame.payload.size() == frame.length) sim->parse = 4;
        break;
    case 4:
        frame.terminated = byte == 0x1F;
        Complete(sim);
        break;
    case 5:
        frame.address = byte;
        sim->parse = 6;
        break;
    case 6:
        frame.length = byte;
        Complete(sim);
        break;
    case 7:
        frame.address = byte;
        sim->parse = 8;
        break;
    case 8:
        frame.reg = byte;
        sim->parse = 9;
        break;
    case 9:
        frame.length = byte;
        Complete(sim);
        break;
    default:
        sim->parse = 0;
        break;
    }
}

void PanelSim_Receive(PanelSim* sim, const uint8_t* bytes, size_t count, uint64_t now) {
    sim->now = now;
    for (size_t i = 0; i < count; ++i) {
        sim->spoken = true;
        sim->received.push_back(bytes[i]);
        Byte(sim, bytes[i]);
    }
}

void PanelSim_Work(PanelSim* sim, uint64_t now) {
    sim->now = now;
    if (!sim->spoken && now >= sim->nextBoot) {
        sim->out.push_back(45);
        sim->nextBoot = now + PANELSIM_BOOT_REPEAT_MS;
    }
    for (size_t i = 0; i < sim->held.size();) {
        if (now >= sim->held[i].first) {
            sim->out.insert(sim->out.end(), sim->held[i].second.begin(), sim->held[i].second.end());
            sim->held.erase(sim->held.begin() + (long)i);
        } else {
            ++i;
        }
    }
}

size_t PanelSim_Take(PanelSim* sim, uint8_t* buffer, size_t capacity) {
    size_t n = 0;
    for (; n < capacity && !sim->out.empty(); ++n) {
        buffer[n] = sim->out.front();
        sim->out.pop_front();
    }
    return n;
}

void PanelSim_Frame(const PanelSim* sim, uint8_t frame[1024]) {
    for (int page = 0; page < 8; ++page)
        memcpy(frame + page * 128, sim->ram[page] + PANELSIM_COLUMN_OFFSET, 128);
}

PanelPicture PanelSim_Picture(const PanelSim* sim) {
    uint8_t frame[1024];
    PanelSim_Frame(sim, frame);
    return PanelPng_FromFrame(frame);
}

// ---- pseudo-terminal ----

int PanelSimPty_Open(PanelSimPty* pty) {
    return SimPty_Open(&pty->master, &pty->slave, &pty->path);
}

int PanelSimPty_Pump(PanelSimPty* pty, PanelSim* sim, uint64_t now) {
    if (pty->master < 0) return 0;
    int sent = 0;
    uint8_t buffer[512];
    for (;;) {
        ssize_t n = read(pty->master, buffer, sizeof buffer);
        if (n <= 0) break;
        PanelSim_Receive(sim, buffer, (size_t)n, now);
    }
    PanelSim_Work(sim, now);
    while (!sim->out.empty()) {
        size_t count = 0;
        for (auto it = sim->out.begin(); it != sim->out.end() && count < sizeof buffer; ++it)
            buffer[count++] = *it;
        ssize_t n = write(pty->master, buffer, count);
        if (n <= 0) break;
        sim->out.erase(sim->out.begin(), sim->out.begin() + n);
        sent += (int)n;
    }
    return sent;
}

void PanelSimPty_Close(PanelSimPty* pty) {
    if (pty->master >= 0) close(pty->master);
    if (pty->slave >= 0) close(pty->slave);
    pty->master = pty->slave = -1;
}
