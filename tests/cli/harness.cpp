// SPDX-License-Identifier: BSD-2-Clause
#include "harness.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts a program as a child process on pipes, feeds its standard input and collects what it
// writes. run() does this in one call: a second thread writes the input while the calling thread
// polls the outputs, then the child is reaped and its wait status decoded. live keeps the pipes
// open between calls and lets its caller set the pace. Both start the child through start() and
// ignore SIGPIPE in the whole test process, so that writing to a child that has gone returns an
// error.
extern char **environ;

namespace cli {

namespace {

// The pointers refer to v's own strings, so v must outlive the result and stay unchanged. execve
// finds the end by the closing null.
std::vector<char *> c_strings(std::vector<std::string> &v) {
    std::vector<char *> out;
    for (auto &s : v) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

void fail(const char *what) { throw std::runtime_error(std::string(what) + ": " + strerror(errno)); }

// The build's emulator for another machine's programs, the words of
// TREPIX_TEST_EMULATOR; or, on this machine, qemu-x86_64 with the CPU that
// TREPIX_TEST_CPU names; or nothing.
std::vector<std::string> emulator() {
    std::vector<std::string> words;
    std::istringstream build(TREPIX_TEST_EMULATOR);
    for (std::string w; build >> w;) words.push_back(w);
    std::string cpu = emulated_cpu();
    if (words.empty() && !cpu.empty()) words = {getenv("TREPIX_TEST_QEMU"), "-cpu", cpu};
    return words;
}

// The program itself, where the path that the tests know is a script that
// starts it in its emulator.
std::string built_program(const std::string &program) {
    if (program == trepix_path()) return TREPIX_BIN;
    if (program == untrepix_path()) return UNTREPIX_BIN;
    return program;
}

// Forks and execs trepix with the given descriptors as 0, 1 and 2
// (-1 leaves that one closed).
int start(const std::string &program, const std::vector<std::string> &args,
          const std::vector<std::string> &extra_env, const std::string &cwd, int in, int out, int err,
          unsigned long as_limit) {
    // With an emulator, its words come first, so execve runs the emulator and the built program
    // becomes one of its arguments.
    std::vector<std::string> argv = emulator(), env;
    for (char **e = environ; *e; ++e) env.emplace_back(*e);
    // In an emulator, a library to preload is handed to the program, not to
    // the emulator, which is a program of this machine's.
    for (const std::string &e : extra_env) {
        if (!argv.empty() && e.rfind("LD_PRELOAD=", 0) == 0) {
            // The pair must precede the program's path; after it, the emulator would pass both
            // words on as the program's own arguments.
            argv.insert(argv.end(), {"-E", e});
        } else {
            env.push_back(e);
        }
    }
    argv.push_back(built_program(program.empty() ? trepix_path() : program));
    argv.insert(argv.end(), args.begin(), args.end());
    // Both arrays are ready before the fork, so the child need not allocate: a lock that another
    // thread held at the fork would stay locked in the child.
    auto cargv = c_strings(argv);
    auto cenv = c_strings(env);
    pid_t pid = fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        int fds[3] = {in, out, err};
        // Move the descriptors out of the way first, so dup2 cannot clobber.
        for (int &fd : fds)
            if (fd >= 0) fd = fcntl(fd, F_DUPFD_CLOEXEC, 10);
        // dup2 leaves close-on-exec off on 0, 1 and 2, so they survive the exec while the copies
        // from 10 up close.
        for (int i = 0; i < 3; ++i) {
            if (fds[i] >= 0)
                dup2(fds[i], i);
            else
                close(i);
        }
        // 126 means the directory could not be entered and 127 that the exec failed; the caller
        // sees either as an ordinary exit status.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        if (as_limit) {
            struct rlimit r = {as_limit, as_limit};
            setrlimit(RLIMIT_AS, &r);
        }
        execve(cargv[0], cargv.data(), cenv.data());
        _exit(127);
    }
    return pid;
}

// Sets one field only: after a signal, status keeps its initial -1; after a normal exit, signal
// keeps 0.
void decode_status(int ws, result &r) {
    if (WIFEXITED(ws)) {
        r.status = WEXITSTATUS(ws);
    } else if (WIFSIGNALED(ws)) {
        r.signal = WTERMSIG(ws);
    }
}

}  // namespace

std::string emulated_cpu() {
    const char *cpu = getenv("TREPIX_TEST_CPU"), *qemu = getenv("TREPIX_TEST_QEMU");
    // emulator() builds a string from TREPIX_TEST_QEMU once this is non-empty, so an unset
    // variable must give "" here.
    return cpu && *cpu && qemu && *qemu ? cpu : "";
}

bool emulated() { return !emulator().empty(); }

bool programs_preload() { return !TREPIX_STATIC_PROGRAMS; }

std::string trepix_path() { return TREPIX_COMMAND; }

std::string status_beside_inputs(const temp_dir &dir, const std::string &command, const std::string &redirect) {
    write_file(dir.path("a"), "i1e");
    write_file(dir.path("b"), "i2e");
    write_file(dir.path("out"), "i7e");
    // The braces make redirect cover the whole command. The shell's own status is that of the
    // echo, so a failing command is reported through the status file, not as a shell failure.
    std::string shell = "cd '" + dir.dir() + "' && T='" + trepix_path() + "' && { " + command + "; } " + redirect +
                        "; echo $? > status";
    if (std::system(shell.c_str()) != 0) return "<the shell failed>";
    return read_file(dir.path("status"));
}
std::string untrepix_path() { return UNTREPIX_COMMAND; }

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::function<void(int)> feed_in_pieces(const std::string &bytes, pieces how) {
    return [bytes, how](int fd) {
        // Seeded inside the lambda, so each call of the feeder repeats the same cuts.
        std::mt19937_64 cut(how.seed);
        for (size_t at = 0; at < bytes.size();) {
            size_t most = how.big_one_in && cut() % how.big_one_in == 0 ? how.big_piece : how.max_piece;
            // With min_piece 1 and most 64 this gives 1 to 64 bytes. most must not be below
            // min_piece, or the unsigned subtraction wraps.
            size_t n = std::min<size_t>(bytes.size() - at, how.min_piece + cut() % (most - how.min_piece + 1));
            ssize_t w = write(fd, bytes.data() + at, n);
            if (w <= 0) break;  // the tool stopped reading
            at += static_cast<size_t>(w);
            if (how.pause_one_in && cut() % how.pause_one_in == 0) std::this_thread::sleep_for(how.pause);
        }
        close(fd);
    };
}

std::string shown(const std::vector<std::string> &args) {
    std::string s;
    for (const auto &a : args) s += "[" + a + "] ";
    return s;
}

bool write_all(int fd, const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

temp_dir::temp_dir() {
    char templ[] = "/tmp/trepix-test-XXXXXX";
    if (!mkdtemp(templ)) fail("mkdtemp");
    dir_ = templ;
}

temp_dir::~temp_dir() {
    std::string cmd = "rm -rf '" + dir_ + "'";
    if (std::system(cmd.c_str()) != 0) {
    }
}

result run(const std::vector<std::string> &args, const options &opt) {
    signal(SIGPIPE, SIG_IGN);
    int in[2], out[2] = {-1, -1}, err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) fail("pipe");
    // The flag belongs to the open pipe end, so the child's duplicate has it too, while the
    // writing end stays blocking.
    if (opt.nonblocking_input) fcntl(in[0], F_SETFL, fcntl(in[0], F_GETFL) | O_NONBLOCK);
    int child_out = -1;
    using k = options::out_kind;
    if (opt.out == k::pipe) {
        if (pipe2(out, O_CLOEXEC)) fail("pipe");
        child_out = out[1];
    } else if (opt.out == k::path) {
        child_out = open(opt.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (child_out < 0) fail(opt.out_path.c_str());
    } else if (opt.out == k::merged) {
        // Both streams share the error pipe, so their bytes arrive in r.err in the order written
        // and r.out stays empty.
        child_out = err[1];
    }
    if (opt.nonblocking_output) {
        for (int fd : {child_out, err[1]})
            if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    int pid = start(opt.program, args, opt.env, opt.cwd, in[0], child_out, err[1], opt.address_space_limit);
    // The parent must drop its copies of the child's ends: a kept write end would hide end of file
    // from the poll loop, and a kept read end could leave the feeder blocked after the child
    // exits.
    close(in[0]);
    close(err[1]);
    if (opt.out == k::pipe) close(out[1]);
    if (opt.out == k::path) close(child_out);

    result r;
    // Input is written on its own thread because a child blocked on a full output pipe stops
    // reading; writing it all before polling could deadlock.
    std::thread feeder;
    if (opt.feeder) {
        int fd = in[1];
        feeder = std::thread([&opt, fd] { opt.feeder(fd); });
    } else {
        std::thread([fd = in[1], data = opt.input] {
            write_all(fd, data);  // short when the tool stopped reading
            close(fd);
        }).swap(feeder);
    }
    std::vector<pollfd> fds;
    fds.push_back({err[0], POLLIN, 0});
    if (opt.out == k::pipe) fds.push_back({out[0], POLLIN, 0});
    std::vector<char> buf(1 << 16);
    while (!fds.empty()) {
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            fail("poll");
        }
        // No increment here: erasing an entry moves the next one into slot i.
        for (size_t i = 0; i < fds.size();) {
            if (!fds[i].revents) {
                ++i;
                continue;
            }
            bool is_out = opt.out == k::pipe && fds[i].fd == out[0];
            ssize_t n = read(fds[i].fd, buf.data(), is_out && opt.after_out_chunk ? 4096 : buf.size());
            if (n > 0) {
                (is_out ? r.out : r.err).append(buf.data(), static_cast<size_t>(n));
                if (is_out) r.out_bytes += static_cast<unsigned long long>(n);
                // out_bytes is already counted. With 60 bytes held and 100 read, the first 96 of
                // 160 go and 64 remain.
                if (is_out && opt.count_only && r.out.size() > 64) r.out.erase(0, r.out.size() - 64);
                if (is_out && opt.after_out_chunk) opt.after_out_chunk();
                ++i;
            } else if (n < 0 && errno == EINTR) {
                ++i;
            } else {
                close(fds[i].fd);
                fds.erase(fds.begin() + static_cast<long>(i));
            }
        }
    }
    int ws = 0;
    // Reaping precedes the join: a feeder blocked on a full pipe is released when the child's exit
    // closes the last read end.
    while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
    }
    feeder.join();
    decode_status(ws, r);
    return r;
}

live::live(const std::vector<std::string> &args, const std::vector<std::string> &env,
           const std::string &program) {
    signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC)) fail("pipe");
    // Standard error is the test's own descriptor 2, so the child's messages are not captured.
    pid_ = start(program, args, env, "", in[0], out[1], 2, 0);
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
}

// Closing both pipes before waiting releases a child blocked on reading or writing. After an
// explicit wait(), pid_ is -1 and nothing is reaped twice.
live::~live() {
    close_input();
    if (out_ >= 0) close(out_);
    if (pid_ > 0) wait();
}

void live::send(const std::string &bytes) {
    if (!write_all(in_, bytes)) fail("write to trepix");
}

void live::close_input() {
    if (in_ >= 0) close(in_);
    // The -1 makes a repeated close harmless; wait() and the destructor both call this.
    in_ = -1;
}

bool live::read_line(std::string &line, int timeout_ms) {
    for (;;) {
        // Bytes past the newline stay for the next call: if "1\n2\n" arrives at once, this returns
        // "1" and keeps "2\n".
        size_t nl = pending_.find('\n');
        if (nl != std::string::npos) {
            line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return true;
        }
        pollfd p{out_, POLLIN, 0};
        int ready = poll(&p, 1, timeout_ms);
        // The timeout applies to each poll, not to the whole line. Text read so far stays in
        // pending_.
        if (ready <= 0) return false;
        char buf[4096];
        ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0) return false;
        pending_.append(buf, static_cast<size_t>(n));
    }
}

bool live::read_bytes(std::string &bytes, size_t n, int timeout_ms) {
    while (pending_.size() < n) {
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return false;
        char buf[4096];
        ssize_t got = read(out_, buf, sizeof buf);
        if (got <= 0) return false;
        pending_.append(buf, static_cast<size_t>(got));
    }
    bytes = pending_.substr(0, n);
    pending_.erase(0, n);
    return true;
}

// Output is not drained here, so read a large output first: a child blocked on a full pipe would
// not exit. Death by a signal returns -1.
int live::wait() {
    close_input();
    int ws = 0;
    while (waitpid(pid_, &ws, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
}

}  // namespace cli
