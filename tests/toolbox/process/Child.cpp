/*
 * Starts a program with posix_spawn and reads its output pipes with poll, against a deadline.
 * NextLine, WaitForLine and RestOfOutput take standard output through Fill into outBuffer_; Fill
 * and Wait also empty the standard error pipe into errText_. Wait keeps the result in status_,
 * which tells the destructor whether a process is left to kill and reap.
 */
#include "Child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

int Remaining(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // A passed deadline gives 0, because poll takes a negative time-out as waiting for ever.
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

Child::Child(const std::string& program, const std::vector<std::string>& args, const Env& env,
             const std::string& cwd) {
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (eq)
            merged[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
    }
    for (const auto& [key, value] : env) {
        // The caller's entries win over the inherited ones. {"DISPLAY", ""} leaves the child
        // without DISPLAY, not with an empty one.
        if (value.empty()) {
            merged.erase(key);
        } else {
            merged[key] = value;
        }
    }
    std::vector<std::string> envStrings;
    for (const auto& [key, value] : merged)
        envStrings.push_back(key + "=" + value);
    // These pointers lead into envStrings, which must be complete before they are taken and stay
    // unchanged until posix_spawn returns.
    std::vector<char*> envp;
    for (auto& s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStrings = {program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argStrings)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    int outPipe[2], errPipe[2];
    // With O_CLOEXEC the child keeps only the copies made by adddup2 as 1 and 2, which do not
    // carry the flag.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is never the terminal the tests were started from: a launch reads it.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    // The error comes back as the return value, not in errno. The program is taken as a path,
    // without a search of PATH.
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write ends, or read would never report the end of output.
    close(outPipe[1]);
    close(errPipe[1]);
    out_ = outPipe[0];
    err_ = errPipe[0];
    if (rc != 0)
        throw std::runtime_error("posix_spawn: " + std::string(std::strerror(rc)));
}

Child::~Child() {
    // Without a status the child was not reaped yet: it is killed and waited for, so no zombie
    // stays behind.
    if (!status_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0)
        close(out_);
    if (err_ >= 0)
        close(err_);
}

void Child::DrainStderr(int timeoutMs) {
    pollfd p{err_, POLLIN, 0};
    char buf[4096];
    while (poll(&p, 1, timeoutMs) > 0) {
        const ssize_t n = read(err_, buf, sizeof buf);
        // At end of file poll keeps reporting the pipe as ready, so this break is what ends the
        // loop.
        if (n <= 0)
            break;
        errText_.append(buf, static_cast<size_t>(n));
        // Only the first poll may wait; the later ones take what is already there.
        timeoutMs = 0;
    }
}

bool Child::Fill(std::chrono::steady_clock::time_point deadline) {
    if (outEnded_)
        return false;
    pollfd p{out_, POLLIN, 0};
    // Even with no time left, poll with 0 still finds data that is ready.
    if (poll(&p, 1, Remaining(deadline)) <= 0)
        return false;
    char buf[4096];
    const ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) {
        outEnded_ = true;
        return false;
    }
    outBuffer_.append(buf, static_cast<size_t>(n));
    // A child blocked on a full standard error pipe would never get to its next line of output.
    DrainStderr(0);
    return true;
}

std::optional<std::string> Child::NextLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // One read can bring several lines: "a\nb\nc" gives "a", then "b", while "c" stays
        // buffered for a later newline or RestOfOutput.
        if (auto nl = outBuffer_.find('\n'); nl != std::string::npos) {
            std::string line = outBuffer_.substr(0, nl);
            outBuffer_.erase(0, nl + 1);
            lines_.push_back(line);
            return line;
        }
        if (!Fill(deadline))
            return std::nullopt;
    }
}

bool Child::WaitForLine(const std::string& line, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // All the lines share one deadline, so each call gets only the time left. Lines that do
        // not match are consumed but stay in lines_.
        auto next = NextLine(std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()));
        if (!next)
            return false;
        if (*next == line)
            return true;
    }
}

std::string Child::RestOfOutput(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Fill(deadline)) {
    }
    std::string rest;
    rest.swap(outBuffer_);
    return rest;
}

std::optional<int> Child::Wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A process can be reaped only once, so later calls return the stored status.
    while (!status_) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            status_ = status;
            break;
        }
        if (Remaining(deadline) == 0)
            return std::nullopt;
        DrainStderr(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    DrainStderr(0);
    return status_;
}

std::string Child::Stderr() {
    DrainStderr(0);
    return errText_;
}

void Child::Signal(int sig) {
    kill(pid_, sig);
}
