#include "tests/unit/support/test_support.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "host/clock.h"
#include "host/host_root.h"

namespace fs = std::filesystem;

TemporaryHostRoot::TemporaryHostRoot()
{
    char pattern[] = "/tmp/zog-unit-XXXXXX";
    root_ = mkdtemp(pattern);
    setenv("ZOG_HOST_ROOT", root_.c_str(), 1);
    host_root_init();
}

TemporaryHostRoot::~TemporaryHostRoot()
{
    unsetenv("ZOG_HOST_ROOT");
    host_root_init();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

void TemporaryHostRoot::make_directory(const std::string& host_dir) const
{
    fs::create_directories(root_ + host_dir);
}

void TemporaryHostRoot::write_file(const std::string& host_file, const std::string& content,
                                   int mode) const
{
    const fs::path path = root_ + host_file;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    chmod(path.c_str(), static_cast<mode_t>(mode));
}

VirtualSyslog::VirtualSyslog(const TemporaryHostRoot& root)
{
    root.make_directory("/dev");
    const std::string path = root.path() + "/dev/log";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    fd_ = socket(AF_UNIX, SOCK_DGRAM, 0);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
}

VirtualSyslog::~VirtualSyslog()
{
    close(fd_);
}

std::vector<std::string> VirtualSyslog::messages()
{
    pollfd p{fd_, POLLIN, 0};
    while (poll(&p, 1, 50) == 1) {
        char buffer[4096];
        const ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
        if (n <= 0)
            break;
        received_.emplace_back(buffer, static_cast<size_t>(n));
    }
    return received_;
}

unsigned long long FakeClock::slept_microseconds = 0;
std::vector<unsigned long long> FakeClock::sleeps;
long long FakeClock::now = 1000000;

namespace {

time_t fake_now()
{
    return static_cast<time_t>(FakeClock::now + FakeClock::slept_microseconds / 1000000);
}

void fake_sleep(unsigned long long microseconds)
{
    FakeClock::slept_microseconds += microseconds;
    FakeClock::sleeps.push_back(microseconds);
}

const ClockOps kFakeClock = {fake_now, fake_sleep};

int capture_library_line(int, int, void* server_arg, void*)
{
    const auto* message = static_cast<const snmp_log_message*>(server_arg);
    LibraryLog::lines.push_back({message->priority, message->msg ? message->msg : ""});
    return 0;
}

}  // namespace

void FakeClock::install()
{
    slept_microseconds = 0;
    sleeps.clear();
    host_clock_install_fake(&kFakeClock);
}

void FakeClock::uninstall()
{
    host_clock_install_fake(nullptr);
}

std::vector<LibraryLog::Line> LibraryLog::lines;

void LibraryLog::start()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    snmp_disable_log();
    snmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, capture_library_line,
                           nullptr);
    netsnmp_register_loghandler(NETSNMP_LOGHANDLER_CALLBACK, LOG_DEBUG);
}

bool LibraryLog::contains(const std::string& text)
{
    for (const Line& line : lines)
        if (line.text.find(text) != std::string::npos)
            return true;
    return false;
}
