// SPDX-License-Identifier: BSD-2-Clause
// Runs the built trepix as a user would: a child process with its standard
// input fed from a string, its output and error captured, and its exit
// status or signal reported.
#ifndef TESTS_CLI_HARNESS_HPP
#define TESTS_CLI_HARNESS_HPP

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace cli {

struct result {
    int status = -1;  // exit status, or -1 when killed by a signal
    int signal = 0;
    std::string out;
    std::string err;
    unsigned long long out_bytes = 0;  // with options::count_only
};

struct options {
    std::string program;             // empty: trepix
    std::string input;               // written to standard input, then closed
    std::vector<std::string> env;    // NAME=value added to the environment
    std::string cwd;                 // empty: the test's own
    enum class out_kind { pipe, closed, path, merged } out = out_kind::pipe;
    std::string out_path;            // with out_kind::path
    bool nonblocking_input = false;  // set O_NONBLOCK on the input pipe
    bool nonblocking_output = false;  // and on the output and error pipes
    // Called with the input pipe instead of writing `input`; it owns the fd.
    std::function<void(int)> feeder;
    // Called for every chunk read from standard output (pacing the reader).
    std::function<void()> after_out_chunk;
    unsigned long address_space_limit = 0;  // RLIMIT_AS for the child
    bool count_only = false;  // count standard output, keep only its tail in out
};

result run(const std::vector<std::string> &args, const options &opt = {});

// A running trepix whose standard input and output the test drives itself.
class live {
public:
    explicit live(const std::vector<std::string> &args, const std::vector<std::string> &env = {},
                  const std::string &program = "");
    ~live();
    void send(const std::string &bytes);
    void close_input();
    // Reads standard output until it holds a full line; false on timeout.
    bool read_line(std::string &line, int timeout_ms = 10000);
    // Reads n bytes of standard output; false if they do not come in time.
    bool read_bytes(std::string &bytes, size_t n, int timeout_ms = 10000);
    // Returns the exit status after standard input is closed.
    int wait();

private:
    int pid_ = -1, in_ = -1, out_ = -1;
    std::string pending_;
};

// The CPU model that the programs run on, emulated by qemu-x86_64, when
// TREPIX_TEST_CPU names one and TREPIX_TEST_QEMU the emulator; empty when
// they run on this machine's own. The library then chooses its code by
// what that CPU has.
std::string emulated_cpu();

// Whether the programs run in an emulator: the one that a build for another
// machine runs its programs in, or qemu-x86_64 for an emulated CPU.
bool emulated();

// Whether the programs take a library preloaded into them; a program
// linked statically does not.
bool programs_preload();

// The programs, to run with run() and live() or from a shell command. In a
// build for another machine they are small scripts that start the built
// program in its emulator.
std::string trepix_path();
std::string untrepix_path();
// For a test that preloads a shim into the programs.
#define TREPIX_SKIP_UNLESS_PRELOADED() \
    do { \
        if (!cli::programs_preload()) GTEST_SKIP() << "the programs are linked statically: nothing preloads"; \
    } while (0)

std::string read_file(const std::string &path);
// Writes all of bytes to fd, again after EINTR; false when the reader
// stopped taking them.
bool write_all(int fd, const std::string &bytes);
void write_file(const std::string &path, const std::string &bytes);

// How a feeder cuts its bytes: pieces of min_piece to max_piece bytes (one
// in big_one_in of up to big_piece, when that is set), with a pause after
// one piece in pause_one_in; seeded, so every run writes the same pieces.
struct pieces {
    uint64_t seed = 1;
    size_t min_piece = 1, max_piece = 64;
    unsigned big_one_in = 0;
    size_t big_piece = 0;
    unsigned pause_one_in = 0;
    std::chrono::microseconds pause{0};
};

// A feeder for options::feeder that writes bytes so, then closes the pipe;
// it stops early when the tool stops reading.
std::function<void(int)> feed_in_pieces(const std::string &bytes, pieces how);

// The arguments in brackets, for a trace.
std::string shown(const std::vector<std::string> &args);

// A fresh directory for one test, removed with its files afterwards.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    const std::string &dir() const { return dir_; }

private:
    std::string dir_;
};

// For the tests of an input that is an output: the inputs a (i1e) and b
// (i2e) and the output out (i7e) written afresh in dir, then command run
// in a shell there with $T naming trepix, braced, and redirect after the
// braces; the text of its status ("1\n").
std::string status_beside_inputs(const temp_dir &dir, const std::string &command, const std::string &redirect = "");

}  // namespace cli

#endif
