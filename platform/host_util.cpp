// Host status texts, PNG snaps of the screen, and text conversion.
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fileio/fileio.h"
#include "framework/screen.h"
#include "platform/host.h"

// Turns host status codes into messages, saves the screen as an RGB PNG, and converts text between
// UTF-8 and Windows-1252. The PNG writer maps the screen's pixels through the palette into a byte
// buffer, which libpng encodes into a replacement file. Its results are HOST_ codes that the
// status texts can describe. The two converters share one table for bytes 0x80-0x9F, searched by
// value in one direction and indexed by byte in the other.
const char* host_status_text(int status) {
    switch (status) {
    case HOST_OK: return "no error";
    case HOST_ERR_USAGE: return "bad host option";
    case HOST_ERR_NO_DISPLAY: return "no display: give --script FILE or set DISPLAY";
    case HOST_ERR_WINDOW: return "the window cannot be created";
    case HOST_ERR_SCRIPT_READ: return "the script cannot be read";
    case HOST_ERR_SCRIPT_SYNTAX: return "malformed script line";
    case HOST_ERR_PNG_OPEN: return "the PNG file cannot be written";
    case HOST_ERR_NO_SCREEN: return "the screen is not open";
    default: return "unknown host status";
    }
}

int host_write_png(const char* path) {
    screen_surface_view v = screen_surface();
    if (!v.pixels || v.width <= 0 || v.height <= 0) return HOST_ERR_NO_SCREEN;
    // The cast comes first so that the whole product is computed in size_t. A 640 x 400 screen
    // needs 768000 bytes.
    std::vector<uint8_t> rgb(static_cast<size_t>(v.width) * v.height * 3);
    for (size_t i = 0; i < static_cast<size_t>(v.width) * v.height; ++i) {
        // The mask keeps the palette index within 0-15 whatever the pixel byte holds.
        const rgb_color& c = screen_palette[v.pixels[i] & 15];
        rgb[3 * i] = c.r;
        rgb[3 * i + 1] = c.g;
        rgb[3 * i + 2] = c.b;
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(v.width);
    image.height = static_cast<png_uint_32>(v.height);
    image.format = PNG_FORMAT_RGB;
    // Written through a stream of our own on a file beside the target and
    // renamed over it when complete: libpng's own file writer removes the
    // path it failed to write, whatever that was (a device node, a user's
    // older picture).  A target that is not a regular file is refused.
    fileio_replacement out;
    if (fileio_replace_begin(&out, path) != FILEIO_OK) return HOST_ERR_PNG_OPEN;
    FILE* f = fileio_replace_stream(&out);
    // A row stride of 0 tells libpng that the rows are packed, here width * 3 bytes apart, which
    // is how the loop above filled the buffer.
    if (!f || !png_image_write_to_stdio(&image, f, 0, rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        return HOST_ERR_PNG_OPEN;
    }
    if (fileio_replace_commit(&out) != FILEIO_OK) return HOST_ERR_PNG_OPEN;
    return HOST_OK;
}

namespace {

// Code points of 0x80-0x9F in Windows-1252 (0: unassigned).
const uint16_t HIGH[32] = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178,
};

}  // namespace

// Returns 0, or 1 at the first malformed sequence or character without a Windows-1252 byte. On
// failure *out keeps what was converted before that point.
int host_utf8_to_cp1252(const char* utf8, std::string* out) {
    out->clear();
    const auto* p = reinterpret_cast<const unsigned char*>(utf8);
    while (*p) {
        uint32_t cp = 0;
        int extra = 0;
        if (*p < 0x80) {
            cp = *p;
        } else if ((*p & 0xE0) == 0xC0) {
            cp = *p & 0x1F, extra = 1;
        } else if ((*p & 0xF0) == 0xE0) {
            cp = *p & 0x0F, extra = 2;
        } else if ((*p & 0xF8) == 0xF0) {
            cp = *p & 0x07, extra = 3;
        } else {
            return 1;
        }
        ++p;
        for (int i = 0; i < extra; ++i, ++p) {
            // The terminating NUL is no continuation byte either, so a sequence cut short by the
            // end of the string stops here before p can pass it.
            if ((*p & 0xC0) != 0x80) return 1;
            // For C3 A9 the lead byte leaves 3, and 3 << 6 | 0x29 gives 0xE9.
            cp = cp << 6 | (*p & 0x3F);
        }
        if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
            out->push_back(static_cast<char>(cp));
            continue;
        }
        int code = 0;
        for (int i = 0; i < 32; ++i)
            if (HIGH[i] && HIGH[i] == cp) code = 0x80 + i;
        if (!code) return 1;
        out->push_back(static_cast<char>(code));
    }
    return 0;
}

std::string host_cp1252_to_utf8(const char* text) {
    std::string out;
    for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        uint32_t cp = *p;
        // An unassigned byte such as 0x81 becomes U+FFFD, which host_utf8_to_cp1252 refuses, so
        // such text does not convert back.
        if (cp >= 0x80 && cp < 0xA0) cp = HIGH[cp - 0x80] ? HIGH[cp - 0x80] : 0xFFFD;
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | cp >> 6));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            // Three bytes are enough because no value here exceeds 0xFFFD. Byte 0x80 maps to
            // 0x20AC and comes out as E2 82 AC.
            out.push_back(static_cast<char>(0xE0 | cp >> 12));
            out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}
