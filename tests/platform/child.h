// The helper process of the host layer's tests (host_helper), started with its console in files, signalled,
// killed outright and waited for, on POSIX and on Windows.
#pragma once

#include "support.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace child {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Waits until `ready` holds, or `timeout` has passed (then false): a bound for a helper that never gets
// there, not a measure of its speed.
inline bool waitFor(const std::function<bool()>& ready, std::chrono::seconds timeout = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct Ended {
    bool exited = false;
    int status = -1; // the exit status, when it exited
    int signal = 0;  // the signal that ended it, when one did (POSIX)
    bool timedOut = false;
    std::string out;
    std::string err;
};

inline std::string describe(const Ended& e) {
    std::string text = e.timedOut ? "timed out; " : "";
    text += e.exited ? "exit status " + std::to_string(e.status) : "signal " + std::to_string(e.signal);
    return text + "\nstdout:\n" + e.out + "\nstderr:\n" + e.err;
}

// A started helper; killed when it goes out of scope before it was waited for.
class Process {
  public:
    // `ignored`: signals that the helper starts with ignored, as under nohup (POSIX). Every other signal that
    // ends a process starts with its default action and unblocked, whatever the test runner left.
    explicit Process(const std::vector<std::string>& argv, const std::vector<int>& ignored = {}) {
        const fs::path outFile = console_.path() / "out", err = console_.path() / "err";
#ifdef _WIN32
        static_cast<void>(ignored);
        std::wstring line;
        for (const std::string& arg : argv) {
            if (!line.empty()) line += L' ';
            line += L'"' + fs::path(arg).wstring() + L'"';
        }
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        const HANDLE outHandle = CreateFileW(outFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                             &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        const HANDLE errHandle = CreateFileW(err.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                             &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = INVALID_HANDLE_VALUE;
        startup.hStdOutput = outHandle;
        startup.hStdError = errHandle;
        PROCESS_INFORMATION info{};
        const unsigned long error = fixture::startProcess(argv[0], line, startup, info);
        CloseHandle(outHandle);
        CloseHandle(errHandle);
        if (error != 0)
            throw std::runtime_error("cannot start " + argv[0] + " (error " + std::to_string(error) + ")");
        CloseHandle(info.hThread);
        process_ = info.hProcess;
#else
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        const std::string outPath = outFile.string(), errPath = err.string();
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            // No core files from the signals that dump one (SIGQUIT, SIGXCPU).
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            for (int signalNumber = 1; signalNumber < 32; ++signalNumber)
                if (signalNumber != SIGKILL && signalNumber != SIGSTOP) ::signal(signalNumber, SIG_DFL);
            for (const int signalNumber : ignored)
                ::signal(signalNumber, SIG_IGN);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            const int in = ::open("/dev/null", O_RDONLY);
            const int outFd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(in, 0);
            ::dup2(outFd, 1);
            ::dup2(errFd, 2);
            ::close_range(3, ~0u, 0);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
#endif
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process() {
        if (running()) {
            kill();
            wait();
        }
    }

    bool running() const {
#ifdef _WIN32
        return process_ != nullptr;
#else
        return pid_ > 0;
#endif
    }

    // What the helper has printed so far.
    std::string out() const {
        return textOf(console_.path() / "out");
    }

#ifdef _WIN32
    // Sends the console's Ctrl-Break to the helper's process group; false when the console cannot send it.
    bool ctrlBreak() const {
        return GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, GetProcessId(process_)) != 0;
    }
#else
    pid_t pid() const {
        return pid_;
    }
    void signal(int signalNumber) const {
        ::kill(pid_, signalNumber);
    }
#endif

    // Ends the helper outright, as kill -9 or the Task Manager does: nothing of it runs any more.
    void kill() const {
#ifdef _WIN32
        TerminateProcess(process_, 137);
#else
        ::kill(pid_, SIGKILL);
#endif
    }

    Ended wait(std::chrono::seconds timeout = 60s) {
        Ended ended;
#ifdef _WIN32
        if (WaitForSingleObject(process_, static_cast<DWORD>(timeout.count() * 1000)) != WAIT_OBJECT_0) {
            ended.timedOut = true;
            TerminateProcess(process_, 137);
            WaitForSingleObject(process_, INFINITE);
        }
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        CloseHandle(process_);
        process_ = nullptr;
        ended.exited = true;
        ended.status = static_cast<int>(code);
#else
        int status = 0;
        const bool done = waitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, timeout);
        if (!done) {
            ended.timedOut = true;
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
        ended.exited = WIFEXITED(status);
        ended.status = ended.exited ? WEXITSTATUS(status) : -1;
        ended.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
#endif
        ended.out = textOf(console_.path() / "out");
        ended.err = textOf(console_.path() / "err");
        return ended;
    }

  private:
    // A console file read as text: on Windows, CR LF is a line end.
    static std::string textOf(const fs::path& path) {
        std::string text = fixture::readText(path);
#ifdef _WIN32
        std::erase(text, '\r');
#endif
        return text;
    }

    fixture::TempDir console_;
#ifdef _WIN32
    HANDLE process_ = nullptr;
#else
    pid_t pid_ = -1;
#endif
};

} // namespace child
