#pragma once

// Text from files and the system, made safe to print on a terminal or in a log.

#include <string>
#include <string_view>

namespace controls {

/// `s` with control characters and bytes that are not UTF-8 written as escapes ("\x1b",
/// "\n"), so that text from a file can neither command a terminal nor forge a log line.
/// With `keep_lines`, line feeds and tabs stay as they are.
std::string Escape(std::string_view s, bool keep_lines = false);

/// The system's text for errno `err` ("No such file or directory").
std::string ErrnoText(int err);

}  // namespace controls
