// PanelPng: monochrome pictures of the front panel as PNG files (through
// libpng), for the panel stand-in's picture and the tests' golden screens.
// A picture is one byte per pixel, row by row: 0 dark, anything else lit.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct PanelPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels; // width x height, row-major, 0 dark / 1 lit
    bool at(int x, int y) const { return pixels[(size_t)y * width + x] != 0; }
};

// The 128 x 64 picture of a page-major frame buffer (byte x + (y / 8) x 128, bit y mod 8).
PanelPicture PanelPng_FromFrame(const uint8_t* frame);
// Writes the picture (lit pixels light on a dark panel), each pixel scale x scale:
// 0 written, -1 failed. The file is written to "<path>.~tmp" and renamed.
int PanelPng_Write(const std::string& path, const PanelPicture& picture, int scale = 1);
// 0 and the picture (a pixel is lit when its grey value is 128 or more); -1 unreadable.
int PanelPng_Read(const std::string& path, PanelPicture* picture);
// Lit where exactly one of the two is lit; both must have the same size.
PanelPicture PanelPng_Diff(const PanelPicture& a, const PanelPicture& b);
