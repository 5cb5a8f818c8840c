// Fixture for the command's tests: a work dir holding the container "c.chm"; the binary runs
// there as `chmtree c.chm out`, and the test looks at out/ and at everything else it finds.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/chm_writer.h"
#include "support/test_env.h"

// The lines the run prints for an object it could not deliver, for an entry it passed over, and
// the summary that ends a run that lost anything.
inline std::string chmt_lost(const std::string& rel, const std::string& reason) {
    return "Couldn't read " + rel + ": " + reason + "\n";
}
inline std::string chmt_skipped(const std::string& name, const std::string& reason) {
    return "Skipped " + name + ": " + reason + "\n";
}
inline std::string chmt_summary(int missing, int entries) {
    return std::to_string(missing) + " of " + std::to_string(entries) + " files and folders could not be extracted\n";
}

class DriverTest : public ::testing::Test {
protected:
    ChmtTempDir dir;
    std::string work = dir.path;  // where the binary runs
    int cases = 0;
    ChmtRun last;

    // A new, empty work dir inside the temp dir, for the next case of a table.
    void fresh() {
        work = dir / ("case" + std::to_string(cases++));
        ::mkdir(work.c_str(), 0777);
    }
    std::string at(const std::string& name) const { return work + "/" + name; }

    ChmtRun run_args(const std::vector<std::string>& argv) {
        last = chmt_run(CHMTREE_BIN, argv, work);
        EXPECT_EQ(last.signal, 0) << "killed by a signal; stderr:\n" << last.err;
        EXPECT_EQ(last.out, "") << "nothing is ever written to stdout";
        return last;
    }

    // Writes the container and extracts it into out/.
    ChmtRun extract(const ChmwBytes& bytes) {
        EXPECT_TRUE(chmw_write_file(at("c.chm"), bytes));
        return run_args({"chmtree", "c.chm", "out"});
    }
    ChmtRun extract(const ChmwBuilder& b) { return extract(chmw_build(b)); }

    ChmtTree out_tree() const { return chmt_list_tree(at("out")); }

    // out/ holds exactly these: "a/" for a directory, "path=content" for a file.
    void expect_out(const std::vector<std::string>& listing, const std::string& what = "") {
        EXPECT_EQ(chmt_tree_diff(chmt_tree_of(listing), out_tree()), "") << what;
    }

    // Nothing exists anywhere in the temp dir but containers, work dirs and what lies in out/.
    void expect_nothing_outside_out(const std::string& what = "") {
        for (const auto& [path, node] : chmt_list_tree(dir.path)) {
            std::string rest = path;
            if (rest.rfind("case", 0) == 0) {
                size_t slash = rest.find('/');
                if (slash == std::string::npos || slash + 1 == rest.size()) continue;  // the work dir
                rest = rest.substr(slash + 1);
            }
            EXPECT_TRUE(rest == "c.chm" || rest.rfind("out/", 0) == 0)
                << what << ": written outside the output directory: " << path;
        }
    }
};
