// Writes a synthetic container of N small files, for timing an extraction as N grows.
//
// Usage: make_many N OUTPUT [--compressed]
//
// The files are /dFFFF/pIIIIII.htm, 1000 to a folder (file i lies in folder i / 1000), each a
// few dozen bytes of HTML naming its own index. The directory lists "/", then every folder's
// entry followed by its files, so each folder's entry comes before anything inside it. The file
// bytes lie in content section 0, or with --compressed in an LZX-compressed section
// ("MSCompressed", 64 KB window).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/chm_writer.h"

namespace {

constexpr unsigned long k_files_per_folder = 1000;
constexpr unsigned long k_max_files = 9999999;  // folders stay within 4 digits

void usage(const char* program) { std::fprintf(stderr, "Usage: %s N OUTPUT [--compressed]\n", program); }

}  // namespace

int main(int argc, char** argv) {
    const char* program = argc > 0 ? argv[0] : "make_many";
    if (argc != 3 && argc != 4) {
        usage(program);
        return 2;
    }
    bool compressed = false;
    if (argc == 4) {
        if (std::strcmp(argv[3], "--compressed") != 0) {
            usage(program);
            return 2;
        }
        compressed = true;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long count = std::strtoul(argv[1], &end, 10);
    if (argv[1][0] < '0' || argv[1][0] > '9' || *end != '\0' || errno != 0 || count > k_max_files) {
        std::fprintf(stderr, "%s: N must be a whole number from 0 to %lu, not '%s'\n", program, k_max_files, argv[1]);
        return 2;
    }
    const std::string output = argv[2];

    ChmwBuilder b = chmw_builder();
    const uint32_t section = compressed ? chmw_add_section(b, "MSCompressed", true) : 0;
    b.items.reserve(count + count / k_files_per_folder + 2);
    chmw_add_dir(b, "/");

    char name[64];
    char text[128];
    for (unsigned long i = 0; i < count; ++i) {
        const unsigned long folder = i / k_files_per_folder;
        if (i % k_files_per_folder == 0) {
            std::snprintf(name, sizeof name, "/d%04lu/", folder);
            chmw_add_dir(b, name);
        }
        std::snprintf(name, sizeof name, "/d%04lu/p%06lu.htm", folder, i);
        const int length = std::snprintf(text, sizeof text, "<html><body><p>page %lu of %lu</p></body></html>\n",
                                         i, count);
        chmw_add_file(b, name, std::string_view(text, size_t(length)), section);
    }
    if (compressed) {
        chmw_compress(b, section, 16);  // window code 2: 64 KB
    }

    if (!chmw_write_file(output, chmw_build(b))) {
        std::fprintf(stderr, "cannot write %s: %s\n", output.c_str(), std::strerror(errno));
        return 1;
    }
    return 0;
}
