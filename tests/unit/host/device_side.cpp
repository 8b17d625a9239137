#include "tests/unit/host/device_side.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

extern char** environ;

namespace {

constexpr char kPython[] = "/usr/bin/python3";
constexpr char kTool[] = ZOG_SOURCE_DIR "/sim/tools/zog-test-device";
constexpr auto kReadyTimeout = std::chrono::seconds(20);
constexpr auto kStopTimeout = std::chrono::seconds(5);

}  // namespace

DeviceSide::DeviceSide(const std::string& root, const std::vector<std::string>& args)
{
    // The child's stdin is a pipe only this process holds: when the test
    // ends in any way, the child reads end of file and stops.
    int pipe_fds[2];
    int stdin_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0)
        return;
    if (pipe2(stdin_fds, O_CLOEXEC) != 0) {
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        return;
    }
    std::vector<std::string> words = {kPython, kTool, "--root", root};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, stdin_fds[0], STDIN_FILENO);
    const int rc = posix_spawn(&pid_, kPython, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    close(stdin_fds[0]);
    out_ = pipe_fds[0];
    stdin_ = stdin_fds[1];
    if (rc != 0) {
        pid_ = -1;
        return;
    }

    const auto deadline = std::chrono::steady_clock::now() + kReadyTimeout;
    while (output_.find("READY\n") == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{out_, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1)
            return;
        char chunk[256];
        const ssize_t n = read(out_, chunk, sizeof(chunk));
        if (n <= 0)
            return;
        output_.append(chunk, static_cast<size_t>(n));
    }
    ready_ = true;
}

DeviceSide::~DeviceSide()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            usleep(10000);
        }
    }
    for (int fd : {out_, stdin_})
        if (fd >= 0)
            close(fd);
}
