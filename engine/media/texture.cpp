/*
 * Turns PNG and JPEG data into pixel rows, writes the rows back out as PNG, and copies parts of
 * the screen into them. LoadImage picks a decoder by the leading bytes; the decoders fill
 * LoadImage's local buffer, which replaces the texture's pixels only after success. Both file
 * formats store the top row first, so each path between file and memory flips the rows.
 */
#include "engine/media/texture.h"

#include <png.h>
// jpeglib.h needs FILE and size_t first.
#include <cstdio>
#include <csetjmp>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "engine/log.h"
#include "engine/media/framebuffer.h"

namespace engine {

ENGINE_DEFINE_TYPE(Texture, "Texture", [](TypeBuilder<Texture>& t) {
    t.Property<int32_t>("width", &Texture::width);
    t.Property<int32_t>("height", &Texture::height);
})

Texture::Texture(int width, int height, TextureFormat format)
    : width_(width < 0 ? 0 : width), height_(height < 0 ? 0 : height), format_(format) {
    // Negative sizes are 0 by now. Each factor is cast before multiplying, so the byte count is
    // computed in size_t rather than int.
    pixels_.assign(static_cast<size_t>(width_) * static_cast<size_t>(height_) * static_cast<size_t>(bytesPerPixel()),
                   0);
}

namespace {

// Pictures larger than this are refused rather than allocated.
constexpr uint64_t kMaxPixels = 64ull * 1024 * 1024;

// Reads the header first, so the size can be checked before out is allocated. On failure w and h
// are left untouched.
bool DecodePng(std::span<const uint8_t> in, int& w, int& h, std::vector<uint8_t>& out, std::string& error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, in.data(), in.size())) {
        error = image.message;
        return false;
    }
    // Widened to 64 bits before multiplying: 65536 x 65536 would wrap to 0 in 32 bits and pass the
    // test.
    if (static_cast<uint64_t>(image.width) * image.height > kMaxPixels) {
        png_image_free(&image);
        error = "picture too large";
        return false;
    }
    image.format = PNG_FORMAT_RGBA;
    out.assign(PNG_IMAGE_SIZE(image), 0);
    // A negative stride stores the rows bottom-up.
    auto stride = -static_cast<png_int_32>(PNG_IMAGE_ROW_STRIDE(image));
    if (!png_image_finish_read(&image, nullptr, out.data(), stride, nullptr)) {
        error = image.message;
        png_image_free(&image);
        return false;
    }
    w = static_cast<int>(image.width);
    h = static_cast<int>(image.height);
    return true;
}

// base must stay the first member: libjpeg hands back a pointer to it, which OnJpegError casts to
// the whole struct.
struct JpegError {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg requires error_exit not to return, so this formats the message and jumps back into
// DecodeJpeg.
void OnJpegError(j_common_ptr info) {
    auto* err = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, err->message);
    std::longjmp(err->jump, 1);
}

// No object with a destructor is made between setjmp and the calls that may jump back to it.
bool DecodeJpeg(std::span<const uint8_t> in, int& w, int& h, std::vector<uint8_t>& out, std::string& error) {
    jpeg_decompress_struct info{};
    JpegError err{};
    info.err = jpeg_std_error(&err.base);
    err.base.error_exit = OnJpegError;
    // setjmp gives 0 when first called and 1 when OnJpegError jumps here, so this branch cleans up
    // after a fatal error in the libjpeg calls below.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        error = err.message;
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, in.data(), static_cast<unsigned long>(in.size()));
    jpeg_read_header(&info, TRUE);
    // Checked before the decoder allocates anything for the picture.
    if (static_cast<uint64_t>(info.image_width) * info.image_height > kMaxPixels) {
        jpeg_destroy_decompress(&info);
        error = "picture too large";
        return false;
    }
    info.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&info);
    const size_t stride = static_cast<size_t>(info.output_width) * 4;
    out.resize(stride * info.output_height);
    // In a picture 3 rows high, scanline 0 goes to row 2 and scanline 2 to row 0.
    // jpeg_read_scanlines advances output_scanline, which ends the loop.
    while (info.output_scanline < info.output_height) {
        // Top row first in the file; bottom row first in the texture.
        JSAMPROW row = out.data() + stride * (info.output_height - 1 - info.output_scanline);
        jpeg_read_scanlines(&info, &row, 1);
    }
    w = static_cast<int>(info.output_width);
    h = static_cast<int>(info.output_height);
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

}  // namespace

bool Texture::LoadImage(std::span<const uint8_t> encoded, std::string* error) {
    static const uint8_t kPng[] = {0x89, 'P', 'N', 'G'};
    std::string why;
    int w = 0, h = 0;
    std::vector<uint8_t> out;
    bool ok = false;
    if (encoded.size() >= 4 && std::equal(kPng, kPng + 4, encoded.begin()))
        ok = DecodePng(encoded, w, h, out, why);
    else if (encoded.size() >= 3 && encoded[0] == 0xFF && encoded[1] == 0xD8 && encoded[2] == 0xFF)
        ok = DecodeJpeg(encoded, w, h, out, why);
    else
        why = "neither PNG nor JPEG";
    if (!ok) {
        if (error) *error = why;
        return false;
    }
    width_ = w;
    height_ = h;
    format_ = TextureFormat::RGBA32;
    pixels_ = std::move(out);
    return true;
}

std::vector<uint8_t> Texture::EncodeToPNG() const {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width_);
    image.height = static_cast<png_uint_32>(height_);
    image.format = format_ == TextureFormat::RGBA32 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    auto stride = -static_cast<png_int_32>(PNG_IMAGE_ROW_STRIDE(image));
    png_alloc_size_t size = 0;
    // Without a buffer libpng only works out the size; the second call writes into a buffer of
    // that size.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels_.data(), stride, nullptr))
        throw std::runtime_error(std::string("PNG encoding failed: ") + image.message);
    std::vector<uint8_t> out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels_.data(), stride, nullptr))
        throw std::runtime_error(std::string("PNG encoding failed: ") + image.message);
    out.resize(size);
    return out;
}

void Texture::ReadPixels(Rect source, int x, int y) {
    Framebuffer& screen = Framebuffer::Current();
    screen.Draw();
    // floor rather than a plain cast, so that -0.5 becomes -1 and not 0.
    const int sx = static_cast<int>(std::floor(source.x)), sy = static_cast<int>(std::floor(source.y));
    const int sw = static_cast<int>(std::lround(source.width)), sh = static_cast<int>(std::lround(source.height));
    // The part of the source that is on the screen and lands inside the texture.
    int x0 = std::max({sx, 0, sx - x}), y0 = std::max({sy, 0, sy - y});
    // With sx = -3, sw = 10, x = 0 and a texture 8 wide, on a screen at least 5 wide, x0 is 0 and
    // x1 is 5: screen columns 0 to 4 land in texture columns 3 to 7.
    int x1 = std::min({sx + sw, screen.width(), sx + (width_ - x)}), y1 = std::min({sy + sh, screen.height(), sy + (height_ - y)});
    if (x0 != sx || y0 != sy || x1 != sx + sw || y1 != sy + sh)
        LogError("ReadPixels: ({}, {}, {} x {}) at ({}, {}) reaches outside the screen ({} x {}) or the texture ({} x {})", sx,
                 sy, sw, sh, x, y, screen.width(), screen.height(), width_, height_);
    // Screen pixels take four bytes, so an RGB24 texture gets the first three of each. If nothing
    // overlaps, the loops below do not run.
    const int bpp = bytesPerPixel();
    for (int row = y0; row < y1; ++row) {
        const uint8_t* from = screen.At(0, row);
        uint8_t* to = pixels_.data() + (static_cast<size_t>(row - sy + y) * static_cast<size_t>(width_)) * static_cast<size_t>(bpp);
        for (int col = x0; col < x1; ++col)
            std::memcpy(to + static_cast<size_t>(col - sx + x) * static_cast<size_t>(bpp), from + static_cast<size_t>(col) * 4,
                        static_cast<size_t>(bpp));
    }
}

}  // namespace engine
