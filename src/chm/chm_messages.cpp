// The reader's words: why an object was lost, and the lines it has to say about a file, which go
// to the sink the caller gave.
#include <cstdarg>
#include <cstdio>

#include "chm/chm_internal.h"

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
    return "unknown";
}

void chm_print(ChmFile* chm, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (chm->message != nullptr) chm->message(chm->message_context, text);
}

