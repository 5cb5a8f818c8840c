// Writes the seed corpora of the fuzz targets.
//
//   fuzz_make_seeds CONTAINER_DIR LZX_DIR SITEMAP_DIR LINK_DIR EXTRACT_DIR [REAL.chm ...]
//
// CONTAINER_DIR gets small containers made with the test-side container writer (sections of
// every kind, chained chunks, damaged directories, the help compiler's system objects) and a copy
// of each REAL.chm. LZX_DIR gets streams of the test-side LZX encoder (every block type and window
// size, call translation, a padded last block) and the compressed section of each REAL.chm, each
// behind the 11-byte header that fuzz_run.h describes. SITEMAP_DIR gets contents and index files
// as help compilers and hand-written files have them (and each REAL.chm's own, where small),
// LINK_DIR links with the page they stand in and a small container. EXTRACT_DIR gets containers
// for the extraction (fuzz_extract.cpp): enough files in enough folders for a walk on several
// threads, names listed twice or in two cases, clashing names, each with the first byte that
// chooses the threads, the things planted and the stop flag. The files are named after what they
// hold.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "chm/chm.h"
#include "support/chm_writer.h"
#include "support/lzx_encoder.h"

namespace {

bool write_seed(const std::string& dir, const std::string& name, const ChmwBytes& bytes) {
    const std::string path = dir + "/" + name;
    if (!chmw_write_file(path, bytes)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

// Text that compresses into matches of every kind: repeats near and far, literals between.
ChmwBytes sample_text(size_t size, uint32_t seed) {
    static const char* const words[] = {"chm", "tree", "help", "index", "<p>", "</p>", "topic", " ", "\n", "LZX"};
    ChmwBytes out;
    uint32_t x = seed;
    while (out.size() < size) {
        x = x * 1103515245u + 12345u;
        const char* word = words[(x >> 16) % 10];
        out.insert(out.end(), word, word + std::strlen(word));
        if ((x >> 8) % 17 == 0) out.push_back(uint8_t(x >> 24));
        if ((x >> 8) % 29 == 0) out.push_back(0xE8);  // call opcodes for the translation pass
    }
    out.resize(size);
    return out;
}

// The lzx target's header (fuzz_run.h) in front of a stream: window bits, output length, and
// for two calls the output and the stream bytes of the first. `every_path`: decoded on the
// reference path and in a lent window too.
ChmwBytes lzx_seed(int window_bits, uint32_t output_length, const ChmwBytes& stream, uint32_t output_first = 0,
                   uint32_t input_first = 0, bool every_path = false) {
    const bool two_calls = output_first > 0;
    ChmwBytes out = {uint8_t(window_bits - 15), uint8_t(output_length), uint8_t(output_length >> 8),
                     uint8_t(output_length >> 16), uint8_t((two_calls ? 1 : 0) | (every_path ? 6 : 0)),
                     uint8_t(output_first), uint8_t(output_first >> 8), uint8_t(output_first >> 16),
                     uint8_t(input_first), uint8_t(input_first >> 8), uint8_t(input_first >> 16)};
    chmw_append(out, stream);
    return out;
}

bool container_seeds(const std::string& dir) {
    bool ok = true;
    {
        // Section 0 only: directories and files, the way the driver sees them.
        ChmwBuilder b = chmw_builder();
        chmw_add_dir(b, "/");
        chmw_add_file(b, "/index.htm", "<html>index</html>");
        chmw_add_dir(b, "/a/");
        chmw_add_file(b, "/a/page.htm", "a page");
        chmw_add_file(b, "/empty.txt", "");
        ok &= write_seed(dir, "plain.chm", chmw_build(b));
    }
    {
        // A compressed section with a 64 KB window, and a plain file beside it.
        ChmwBuilder b = chmw_builder();
        chmw_add_file(b, "/plain.txt", "plain");
        const uint32_t c = chmw_add_section(b, "MSCompressed", true);
        chmw_add_file(b, "/one.htm", sample_text(3000, 1), c);
        chmw_add_file(b, "/two.htm", sample_text(700, 2), c);
        chmw_compress(b, c, 16);
        ok &= write_seed(dir, "compressed-w16.chm", chmw_build(b));
    }
    {
        // A 32 KB window that fills and resets, every block type, call translation, a padded
        // last block.
        ChmwBuilder b = chmw_builder();
        const uint32_t c = chmw_add_section(b, "MSCompressed", true);
        chmw_add_dir(b, "/big/");
        chmw_add_file(b, "/big/x.bin", sample_text(34000, 3), c);
        chmw_add_file(b, "/big/y.htm", sample_text(2000, 4), c);
        LzxencOptions options;
        options.window_bits = 15;
        options.block_type = LZXENC_MIXED;
        options.block_size = 9000;
        options.translation_size = 12000000;
        options.pad_last_block = true;
        options.rotate_queue = true;
        b.sections[c].lzx = lzxenc_encode(b.sections[c].data.data(), b.sections[c].data.size(), options).stream;
        b.sections[c].window_code = chmw_window_code(15);
        ok &= write_seed(dir, "compressed-w15-mixed.chm", chmw_build(b));
    }
    {
        // A section of five reset intervals with the reset table the writer lists: once with the
        // stream header of its third interval damaged, once cut short by the end of the file
        // inside its fifth, so that the reader keeps what decodes on either side.
        ChmwBuilder b = chmw_builder();
        const uint32_t c = chmw_add_section(b, "MSCompressed", true);
        for (uint32_t i = 0; i < 40; i++) {
            chmw_add_file(b, "/r" + std::to_string(i) + ".htm", sample_text(4000, 100 + i), c);
        }
        chmw_compress(b, c, 15);
        const ChmwBytes whole = chmw_build(b);
        const std::vector<uint64_t>& frames = b.sections[c].frame_offsets;
        const size_t content = whole.size() - b.sections[c].lzx.size();
        if (frames.size() == 5) {
            ChmwBytes damaged = whole;
            damaged[content + frames[2]] = 0;
            damaged[content + frames[2] + 1] = 0;
            ok &= write_seed(dir, "compressed-w15-damaged.chm", damaged);
            ok &= write_seed(dir, "compressed-w15-cut.chm",
                             ChmwBytes(whole.begin(), whole.begin() + long(content + frames[4] + 10)));
        } else {
            std::fprintf(stderr, "the recovery seeds need five frames, not %zu\n", frames.size());
            ok = false;
        }
    }
    {
        // A section of 17 reset intervals, enough for the reader to decode it on several threads:
        // sound; with the stream header of interval 6 damaged, so that the threads decline and
        // fresh decoders take up the stream after it; with 40 bytes of interval 9 removed (the
        // Content keeping its length), so that the stream decodes but stands off the table from
        // there on; and with its last interval's stream cut short. Each window repeats a few
        // short pages, so that the seeds stay small.
        ChmwBuilder b = chmw_builder();
        const uint32_t c = chmw_add_section(b, "MSCompressed", true);
        const uint32_t intervals = 17;
        for (uint32_t i = 0; i < intervals * 8; i++) {
            const ChmwBytes part = sample_text(512, 200 + i % 7);
            ChmwBytes page;
            for (int r = 0; r < 8; r++) chmw_append(page, part);
            chmw_add_file(b, "/m" + std::to_string(i) + ".htm", page, c);
        }
        chmw_compress(b, c, 15);
        const ChmwBytes whole = chmw_build(b);
        const std::vector<uint64_t>& frames = b.sections[c].frame_offsets;
        const size_t content = whole.size() - b.sections[c].lzx.size();
        if (frames.size() == intervals) {
            ok &= write_seed(dir, "compressed-w15-17-intervals.chm", whole);
            ChmwBytes damaged = whole;
            damaged[content + frames[6]] = 0;
            damaged[content + frames[6] + 1] = 0;
            ok &= write_seed(dir, "compressed-w15-17-intervals-damaged.chm", damaged);
            ChmwBytes shifted = whole;
            const size_t at = content + (frames[9] + frames[10]) / 2;
            shifted.erase(shifted.begin() + long(at), shifted.begin() + long(at + 40));
            shifted.resize(whole.size(), 0);
            ok &= write_seed(dir, "compressed-w15-17-intervals-shifted.chm", shifted);
            ok &= write_seed(dir, "compressed-w15-17-intervals-cut.chm",
                             ChmwBytes(whole.begin(), whole.begin() + long(content + frames[16] + 100)));
        } else {
            std::fprintf(stderr, "the seeds for the threads need %u frames, not %zu\n", intervals, frames.size());
            ok = false;
        }
    }
    {
        // Two uncompressed sections after section 0, and a compressed one with a 2 MB window.
        ChmwBuilder b = chmw_builder();
        const uint32_t s1 = chmw_add_section(b, "Second");
        const uint32_t s2 = chmw_add_section(b, "Third");
        const uint32_t c = chmw_add_section(b, "MSCompressed", true);
        chmw_add_file(b, "/s0.txt", "zero");
        chmw_add_file(b, "/s1.txt", "one", s1);
        chmw_add_file(b, "/s2.txt", "two", s2);
        chmw_add_file(b, "/c.htm", sample_text(1500, 5), c);
        chmw_compress(b, c, 21);
        ok &= write_seed(dir, "sections.chm", chmw_build(b));
    }
    for (int bits = 17; bits <= 20; bits++) {
        // The other window sizes, each in a small section of its own.
        ChmwBuilder b = chmw_builder();
        const uint32_t c = chmw_add_section(b, "MSCompressed", true);
        chmw_add_file(b, "/p.htm", sample_text(1200, uint32_t(bits)), c);
        chmw_add_file(b, "/q.htm", sample_text(300, uint32_t(bits + 50)), c);
        chmw_compress(b, c, bits);
        ok &= write_seed(dir, "compressed-w" + std::to_string(bits) + ".chm", chmw_build(b));
    }
    {
        // A directory of several small chunks, chained out of file order.
        ChmwBuilder b = chmw_builder();
        b.chunk_size = 96;
        for (int i = 0; i < 12; i++) chmw_add_file(b, "/f" + std::to_string(i) + ".txt", "file " + std::to_string(i));
        ChmwImage image = chmw_layout(b);
        if (image.chunks.size() >= 3) {
            // 0 -> last -> 1 -> 2 -> ... : the last chunk is read second.
            const int32_t last = int32_t(image.chunks.size() - 1);
            image.chunks[0].next = last;
            image.chunks[size_t(last)].next = 1;
            image.chunks[size_t(last - 1)].next = -1;
        }
        ok &= write_seed(dir, "chunk-chain.chm", chmw_render(image));
    }
    return ok;
}

// A "/#SYSTEM" record of `length` bytes, as a record's bytes: `text` and a NUL, cut or padded
// with NULs.
std::string system_field(const std::string& text, size_t length) {
    std::string out = text;
    out.resize(length, '\0');
    return out;
}

// A "/#WINDOWS" object of one window definition of `size` bytes whose contents and index files are
// the string-table offsets `contents` and `index`.
ChmwBytes windows_object(uint32_t size, uint32_t contents, uint32_t index) {
    ChmwBytes out;
    chmw_put_u32(out, 0, 1);
    chmw_put_u32(out, 4, size);
    chmw_put_u32(out, 8 + size - 4, 0);
    chmw_put_u32(out, 8 + 0x60, contents);
    chmw_put_u32(out, 8 + 0x64, index);
    return out;
}

// The help compiler's system objects, in section 0 or in a compressed section: every record the
// reader takes ("/#SYSTEM" codes 0 to 4), others it passes over, fields with and without their
// NUL, a last record that claims more bytes than are left; and a "/#SYSTEM" that names no contents
// or index file, which "/#WINDOWS" and "/#STRINGS" then give.
bool system_seeds(const std::string& dir) {
    bool ok = true;
    const ChmwBytes full = chmw_system_object({{9, std::string(8, 'x')},
                                               {4, chmw_locale_record(0x0419)},
                                               {2, system_field("index.htm", 10)},
                                               {3, "A title without its NUL"},
                                               {0, system_field("Table.hhc", 16)},
                                               {1, system_field("Index.hhk", 10)},
                                               {16, system_field("", 4)},
                                               {6, "base"}});
    ChmwBytes cut = full;
    chmw_append(cut, {3, 0, 0xFF, 0x7F, 'c', 'u', 't'});  // a title record of 32,767 bytes, cut short
    std::string strings(1, '\0');
    const uint32_t contents = uint32_t(strings.size());
    strings += system_field("Windows.hhc", 12);
    const uint32_t index = uint32_t(strings.size());
    strings += "Windows.hhk";  // the table's last string, without its NUL
    const ChmwBytes named_by_windows = chmw_system_object(
        {{4, chmw_locale_record(0x0804)}, {3, system_field("Windows", 8)}, {2, system_field("a.htm", 6)}});
    for (int compressed = 0; compressed < 2; compressed++) {
        for (int windows = 0; windows < 2; windows++) {
            ChmwBuilder b = chmw_builder();
            const uint32_t c = compressed ? chmw_add_section(b, "MSCompressed", true) : 0;
            chmw_add_file(b, "/#SYSTEM", windows ? named_by_windows : cut, c);
            if (windows) {
                chmw_add_file(b, "/#WINDOWS", windows_object(0x70, contents, index), c);
                chmw_add_file(b, "/#STRINGS", strings, c);
            }
            chmw_add_file(b, "/index.htm", "<html>index</html>", c);
            if (compressed) chmw_compress(b, c, 15);
            const std::string name =
                std::string("system") + (windows ? "-windows" : "") + (compressed ? "-compressed" : "") + ".chm";
            ok &= write_seed(dir, name, chmw_build(b));
        }
    }
    return ok;
}

// A container for the extraction with its first byte (the signature's first letter, which the
// reader does not check) set to `choice`: see fuzz_extract.cpp.
bool extract_seed(const std::string& dir, const std::string& name, ChmwBytes bytes, uint8_t choice) {
    bytes[0] = choice;
    return write_seed(dir, name, bytes);
}

// The first byte of an extraction seed: threads 1 to 4, things planted 0 to 3, the interface's
// threads left to the library, the stop flag.
uint8_t extract_choice(unsigned threads, unsigned plants, bool stop, bool library_threads = false) {
    return uint8_t(0x40 | (threads - 1) | plants << 2 | (library_threads ? 0x10 : 0) | (stop ? 0x20 : 0));
}

bool extract_seeds(const std::string& dir) {
    bool ok = true;
    {
        // 300 files in folders of different sizes (a parent not listed among them), half stored,
        // half compressed: enough files for the walk to take writer threads, and folders for
        // them to share out. Small pages, so that the seed stays small.
        ChmwBuilder b = chmw_builder();
        const uint32_t c = chmw_add_section(b, "MSCompressed", true);
        const char* const folders[] = {"/a/", "/b/", "/c/d/", "/e/", "/"};
        const int counts[] = {110, 80, 60, 35, 15};
        for (int f = 0; f < 5; f++) {
            if (f != 2 && f != 4) chmw_add_dir(b, folders[f]);
            for (int i = 0; i < counts[f]; i++) {
                const std::string name = std::string(folders[f]) + "p" + std::to_string(i) + ".htm";
                chmw_add_file(b, name, sample_text(40 + size_t(i % 7) * 30, uint32_t(f * 1000 + i)), i % 2 ? c : 0);
            }
        }
        chmw_compress(b, c, 15);
        const ChmwBytes bytes = chmw_build(b);
        ok &= extract_seed(dir, "folders-300.chm", bytes, extract_choice(2, 2, false));
        ok &= extract_seed(dir, "folders-300-4-threads.chm", bytes, extract_choice(4, 0, false));
        ok &= extract_seed(dir, "folders-300-3-plants-stopped.chm", bytes, extract_choice(3, 3, true));
        ok &= extract_seed(dir, "folders-300-1-plant.chm", bytes, extract_choice(2, 1, false));
        ok &= extract_seed(dir, "folders-300-library-threads.chm", bytes, extract_choice(2, 1, false, true));
    }
    {
        // Names listed twice, the second time after other folders, whose object is lost once (past
        // the end of the file) and found once; names that differ only in the case of letters;
        // names passed over.
        ChmwBuilder b = chmw_builder();
        chmw_add_dir(b, "/x/");
        chmw_add_entry(b, "/x/lost.htm", 0, 1u << 30, 100);
        chmw_add_file(b, "/x/found.htm", "found");
        chmw_add_file(b, "/Readme.htm", "upper");
        chmw_add_dir(b, "/y/");
        chmw_add_file(b, "/y/page.htm", "page");
        chmw_add_entry(b, "/x/lost.htm", 0, 1u << 30, 100);
        chmw_add_file(b, "/x/found.htm", "found again");
        chmw_add_file(b, "/readme.htm", "lower");
        chmw_add_file(b, "/../outside.htm", "outside");
        chmw_add_file(b, "/" + std::string(300, 'n'), "long");
        ok &= extract_seed(dir, "names-twice.chm", chmw_build(b), extract_choice(2, 0, false));
    }
    {
        // Compressed files listed before stored ones in one folder: the walk in section order
        // writes the stored ones first, the walk in table order the compressed ones.
        ChmwBuilder b = chmw_builder();
        const uint32_t c = chmw_add_section(b, "MSCompressed", true);
        chmw_add_file(b, "/g.htm", sample_text(900, 7), c);
        chmw_add_file(b, "/h.htm", sample_text(500, 8), c);
        chmw_add_file(b, "/f.htm", "stored after the compressed ones");
        chmw_add_file(b, "/e.htm", "stored too");
        chmw_compress(b, c, 15);
        ok &= extract_seed(dir, "stored-after-compressed.chm", chmw_build(b), extract_choice(1, 2, false));
    }
    {
        // Two compressed sections whose files share their folders: each folder's files are written
        // a section at a time, each in the order of its section.
        ChmwBuilder b = chmw_builder();
        const uint32_t c1 = chmw_add_section(b, "MSCompressed", true);
        const uint32_t c2 = chmw_add_section(b, "MSCompressed", true);
        for (int i = 0; i < 8; i++) {
            const std::string name = std::string(i % 4 < 2 ? "/a/" : "/") + "s" + std::to_string(i) + ".htm";
            chmw_add_file(b, name, sample_text(300 + size_t(i) * 50, uint32_t(300 + i)), i % 2 ? c1 : c2);
        }
        chmw_compress(b, c1, 15);
        chmw_compress(b, c2, 16);
        ok &= extract_seed(dir, "two-compressed-sections.chm", chmw_build(b), extract_choice(3, 0, false));
    }
    {
        // A folder listed twice, and a file where a folder must go: the walk stops at each.
        ChmwBuilder b = chmw_builder();
        chmw_add_dir(b, "/a/");
        chmw_add_file(b, "/a/one.htm", "one");
        chmw_add_file(b, "/b", "a file");
        chmw_add_file(b, "/z.htm", "z");
        chmw_add_dir(b, "/a/");
        chmw_add_file(b, "/b/two.htm", "two");
        ok &= extract_seed(dir, "clashes.chm", chmw_build(b), extract_choice(2, 1, false));
    }
    return ok;
}

bool lzx_seeds(const std::string& dir) {
    bool ok = true;
    const int types[] = {LZXENC_VERBATIM, LZXENC_ALIGNED, LZXENC_UNCOMPRESSED, LZXENC_MIXED};
    const char* const type_names[] = {"verbatim", "aligned", "uncompressed", "mixed"};
    for (int t = 0; t < 4; t++) {
        for (int bits : {15, 17, 21}) {
            // Only the mixed 32 KB one fills its window and starts over; the rest stay small.
            const bool fill = bits == 15 && types[t] == LZXENC_MIXED;
            const ChmwBytes data = sample_text(fill ? 34000 : 6000, uint32_t(bits * 10 + t));
            LzxencOptions options;
            options.window_bits = bits;
            options.block_type = types[t];
            options.block_size = 4000;
            options.translation_size = t == 3 ? 1000000 : 0;
            const ChmwBytes stream = lzxenc_encode(data.data(), data.size(), options).stream;
            ok &= write_seed(dir, std::string(type_names[t]) + "-w" + std::to_string(bits) + ".lzx",
                             lzx_seed(bits, uint32_t(data.size()), stream));
            if (bits != 21) {
                ok &= write_seed(dir, std::string(type_names[t]) + "-w" + std::to_string(bits) + "-every-path.lzx",
                                 lzx_seed(bits, uint32_t(data.size()), stream, 0, 0, true));
            }
        }
    }
    {
        // Three windows and a bit, every path: the lent window fills and starts over twice.
        const ChmwBytes data = sample_text(3 * 32768 + 1000, 55);
        LzxencOptions options;
        options.window_bits = 15;
        options.block_type = LZXENC_MIXED;
        options.block_size = 7000;
        options.matches_end_at_frames = true;
        const ChmwBytes stream = lzxenc_encode(data.data(), data.size(), options).stream;
        ok &= write_seed(dir, "mixed-w15-three-windows-every-path.lzx",
                         lzx_seed(15, uint32_t(data.size()), stream, 0, 0, true));
    }
    for (int t = 0; t < 4; t++) {
        // Two calls, split at the end of the first 32 KB frame: there the reader holds no bits
        // it has not consumed, and the second block's header begins on a word of its own.
        const ChmwBytes data = sample_text(33500, uint32_t(100 + t));
        LzxencOptions options;
        options.window_bits = 16;
        options.block_type = types[t];
        options.block_size = 32768;
        options.translation_size = t == 3 ? 1000000 : 0;
        const LzxencResult result = lzxenc_encode(data.data(), data.size(), options);
        if (result.blocks.size() < 2 || result.blocks[1].start != 32768 || result.blocks[1].header_bit % 16 != 0) {
            std::fprintf(stderr, "no frame boundary to split the %s stream at\n", type_names[t]);
            return false;
        }
        ok &= write_seed(dir, std::string(type_names[t]) + "-two-calls.lzx",
                         lzx_seed(16, uint32_t(data.size()), result.stream, 32768,
                                  uint32_t(result.blocks[1].header_bit / 8)));
    }
    {
        // 17 windows of 32 KB, each starting the stream over; short pages over and over, so that
        // the seed stays small.
        const ChmwBytes part = sample_text(700, 88);
        ChmwBytes data;
        while (data.size() < 17 * 32768 - 100) chmw_append(data, part);
        data.resize(17 * 32768 - 100);
        LzxencOptions options;
        options.window_bits = 15;
        options.block_type = LZXENC_ALIGNED;
        options.block_size = 20000;
        const ChmwBytes stream = lzxenc_encode(data.data(), data.size(), options).stream;
        ok &= write_seed(dir, "aligned-w15-17-windows.lzx", lzx_seed(15, uint32_t(data.size()), stream));
    }
    {
        // The last block claims its whole frame; the stream's last match runs into that padding.
        const ChmwBytes data = sample_text(5000, 77);
        LzxencOptions options;
        options.window_bits = 16;
        options.pad_last_block = true;
        options.rotate_queue = true;
        const ChmwBytes stream = lzxenc_encode(data.data(), data.size(), options).stream;
        ok &= write_seed(dir, "padded-last-block.lzx", lzx_seed(16, uint32_t(data.size()), stream));
    }
    return ok;
}

// Sitemaps as the help compilers and hand-written files have them, behind the byte that chooses
// the help file's charset (fuzz_sitemap.cpp): 0 UTF-8, 1 windows-1252, 2 gbk, 3 shift_jis.
ChmwBytes sitemap_seed(uint8_t charset, const std::string& text) {
    ChmwBytes out = {charset};
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

bool sitemap_seeds(const std::string& dir) {
    const std::string item = "<LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"A &amp; B\">"
                             "<param name=\"Local\" value=\"a/b.htm#x\"><param name=\"ImageNumber\" value=\"11\"></OBJECT>";
    bool ok = true;
    ok &= write_seed(dir, "contents.hhc",
                     sitemap_seed(1, "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML//EN\"><HTML><HEAD><meta name=\"GENERATOR\" "
                                     "content=\"Microsoft&reg; HTML Help Workshop 4.1\"><!-- Sitemap 1.0 --></HEAD><BODY>"
                                     "<OBJECT type=\"text/site properties\"><param name=\"ImageType\" value=\"Folder\">"
                                     "</OBJECT><UL>" + item + "<UL>" + item + item + "</UL>" + item + "</UL></BODY></HTML>"));
    ok &= write_seed(dir, "index.hhk",
                     sitemap_seed(1, "<UL><LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"open\">"
                                     "<param name=\"Name\" value=\"Opening\"><param name=\"Local\" value=\"open.htm\">"
                                     "<param name=\"Name\" value=\"The call\"><param name=\"Local\" value=\"api.htm\">"
                                     "</OBJECT><LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"load\">"
                                     "<param name=\"See Also\" value=\"open\"></OBJECT></UL>"));
    ok &= write_seed(dir, "unclosed.hhc",
                     sitemap_seed(0, "<ul><li>" + item + "</li><ul><ul><li>" + item + "</ul></ul></ul></ul><param name=x "
                                     "value='y'><OBJECT TYPE=TEXT/SITEMAP><PARAM NAME=name VALUE=unquoted>"));
    ok &= write_seed(dir, "gbk.hhc",
                     sitemap_seed(2, "<HTML><HEAD><META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=gb2312\">"
                                     "</HEAD><UL><LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"\xB8\xC5\xCA\xF6\">"
                                     "<param name=\"Local\" value=\"\xB8\xC5.htm\"></OBJECT></UL>"));
    ok &= write_seed(dir, "utf16.hhc",
                     sitemap_seed(3, std::string("\xFF\xFE<\0U\0L\0>\0<\0O\0B\0J\0E\0C\0T\0>\0", 22)));
    ok &= write_seed(dir, "markup.hhc",
                     sitemap_seed(0, "<!--> <!---> <!-- x -- > --><?xml?><!DOCTYPE x><script>" + item + "</script>"
                                     "<style>x</style><UL>" + item + "&#x110000;&#0;&#128;&notanentity;\xFF\x00<a b=c =d"));
    return ok;
}

// Links as pages write them, each with the page it stands in and a small container of its own
// (fuzz_resolve.cpp): "LINK\nBASE\n" then the container's bytes.
bool link_seeds(const std::string& dir) {
    ChmwBuilder b = chmw_builder();
    chmw_add_file(b, "/#SYSTEM", chmw_system_object({{4, chmw_locale_record(0x0409)}, {6, "help" + std::string(1, '\0')},
                                                     {0, "toc.hhc" + std::string(1, '\0')}}));
    chmw_add_file(b, "/index.htm", "<a href=\"docs/Page.htm\">");
    chmw_add_dir(b, "/docs/");
    chmw_add_file(b, "/docs/Page.htm", "<p>page");
    chmw_add_file(b, "/a b.htm", "<p>a b");
    chmw_add_file(b, "/toc.hhc", "<UL><LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"Page\">"
                                 "<param name=\"Local\" value=\"DOCS\\page.htm\"></OBJECT></UL>");
    const ChmwBytes container = chmw_build(b);
    struct Seed {
        const char* name;
        const char* link;
        const char* base;
    };
    const Seed links[] = {
        {"relative-fragment", "../docs/Page.htm#top", "/docs/Page.htm"},
        {"backslashes-case-query", "DOCS\\PAGE.HTM?x=1", "/index.htm"},
        {"escaped-dots", "%2e%2e/%2e%2e/a%20b.htm", "/docs/Page.htm"},
        {"ms-its-this-file", "ms-its:help.chm::/docs/Page.htm", "/index.htm"},
        {"mk-other-file", "mk:@MSITStore:C:\\x\\other.chm::\\index.htm", "/index.htm"},
        {"its-no-slash", "its:help::docs/./page.htm", ""},
        {"http", "http://example.org/", "/index.htm"},
        {"javascript", "javascript:void(0)", "/index.htm"},
        {"drive-path", "Z:/shared/x.txt", "/index.htm"},
        {"fragment-only", " \t#only\r ", "/docs/Page.htm"},
    };
    bool ok = true;
    for (const Seed& s : links) {
        ChmwBytes seed;
        const std::string head = std::string(s.link) + "\n" + s.base + "\n";
        seed.insert(seed.end(), head.begin(), head.end());
        chmw_append(seed, container);
        ok &= write_seed(dir, std::string("link-") + s.name, seed);
    }
    return ok;
}

// The contents and index files of a real container as sitemap seeds, where they are small.
bool real_sitemap_seeds(const std::string& dir, const std::string& path) {
    ChmFile* chm = chm_openfile(path.c_str());
    if (chm == nullptr) return false;
    bool ok = true;
    const std::string base = path.substr(path.find_last_of('/') + 1);
    for (int32_t i = 0; i < chm->entries->count; ++i) {
        const ChmDirEntry& entry = chm->entries->entries[i];
        const std::string name(entry.name, entry.name_length);
        const std::string extension = name.size() > 4 ? name.substr(name.size() - 4) : "";
        if ((extension != ".hhc" && extension != ".hhk") || entry.length > (1u << 16)) continue;
        uint32_t length = 0;
        std::unique_ptr<uint8_t[]> buffer;
        if (chm_retrieve(chm, name.c_str(), &length, &buffer) != 0 || buffer == nullptr) continue;
        ChmwBytes seed = {1};
        seed.insert(seed.end(), buffer.get(), buffer.get() + length);
        ok &= write_seed(dir, base.substr(0, base.find('.')) + extension, seed);
    }
    chm_closefile(chm);
    return ok;
}

// A copy of a real container, and its compressed section as an lzx seed.
bool real_seeds(const std::string& container_dir, const std::string& lzx_dir, const std::string& path) {
    ChmwBytes whole;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buf[65536];
        size_t got;
        while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) whole.insert(whole.end(), buf, buf + got);
        std::fclose(f);
    } else {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    std::string base = path.substr(path.find_last_of('/') + 1);
    bool ok = write_seed(container_dir, base, whole);

    ChmFile* chm = chm_openfile(path.c_str());
    if (chm == nullptr) return false;
    auto get = [&](const char* name, ChmwBytes* out) {
        uint32_t length = 0;
        std::unique_ptr<uint8_t[]> buffer;
        chm_retrieve(chm, name, &length, &buffer);
        out->assign(buffer.get(), buffer.get() + (buffer ? length : 0));
        return buffer != nullptr;
    };
    ChmwBytes control, reset, content;
    if (get("::DataSpace/Storage/MSCompressed/ControlData", &control) && control.size() >= 20 &&
        get("::DataSpace/Storage/MSCompressed/Transform/{7FC28940-9D31-11D0-9B27-00A0C91E9C7C}/InstanceData/ResetTable",
            &reset) &&
        reset.size() >= 28 && get("::DataSpace/Storage/MSCompressed/Content", &content)) {
        const uint32_t code = control[16] | control[17] << 8 | control[18] << 16 | uint32_t(control[19]) << 24;
        int bits = 15;
        while (bits < 21 && chmw_window_code(bits) != code) bits++;
        const uint32_t uncompressed = reset[16] | reset[17] << 8 | reset[18] << 16 | uint32_t(reset[19]) << 24;
        const uint32_t compressed = reset[24] | reset[25] << 8 | reset[26] << 16 | uint32_t(reset[27]) << 24;
        if (compressed < content.size()) content.resize(compressed);
        // Only small sections: the container seeds already carry the large ones.
        if (uncompressed < (1u << 22) && content.size() <= 16384) {
            ok &= write_seed(lzx_dir, base.substr(0, base.find('.')) + "-section.lzx",
                             lzx_seed(bits, uncompressed, content));
        }
    }
    chm_closefile(chm);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "Usage: %s CONTAINER_DIR LZX_DIR SITEMAP_DIR LINK_DIR EXTRACT_DIR [REAL.chm ...]\n",
                     argv[0]);
        return 2;
    }
    bool ok = container_seeds(argv[1]) && system_seeds(argv[1]) && lzx_seeds(argv[2]) && sitemap_seeds(argv[3]) &&
              link_seeds(argv[4]) && extract_seeds(argv[5]);
    for (int i = 6; i < argc; i++) ok &= real_seeds(argv[1], argv[2], argv[i]) && real_sitemap_seeds(argv[3], argv[i]);
    return ok ? 0 : 1;
}
