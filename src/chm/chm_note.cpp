// The lines the reader has to say about a file, handed to the sink the caller gave.
#include <cstdarg>
#include <cstdio>

#include "chm/chm_internal.h"

void chm_note(ChmFile* chm, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (chm->message != nullptr) chm->message(chm->message_context, text);
}

