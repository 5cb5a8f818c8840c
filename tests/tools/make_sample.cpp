// Writes a small sample help file: a few HTML pages, a stylesheet, a tiny PNG and a
// subdirectory, stored in an LZX-compressed section with a 64 KB window (window code 2).
//
// Usage: make_sample [OUTPUT]     (default: sample/help.chm, its directory made when missing)
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/chm_writer.h"

namespace {

// ---------------------------------------------------------------------------------------------
// A tiny PNG: 8 x 8 pixels, 8-bit RGB, one IDAT holding a zlib stream of stored blocks
// ---------------------------------------------------------------------------------------------

uint32_t png_crc32(const uint8_t* data, size_t size, uint32_t crc = 0) {
    // Inverting on entry undoes the inversion on return, so a finished CRC passed in as crc
    // carries on over further bytes. The default 0 becomes the all-ones register a fresh CRC-32
    // starts from.
    crc = ~crc;
    for (size_t i = 0; i < size; i++) {
        crc ^= data[i];
        // The bracket is all ones when the lowest bit is 1 and zero otherwise, so the reflected
        // polynomial is mixed in only when a 1 is shifted out, without a branch.
        for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

uint32_t zlib_adler32(const ChmwBytes& data) {
    // a starts at 1, so empty input gives 1 rather than 0. Reducing both sums at every byte keeps
    // them below 65521, so each fits its 16-bit half of the result.
    uint32_t a = 1, b = 0;
    for (uint8_t byte : data) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

void put_be32(ChmwBytes& out, uint32_t value) {
    // The shift has to be signed: the loop ends when it goes from 0 to -8.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(value >> shift));
}

void png_chunk(ChmwBytes& out, const char type[5], const ChmwBytes& data) {
    // The length field counts the data alone, without the type or the CRC.
    put_be32(out, uint32_t(data.size()));
    // Type and data share one buffer because the CRC covers both but not the length. type + 4
    // leaves out the terminating NUL. With empty data, as for IEND, the CRC runs over the four
    // type letters.
    ChmwBytes body(type, type + 4);
    chmw_append(body, data);
    chmw_append(out, body);
    put_be32(out, png_crc32(body.data(), body.size()));
}

ChmwBytes tiny_png() {
    const uint32_t width = 8, height = 8;
    // Each of the 8 rows takes 1 + 8 * 3 = 25 bytes, 200 in all.
    ChmwBytes raw;  // filtered scanlines: filter type 0, then RGB
    for (uint32_t y = 0; y < height; y++) {
        raw.push_back(0);
        for (uint32_t x = 0; x < width; x++) {
            raw.push_back(uint8_t(x * 32));         // red grows to the right
            raw.push_back(uint8_t(y * 32));         // green grows downwards
            raw.push_back(uint8_t(255 - x * 16));  // blue fades
        }
    }
    ChmwBytes zlib = {0x78, 0x01};  // deflate, 32 KB window, no dictionary, check bits
    zlib.push_back(0x01);           // final stored block
    // Stored-block length, low byte first, then its complement: 200 gives C8 00 37 FF. The field
    // has 16 bits, so an image of more than 65535 raw bytes would need several blocks.
    zlib.push_back(uint8_t(raw.size()));
    zlib.push_back(uint8_t(raw.size() >> 8));
    zlib.push_back(uint8_t(~raw.size()));
    zlib.push_back(uint8_t(~raw.size() >> 8));
    chmw_append(zlib, raw);
    // The checksum is taken over the uncompressed scanlines and, unlike the block length, is
    // written high byte first.
    put_be32(zlib, zlib_adler32(raw));

    ChmwBytes ihdr;
    put_be32(ihdr, width);
    put_be32(ihdr, height);
    ihdr.push_back(8);  // bit depth
    ihdr.push_back(2);  // colour type: RGB
    ihdr.push_back(0);  // compression: deflate
    ihdr.push_back(0);  // filter method
    ihdr.push_back(0);  // no interlace

    ChmwBytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // IHDR must be the first chunk and IEND the last.
    png_chunk(png, "IHDR", ihdr);
    png_chunk(png, "IDAT", zlib);
    png_chunk(png, "IEND", {});
    return png;
}

// ---------------------------------------------------------------------------------------------
// Pages
// ---------------------------------------------------------------------------------------------

std::string html(const std::string& title, const std::string& css, const std::string& body) {
    // The strings go in unescaped, so callers pass ready HTML. css is relative to the page: pages
    // under /guide/ need "../style.css".
    return "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" + title +
           "</title>\n<link rel=\"stylesheet\" href=\"" + css + "\">\n</head>\n<body>\n<h1>" + title + "</h1>\n" +
           body + "</body>\n</html>\n";
}

const char k_style[] =
    "body { font-family: sans-serif; margin: 2em; color: #222; }\n"
    "h1 { border-bottom: 1px solid #ccc; }\n"
    "pre { background: #f4f4f4; padding: 0.5em; }\n"
    "img.logo { float: right; width: 32px; height: 32px; image-rendering: pixelated; }\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2) {
        std::fprintf(stderr, "Usage: %s [output.chm]\n", argv[0]);
        return 2;
    }
    std::string output = argc == 2 ? argv[1] : "sample/help.chm";
    // Only the default path gets its directory made here, relative to the current directory. One
    // left by an earlier run is fine, hence the EEXIST test.
    if (argc < 2 && mkdir("sample", 0777) != 0 && errno != EEXIST) {
        std::perror("mkdir sample");
        return 1;
    }

    ChmwBuilder b = chmw_builder();
    // The returned section number goes with each file below, which places it in the compressed
    // section.
    const uint32_t lzx = chmw_add_section(b, "MSCompressed", true);
    chmw_add_dir(b, "/");
    chmw_add_file(b, "/index.htm",
                  html("Sample Help", "style.css",
                       "<img class=\"logo\" src=\"images/logo.png\" alt=\"logo\">\n"
                       "<p>This is a small help file made for trying out chmtree.</p>\n"
                       "<ul>\n<li><a href=\"about.htm\">About</a></li>\n"
                       "<li><a href=\"guide/start.htm\">Getting started</a></li>\n"
                       "<li><a href=\"guide/usage.htm\">Usage</a></li>\n</ul>\n"),
                  lzx);
    chmw_add_file(b, "/about.htm",
                  html("About", "style.css",
                       "<p>chmtree unpacks a Compiled HTML Help file into a new directory tree.</p>\n"
                       "<p><a href=\"index.htm\">Back to the contents</a></p>\n"),
                  lzx);
    // Going through std::string leaves out the array's terminating NUL.
    chmw_add_file(b, "/style.css", std::string(k_style), lzx);
    // A folder's entry is added before the files inside it.
    chmw_add_dir(b, "/guide/");
    chmw_add_file(b, "/guide/start.htm",
                  html("Getting started", "../style.css",
                       "<p>Give chmtree the help file and the name of a directory that does not exist yet:</p>\n"
                       "<pre>chmtree help.chm help</pre>\n"
                       "<p>Every page, stylesheet and picture of the help file appears below that directory.</p>\n"),
                  lzx);
    chmw_add_file(b, "/guide/usage.htm",
                  html("Usage", "../style.css",
                       "<pre>Usage: chmtree chmfile outdir</pre>\n"
                       "<p>The exit status is 0 after a complete run and 255 otherwise.</p>\n"),
                  lzx);
    chmw_add_dir(b, "/images/");
    chmw_add_file(b, "/images/logo.png", tiny_png(), lzx);
    // Comes after the last file is added, so the section holds all its content when compressed. 16
    // is the window size as a power of two: 2^16 = 65536 bytes.
    chmw_compress(b, lzx, 16);  // window code 2: 64 KB

    if (!chmw_write_file(output, chmw_build(b))) {
        std::fprintf(stderr, "cannot write %s: %s\n", output.c_str(), std::strerror(errno));
        return 1;
    }
    return 0;
}
