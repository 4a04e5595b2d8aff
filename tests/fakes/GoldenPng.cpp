/*
 * Converts a frame buffer to a picture, then either stores it as the golden PNG or counts the
 * pixels that differ from the stored one. A match writes nothing, while a mismatch leaves pictures
 * in the scratch folder for a person to look at.
 */
#include "GoldenPng.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "PanelPng.h"

testing::AssertionResult Golden_Match(const char* name, const uint8_t* frame) {
    PanelPicture got = PanelPng_FromFrame(frame);
    std::string golden = std::string(ORMU_GOLDEN_DIR) + "/" + name + ".png";
    const char* update = getenv("ORMU_GOLDEN_UPDATE");
    // Only the exact value "1" updates; "0" or "true" still compares.
    if (update && std::string(update) == "1") {
        if (PanelPng_Write(golden, got) != 0) return testing::AssertionFailure() << "cannot write " << golden;
        return testing::AssertionSuccess();
    }
    PanelPicture want;
    if (PanelPng_Read(golden, &want) != 0)
        return testing::AssertionFailure()
               << "no golden screen " << golden << " (ORMU_GOLDEN_UPDATE=1 makes it)";
    // Becomes -1 when the sizes differ: still a failure, but without a diff picture.
    int wrong = 0;
    if (want.width == got.width && want.height == got.height)
        for (size_t i = 0; i < got.pixels.size(); ++i)
            wrong += got.pixels[i] != want.pixels[i];
    else
        wrong = -1;
    if (wrong == 0) return testing::AssertionSuccess();
    std::string folder = std::string(ORMU_TEST_TMP) + "/golden";
    // The parent comes first, as mkdir makes one level.
    mkdir(ORMU_TEST_TMP, 0700);
    mkdir(folder.c_str(), 0700);
    std::string gotPath = folder + "/" + name + ".got.png", diffPath = folder + "/" + name + ".diff.png";
    PanelPng_Write(gotPath, got, 4);
    if (wrong > 0) PanelPng_Write(diffPath, PanelPng_Diff(got, want), 4);
    return testing::AssertionFailure() << name << ": " << wrong << " pixels differ from " << golden
                                       << "; got " << gotPath << ", diff " << diffPath;
}
