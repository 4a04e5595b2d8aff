// PanelPng: PNG files of panel pictures through libpng's simplified API.
#include "PanelPng.h"

#include <png.h>

#include <cstdio>
#include <cstring>

PanelPicture PanelPng_FromFrame(const uint8_t* frame) {
    PanelPicture picture{128, 64, std::vector<uint8_t>(128 * 64)};
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 128; ++x)
            picture.pixels[y * 128 + x] = (frame[x + (y / 8) * 128] >> (y & 7)) & 1;
    return picture;
}

int PanelPng_Write(const std::string& path, const PanelPicture& picture, int scale) {
    if (scale < 1 || picture.width <= 0 || picture.height <= 0) return -1;
    int width = picture.width * scale, height = picture.height * scale;
    std::vector<uint8_t> grey((size_t)width * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            grey[(size_t)y * width + x] = picture.at(x / scale, y / scale) ? 255 : 0;
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = (png_uint_32)width;
    image.height = (png_uint_32)height;
    image.format = PNG_FORMAT_GRAY;
    std::string temporary = path + ".~tmp";
    if (!png_image_write_to_file(&image, temporary.c_str(), 0, grey.data(), width, nullptr)) {
        remove(temporary.c_str());
        return -1;
    }
    return rename(temporary.c_str(), path.c_str()) == 0 ? 0 : -1;
}

int PanelPng_Read(const std::string& path, PanelPicture* picture) {
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return -1;
    image.format = PNG_FORMAT_GRAY;
    std::vector<uint8_t> grey(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, grey.data(), 0, nullptr)) {
        png_image_free(&image);
        return -1;
    }
    picture->width = (int)image.width;
    picture->height = (int)image.height;
    picture->pixels.assign(grey.size(), 0);
    for (size_t i = 0; i < grey.size(); ++i)
        picture->pixels[i] = grey[i] >= 128;
    return 0;
}

PanelPicture PanelPng_Diff(const PanelPicture& a, const PanelPicture& b) {
    PanelPicture diff{a.width, a.height, std::vector<uint8_t>(a.pixels.size())};
    for (size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i)
        diff.pixels[i] = a.pixels[i] != b.pixels[i];
    return diff;
}
