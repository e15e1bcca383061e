// The printed texts of the command line, stored exactly as printed. Thread: any.
#pragma once

#include <string>
#include <string_view>

namespace wug {

extern const std::string_view help_text;     // -h, --help: 1,624 bytes, 28 lines
extern const std::string_view version_text;  // -V, --version: "Wug Sound 0.1.4 (7)" and a line break

// Standard error, after "wugsound: ", for a FILE argument whose name is not UTF-8 (shown with
// U+FFFD in place of the bad bytes).
std::string skipped_file_name_text(std::string_view shown_name);

}  // namespace wug
