#include "tests/unit/tvxFca_data/fca_fixture.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "main/logging.h"
#include "tvxFca/data_access/fc_inventory_child.h"

namespace fs = std::filesystem;

namespace {

const char* link_word(const FcPort& port)
{
    if (!port.link.empty())
        return port.link.c_str();
    return port.state == 2 ? "link-up" : "link-down";
}

}  // namespace

FcAdapter qlogic_adapter()
{
    return {"qlogic-qle2742-0",
            {{"manufacturer", "QLogic Corporation"},
             {"serial", "RFD1924M42367"},
             {"model", "QLE2742"},
             {"model_description", "QLogic 32Gb 2-port FC to PCIe Gen3 x8 Adapter"},
             {"node_wwn", "20000024ff8a1b2c"},
             {"driver_version", "4.1.34.0-1OEM.700.1.0.15843807"},
             {"option_rom_version", "3.77"},
             {"firmware_version", "9.08.02"},
             {"driver_name", "qlnativefc"},
             {"subsystem_id", "0x02e71077"},
             {"pci", "0000:86:00.0"}},
            {{"vmhba3", "21000024ff8a1b2c", 2}, {"vmhba4", "21000024ff8a1b2d", 2}},
            ""};
}

FcAdapter emulex_adapter()
{
    return {"emulex-lpe32002-0",
            {{"manufacturer", "Emulex Corporation"},
             {"serial", "FC81234567"},
             {"model", "LPe32002-M2"},
             {"node_wwn", "20000090fa9423b6"},
             {"driver_version", "12.8.329.0"},
             {"option_rom_version", "12.8.334.0"},
             {"firmware_version", "12.8.351.0"},
             {"driver_name", "lpfc"},
             {"subsystem_id", "0x020410df"},
             {"pci", "0000:af:00.0"}},
            {{"vmhba6", "10000090fa9423b6", 2}, {"vmhba7", "10000090fa9423b7", 2}},
            ""};
}

FcHost::FcHost()
{
    fc_inventory_in_process_for_tests(true);
    libraries = {
        {"qlogic", "/usr/lib/vmware/libqlfc.so", "libzog_hbavendor1.so", {qlogic_adapter()}, ""},
        {"emulex", "/usr/lib/vmware/libelxfc.so", "libzog_hbavendor2.so", {emulex_adapter()}, ""},
    };
}

std::string FcHost::library_list() const
{
    std::string text = "# SNIA HBA API libraries\n\n";
    for (const FcLibrary& library : libraries)
        text += library.name + "\t" + library.host_path + "\n";
    return text;
}

void FcHost::write_library_list(const std::string& text) const
{
    host.root().write_file("/opt/fcen64/hba.conf", text);
}

std::string FcHost::adapter_listing() const
{
    std::string text =
        "HBA Name  Driver      Link State  UID                                   Capabilities"
        "         Description\n"
        "--------  ----------  ----------  ------------------------------------  ------------"
        "-------  -----------\n"
        "vmhba0    vmw_ahci    link-n/a    sata.vmhba0                                        "
        "        (0000:00:17.0) Intel Corporation Lewisburg SATA AHCI Controller\n";
    for (const FcLibrary& library : libraries)
        for (const FcAdapter& adapter : library.adapters)
            for (const FcPort& port : adapter.ports)
                text += port.vmhba + "    " + adapter.values.at("driver_name") + "  " +
                        link_word(port) + "     fc." + adapter.values.at("node_wwn") + ":" +
                        port.wwpn + "  Second Level Lun ID  (" + adapter.values.at("pci") +
                        ") " + adapter.values.at("manufacturer") + " " +
                        adapter.values.at("model") + "\n";
    return text;
}

void FcHost::write() const
{
    std::string file;
    for (const FcLibrary& library : libraries) {
        if (!library.build.empty()) {
            const fs::path target = host.root().path() + library.host_path;
            fs::create_directories(target.parent_path());
            // A new file, never rewritten in place: a loaded copy stays intact.
            const fs::path copy = target.string() + ".tmp";
            fs::copy_file(std::string(ZOG_SIM_LIBS_DIR) + "/" + library.build, copy,
                          fs::copy_options::overwrite_existing);
            fs::rename(copy, target);
        }
        file += "[library " + library.host_path + "]\n";
        if (!library.fails.empty())
            file += "fail=" + library.fails + "\n";
        for (const FcAdapter& adapter : library.adapters) {
            file += "[adapter " + adapter.name + "]\n";
            for (const auto& [key, value] : adapter.values)
                file += key + "=" + value + "\n";
            if (!adapter.fails.empty())
                file += "fail=" + adapter.fails + "\n";
            file += "ports=" + std::to_string(adapter.ports.size()) + "\n";
            for (size_t i = 0; i < adapter.ports.size(); ++i) {
                const std::string prefix = "port." + std::to_string(i) + ".";
                file += prefix + "wwpn=" + adapter.ports[i].wwpn + "\n";
                file += prefix + "state=" + std::to_string(adapter.ports[i].state) + "\n";
            }
        }
    }
    host.root().write_file("/var/run/hbavendor/adapters", file);
    write_library_list(library_list());
    host.set_output("localcli", adapter_listing(), "storage core adapter list");
}

DrainedSyslog::DrainedSyslog(const TemporaryHostRoot& root)
{
    root.make_directory("/dev");
    const std::string path = root.path() + "/dev/log";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    fd_ = socket(AF_UNIX, SOCK_DGRAM, 0);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    reader_ = std::thread([this] {
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20) == 1) {
                char buffer[4096];
                const ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
                if (n > 0) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    received_.emplace_back(buffer, static_cast<size_t>(n));
                }
                continue;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_)
                return;
        }
    });
}

DrainedSyslog::~DrainedSyslog()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    reader_.join();
    close(fd_);
}

std::vector<std::string> DrainedSyslog::messages()
{
    usleep(50000);  // the last datagrams
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

int DrainedSyslog::count(const std::string& text)
{
    int found = 0;
    for (const std::string& message : messages())
        found += message.find(text) != std::string::npos;
    return found;
}

DebugLogging::DebugLogging(const TemporaryHostRoot& root)
{
    root.write_file("/tmp/zogAll.text", "");
    debug_logging_enabled = 1;
}

DebugLogging::~DebugLogging()
{
    debug_logging_enabled = 0;
}
