// Fuzz harness: font bytes as a bundle brings them. Bytes the font check
// accepts are drawn and measured with every character, in every alignment,
// at the screen's edges; the check must keep every read inside the bytes
// (the harness hands over an exact-size copy, so AddressSanitizer sees any
// read past the end).
#include "hardware/Display.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 70000) return 0;
    std::vector<uint8_t> font(data, data + size);
    if (Display_CheckFont(font.data(), (uint32_t)font.size()) != 0) return 0;
    Display* display = nullptr;
    if (Display_Initialize(128, 64, nullptr, nullptr, &display) != 0) return 0;
    char all[256];
    for (int i = 1; i < 256; ++i)
        all[i - 1] = (char)i;
    all[255] = '\0';
    const int32_t spots[][2] = {{0, 0}, {64, 32}, {-20, -7}, {120, 60}, {127, -3}};
    for (const auto& spot : spots)
        for (int align = 0; align < 4; ++align) {
            Display_DrawStringInternal(display, spot[0], spot[1], all, 255,
                                       Display_GetStringWidth_Internal(all, 255, font.data()), font.data(),
                                       align, align % 3);
            Display_DrawString(display, spot[0], spot[1], "Abc\n\xC3\x84 \xE2\x82\xAC", font.data(), align,
                               0);
        }
    Display_DrawStringMaxWidth(display, 0, 0, 40, "one two-three four", font.data(), 0, 2);
    Display_Dispose(display);
    return 0;
}
