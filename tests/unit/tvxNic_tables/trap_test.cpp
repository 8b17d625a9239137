// The link traps' bindings: order, instances, types and values, with and
// without a VMkernel interface on the adapter.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>
#include <vector>

#include "common/enterprise.h"
#include "platform/smbios.h"
#include "tests/unit/platform/smbios_image.h"
#include "tests/unit/tvxNic_tables/nic_records.h"
#include "tvxNic/tvxNicTrap.h"

namespace {

struct Binding {
    std::string name;
    u_char type;
    std::string value;  // integers in decimal, addresses dotted, texts as they are
};

std::string dotted(const oid* name, size_t length)
{
    std::string text;
    for (size_t i = 0; i < length; ++i)
        text += (i ? "." : "") + std::to_string(name[i]);
    return text;
}

std::string enterprise(const std::string& rest)
{
    return dotted(tvxEnterprise, tvxEnterprise_len) + "." + rest;
}

std::vector<Binding> bindings_of(netsnmp_variable_list* list)
{
    std::vector<Binding> out;
    for (netsnmp_variable_list* v = list; v; v = v->next_variable) {
        Binding b{dotted(v->name, v->name_length), v->type, ""};
        if (v->type == ASN_INTEGER)
            b.value = std::to_string(*v->val.integer);
        else if (v->type == ASN_IPADDRESS)
            b.value = dotted(std::vector<oid>(v->val.string, v->val.string + v->val_len).data(),
                             v->val_len);
        else
            b.value.assign(reinterpret_cast<const char*>(v->val.string), v->val_len);
        out.push_back(b);
    }
    snmp_free_varbind(list);
    return out;
}

class NicTrapBindings : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto image =
            SmBiosImage().add(195, 0x00C3, {1}, {"SYSID-0123456789ABCDEFGHIJ"}).bytes();
        ASSERT_EQ(smbios_init_from_data(image.data(), image.size(), 1), 0);
    }
    void TearDown() override { smbios_deinit(); }
};

TEST_F(NicTrapBindings, LostTrapCarriesTheTenBindingsInOrder)
{
    std::vector<IfPhys> phys = {make_adapter(1, "vmnic0", 1000, Link::Up),
                                make_adapter(2, "vmnic1", 1000, Link::Lost)};
    phys[1].bus = 0x3b;
    phys[1].devfn = 0x09;
    std::vector<IfLog> log = {make_logical(phys[0], "", "N/A"),
                              make_logical(phys[1], "192.168.10.21", "2001:db8:10::21")};
    const NicMibVars store = make_store(phys, log);

    const auto bindings = bindings_of(build_tvxnic_trap_varbinds(18012, store, 1));
    const std::vector<Binding> expected = {
        {"1.3.6.1.2.1.1.5.0", ASN_OCTET_STR, bindings[0].value},
        {enterprise("11.2.11.1.0"), ASN_INTEGER, "16"},
        {enterprise("18.2.3.1.1.5.2"), ASN_INTEGER, "3"},
        {enterprise("18.2.3.1.1.10.2"), ASN_INTEGER, "2"},
        {enterprise("2.2.4.17.0"), ASN_OCTET_STR, "SYSID-0123456789ABCDEF"},
        {enterprise("18.2.3.1.1.14.2"), ASN_INTEGER, "4"},
        {enterprise("1.2.13.1.1.5.59.9"), ASN_OCTET_STR, "Ethernet 10G 2P Adapter"},
        {enterprise("18.2.3.1.1.32.2"), ASN_OCTET_STR, "P12345-B21"},
        {"1.3.6.1.2.1.4.20.1.1.192.168.10.21", ASN_IPADDRESS, "192.168.10.21"},
        {enterprise("18.2.2.1.1.20.2"), ASN_OCTET_STR, "2001:db8:10::21"},
    };
    ASSERT_EQ(bindings.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("binding " + std::to_string(i + 1));
        EXPECT_EQ(bindings[i].name, expected[i].name);
        EXPECT_EQ(bindings[i].type, expected[i].type);
        EXPECT_EQ(bindings[i].value, expected[i].value);
    }
}

TEST_F(NicTrapBindings, RestoredTrapWithoutVmkernelInterface)
{
    std::vector<IfPhys> phys = {make_adapter(1, "vmnic0", 1000, Link::Up)};
    std::vector<IfLog> log = {make_logical(phys[0], "", "N/A")};
    const NicMibVars store = make_store(phys, log);

    const auto bindings = bindings_of(build_tvxnic_trap_varbinds(18011, store, 0));
    ASSERT_EQ(bindings.size(), 10u);
    EXPECT_EQ(bindings[1].value, "8");
    EXPECT_EQ(bindings[5].value, "2");
    EXPECT_EQ(bindings[8].name, "1.3.6.1.2.1.4.20.1.1.0.0.0.0");
    EXPECT_EQ(bindings[8].value, "0.0.0.0");
    EXPECT_EQ(bindings[9].value, "N/A");
}

TEST_F(NicTrapBindings, EmptyIPv6AndMissingLogicalRecordReadAsZeroAddress)
{
    std::vector<IfPhys> phys = {make_adapter(1, "vmnic0", 1000, Link::Up),
                                make_adapter(2, "vmnic1", 1000, Link::Up)};
    std::vector<IfLog> log = {make_logical(phys[0], "10.1", "")};
    const NicMibVars store = make_store(phys, log);

    auto first = bindings_of(build_tvxnic_trap_varbinds(18011, store, 0));
    EXPECT_EQ(first[8].name, "1.3.6.1.2.1.4.20.1.1.10.1.0.0");  // missing parts read 0
    EXPECT_EQ(first[9].value, "0.0.0.0");

    auto second = bindings_of(build_tvxnic_trap_varbinds(18011, store, 1));
    EXPECT_EQ(second[8].value, "0.0.0.0");
    EXPECT_EQ(second[9].value, "0.0.0.0");
}

TEST_F(NicTrapBindings, EventsChooseTheTrapAndOnesNamingNoAdapterSendNothing)
{
    std::vector<IfPhys> phys = {make_adapter(1, "vmnic0", 1000, Link::Lost)};
    std::vector<IfLog> log = {make_logical(phys[0], "", "N/A")};
    const NicMibVars store = make_store(phys, log);

    TvxNicTrap lost = prepare_tvxnic_trap(store, {0, kLinkDown});
    EXPECT_EQ(lost.trap_number, kTvxNicTrapConnectivityLost);
    EXPECT_EQ(bindings_of(lost.varbinds).size(), 10u);
    phys[0] = make_adapter(1, "vmnic0", 1000, Link::Up);
    TvxNicTrap restored = prepare_tvxnic_trap(store, {0, kLinkUp});
    EXPECT_EQ(restored.trap_number, kTvxNicTrapConnectivityRestored);
    EXPECT_EQ(bindings_of(restored.varbinds)[1].value, "8");

    for (int position : {-1, 1}) {
        TvxNicTrap none = prepare_tvxnic_trap(store, {position, kLinkDown});
        EXPECT_EQ(none.varbinds, nullptr) << position;
        EXPECT_EQ(send_tvxnic_trap(none), 1) << position;
    }
}

}  // namespace
