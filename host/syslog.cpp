#include "host/syslog.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "host/host_root.h"

namespace {

constexpr int kFullQueueWaitMs = 1000;

bool send_to_virtual_syslog(const char* ident, int option, int facility, int priority,
                            const char* text)
{
    if (host_root().empty())
        return false;
    const std::string socket_path = host_path("/dev/log");
    struct stat st{};
    if (stat(socket_path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socket_path.size() >= sizeof(address.sun_path))
        return false;
    strcpy(address.sun_path, socket_path.c_str());

    char stamp[32];
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    strftime(stamp, sizeof(stamp), "%b %e %H:%M:%S", &local);
    char pid[24] = "";
    if (option & LOG_PID)
        snprintf(pid, sizeof(pid), "[%d]", static_cast<int>(getpid()));
    // <PRI>TIMESTAMP IDENT[PID]: TEXT, as the classic syslog() sends it.
    char message[2048];
    const int length = snprintf(message, sizeof(message), "<%d>%s %s%s: %s",
                                (facility & LOG_FACMASK) | LOG_PRI(priority), stamp,
                                ident ? ident : "", pid, text);
    if (length < 0)
        return true;
    const size_t message_length =
        static_cast<size_t>(length) < sizeof(message) ? static_cast<size_t>(length)
                                                      : sizeof(message) - 1;

    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return true;  // the virtual syslog is there but unreachable: the line is lost
    // A reader that has stopped must not stall the agent for good: a queue
    // that stays full for a second loses the line. (Connected, the socket
    // polls writable only when the reader's queue has room.)
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        send(fd, message, message_length, MSG_DONTWAIT) < 0 && errno == EAGAIN) {
        pollfd ready{fd, POLLOUT, 0};
        if (poll(&ready, 1, kFullQueueWaitMs) == 1)
            send(fd, message, message_length, MSG_DONTWAIT);
    }
    close(fd);
    return true;
}

}  // namespace

void host_syslog(const char* ident, int option, int facility, int priority, const char* text)
{
    if (send_to_virtual_syslog(ident, option, facility, priority, text))
        return;
    openlog(ident, option, facility);
    syslog(priority, "%s", text);
    closelog();
}
