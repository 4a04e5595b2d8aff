// OfwBuilder: board firmware files (".ofw") for the updater's tests, the
// fuzz seeds and the benchmarks, with the faults a download can bring: a
// wrong digest, a hashed size past the end, bytes after the hashed part, each
// header field on its own, a header text without its terminator.
//
// The image it carries is what the board stand-in (BoardSim) programs: each
// program line is a u32 flash address followed by its bytes; the image's
// first four bytes are its version (the board boots that), and the verify
// record holds the image's range with BoardSim_ImageCrc over it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct OfwFile {
    // Header
    uint32_t compileTime = 1700000000;
    std::string release = "stable";
    std::string modelName = "BoardSim";
    std::string softwareName = "BoardFirmware";
    uint8_t modelId = 1;
    uint32_t version = 2;
    std::string build = "production";
    int64_t lineCount = -1; // -1: the number of lines
    // Program lines (address + data each) and the verify record
    std::vector<std::vector<uint8_t>> lines;
    uint32_t verifyStart = 0, verifyLength = 0;
    uint16_t verifyCrc = 0;
    // Faults
    bool badDigest = false;
    int64_t hashedSizeDelta = 0;   // added to the true hashed size
    bool unterminatedBuild = false; // the build text runs to the end of the file
    bool noVerifyRecord = false;   // the file ends after the header
    std::vector<uint8_t> trailing; // bytes after the hashed part
};

// The image of `size` bytes (at least 4) for `version` at flash address
// `start`: the version (big-endian), then bytes from a fixed generator; cut
// into lines of `lineData` data bytes (1..251).
OfwFile Ofw_Firmware(uint32_t version, uint32_t size, uint32_t lineData = 128, uint32_t start = 0);
// The image bytes (what the board's flash holds over the verify range once programmed).
std::vector<uint8_t> Ofw_Image(uint32_t version, uint32_t size, uint32_t start = 0);
std::vector<uint8_t> Ofw_Build(const OfwFile& file);
bool Ofw_Write(const std::string& path, const std::vector<uint8_t>& bytes);
