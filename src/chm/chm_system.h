// What the help compiler's system object says of the help file.
#pragma once

#include <cstdint>
#include <string>

#include "chm/chm.h"

// What the help compiler's system object says of the help file. Strings are as stored, in the
// code page of its language, without their terminating NUL; "" where the file does not say.
struct ChmSystemInfo {
    bool found = false;         // the system object was there and readable
    std::string title;
    std::string default_topic;  // the page the viewer opens first
    std::string contents_file;  // the table of contents (.hhc), also from the first window definition
    std::string index_file;     // the index (.hhk), likewise
    std::string compiled_file;  // the file name it was compiled to ("help.chm")
    uint32_t language = 0;      // the Windows language id (LCID), 0 when not given
    uint32_t code_page = 0;     // the ANSI code page of that language, 0 when it has none or is not known
};

// Reads "/#SYSTEM" (and, for the contents and index files it does not name, "/#WINDOWS" and
// "/#STRINGS"). Records cut short or absent leave their fields empty.
ChmSystemInfo chm_system_info(ChmFile* chm);

// The ANSI code page of a Windows language id (1252 for 0x0409, 936 for 0x0804, ...), 0 when it has
// none or is not known.
uint32_t chm_code_page(uint32_t language);
