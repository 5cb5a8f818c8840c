// chm_section_sizes: prints the sizes of a container's compressed section, one "key=value" line
// each, for extract_vs_tar.sh to set beside chmtree's peak RSS. Decodes nothing.
//
//   chm_section_sizes [container]     (default: $CHMTREE_BENCH_CORPUS, then the built-in corpus)
//
// Keys: content_bytes (the Content object), compressed_bytes (ResetTable), decoded_bytes
// (ResetTable), window_bytes and window_bits (ControlData). Exit 0, or 1 with a message on
// standard error.
#include <cstdio>
#include <string>

#include "bench_section.h"

int main(int argc, char** argv) {
    if (argc > 2) {
        std::fprintf(stderr, "Usage: %s [container]\n", argv[0]);
        return 1;
    }
    bool explicit_choice = false;
    const std::string path = bench_corpus_path(argc == 2 ? argv[1] : nullptr, &explicit_choice);
    BenchSection section;
    std::string error;
    if (!bench_load_section(path, &section, &error)) {
        std::fprintf(stderr, "chm_section_sizes: %s\n", error.c_str());
        return 1;
    }
    std::printf("content_bytes=%u\ncompressed_bytes=%u\ndecoded_bytes=%u\nwindow_bytes=%u\nwindow_bits=%u\n",
                section.content_length, section.compressed_length, section.uncompressed_length,
                section.window_size(), section.window_bits);
    return 0;
}
