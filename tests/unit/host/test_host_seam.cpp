// The host seam: path mapping under the host root, the command line reader,
// quoting of outside words, directory listings, the virtual device protocol
// and fakes by path.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/command.h"
#include "host/device.h"
#include "host/directory.h"
#include "host/host_root.h"
#include "tests/unit/host/stop_later.h"
#include "tests/unit/support/test_support.h"

namespace {

TEST(HostRoot, MapsAbsolutePathsOnly)
{
    {
        TemporaryHostRoot root;
        EXPECT_EQ(host_path("/vmfs/devices/zqmpx-d0ccb0"), root.path() + "/vmfs/devices/zqmpx-d0ccb0");
        EXPECT_EQ(host_path("relative/file"), "relative/file");
        EXPECT_EQ(host_command_line("/sbin/localcli hardware pci list"),
                  "'" + root.path() + "/sbin/localcli' hardware pci list");
        EXPECT_EQ(host_command_line("uname -a"), "uname -a");
    }
    EXPECT_EQ(host_path("/tmp/zogdebug.text"), "/tmp/zogdebug.text");
    EXPECT_EQ(host_command_line("/sbin/localcli x"), "/sbin/localcli x");
}

TEST(LineReader, HostCommandsComeFromTheHostRootFirst)
{
    TemporaryHostRoot root;
    root.write_file("/bin/uname", "#!/bin/sh\necho 'VMkernel esx01 7.0.3'\n", 0755);
    LineReader uname = LineReader::command("uname -a");
    ASSERT_TRUE(uname.next());
    EXPECT_EQ(uname.view(), "VMkernel esx01 7.0.3\n");
    EXPECT_FALSE(uname.next());
    EXPECT_EQ(uname.close(), 0);
}

TEST(LineReader, LongLinesArriveInPiecesThatFitTheBuffer)
{
    TemporaryHostRoot root;
    root.write_file("/etc/long.txt", std::string(2000, 'a') + "\nshort\n");
    LineReader reader = LineReader::file("/etc/long.txt", 1024);
    ASSERT_TRUE(reader.is_open());
    std::vector<size_t> lengths;
    while (reader.next())
        lengths.push_back(reader.view().size());
    EXPECT_EQ(lengths, (std::vector<size_t>{1023, 978, 6}));
    EXPECT_FALSE(LineReader::file("/etc/missing").is_open());
}

TEST(LineReader, OnlyRegularFilesAreOpened)
{
    TemporaryHostRoot root;
    root.make_directory("/var/db");
    ASSERT_EQ(mkfifo((root.path() + "/var/db/fifo").c_str(), 0644), 0);
    EXPECT_FALSE(LineReader::file("/var/db/fifo").is_open()) << "and it did not block";
    EXPECT_FALSE(LineReader::file("/var/db").is_open());
    setenv("ZOG_HOST_ROOT", "", 1);
    host_root_init();
    EXPECT_FALSE(LineReader::file("/dev/null").is_open());
    setenv("ZOG_HOST_ROOT", root.path().c_str(), 1);
    host_root_init();
}

TEST(ShellQuote, AHostRootReachesTheShellAsItStands)
{
    TemporaryHostRoot parent;
    const std::string odd = parent.path() + "/host root $(touch hacked);'x";
    const std::string marker = parent.path() + "/hacked";
    mkdir(odd.c_str(), 0755);
    setenv("ZOG_HOST_ROOT", odd.c_str(), 1);
    host_root_init();
    parent.write_file("/host root $(touch hacked);'x/sbin/tool", "#!/bin/sh\necho \"tool $1\"\n",
                      0755);
    LineReader tool = LineReader::command("/sbin/tool ran");
    ASSERT_TRUE(tool.next());
    EXPECT_EQ(tool.view(), "tool ran\n");
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << "the root's text ran as a command";
    EXPECT_NE(access("hacked", F_OK), 0);
    setenv("ZOG_HOST_ROOT", parent.path().c_str(), 1);
    host_root_init();
}

TEST(ShellQuote, OutsideWordsStayOneLiteralArgument)
{
    for (const std::string word : {"vmhba1", "a b", "it's", "$(touch /tmp/x)", "`id`;rm -rf /", "\\'\""}) {
        LineReader echo = LineReader::command("printf '%s' " + shell_quote(word));
        ASSERT_TRUE(echo.next());
        EXPECT_EQ(echo.view(), word);
    }
}

TEST(HostDirectory, NamesWithThePrefixInByteOrder)
{
    TemporaryHostRoot root;
    for (const char* name : {"ioc2", "summary", "ioc10", "ioc0"})
        root.write_file(std::string("/proc/mpt/") + name, "");
    root.make_directory("/proc/mpt/ioc3");
    EXPECT_EQ(host_directory_names("/proc/mpt", "ioc"),
              (std::vector<std::string>{"ioc0", "ioc10", "ioc2", "ioc3"}));
    EXPECT_EQ(host_directory_names("/proc/mpt").size(), 5u);
    EXPECT_TRUE(host_directory_names("/dev", "sg").empty());
}

// A virtual device node served by a thread: answers the open with `answer`
// and echoes one message back.
class VirtualDeviceNode {
public:
    VirtualDeviceNode(const std::string& path, uint32_t answer) : answer_(answer)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        listener_ = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        listen(listener_, 4);
        server_ = std::thread([this] { serve(); });
    }
    ~VirtualDeviceNode()
    {
        server_.join();
        close(listener_);
    }

private:
    void serve()
    {
        const int client = accept(listener_, nullptr, nullptr);
        const uint8_t answer[4] = {static_cast<uint8_t>(answer_), 0, 0, 0};
        send(client, answer, sizeof(answer), 0);
        if (answer_ == 0) {
            char frame[64];
            const ssize_t n = recv(client, frame, sizeof(frame), 0);
            if (n > 0)
                send(client, frame, static_cast<size_t>(n), 0);
        }
        close(client);
    }

    uint32_t answer_;
    int listener_ = -1;
    std::thread server_;
};

TEST(HostDirectory, MadeFoldersTakeTheirModeWhateverTheUmask)
{
    TemporaryHostRoot root;
    root.make_directory("/etc");
    chmod((root.path() + "/etc").c_str(), 0700);
    for (const mode_t mask : {mode_t{000}, mode_t{077}}) {
        const mode_t previous = umask(mask);
        const std::string folder = mask ? "/etc/config/b" : "/etc/config/a";
        EXPECT_EQ(host_make_directories(folder.c_str(), 0755), 0);
        EXPECT_EQ(host_make_directories(folder.c_str(), 0755), 0) << "an existing folder is fine";
        umask(previous);
        struct stat st{};
        ASSERT_EQ(stat((root.path() + folder).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u) << folder;
    }
    struct stat etc{};
    stat((root.path() + "/etc").c_str(), &etc);
    EXPECT_EQ(etc.st_mode & 07777, 0700u) << "an existing folder keeps its mode";
    root.write_file("/etc/file", "");
    EXPECT_EQ(host_make_directories("/etc/file", 0755), -1);
    EXPECT_EQ(errno, ENOTDIR);
}

TEST(HostDirectory, AReplacedFileHoldsTheNewContentWithItsModeAndNothingElseIsLeft)
{
    TemporaryHostRoot root;
    root.make_directory("/opt/tmp");
    root.write_file("/opt/tmp/state.txt", "old and longer\n", 0600);
    EXPECT_EQ(host_replace_file("/opt/tmp/state.txt", std::string_view("new\0x", 5), 0644), 0);
    LineReader file = LineReader::file("/opt/tmp/state.txt");
    ASSERT_TRUE(file.next());
    EXPECT_EQ(std::string(file.view()), "new");
    struct stat st{};
    ASSERT_EQ(stat((root.path() + "/opt/tmp/state.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 5);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(host_directory_names("/opt/tmp"), (std::vector<std::string>{"state.txt"}));

    // A folder that is missing: nothing written, the error told.
    EXPECT_EQ(host_replace_file("/opt/gone/state.txt", "x", 0644), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(VirtualDevice, OpenWriteReadAndTheDeviceGoingAway)
{
    TemporaryHostRoot root;
    root.make_directory("/dev");
    const std::string node = "/dev/zqmpx-test";
    VirtualDeviceNode device(root.path() + node, 0);
    const int fd = host_device_open(node.c_str(), O_RDWR | O_EXCL);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(host_device_write(fd, "frame", 5), 5);
    short revents = 0;
    ASSERT_EQ(host_device_poll(fd, POLLIN, 2000, &revents), 1);
    char buffer[4096];
    EXPECT_EQ(host_device_read_frame(fd, 0x100, buffer, sizeof(buffer)), 5);
    EXPECT_EQ(std::string(buffer, 5), "frame");
    // The node closed its side: the device has gone.
    host_device_poll(fd, POLLIN, 2000, &revents);
    EXPECT_EQ(host_device_read_frame(fd, 0x100, buffer, sizeof(buffer)), -1);
    EXPECT_EQ(errno, ENODEV);
    EXPECT_EQ(host_device_close(fd), 0);
    EXPECT_EQ(host_device_close(fd), -1);
}

TEST(VirtualDevice, AStopRequestCutsAWaitForTheDeviceShort)
{
    TemporaryHostRoot root;
    root.make_directory("/dev");
    VirtualDeviceNode device(root.path() + "/dev/silent", 0);
    const int fd = host_device_open("/dev/silent", O_RDWR | O_EXCL);
    ASSERT_GE(fd, 0);
    StopLater stop(200);
    const auto start = std::chrono::steady_clock::now();
    short revents = 0;
    EXPECT_EQ(host_device_poll(fd, POLLIN, 30000, &revents), 0);
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(waited, 4.0) << "the wait outlasted the stop's grace";
    EXPECT_GE(waited, 1.5) << "an answer on its way was not given its grace";
    host_device_close(fd);
}

TEST(StopRequest, TheGoodbyeGetsTheWholeGraceWhateverWasWaitedBefore)
{
    host_stop_restart_grace();  // no stop yet: nothing starts
    EXPECT_EQ(host_stop_bounded_wait_ms(30000), 30000);
    host_stop_init();
    host_request_stop();
    EXPECT_LE(host_stop_bounded_wait_ms(-1), 2000);  // the first wait starts the grace
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_LT(host_stop_bounded_wait_ms(-1), 1700);
    host_stop_restart_grace();
    EXPECT_GT(host_stop_bounded_wait_ms(-1), 1900);
    EXPECT_EQ(host_stop_bounded_wait_ms(100), 100);
    host_stop_reset();
}

TEST(VirtualDevice, HeldDeviceRefusesTheOpen)
{
    TemporaryHostRoot root;
    root.make_directory("/dev");
    VirtualDeviceNode device(root.path() + "/dev/held", EBUSY);
    EXPECT_EQ(host_device_open("/dev/held", O_RDWR | O_EXCL), -1);
    EXPECT_EQ(errno, EBUSY);
}

// Two fakes, each answering its own path with its own ioctl result.
int fake_open(const char*, int)
{
    static int next_fd = 700;
    return next_fd++;
}
int fake_close(int)
{
    return 0;
}
int controller_ioctl(int, unsigned long, void*, size_t)
{
    return 1;
}
int disk_ioctl(int, unsigned long, void*, size_t)
{
    return 2;
}
const DeviceOps kFakeController = {fake_open, nullptr, nullptr, controller_ioctl,
                                   nullptr,   nullptr, fake_close};
const DeviceOps kFakeDisk = {fake_open, nullptr, nullptr, disk_ioctl, nullptr, nullptr, fake_close};

TEST(FakeDevices, EachPathHasItsOwnFake)
{
    // Paths no machine has, so that without its fake an open fails.
    const char* controller_path = "/dev/zog-test-mptctl_sas";
    const char* disk_path = "/dev/zog-test-sg0";
    host_device_install_fake(controller_path, &kFakeController);
    host_device_install_fake(disk_path, &kFakeDisk);
    const int controller = host_device_open(controller_path, O_RDONLY);
    const int disk = host_device_open(disk_path, O_RDONLY);
    uint8_t buffer[8];
    EXPECT_EQ(host_device_ioctl(controller, 0xCC770002, buffer, sizeof(buffer)), 1);
    EXPECT_EQ(host_device_ioctl(disk, 0x2276, buffer, sizeof(buffer)), 2);
    ScsiCommand command{};
    command.cdb = buffer;
    command.cdb_length = 6;
    EXPECT_EQ(host_device_scsi_command(disk, &command), -1);
    EXPECT_EQ(errno, ENOTTY);  // this fake does not take SCSI commands
    host_device_close(controller);
    host_device_close(disk);

    host_device_install_fake(disk_path, nullptr);
    EXPECT_EQ(host_device_open(disk_path, O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);  // no fake: the real device
    const int still_faked = host_device_open(controller_path, O_RDONLY);
    EXPECT_GE(still_faked, 0);
    host_device_close(still_faked);
    host_device_remove_fakes();
    EXPECT_EQ(host_device_open(controller_path, O_RDONLY), -1);
}

}  // namespace
