// Running the project's helper scripts from a test: a command line's exit status and output, and
// the values of the "export NAME=value" lines the scripts print.
#pragma once

#include <string>

namespace fmdbtest {

// Runs line through the shell, its standard error joined to its output; the exit status (-1 when
// it could not run or did not exit), and the output into out when given.
int runCommand(const std::string& line, std::string* out = nullptr);

// The value of "export NAME=value" in text, or "".
std::string exportedValue(const std::string& text, const std::string& name);

}  // namespace fmdbtest
