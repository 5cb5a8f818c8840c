// The benchmarks' view of a container's compressed section: the three objects that describe and
// hold it, read once through the container reader, and the numbers taken from them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct BenchSection {
    std::unique_ptr<uint8_t[]> content;  // the compressed bytes ("…/MSCompressed/Content")
    uint32_t content_length = 0;         // bytes of `content`
    uint32_t compressed_length = 0;      // ResetTable bytes 24-27
    uint32_t uncompressed_length = 0;    // ResetTable bytes 16-19: the decoded section's size
    uint32_t window_code = 0;            // ControlData bytes 16-19
    uint32_t window_bits = 0;            // 15..21
    uint32_t reset_interval = 0;         // ControlData bytes 12-15, in 32 KB frames
    std::vector<uint64_t> reset_offsets; // where each reset point's stream header begins, as the
                                         // ResetTable lists them, one every window
    bool table_whole = false;            // the table lists every frame of the section (ChmResetPoints)

    // What the decoder is handed: the Content, cut to the length the ResetTable states.
    uint32_t input_length() const { return content_length < compressed_length ? content_length : compressed_length; }
    uint32_t window_size() const { return uint32_t(1) << window_bits; }
};

// Where the container is: argument (when not null) > $CHMTREE_BENCH_CORPUS > the built-in
// default. `explicit_choice` tells whether the caller or the environment named it.
std::string bench_corpus_path(const char* argument, bool* explicit_choice);

// Reads the section's objects from the container at `path`. False with a message in `error` when
// the file cannot be opened or an object is missing or too short.
bool bench_load_section(const std::string& path, BenchSection* section, std::string* error);
