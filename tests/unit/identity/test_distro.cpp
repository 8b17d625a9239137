// The host's identity: its kernel kind, the four build formats, trimming,
// and the record built from "uname -a" and the platform version.
#include <gtest/gtest.h>

#include <string>

#include "tests/unit/support/test_support.h"
#include "common/host_identity.h"

namespace {

TEST(HostKind, AnEsxReleaseMarksTheHost)
{
    const struct {
        const char* release;
        int esx;
    } cases[] = {{"7.0.3\n", 0}, {"6.5.0-ESXi\n", 1}, {"esx\n", 0}};
    for (const auto& c : cases) {
        TemporaryHostRoot root;
        root.write_file("/proc/sys/kernel/ostype", "VMkernel\n");
        root.write_file("/proc/sys/kernel/osrelease", c.release);
        detect_host_kind();
        EXPECT_EQ(host_is_esx, c.esx) << c.release;
    }
    host_is_esx = 0;
}

TEST(IdentityTexts, UpdateAndPatchChooseTheFormat)
{
    struct Case {
        const char *update, *patch, *long_text, *short_text;
    };
    const Case cases[] = {
        {"0", "0", "VMware ESXi 7.0.3 Build-19193900", "7.0.3 Build-19193900"},
        {"0", "3", "VMware ESXi 7.0.3 Build-19193900 Patch 3", "7.0.3 Build-19193900 Patch 3"},
        {"2", "", "VMware ESXi 7.0.3 Build-19193900 Update 2", "7.0.3 Build-19193900 Update 2"},
        {"3", "55", "VMware ESXi 7.0.3 Build-19193900 Update 3 Patch 55",
         "7.0.3 Build-19193900 Update 3 Patch 55"},
        {"x", "-1", "VMware ESXi 7.0.3 Build-19193900", "7.0.3 Build-19193900"},
    };
    for (const Case& c : cases) {
        char long_text[256], short_text[128];
        format_identity_texts("VMware ESXi", "7.0.3", 19193900, c.update, c.patch, long_text,
                              sizeof(long_text), short_text, sizeof(short_text));
        EXPECT_STREQ(long_text, c.long_text);
        EXPECT_STREQ(short_text, c.short_text);
    }
}

TEST(IdentityTexts, TrimmingCutsTrailingJunk)
{
    struct Case {
        const char *in, *out;
    };
    const Case cases[] = {
        {"ESXi 7.0.3", "ESXi 7.0.3"}, {"ESXi  \t\n", "ESXi"}, {"ESXi~~", "ESXi"},
        {"ESXi}\x7f", "ESXi}"},      {"   ", " "},          {"", ""},
        {"A", "A"},
    };
    for (const Case& c : cases) {
        char text[64];
        snprintf(text, sizeof(text), "%s", c.in);
        trim_identity_text(text);
        EXPECT_STREQ(text, c.out) << "[" << c.in << "]";
    }
}

TEST(Distro, BuiltOnceFromTheHost)
{
    TemporaryHostRoot root;
    root.write_file("/bin/uname",
                    "#!/bin/sh\necho 'VMkernel esx01 7.0.3 #1 SMP Release build-19193900 x86_64 ESXi'\n",
                    0755);
    const std::string product(40, 'P');  // longer than the record's field
    root.write_file("/var/run/vmkuser/system-version",
                    "product=VMware ESXi\nversion=7.0.3 " + std::string(200, 'v') +
                        "\nupdate=3\npatch=0\nbuild=19193900\n");
    reset_distro_for_tests();
    DistroId record{};
    getDistro(&record);
    EXPECT_STREQ(record.productName, "VMware ESXi");
    EXPECT_STREQ(record.sysDescr, "VMkernel esx01 7.0.3 #1 SMP Release build-19193900 x86_64 ESXi");
    EXPECT_STREQ(record.serverText, "Server");
    EXPECT_EQ(record.build, 19193900);
    EXPECT_EQ(strlen(record.description), 127u);
    EXPECT_EQ(std::string(record.longDescription).substr(0, 18), "VMware ESXi 7.0.3 ");
    EXPECT_NE(std::string(record.longDescription).find("Build-19193900 Update 3"), std::string::npos);

    // Later calls copy the record; the host is not asked again.
    root.write_file("/var/run/vmkuser/system-version", "product=Other\n");
    DistroId again{};
    getDistro(&again);
    EXPECT_STREQ(again.productName, "VMware ESXi");
    reset_distro_for_tests();
}

TEST(Distro, FailingUnameLeavesTheKernelLineEmpty)
{
    TemporaryHostRoot root;
    root.write_file("/bin/uname", "#!/bin/sh\nexit 1\n", 0755);
    reset_distro_for_tests();
    DistroId record{};
    getDistro(&record);
    EXPECT_STREQ(record.sysDescr, "");
    EXPECT_STREQ(record.versionText, " Build-0");
    reset_distro_for_tests();
}

}  // namespace
