// OfwBuilder: see the header.
#include "OfwBuilder.h"

#include "BoardSim.h"
#include "Libs/md5.h"

#include <algorithm>
#include <cstdio>

namespace {

// Builds a firmware file in memory, with numbers stored high byte first (0x01020304 becomes 01 02
// 03 04). Ofw_Firmware cuts a generated image into lines, Ofw_Build puts header, lines and verify
// record behind an MD5 digest and a size, and Ofw_Write saves the bytes. Fault fields set in
// OfwFile between the first two steps take effect in Ofw_Build.
void Put8(std::vector<uint8_t>& v, uint8_t x) {
    v.push_back(x);
}
void Put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back((uint8_t)(x >> 8));
    v.push_back((uint8_t)x);
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int s = 24; s >= 0; s -= 8)
        v.push_back((uint8_t)(x >> s));
}
void PutText(std::vector<uint8_t>& v, const std::string& text, bool terminated = true) {
    v.insert(v.end(), text.begin(), text.end());
    if (terminated) v.push_back(0);
}

} // namespace

std::vector<uint8_t> Ofw_Image(uint32_t version, uint32_t size, uint32_t) {
    std::vector<uint8_t> image;
    Put32(image, version);
    // Seeded by the version alone, so the same version and size give the same bytes on each run.
    uint32_t x = 0x2545F491u ^ version;
    while (image.size() < size) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        image.push_back((uint8_t)x);
    }
    image.resize(size);
    return image;
}

OfwFile Ofw_Firmware(uint32_t version, uint32_t size, uint32_t lineData, uint32_t start) {
    OfwFile f;
    f.version = version;
    std::vector<uint8_t> image = Ofw_Image(version, size, start);
    // 300 bytes at 128 a line give lines of 128, 128 and 44 bytes, at start, start + 128 and start
    // + 256.
    for (uint32_t at = 0; at < image.size(); at += lineData) {
        std::vector<uint8_t> line;
        Put32(line, start + at);
        uint32_t n = std::min<uint32_t>(lineData, (uint32_t)image.size() - at);
        line.insert(line.end(), image.begin() + at, image.begin() + at + n);
        f.lines.push_back(std::move(line));
    }
    f.verifyStart = start;
    f.verifyLength = (uint32_t)image.size();
    f.verifyCrc = BoardSim_ImageCrc(image.data(), image.size());
    return f;
}

std::vector<uint8_t> Ofw_Build(const OfwFile& f) {
    std::vector<uint8_t> hashed;
    Put32(hashed, f.compileTime);
    PutText(hashed, f.release);
    PutText(hashed, f.modelName);
    PutText(hashed, f.softwareName);
    Put8(hashed, f.modelId);
    Put32(hashed, f.version);
    PutText(hashed, f.build, !f.unterminatedBuild);
    if (!f.unterminatedBuild) {
        Put32(hashed, f.lineCount >= 0 ? (uint32_t)f.lineCount : (uint32_t)f.lines.size());
        for (const std::vector<uint8_t>& line : f.lines) {
            // The length counts the four address bytes too, so 251 data bytes give 255, the most
            // this byte can hold.
            Put8(hashed, (uint8_t)line.size());
            hashed.insert(hashed.end(), line.begin(), line.end());
        }
        if (!f.noVerifyRecord) {
            Put32(hashed, f.verifyStart);
            Put32(hashed, f.verifyLength);
            Put16(hashed, f.verifyCrc);
        }
    }
    uint8_t digest[MD5_DIGEST_SIZE];
    MD5_Hash(hashed.data(), hashed.size(), digest);
    if (f.badDigest) digest[3] ^= 0x40;
    std::vector<uint8_t> file(digest, digest + MD5_DIGEST_SIZE);
    // Only the stated size shifts: 100 hashed bytes with a delta of 5 are announced as 105, while
    // the digest covers the real 100.
    Put32(file, (uint32_t)((int64_t)hashed.size() + f.hashedSizeDelta));
    file.insert(file.end(), hashed.begin(), hashed.end());
    file.insert(file.end(), f.trailing.begin(), f.trailing.end());
    return file;
}

bool Ofw_Write(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose stands first so that it also runs after a short write; a failed final flush makes the
    // result false.
    return fclose(file) == 0 && ok;
}
