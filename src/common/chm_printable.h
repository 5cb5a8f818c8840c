// Bytes from the container made safe to show on a terminal.
#pragma once

#include <string>
#include <string_view>

// chm_printable() returns `bytes` as they can be shown on a terminal:
// - control bytes (below 0x20, and 0x7F), the C1 control characters and bytes that are not part
//   of valid UTF-8 become \xNN;
// - everything else, valid UTF-8 included, stays as it is.
std::string chm_printable(std::string_view bytes);
