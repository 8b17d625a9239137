// Shared fixtures of the unit tests: a temporary host root with a virtual
// syslog, a fake clock, and a capture of the library's log lines.
#pragma once

#include <string>
#include <vector>

// A temporary directory used as ZOG_HOST_ROOT for one test; removed after.
class TemporaryHostRoot {
public:
    TemporaryHostRoot();
    ~TemporaryHostRoot();
    const std::string& path() const { return root_; }
    // Creates a file (and its folders) under the root.
    void write_file(const std::string& host_file, const std::string& content, int mode = 0644) const;
    void make_directory(const std::string& host_dir) const;

private:
    std::string root_;
};

// Receives what the agent writes to the virtual syslog ("/dev/log" under a
// host root).
class VirtualSyslog {
public:
    explicit VirtualSyslog(const TemporaryHostRoot& root);
    ~VirtualSyslog();
    // Every datagram received so far (waits briefly for late ones).
    std::vector<std::string> messages();

private:
    int fd_ = -1;
    std::vector<std::string> received_;
};

// A clock that never waits: sleeps advance it and are recorded.
struct FakeClock {
    static void install();
    static void uninstall();
    static unsigned long long slept_microseconds;
    static std::vector<unsigned long long> sleeps;
    static long long now;
};

// Lines the library logs through snmp_log, with their priorities.
struct LibraryLog {
    struct Line {
        int priority;
        std::string text;
    };
    static void start();  // once per process
    static std::vector<Line> lines;
    static bool contains(const std::string& text);
};
