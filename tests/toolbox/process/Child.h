// A child process with its standard output and error read line by line, every wait bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

class Child {
  public:
    using Env = std::map<std::string, std::string>;  // an empty value removes the variable

    Child(const std::string& program, const std::vector<std::string>& args, const Env& env,
          const std::string& cwd = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The next line of standard output, or nothing when none came within the time-out or the
    // output ended.
    std::optional<std::string> NextLine(
        std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Reads lines until one equals line; false on time-out or end of output.
    bool WaitForLine(const std::string& line,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // What is left of standard output once the process has closed it.
    std::string RestOfOutput(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // The wait status once the process has ended, nothing on time-out.
    std::optional<int> Wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    std::string Stderr();  // everything written to standard error so far (after Wait: all)
    void Signal(int sig);
    pid_t pid() const { return pid_; }
    const std::vector<std::string>& lines() const { return lines_; }

  private:
    bool Fill(std::chrono::steady_clock::time_point deadline);
    void DrainStderr(int timeoutMs);

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    bool outEnded_ = false;
    std::string outBuffer_;
    std::string errText_;
    std::vector<std::string> lines_;
    std::optional<int> status_;
};
