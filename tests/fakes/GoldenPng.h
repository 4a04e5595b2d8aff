// Golden screens: a frame buffer compared pixel by pixel with the PNG
// tests/hardware/golden/<name>.png. A mismatch writes <name>.got.png and
// <name>.diff.png under the build's test-tmp folder and names them in the
// failure. ORMU_GOLDEN_UPDATE=1 (re)writes the golden file instead.
#pragma once
#include <gtest/gtest.h>
#include <cstdint>

testing::AssertionResult Golden_Match(const char* name, const uint8_t* frame);
