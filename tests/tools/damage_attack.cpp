// Damages real containers at random and counts what comes out: for each run, one range of the
// compressed section's Content removed, duplicated, moved further on or overwritten (the
// Content's length and everything around it kept), then every file of the manifest retrieved by
// name and compared with what the sound container gives. Outside the test suite: for long runs,
// best in a sanitizer build.
//
// Usage: damage_attack [-n RUNS] [-s SEED] [-k KIND] [-l LENGTH] [-i INTERVAL|last] CORPUS_DIR [NAME ...]
//
// Each run takes a container (every NAME.chm with a NAME.manifest, or the NAMEs given), a kind of
// damage, a place anywhere in the Content, a length of 1 to 4096 bytes (more often short) and one
// or four decoding threads. -k, -l and -i hold the kind, the length, or the place (inside the
// reset interval of that number, where the container has it, or with `-i last` inside its last
// one) to one value. A file is exact (its bytes), named (not delivered, with a reason) or
// WRONG (delivered with other bytes). Removals, duplications and moves must never give a WRONG
// file; an overwrite may (a changed literal or stored byte decodes without a trace), but never
// one whose only changes are call operands (after 0xE8) turned as a translation pass turns them:
// that would be a translation the stream never asked for. Prints a table per container and kind; exit status 1 when a
// removal, duplication or move gave a WRONG file, or an overwrite one with translated calls.
#include <dirent.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "chm/chm.h"
#include "chm/chm_internal.h"
#include "chm/chm_retrieve.h"
#include "lzxc/chm_reset_table.h"
#include "support/content_damage.h"
#include "support/test_env.h"

namespace {

using Kind = ChmtDamage;

// -i last: the damage lies in each container's last reset interval, where the stream's end is checked.
constexpr int64_t k_last_interval = -2;

struct Random {
    uint64_t state;
    uint64_t next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 2685821657736338717ull;
    }
    uint64_t below(uint64_t n) { return n == 0 ? 0 : next() % n; }
};

struct Container {
    std::string name;
    std::vector<uint8_t> bytes;
    uint64_t content_at = 0;
    uint32_t content_length = 0;
    std::vector<std::string> files;                // object names ("/a/b.htm")
    std::vector<std::vector<uint8_t>> expected;    // their bytes in the sound container
    std::vector<uint64_t> offsets;                 // where they lie in their sections
    std::vector<uint64_t> points;                  // the Content offset of every reset point
};

struct Tally {
    uint64_t runs = 0, clean = 0, named_only = 0, wrong_runs = 0;
    uint64_t exact = 0, named = 0, wrong = 0, translation_like = 0;
};

ChmFile* open_memory(std::vector<uint8_t>& bytes) { return chm_open_memory(bytes.data(), bytes.size()); }

bool load(const std::string& dir, const std::string& name, Container* out) {
    out->name = name;
    ChmtTree want;
    std::string error;
    if (!chmt_read_file(dir + "/" + name + ".chm", &out->bytes) ||
        !chmt_parse_manifest(chmt_read_text(dir + "/" + name + ".manifest"), &want, &error)) {
        std::fprintf(stderr, "%s: cannot read the container or its manifest %s\n", name.c_str(), error.c_str());
        return false;
    }
    ChmFile* chm = open_memory(out->bytes);
    if (chm == nullptr || chm->entries == nullptr) return false;
    const ChmDirEntry* content = chm_find_entry("::DataSpace/Storage/MSCompressed/Content", chm->entries.get());
    if (content == nullptr) {
        chm_closefile(chm);
        return false;
    }
    out->content_at = uint64_t(chm->content_offset) + content->offset;
    out->content_length = content->length;
    uint32_t length = 0;
    std::unique_ptr<uint8_t[]> control, reset;
    if (chm_retrieve(chm, "::DataSpace/Storage/MSCompressed/ControlData", &length, &control) == 0 && length >= 20) {
        const uint32_t code = chm_get_u32(control.get() + 16);
        uint32_t bits = 15;
        while (bits < 21 && (1u << (bits - 15)) != code) ++bits;
        if (chm_retrieve(chm,
                         "::DataSpace/Storage/MSCompressed/Transform/{7FC28940-9D31-11D0-9B27-00A0C91E9C7C}/"
                         "InstanceData/ResetTable",
                         &length, &reset) == 0 &&
            length >= 28) {
            out->points = chm_reset_points(reset.get(), length, bits, out->content_length, chm_get_u32(reset.get() + 24),
                                           chm_get_u32(reset.get() + 16))
                              .offsets;
        }
    }
    for (const auto& [path, node] : want) {
        if (node.is_dir) continue;
        uint32_t length = 0;
        std::unique_ptr<uint8_t[]> buffer;
        const std::string object = "/" + path;
        if (chm_retrieve_object(chm, object.c_str(), &length, &buffer) != CHM_DELIVERED) {
            std::fprintf(stderr, "%s: %s does not come out of the sound container\n", name.c_str(), path.c_str());
            chm_closefile(chm);
            return false;
        }
        out->files.push_back(object);
        out->expected.emplace_back(buffer.get(), buffer.get() + length);
        out->offsets.push_back(chm_find_entry(object.c_str(), chm->entries.get())->offset);
    }
    chm_closefile(chm);
    return true;
}

// Every byte that differs lies in the operand of an 0xE8 of the expected bytes, and the operand
// is what a translation pass would make of it: an operand v at section position pos becomes
// v - pos (0 <= v) or v + size (-pos <= v < 0, for some size).
bool translation_like(const std::vector<uint8_t>& want, const uint8_t* got, uint64_t base) {
    auto operand = [](const uint8_t* p) {
        return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    };
    bool any = false;
    for (size_t i = 0; i < want.size(); ++i) {
        if (want[i] == got[i]) continue;
        size_t call = SIZE_MAX;
        for (size_t back = 1; back <= 4 && back <= i; ++back) {
            if (want[i - back] == 0xE8) call = i - back;
        }
        if (call == SIZE_MAX || call + 5 > want.size()) return false;
        const int64_t v = operand(want.data() + call + 1), now = operand(got + call + 1);
        const int64_t pos = int64_t(base + call);
        const bool translated = (v >= 0 && now == int64_t(int32_t(uint32_t(v - pos)))) || (v < 0 && v >= -pos && now > v);
        if (!translated) return false;
        any = true;
    }
    return any;
}

void damage(std::vector<uint8_t>& bytes, const Container& c, Kind kind, uint64_t at, uint64_t count, uint64_t to,
            Random& random) {
    chmt_damage(bytes, c.content_at, c.content_at + c.content_length, kind, at, count, to,
                [&random] { return uint8_t(random.next() >> 56); });
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t runs = 1000, seed = 1, fixed_length = 0;
    int fixed_kind = -1;
    int64_t fixed_interval = -1;
    int arg = 1;
    for (; arg + 1 < argc && argv[arg][0] == '-'; arg += 2) {
        if (std::strcmp(argv[arg], "-n") == 0) runs = std::strtoull(argv[arg + 1], nullptr, 10);
        else if (std::strcmp(argv[arg], "-s") == 0) seed = std::strtoull(argv[arg + 1], nullptr, 10);
        else if (std::strcmp(argv[arg], "-l") == 0) fixed_length = std::strtoull(argv[arg + 1], nullptr, 10);
        else if (std::strcmp(argv[arg], "-i") == 0 && std::strcmp(argv[arg + 1], "last") == 0)
            fixed_interval = k_last_interval;
        else if (std::strcmp(argv[arg], "-i") == 0) fixed_interval = std::strtoll(argv[arg + 1], nullptr, 10);
        else if (std::strcmp(argv[arg], "-k") == 0) {
            for (int k = 0; k < CHMT_DAMAGE_KINDS; ++k) {
                if (std::strcmp(argv[arg + 1], chmt_damage_name(Kind(k))) == 0) fixed_kind = k;
            }
        }
    }
    if (arg >= argc) {
        std::fprintf(stderr,
                     "Usage: %s [-n RUNS] [-s SEED] [-k KIND] [-l LENGTH] [-i INTERVAL|last] CORPUS_DIR [NAME ...]\n",
                     argv[0]);
        return 2;
    }
    const std::string dir = argv[arg++];
    std::vector<std::string> names(argv + arg, argv + argc);
    if (names.empty()) {
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string file = e->d_name;
                if (file.size() > 4 && file.compare(file.size() - 4, 4, ".chm") == 0) names.push_back(file.substr(0, file.size() - 4));
            }
            closedir(d);
        }
        std::sort(names.begin(), names.end());
    }
    std::vector<Container> containers;
    for (const std::string& name : names) {
        Container c;
        if (load(dir, name, &c)) containers.push_back(std::move(c));
    }
    if (containers.empty()) return 2;

    // The reader's messages go to the C stream stderr; they are not wanted here.
    FILE* quiet = std::fopen("/dev/null", "w");
    FILE* report = stdout;
    Random random{seed * 0x9E3779B97F4A7C15ull + 1};
    std::map<std::pair<std::string, int>, Tally> tallies;
    for (uint64_t run = 0; run < runs; ++run) {
        const Container& c = containers[random.below(containers.size())];
        Kind kind = Kind(random.below(CHMT_DAMAGE_KINDS));
        if (fixed_kind >= 0) kind = Kind(fixed_kind);
        // Lengths of 1 to 4096 bytes, the short ones as likely as the long ones on a log scale.
        uint64_t count = uint64_t(1) << random.below(13);
        count += random.below(count);
        if (fixed_length > 0) count = fixed_length;
        count = std::min<uint64_t>(std::max<uint64_t>(count, 1), c.content_length / 2);
        uint64_t at = random.below(c.content_length - count);
        if (fixed_interval >= 0 || fixed_interval == k_last_interval) {
            const size_t k = fixed_interval == k_last_interval ? c.points.size() - 1 : size_t(fixed_interval);
            if (k >= c.points.size()) continue;
            const uint64_t begin = c.points[k] + 16;
            const uint64_t end = k + 1 < c.points.size() ? c.points[k + 1] : c.content_length;
            if (end < begin + count + 1) continue;
            at = begin + at % (end - begin - count);
        }
        const uint64_t to = at + count + random.below(c.content_length - at - count + 1);
        std::vector<uint8_t> bytes = c.bytes;
        damage(bytes, c, kind, at, count, to, random);

        FILE* saved = stderr;
        stderr = quiet;
        ChmFile* chm = open_memory(bytes);
        Tally& t = tallies[{c.name, kind}];
        ++t.runs;
        uint64_t named = 0, wrong = 0;
        if (chm != nullptr) {
            (void)random.below(2);  // once the choice of threads; kept so that a seed gives the same damages
            for (size_t i = 0; i < c.files.size(); ++i) {
                uint32_t length = 0;
                std::unique_ptr<uint8_t[]> buffer;
                const ChmLoss loss = chm_retrieve_object(chm, c.files[i].c_str(), &length, &buffer);
                const std::vector<uint8_t>& want = c.expected[i];
                if (loss != CHM_DELIVERED) {
                    ++named;
                } else if (length == want.size() && std::equal(want.begin(), want.end(), buffer.get())) {
                    ++t.exact;
                } else {
                    ++wrong;
                    const bool calls = length == want.size() && translation_like(want, buffer.get(), c.offsets[i]);
                    if (calls) ++t.translation_like;
                    std::string written;
                    for (uint64_t b = 0; kind == CHMT_DAMAGE_OVERWRITTEN && b < count && b < 16; ++b) {
                        char hex[4];
                        std::snprintf(hex, sizeof hex, " %02x", bytes[c.content_at + at + b]);
                        written += hex;
                    }
                    std::fprintf(report,
                                 "WRONG %s %s (section offset %" PRIu64 "): %" PRIu64 " bytes %s at %" PRIu64
                                 " (to %" PRIu64 "), %s%s%s\n",
                                 c.name.c_str(), c.files[i].c_str(), c.offsets[i], count, chmt_damage_name(kind), at, to,
                                 calls ? "calls translated" : "other bytes",
                                 written.empty() ? "" : ", written:", written.c_str());
                }
            }
            chm_closefile(chm);
        } else {
            named = c.files.size();
        }
        stderr = saved;
        t.named += named;
        t.wrong += wrong;
        if (wrong > 0) ++t.wrong_runs;
        else if (named > 0) ++t.named_only;
        else ++t.clean;
    }

    std::fprintf(report, "%-18s %-12s %7s %7s %9s %7s %10s %9s %7s %8s\n", "container", "damage", "runs", "exact",
                 "named", "WRONG", "files ok", "named", "WRONG", "calls");
    bool failed = false;
    Tally total[CHMT_DAMAGE_KINDS];
    for (const auto& [key, t] : tallies) {
        std::fprintf(report, "%-18s %-12s %7" PRIu64 " %7" PRIu64 " %9" PRIu64 " %7" PRIu64 " %10" PRIu64 " %9" PRIu64
                             " %7" PRIu64 " %8" PRIu64 "\n",
                     key.first.c_str(), chmt_damage_name(Kind(key.second)), t.runs, t.clean, t.named_only, t.wrong_runs, t.exact,
                     t.named, t.wrong, t.translation_like);
        Tally& all = total[key.second];
        all.runs += t.runs, all.clean += t.clean, all.named_only += t.named_only, all.wrong_runs += t.wrong_runs;
        all.exact += t.exact, all.named += t.named, all.wrong += t.wrong, all.translation_like += t.translation_like;
        failed |= key.second != CHMT_DAMAGE_OVERWRITTEN ? t.wrong > 0 : t.translation_like > 0;
    }
    for (int k = 0; k < CHMT_DAMAGE_KINDS; ++k) {
        const Tally& t = total[k];
        std::fprintf(report, "%-18s %-12s %7" PRIu64 " %7" PRIu64 " %9" PRIu64 " %7" PRIu64 " %10" PRIu64 " %9" PRIu64
                             " %7" PRIu64 " %8" PRIu64 "\n",
                     "all", chmt_damage_name(Kind(k)), t.runs, t.clean, t.named_only, t.wrong_runs, t.exact, t.named, t.wrong,
                     t.translation_like);
    }
    std::fclose(quiet);
    return failed ? 1 : 0;
}
