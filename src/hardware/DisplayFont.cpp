// The built-in panel font Monospaced_plain_8: 5 x 10 pixels, Latin-1 32..255,
// advance 5 for every character. The glyphs are drawn below as pixel rows and
// packed into the font format of Display.h when the program is compiled.
//
// Rows 0..9 top to bottom, separated by '|', '#' a set pixel; missing rows
// and columns are blank. Capitals stand on rows 1..7, small letters on rows
// 3..7 with ascenders from row 1 and descenders on rows 8..9. Accented
// letters are composed: the accent on rows 0..1 over the base letter on rows
// 3..7 (capitals lose their second and sixth rows to fit).
#include <array>
#include <cstdint>

#include "hardware/Display.h"

namespace {

constexpr int kFirst = 32, kCount = 224, kHeight = 10, kWidth = 5;
constexpr int kData = 4 + 4 * kCount;
constexpr int kGlyphBytes = (int)MONOSPACED_PLAIN_8_SIZE - kData;

struct Art {
    int code;
    const char* rows;
};

// clang-format off
constexpr Art kArt[] = {
    {'!', "|.#|.#|.#|.#|.#||.#"},
    {'"', "|#.#|#.#"},
    {'#', "|.#.#|#####|.#.#|.#.#|#####|.#.#"},
    {'$', "..#|.####|#.#|.###|..#.#|####|..#"},
    {'%', "|##|##..#|...#|..#|.#|#..##|...##"},
    {'&', "|.#|#.#|#.#|.#|#.#.#|#..#|.##.#"},
    {'\'', "|.#|.#"},
    {'(', "|..#|.#|.#|.#|.#|.#|..#"},
    {')', "|.#|..#|..#|..#|..#|..#|.#"},
    {'*', "||#.#|.#|###|.#|#.#"},
    {'+', "||..#|..#|#####|..#|..#"},
    {',', "||||||..#|..#|.#"},
    {'-', "||||####"},
    {'.', "|||||||.#"},
    {'/', "|...#|...#|..#|..#|.#|#|#"},
    {'0', "|.##|#..#|#.##|##.#|#..#|#..#|.##"},
    {'1', "|..#|.##|..#|..#|..#|..#|.###"},
    {'2', "|.##|#..#|...#|..#|.#|#|####"},
    {'3', "|.##|#..#|...#|.##|...#|#..#|.##"},
    {'4', "|..#|.##|#.#|#.#|####|..#|..#"},
    {'5', "|####|#|###|...#|...#|#..#|.##"},
    {'6', "|.##|#|#|###|#..#|#..#|.##"},
    {'7', "|####|...#|..#|..#|.#|.#|.#"},
    {'8', "|.##|#..#|#..#|.##|#..#|#..#|.##"},
    {'9', "|.##|#..#|#..#|.###|...#|...#|.##"},
    {':', "|||.#|||.#"},
    {';', "|||..#|||..#|..#|.#"},
    {'<', "|...#|..#|.#|#|.#|..#|...#"},
    {'=', "|||####||####"},
    {'>', "|#|.#|..#|...#|..#|.#|#"},
    {'?', "|.##|#..#|...#|..#|.#||.#"},
    {'@', "|.###|#...#|#.###|#.#.#|#.###|#|.###"},
    {'A', "|.##|#..#|#..#|####|#..#|#..#|#..#"},
    {'B', "|###|#..#|#..#|###|#..#|#..#|###"},
    {'C', "|.##|#..#|#|#|#|#..#|.##"},
    {'D', "|###|#..#|#..#|#..#|#..#|#..#|###"},
    {'E', "|####|#|#|###|#|#|####"},
    {'F', "|####|#|#|###|#|#|#"},
    {'G', "|.##|#..#|#|#.##|#..#|#..#|.###"},
    {'H', "|#..#|#..#|#..#|####|#..#|#..#|#..#"},
    {'I', "|.###|..#|..#|..#|..#|..#|.###"},
    {'J', "|..##|...#|...#|...#|...#|#..#|.##"},
    {'K', "|#..#|#..#|#.#|##|#.#|#..#|#..#"},
    {'L', "|#|#|#|#|#|#|####"},
    {'M', "|#...#|##.##|#.#.#|#.#.#|#...#|#...#|#...#"},
    {'N', "|#..#|#..#|##.#|#.##|#..#|#..#|#..#"},
    {'O', "|.##|#..#|#..#|#..#|#..#|#..#|.##"},
    {'P', "|###|#..#|#..#|###|#|#|#"},
    {'Q', "|.##|#..#|#..#|#..#|#..#|#.#|.#.#"},
    {'R', "|###|#..#|#..#|###|#.#|#..#|#..#"},
    {'S', "|.##|#..#|#|.##|...#|#..#|.##"},
    {'T', "|#####|..#|..#|..#|..#|..#|..#"},
    {'U', "|#..#|#..#|#..#|#..#|#..#|#..#|.##"},
    {'V', "|#...#|#...#|#...#|#...#|.#.#|.#.#|..#"},
    {'W', "|#...#|#...#|#...#|#.#.#|#.#.#|##.##|#...#"},
    {'X', "|#...#|#...#|.#.#|..#|.#.#|#...#|#...#"},
    {'Y', "|#...#|#...#|.#.#|..#|..#|..#|..#"},
    {'Z', "|####|...#|..#|..#|.#|#|####"},
    {'[', "|.##|.#|.#|.#|.#|.#|.##"},
    {'\\', "|#|#|.#|.#|..#|..#|...#"},
    {']', "|.##|..#|..#|..#|..#|..#|.##"},
    {'^', "|.#|#.#"},
    {'_', "||||||||####"},
    {'`', "|.#|..#"},
    {'a', "|||.##|...#|.###|#..#|.###"},
    {'b', "|#|#|###|#..#|#..#|#..#|###"},
    {'c', "|||.###|#|#|#|.###"},
    {'d', "|...#|...#|.###|#..#|#..#|#..#|.###"},
    {'e', "|||.##|#..#|####|#|.##"},
    {'f', "|..##|.#|.#|###|.#|.#|.#"},
    {'g', "|||.###|#..#|#..#|#..#|.###|...#|.##"},
    {'h', "|#|#|###|#..#|#..#|#..#|#..#"},
    {'i', "|.#||##|.#|.#|.#|###"},
    {'j', "|..#||.##|..#|..#|..#|..#|..#|##"},
    {'k', "|#|#|#..#|#.#|##|#.#|#..#"},
    {'l', "|##|.#|.#|.#|.#|.#|###"},
    {'m', "|||####|#.#.#|#.#.#|#.#.#|#.#.#"},
    {'n', "|||###|#..#|#..#|#..#|#..#"},
    {'o', "|||.##|#..#|#..#|#..#|.##"},
    {'p', "|||###|#..#|#..#|#..#|###|#|#"},
    {'q', "|||.###|#..#|#..#|#..#|.###|...#|...#"},
    {'r', "|||#.##|##|#|#|#"},
    {'s', "|||.###|#|.##|...#|###"},
    {'t', "|.#|.#|###|.#|.#|.#|..##"},
    {'u', "|||#..#|#..#|#..#|#..#|.###"},
    {'v', "|||#...#|#...#|.#.#|.#.#|..#"},
    {'w', "|||#...#|#...#|#.#.#|#.#.#|.#.#"},
    {'x', "|||#..#|#..#|.##|#..#|#..#"},
    {'y', "|||#..#|#..#|#..#|#..#|.###|...#|.##"},
    {'z', "|||####|..#|.#|#|####"},
    {'{', "|..##|.#|.#|#|.#|.#|..##"},
    {'|', "|.#|.#|.#|.#|.#|.#|.#|.#"},
    {'}', "|##|..#|..#|...#|..#|..#|##"},
    {'~', "|||.#.#|#.#"},
    {0x7F, "|..#|.#.#|#...#|#...#|#...#|#####"},                // delete, drawn as a house
    {0x80, "|..###|.#|####|.#|####|.#|..###"},                 // euro sign
    {0xA1, "|.#||.#|.#|.#|.#|.#"},                             // inverted exclamation mark
    {0xA2, "||..#|.###|#.#|#.#|.###|..#"},                     // cent
    {0xA3, "|..##|.#|.#|###|.#|.#|####"},                      // pound
    {0xA4, "||#..#|.##|#..#|#..#|.##|#..#"},                   // currency sign
    {0xA5, "|#...#|.#.#|..#|#####|..#|#####|..#"},             // yen
    {0xA6, "|.#|.#|.#||.#|.#|.#"},                             // broken bar
    {0xA7, "|.###|#|.##|#..#|.##|...#|###"},                   // section sign
    {0xA8, "|#.#"},                                            // diaeresis
    {0xA9, "|.###|#...#|#.###|#.#.#|#.###|#...#|.###"},        // copyright
    {0xAA, "|.##|...#|.###|#..#|.###||####"},                  // feminine ordinal
    {0xAB, "|||..#.#|.#.#|#.#|.#.#|..#.#"},                    // left guillemet
    {0xAC, "||||####|...#"},                                   // not sign
    {0xAD, "||||###"},                                         // soft hyphen
    {0xAE, "|.###|#...#|#.#.#|#.##|#.#.#|#...#|.###"},         // registered
    {0xAF, "####"},                                            // macron
    {0xB0, "|.#|#.#|.#"},                                      // degree
    {0xB1, "|..#|..#|#####|..#|..#||#####"},                   // plus-minus
    {0xB2, "|##|..#|.#|###"},                                  // superscript two
    {0xB3, "|##|.##|..#|##"},                                  // superscript three
    {0xB4, "|..#|.#"},                                         // acute accent
    {0xB5, "|||#..#|#..#|#..#|##.#|#.#|#|#"},                  // micro
    {0xB6, "|.###|##.#|##.#|.#.#|.#.#|.#.#|.#.#"},             // pilcrow
    {0xB7, "||||.#"},                                          // middle dot
    {0xB8, "||||||||..#|.#"},                                  // cedilla
    {0xB9, "|.#|##|.#|###"},                                   // superscript one
    {0xBA, "|.##|#..#|#..#|.##||####"},                        // masculine ordinal
    {0xBB, "|||#.#|.#.#|..#.#|.#.#|#.#"},                      // right guillemet
    {0xBC, "|#..#|#.#|#.#|.#.#|#.##|..###|...#"},              // one quarter
    {0xBD, "|#..#|#.#|#.#|.#.##|#...#|...#|..###"},            // one half
    {0xBE, "|##.#|.##|##.#|.#.#|#.##|..###|...#"},             // three quarters
    {0xBF, "|..#||..#|.#|#|#..#|.##"},                         // inverted question mark
    {0xC6, "|.####|#.#|#.#|####|#.#|#.#|#.###"},               // AE
    {0xC7, "|.##|#..#|#|#|#|#..#|.##|..#|.#"},                 // C cedilla
    {0xD0, "|.###|.#..#|.#..#|###.#|.#..#|.#..#|.###"},        // eth
    {0xD7, "||#...#|.#.#|..#|.#.#|#...#"},                     // multiplication sign
    {0xD8, "|.###|#..#|#.##|##.#|#..#|#..#|###"},              // O stroke
    {0xDE, "|#|###|#..#|#..#|###|#|#"},                        // thorn
    {0xDF, "|.##|#..#|#..#|#.#|#..#|#..#|#.#"},                // sharp s
    {0xE6, "|||.#.#|..#.#|.####|#.#|.#.##"},                   // ae
    {0xE7, "|||.###|#|#|#|.###|..#|.#"},                       // c cedilla
    {0xF0, "|.#.#|..#|.#.#|.###|#..#|#..#|.##"},               // eth
    {0xF7, "||..#||#####||..#"},                               // division sign
    {0xF8, "|||.###|#.##|##.#|#..#|###"},                      // o stroke
    {0xFE, "|#|#|###|#..#|#..#|#..#|###|#|#"},                 // thorn
};

// Accents on rows 0..1.
constexpr const char* kGrave = ".#|..#";
constexpr const char* kAcute = "..#|.#";
constexpr const char* kCircumflex = ".##|#..#";
constexpr const char* kTilde = ".#.#|#.#";
constexpr const char* kDiaeresis = "|#..#";
constexpr const char* kRing = ".##|.##";

// An accented letter: the accent over the base character.
struct Composed {
    int code;
    int base;
    const char* accent;
};

constexpr Composed kComposed[] = {
    {0xC0, 'A', kGrave}, {0xC1, 'A', kAcute}, {0xC2, 'A', kCircumflex}, {0xC3, 'A', kTilde},
    {0xC4, 'A', kDiaeresis}, {0xC5, 'A', kRing},
    {0xC8, 'E', kGrave}, {0xC9, 'E', kAcute}, {0xCA, 'E', kCircumflex}, {0xCB, 'E', kDiaeresis},
    {0xCC, 'I', kGrave}, {0xCD, 'I', kAcute}, {0xCE, 'I', kCircumflex}, {0xCF, 'I', kDiaeresis},
    {0xD1, 'N', kTilde},
    {0xD2, 'O', kGrave}, {0xD3, 'O', kAcute}, {0xD4, 'O', kCircumflex}, {0xD5, 'O', kTilde},
    {0xD6, 'O', kDiaeresis},
    {0xD9, 'U', kGrave}, {0xDA, 'U', kAcute}, {0xDB, 'U', kCircumflex}, {0xDC, 'U', kDiaeresis},
    {0xDD, 'Y', kAcute},
    {0xE0, 'a', kGrave}, {0xE1, 'a', kAcute}, {0xE2, 'a', kCircumflex}, {0xE3, 'a', kTilde},
    {0xE4, 'a', kDiaeresis}, {0xE5, 'a', kRing},
    {0xE8, 'e', kGrave}, {0xE9, 'e', kAcute}, {0xEA, 'e', kCircumflex}, {0xEB, 'e', kDiaeresis},
    {0xEC, 0x131, kGrave}, {0xED, 0x131, kAcute}, {0xEE, 0x131, kCircumflex}, {0xEF, 0x131, kDiaeresis},
    {0xF1, 'n', kTilde},
    {0xF2, 'o', kGrave}, {0xF3, 'o', kAcute}, {0xF4, 'o', kCircumflex}, {0xF5, 'o', kTilde},
    {0xF6, 'o', kDiaeresis},
    {0xF9, 'u', kGrave}, {0xFA, 'u', kAcute}, {0xFB, 'u', kCircumflex}, {0xFC, 'u', kDiaeresis},
    {0xFD, 'y', kAcute}, {0xFF, 'y', kDiaeresis},
};

// The body of i without its dot, for the accented i's; the mark of the
// control codes 0x81..0x9F, which the folding never produces but which the
// font still covers.
constexpr const char* kDotlessI = "|||##|.#|.#|.#|###";
constexpr const char* kControl = "|####|#..#|#..#|#..#|#..#|#..#|####";
// clang-format on

using Rows = std::array<uint8_t, kHeight>; // bit c set: column c lit

constexpr Rows Parse(const char* text) {
    Rows rows{};
    int row = 0, column = 0;
    for (const char* p = text; *p && row < kHeight; ++p) {
        if (*p == '|') {
            ++row;
            column = 0;
            continue;
        }
        if (*p == '#' && column < kWidth) rows[row] |= (uint8_t)(1u << column);
        ++column;
    }
    return rows;
}

constexpr const char* ArtOf(int code) {
    if (code == 0x131) return kDotlessI;
    for (const Art& art : kArt)
        if (art.code == code) return art.rows;
    return nullptr;
}

constexpr Rows RowsOf(int code) {
    if (code >= 0x81 && code <= 0x9F) return Parse(kControl);
    for (const Composed& c : kComposed) {
        if (c.code != code) continue;
        Rows base = Parse(ArtOf(c.base));
        Rows accent = Parse(c.accent);
        Rows out{};
        out[0] = accent[0];
        out[1] = accent[1];
        bool capital = c.base >= 'A' && c.base <= 'Z';
        if (capital) { // rows 1..7 less the second and sixth, onto rows 3..7
            const int keep[] = {1, 3, 4, 5, 7};
            for (int i = 0; i < 5; ++i) out[3 + i] = base[keep[i]];
        } else {
            for (int r = 3; r < kHeight; ++r) out[r] = base[r];
        }
        return out;
    }
    const char* art = ArtOf(code);
    return art ? Parse(art) : Rows{};
}

constexpr bool HasBitmap(int code) { return code != 32 && code != 160; }

// Column-major glyph bytes: per column the rows 0..7, then rows 8..9.
constexpr std::array<uint8_t, 2 * kWidth> Columns(const Rows& rows) {
    std::array<uint8_t, 2 * kWidth> bytes{};
    for (int c = 0; c < kWidth; ++c)
        for (int r = 0; r < kHeight; ++r)
            if (rows[r] & (1u << c)) bytes[2 * c + r / 8] |= (uint8_t)(1u << (r % 8));
    return bytes;
}

// Bytes up to the last lit one, at least 3.
constexpr int NaturalSize(const std::array<uint8_t, 2 * kWidth>& bytes) {
    int size = 0;
    for (int i = 0; i < 2 * kWidth; ++i)
        if (bytes[i]) size = i + 1;
    return size < 3 ? 3 : size;
}

constexpr std::array<uint8_t, MONOSPACED_PLAIN_8_SIZE> Build() {
    std::array<uint8_t, MONOSPACED_PLAIN_8_SIZE> font{};
    font[0] = kWidth;
    font[1] = kHeight;
    font[2] = kFirst;
    font[3] = (uint8_t)kCount;
    int sizes[kCount] = {};
    int total = 0;
    for (int i = 0; i < kCount; ++i) {
        int code = kFirst + i;
        if (!HasBitmap(code)) continue;
        sizes[i] = NaturalSize(Columns(RowsOf(code)));
        total += sizes[i];
    }
    // The format's glyph data has a fixed length; the room left over becomes
    // trailing blank bytes of the first glyphs (drawn as nothing).
    for (int i = 0; i < kCount && total < kGlyphBytes; ++i) {
        if (!HasBitmap(kFirst + i)) continue;
        while (sizes[i] < 2 * kWidth && total < kGlyphBytes) {
            ++sizes[i];
            ++total;
        }
    }
    int offset = 0;
    for (int i = 0; i < kCount; ++i) {
        int code = kFirst + i;
        uint8_t* entry = &font[4 + 4 * i];
        entry[3] = kWidth;
        if (!HasBitmap(code)) {
            entry[0] = 0xFF;
            entry[1] = 0xFF;
            continue;
        }
        entry[0] = (uint8_t)(offset >> 8);
        entry[1] = (uint8_t)(offset & 0xFF);
        entry[2] = (uint8_t)sizes[i];
        std::array<uint8_t, 2 * kWidth> bytes = Columns(RowsOf(code));
        for (int b = 0; b < sizes[i]; ++b) font[kData + offset + b] = bytes[b];
        offset += sizes[i];
    }
    if (offset != kGlyphBytes) throw "the glyphs do not fill the font"; // stops the compilation
    return font;
}

constexpr std::array<uint8_t, MONOSPACED_PLAIN_8_SIZE> kFont = Build();

// Every character 33..255 but 160 has a drawing.
constexpr bool AllDrawn() {
    for (int code = kFirst; code < kFirst + kCount; ++code) {
        if (!HasBitmap(code)) continue;
        Rows rows = RowsOf(code);
        bool lit = false;
        for (uint8_t r : rows) lit = lit || r;
        if (!lit) return false;
    }
    return true;
}
static_assert(AllDrawn(), "a character of the built-in font has no drawing");

} // namespace

const uint8_t* const Monospaced_plain_8 = kFont.data();
