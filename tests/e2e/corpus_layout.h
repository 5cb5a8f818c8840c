// Where the bytes of a real container lie, read from the sound container with the reader itself,
// so that a test that damages a copy knows what must survive the damage; and the check every
// run on a damaged copy must pass.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "chm/chm.h"
#include "chm/chm_internal.h"
#include "chm/chm_retrieve.h"
#include "lzxc/chm_reset_table.h"
#include "lzx/lzx.h"
#include "support/test_env.h"

// The layout of a container. Offsets of stored objects are file offsets; those of objects in the
// compressed section are offsets in the decoded section.
struct ChmtCorpusLayout {
    struct Place {
        bool compressed = false;
        uint64_t start = 0;
        uint64_t end = 0;
    };
    std::map<std::string, Place> files;  // every object the tree gets, by its path in the tree
    // Where what every object needs ends in the file: the directory and the NameList; and what
    // the compressed section needs besides: its ControlData and ResetTable.
    uint64_t needed_end = 0;
    uint64_t section_needs_end = 0;
    // The compressed section, when it has a usable reset table (a reset point at every window).
    bool usable = false;
    uint64_t content_at = 0;            // file offset of its Content
    uint32_t content_length = 0;        // bytes the decoder is given
    uint32_t window = 0;                // bytes of output between reset points
    uint32_t output_length = 0;
    std::vector<uint64_t> points;       // Content offset of every reset point
    // Whether the sound stream reaches each reset point at the end of a stored block (filled in
    // when asked for: it takes decoding the section).
    std::vector<bool> after_stored;
    uint32_t interval_of(uint64_t content_offset) const {  // the reset interval holding it
        uint32_t k = 0;
        while (k + 1 < points.size() && points[k + 1] <= content_offset) ++k;
        return k;
    }
};

inline ChmtCorpusLayout chmt_corpus_layout(const std::string& path, bool decode = false) {
    ChmtCorpusLayout layout;
    ChmFile* chm = chm_openfile(path.c_str());
    if (chm == nullptr || chm->entries == nullptr || chm->sections == nullptr) {
        if (chm != nullptr) chm_closefile(chm);
        return layout;
    }
    layout.needed_end = chm->header_sections[1].offset + chm->header_sections[1].length;
    const ChmDirTable& table = *chm->entries;
    auto stored_end = [&](const ChmDirEntry& e) { return uint64_t(chm->content_offset) + e.offset + e.length; };
    auto object = [&](const std::string& name, std::vector<uint8_t>* out) {
        uint32_t length = 0;
        std::unique_ptr<uint8_t[]> buffer;
        if (chm_retrieve(chm, name.c_str(), &length, &buffer) != 0) return false;
        out->assign(buffer.get(), buffer.get() + length);
        return true;
    };
    if (const ChmDirEntry* e = chm_find_entry("::DataSpace/NameList", &table)) {
        layout.needed_end = std::max(layout.needed_end, stored_end(*e));
    }
    for (const char* name : {"::DataSpace/Storage/MSCompressed/ControlData",
                             "::DataSpace/Storage/MSCompressed/Transform/{7FC28940-9D31-11D0-9B27-00A0C91E9C7C}/"
                             "InstanceData/ResetTable"}) {
        if (const ChmDirEntry* e = chm_find_entry(name, &table)) {
            layout.section_needs_end = std::max(layout.section_needs_end, stored_end(*e));
        }
    }
    for (int32_t i = 0; i < table.count; ++i) {
        const ChmDirEntry& e = table.entries[i];
        const std::string name = e.name;
        if (name.size() < 2 || name[0] != '/' || name.back() == '/') continue;
        ChmtCorpusLayout::Place place;
        place.compressed = e.section != 0;
        place.start = place.compressed ? e.offset : uint64_t(chm->content_offset) + e.offset;
        place.end = place.start + e.length;
        layout.files.emplace(name.substr(1), place);
    }
    std::vector<uint8_t> control, reset;
    const ChmDirEntry* content = chm_find_entry("::DataSpace/Storage/MSCompressed/Content", &table);
    if (content != nullptr &&
        object("::DataSpace/Storage/MSCompressed/ControlData", &control) && control.size() >= 20 &&
        object("::DataSpace/Storage/MSCompressed/Transform/{7FC28940-9D31-11D0-9B27-00A0C91E9C7C}/InstanceData/"
               "ResetTable",
               &reset) &&
        reset.size() >= 28) {
        const uint32_t code = chm_get_u32(control.data() + 16);
        uint32_t bits = 15;
        while (bits < 21 && (1u << (bits - 15)) != code) ++bits;
        layout.window = 1u << bits;
        layout.content_at = uint64_t(chm->content_offset) + content->offset;
        layout.content_length = uint32_t(std::min<uint64_t>(content->length, chm_get_u32(reset.data() + 24)));
        layout.output_length = chm_get_u32(reset.data() + 16);
        layout.points = chm_reset_points(reset.data(), uint32_t(reset.size()), bits, layout.content_length,
                                         chm_get_u32(reset.data() + 24), layout.output_length)
                            .offsets;
        const uint64_t intervals = (uint64_t(layout.output_length) + layout.window - 1) / layout.window;
        layout.usable = (1u << (bits - 15)) == code && chm_get_u32(control.data() + 12) == code &&
                        layout.points.size() == intervals && intervals > 0;
        std::vector<uint8_t> stream;
        if (layout.usable && decode && object("::DataSpace/Storage/MSCompressed/Content", &stream)) {
            std::vector<LzxHeaderMark> marks(intervals + 1);
            std::vector<uint8_t> out(layout.output_length);
            LzxState state{};
            if (lzx_init_state(state, bits) == LZX_OK) {
                state.header_marks = marks.data();
                state.header_mark_capacity = uint32_t(marks.size());
                if (lzx_decompress_state(state, stream.data(), out.data(), int32_t(layout.content_length),
                                         int32_t(out.size())) == LZX_OK &&
                    state.header_mark_count == intervals) {
                    for (uint32_t k = 0; k < intervals; ++k) {
                        layout.after_stored.push_back(marks[k].previous_block_type == LZX_BLOCK_UNCOMPRESSED);
                    }
                }
            }
            lzx_release_state(state);
        }
    }
    chm_closefile(chm);
    return layout;
}

// What a run on a damaged copy gave, checked against the manifest: every file that comes out is
// exact or empty and named on stderr with a loss line; nothing outside the manifest appears; the
// run ends with the summary and exit status 1 when anything was named; every path in `required`
// comes out exact. Returns the number of exact files.
inline int chmt_expect_exact_or_named(const ChmtRun& run, const std::string& out, const ChmtTree& want,
                                      const std::set<std::string>& required, const std::string& what) {
    EXPECT_EQ(run.signal, 0) << what << ": " << run.err.substr(0, 2000);
    EXPECT_EQ(run.out, "") << what;
    std::set<std::string> named;
    std::istringstream lines(run.err);
    std::string line, last;
    const std::string prefix = "Couldn't read ";
    while (std::getline(lines, line)) {
        if (line.rfind(prefix, 0) == 0) named.insert(line.substr(prefix.size(), line.rfind(": ") - prefix.size()));
        last = line;
    }
    const bool no_directory = run.err.find("no directory of a help file found") != std::string::npos;
    if (run.err.empty()) {
        EXPECT_EQ(run.exit_code, 0) << what;
    } else {
        EXPECT_EQ(run.exit_code, 1) << what << ": " << run.err.substr(0, 2000);
        if (!no_directory) {
            EXPECT_NE(last.find(" files and folders could not be extracted"), std::string::npos) << what << ": " << last;
        }
    }
    int exact = 0;
    const ChmtTree got = chmt_list_tree(out);
    for (const auto& [path, node] : got) {
        auto it = want.find(path);
        if (it == want.end()) {
            ADD_FAILURE() << what << ": " << path << " is not in the manifest";
            continue;
        }
        if (node.is_dir || node == it->second) {
            exact += !node.is_dir;
            EXPECT_EQ(named.count(path), 0u) << what << ": " << path << " is whole but named as lost";
            continue;
        }
        EXPECT_EQ(node.size, 0u) << what << ": " << path << " holds wrong bytes";
        EXPECT_EQ(named.count(path), 1u) << what << ": " << path << " is empty without a word";
    }
    for (const std::string& path : named) EXPECT_EQ(want.count(path), 1u) << what << ": " << path;
    for (const std::string& path : required) {
        auto it = got.find(path);
        EXPECT_TRUE(it != got.end() && it->second == want.at(path)) << what << ": " << path << " must survive";
    }
    return exact;
}
