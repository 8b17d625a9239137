/*
 * Turns lists of adapters, portals, sessions and connections into the text localcli prints for
 * them, and sets each text as the host's output for one set of localcli arguments. The list
 * commands for adapters and portals give tables, built by esxi_table from rows of cells; adapter
 * details, sessions and connections are blocks of indented "key: value" lines under a heading
 * line. The constructor fills the lists with one adapter and two targets and writes them out. The
 * texts are made from the lists as they stand at that moment, so a test that changes a list has to
 * call write() again.
 */
#include "tests/unit/tvxiScsi_data/iscsi_fixture.h"

#include <algorithm>

namespace {

// Text as wide as the column or wider comes back unchanged. The comparison before the subtraction
// is needed because both sizes are unsigned and the difference would wrap to a huge fill.
std::string padded(const std::string& text, size_t width, bool right)
{
    const std::string fill(width > text.size() ? width - text.size() : 0, ' ');
    return right ? fill + text : text + fill;
}

// Joins the cells with two spaces between columns. widths needs an entry for each cell, but
// numeric may be shorter or empty: a column without an entry is aligned left.
std::string table_line(const std::vector<std::string>& cells, const std::vector<size_t>& widths,
                       const std::vector<bool>& numeric)
{
    std::string line;
    for (size_t i = 0; i < cells.size(); ++i)
        line += (i ? "  " : "") + padded(cells[i], widths[i], i < numeric.size() && numeric[i]);
    // Removes the padding behind the last cell. If the line is nothing but spaces, the search
    // returns npos, which plus one is 0, and the whole line is erased.
    line.erase(line.find_last_not_of(' ') + 1);
    return line + "\n";
}

// The lines keep the order of the list. An empty value leaves the colon and the space after it,
// since nothing is trimmed here.
std::string key_lines(const std::vector<std::pair<std::string, std::string>>& lines)
{
    std::string text;
    for (const auto& [key, value] : lines)
        text += "   " + key + ": " + value + "\n";
    return text;
}

}  // namespace

std::string esxi_table(const std::vector<std::string>& headings,
                       const std::vector<std::vector<std::string>>& rows,
                       const std::vector<bool>& numeric)
{
    std::vector<size_t> widths;
    for (const std::string& heading : headings)
        widths.push_back(heading.size());
    for (const auto& row : rows)
        for (size_t i = 0; i < row.size() && i < widths.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    std::vector<std::string> dashes;
    for (size_t width : widths)
        dashes.emplace_back(width, '-');
    std::string text = table_line(headings, widths, {}) + table_line(dashes, widths, {});
    for (const auto& row : rows)
        text += table_line(row, widths, numeric);
    return text;
}

std::string adapter_list_text(const std::vector<FixtureAdapter>& adapters)
{
    std::vector<std::vector<std::string>> rows;
    for (const FixtureAdapter& a : adapters)
        rows.push_back({a.name, "iscsi_vmk", a.state, "iscsi." + a.name, a.description});
    return esxi_table({"Adapter", "Driver", "State", "UID", "Description"}, rows);
}

std::string adapter_details_text(const FixtureAdapter& adapter)
{
    return adapter.name + "\n" +
           key_lines({{"Name", "iqn.1998-01.com.vmware:esx01-5f0c2b1a"},
                      {"Alias", ""},
                      {"Vendor", adapter.vendor},
                      {"Model", "iSCSI Software Adapter"},
                      {"Description", adapter.description},
                      {"Serial Number", ""},
                      {"Hardware Version", ""},
                      {"Asic Version", ""},
                      {"Firmware Version", ""},
                      {"Option Rom Version", ""},
                      {"Driver Name", "iscsi_vmk"},
                      {"Driver Version", "7.0.3-1vmw"},
                      {"TCP Protocol Supported", "false"},
                      {"Is Initiator", "true"}}) +
           "\n";
}

// Port and Tpgt are marked numeric and so are aligned right: beside a Tpgt of 1000, a 1 is printed
// behind three spaces. Their headings stay aligned left.
std::string portal_list_text(const std::vector<FixturePortal>& portals)
{
    std::vector<std::vector<std::string>> rows;
    for (const FixturePortal& p : portals)
        rows.push_back({p.adapter, p.target, p.address, std::to_string(p.port),
                        std::to_string(p.tpgt)});
    return esxi_table({"Adapter", "Target", "IP", "Port", "Tpgt"}, rows,
                      {false, false, false, true, true});
}

// The heading line repeats the adapter, target and ISID that also appear as keys. Apart from these
// three and the TSIH, sessions have the same fixed values, and a blank line ends the block so that
// blocks can be joined.
std::string session_block(const FixtureSession& s)
{
    return s.adapter + "," + s.target + "," + s.isid + "\n" +
           key_lines({{"Adapter", s.adapter},
                      {"Target", s.target},
                      {"ISID", s.isid},
                      {"TargetPortalGroupTag", "1"},
                      {"AuthenticationMethod", "none"},
                      {"DataPduInOrder", "true"},
                      {"DataSequenceInOrder", "false"},
                      {"DefaultTime2Retain", "0"},
                      {"DefaultTime2Wait", "2"},
                      {"ErrorRecoveryLevel", "1"},
                      {"FirstBurstLength", "262144"},
                      {"ImmediateData", "true"},
                      {"InitialR2T", "false"},
                      {"MaxBurstLength", "524288"},
                      {"MaxConnections", "1"},
                      {"MaxOutstandingR2T", "4"},
                      {"TSIH", std::to_string(s.tsih)}}) +
           "\n";
}

// The heading is that of the session with the connection id added, which ties the connection to
// its session. The remote address fills both ConnectionAddress and RemoteAddress.
std::string connection_block(const FixtureConnection& c)
{
    return c.adapter + "," + c.target + "," + c.isid + "," + std::to_string(c.cid) + "\n" +
           key_lines({{"Adapter", c.adapter},
                      {"Target", c.target},
                      {"ISID", c.isid},
                      {"CID", std::to_string(c.cid)},
                      {"DataDigest", "NONE"},
                      {"HeaderDigest", "CRC32C"},
                      {"IFMarker", "true"},
                      {"IFMarkerInterval", "0"},
                      {"MaxRecvDataSegmentLength", "262144"},
                      {"MaxTransmitDataSegmentLength", "65536"},
                      {"OFMarker", "false"},
                      {"OFMarkerInterval", "0"},
                      {"ConnectionAddress", c.remote},
                      {"RemoteAddress", c.remote},
                      {"LocalAddress", c.local},
                      {"SessionCreateTime", "12/20/26 08:41:07"},
                      {"ConnectionCreateTime", "12/20/26 08:41:07"},
                      {"ConnectionStartTime", "12/20/26 08:41:07"},
                      {"State", c.state}}) +
           "\n";
}

// One target has an IPv4 address and the other an IPv6 address, and the first portal leaves port
// and group tag to their defaults. Both sessions use the same ISID, so only the target tells them
// and their connections apart.
IscsiHost::IscsiHost()
    : adapters{{"vmhba64"}},
      portals{{"vmhba64", kTargetA, "172.16.8.50"}, {"vmhba64", kTargetB, "2001:db8:8::60", 3260, 1000}},
      sessions{{"vmhba64", kTargetA, kIsid1, 17}, {"vmhba64", kTargetB, kIsid1, 2}},
      connections{{"vmhba64", kTargetA, kIsid1, 0, "172.16.8.50", "172.16.8.12"},
                   {"vmhba64", kTargetB, kIsid1, 0, "2001:db8:8::60", "2001:db8:8::12"}}
{
    write();
}

void IscsiHost::write()
{
    host.set_output("localcli", adapter_list_text(adapters), "iscsi adapter list");
    // The details are asked for by adapter name, so each adapter needs an output under its own
    // arguments.
    for (const FixtureAdapter& adapter : adapters)
        host.set_output("localcli", adapter_details_text(adapter),
                        "iscsi adapter get -A " + adapter.name);
    host.set_output("localcli", portal_list_text(portals), "iscsi adapter target portal list");
    // The blocks are joined into one text for each command. With no sessions that text is empty,
    // unlike an empty table, which keeps its two heading lines.
    std::string session_text, connection_text;
    for (const FixtureSession& session : sessions)
        session_text += session_block(session);
    for (const FixtureConnection& connection : connections)
        connection_text += connection_block(connection);
    host.set_output("localcli", session_text, "iscsi session list");
    host.set_output("localcli", connection_text, "iscsi session connection list");
}
