// SPDX-License-Identifier: BSD-2-Clause
// The standard output of a shell command, for tests that check what other
// programs (jq, Python) make of the tool's output.
#ifndef TESTS_COMMAND_OUTPUT_HPP
#define TESTS_COMMAND_OUTPUT_HPP

#include <cstdio>
#include <string>

// What cmd wrote, or a marker that no expected output equals when it
// could not start or exited with a failure.
inline std::string output_of(const std::string &cmd) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return "<popen failed>";
    char buf[65536];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    int rc = pclose(p);
    return rc == 0 ? out : "<exit " + std::to_string(rc) + ": " + out.substr(0, 200) + ">";
}

#endif
