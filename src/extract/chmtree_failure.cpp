// The fatal message of a failure (chmtree_failure.h).
#include "extract/chmtree_failure.h"

#include <cstring>

#include "common/chm_printable.h"

std::string chmtree_failure_text(const ChmtreeFailure& failure) {
    const char* head = "";
    const char* prefix = "";
    switch (failure.step) {
        case CHMTREE_STEP_NONE:
        // Neither value has a message, so the function returns here before `error` or `path` is
        // read.
        case CHMTREE_STEP_STOPPED: return std::string();
        case CHMTREE_STEP_MKDIR: head = "mkdir failed on "; prefix = "mkdir"; break;
        case CHMTREE_STEP_OPEN: head = "Couldn't open "; prefix = "fopen"; break;
        case CHMTREE_STEP_WRITE: head = "Couldn't write "; prefix = "fwrite"; break;
        // A write error can surface only at close, so the first line matches that of a failed
        // write and only the prefix differs.
        case CHMTREE_STEP_CLOSE: head = "Couldn't write "; prefix = "fclose"; break;
        case CHMTREE_STEP_REMOVE: head = "Couldn't remove "; prefix = "remove"; break;
    }
    // A given reason wins and `error` is then ignored: an open failure with CHMTREE_NOT_REGULAR
    // ends in "fopen: Not a regular file".
    const char* reason = failure.reason != nullptr ? failure.reason : std::strerror(failure.error);
    return head + chm_printable(failure.path) + "\n" + prefix + ": " + reason + "\n";
}
