#include "bench/bench_host.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

#include "host/host_root.h"

namespace fs = std::filesystem;

namespace {

std::map<int, std::string> g_roots;

void write_file(const fs::path& path, const std::string& content, fs::perms mode = fs::perms(0644))
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    fs::permissions(path, mode);
}

void install_command(const fs::path& root, const std::string& directory, const std::string& name)
{
    write_file(root / directory / name,
               "#!/bin/sh\nexec cat \"$ZOG_HOST_ROOT/fixtures/" + name + "\"\n",
               fs::perms(0755));
}

std::string padded(const std::string& text, size_t width)
{
    return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

std::string ps_output(int worlds)
{
    std::string text = padded("WID", 9) + padded("CID", 9) + padded("World Name", 40) + "Command\n";
    for (int i = 0; i < worlds; ++i) {
        const std::string wid = std::to_string(2100000 + i);
        text += padded(wid, 9) + padded(wid, 9) + padded("world-" + std::to_string(i), 40) +
                "/usr/lib/vmware/bin/daemon" + std::to_string(i % 97) +
                " --config /etc/vmware/daemon.xml -v  trailing\n";
    }
    return text;
}

std::string df_output(int lines)
{
    std::string text = "Filesystem           Bytes          Used     Available Use% Mounted on\n";
    for (int i = 0; i < lines; ++i) {
        const long long size = 1099511627776LL + i * 1048576LL;
        const long long used = size / 3;
        text += "VMFS-6     " + std::to_string(size) + " " + std::to_string(used) + " " +
                std::to_string(size - used) + "  34% /vmfs/volumes/datastore-" +
                std::to_string(i) + "\n";
    }
    return text;
}

std::string bulletin(int i)
{
    const std::string name = (i % 7 == 0 ? "MRK_zogTool" : "VMW_component") + std::to_string(i);
    const std::string vendor = i % 7 == 0 ? "ZQE" : "VMware, Inc.";
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<bulletin>\n"
           "  <id>" + name + "_1.0</id>\n"
           "  <vendor>" + vendor + "</vendor>\n"
           "  <summary>Summary of component " + std::to_string(i) + "</summary>\n"
           "  <severity>general</severity>\n  <category>enhancement</category>\n"
           "  <description>A component of the image, number " + std::to_string(i) +
           "</description>\n"
           "  <releaseDate>2021-11-26T08:30:15.000001+00:00</releaseDate>\n"
           "  <platforms>\n    <softwarePlatform version=\"7.0.*\" locale=\"\"/>\n  </platforms>\n"
           "  <componentNameSpec name=\"" + name + "\" uiString=\"" + name + "\"/>\n"
           "  <componentVersionSpec version=\"1.0." + std::to_string(i) + "-1OEM\" uiString=\"1.0\"/>\n"
           "</bulletin>\n";
}

std::string module_list(int modules)
{
    std::string text = "Name                           Is Loaded  Is Enabled\n"
                       "-----------------------------  ---------  ----------\n";
    for (int i = 0; i < modules; ++i)
        text += padded("VMW_component" + std::to_string(i * 5 + 1), 31) + "     true        true\n";
    return text;
}

std::string make_root(int scale)
{
    char pattern[] = "/tmp/zog-bench-XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error("cannot make a bench host root");
    const fs::path root = pattern;
    write_file(root / "fixtures/ps", ps_output(kBaseInput.ps_worlds * scale));
    write_file(root / "fixtures/df", df_output(kBaseInput.df_lines * scale));
    write_file(root / "fixtures/localcli", module_list(kBaseInput.modules * scale));
    install_command(root, "bin", "ps");
    install_command(root, "bin", "df");
    install_command(root, "sbin", "localcli");
    for (int i = 0; i < kBaseInput.bulletin_files * scale; ++i) {
        char file[64];
        snprintf(file, sizeof(file), "component-%06d.xml", i);
        write_file(root / "var/db/esximg/bulletins" / file, bulletin(i));
    }
    return root;
}

}  // namespace

void use_bench_host(int scale)
{
    auto found = g_roots.find(scale);
    if (found == g_roots.end())
        found = g_roots.emplace(scale, make_root(scale)).first;
    setenv("ZOG_HOST_ROOT", found->second.c_str(), 1);
    host_root_init();
}

void remove_bench_hosts()
{
    for (const auto& [scale, root] : g_roots) {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    g_roots.clear();
}
