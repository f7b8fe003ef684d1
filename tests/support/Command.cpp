// Running helper scripts from the tests.
#include "tests/support/Command.h"

#include <sys/wait.h>

#include <cstdio>

namespace fmdbtest {

int runCommand(const std::string& line, std::string* out) {
    FILE* pipe = popen((line + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return -1;
    char buffer[512];
    std::string text;
    while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr)
        text += buffer;
    // The output is read to its end before closing, so the command never blocks on a full pipe;
    // pclose then waits for the shell and returns its wait status.
    const int status = pclose(pipe);
    if (out != nullptr)
        *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string exportedValue(const std::string& text, const std::string& name) {
    const std::string key = "export " + name + "=";
    const std::size_t at = text.find(key);
    if (at == std::string::npos)
        return std::string();
    const std::size_t begin = at + key.size();
    // Without a closing newline the count is npos - begin, which substr cuts at the end of text.
    // In "export A=1\n" begin is 9 and the newline is at 10, giving "1".
    return text.substr(begin, text.find('\n', begin) - begin);
}

}  // namespace fmdbtest
