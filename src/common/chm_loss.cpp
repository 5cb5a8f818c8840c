// The words for why an object was lost (chm_loss.h).
#include "common/chm_loss.h"

// Maps each loss reason to a fixed phrase through one switch; the results are string literals, so
// callers never free them and may keep the pointer.
const char* chm_loss_text(ChmLoss loss) {
    switch (loss) {
        case CHM_DELIVERED: return "delivered";
        case CHM_LOST_NO_ENTRY: return "no such object";
        case CHM_LOST_PAST_FILE_END: return "beyond the end of the file";
        case CHM_LOST_PAST_SECTION_END: return "beyond the end of its section";
        case CHM_LOST_DAMAGED: return "compressed data damaged";
        case CHM_LOST_CUT_SHORT: return "compressed data cut short";
        case CHM_LOST_UNDECODABLE: return "its section cannot be decoded";
        case CHM_LOST_NO_SECTION: return "no such section";
        case CHM_LOST_NO_MEMORY: return "not enough memory";
        case CHM_LOST_OVER_LIMIT: return "over the limit on bytes written";
    }
    // Reached only by a value outside the enumerators, such as 10; with no default case above,
    // compilers can warn when a new reason lacks its words.
    return "unknown";
}
