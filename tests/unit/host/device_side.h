// The virtual host's side of device and library tests: sim/tools/zog-test-device
// run as a child process on a temporary host root.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class DeviceSide {
public:
    // Starts zog-test-device with --root <root> and `args`; ready() once it
    // has bound every node (waits up to 20 s).
    DeviceSide(const std::string& root, const std::vector<std::string>& args);
    ~DeviceSide();
    DeviceSide(const DeviceSide&) = delete;
    DeviceSide& operator=(const DeviceSide&) = delete;

    bool ready() const { return ready_; }
    const std::string& output() const { return output_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int stdin_ = -1;
    bool ready_ = false;
    std::string output_;
};
