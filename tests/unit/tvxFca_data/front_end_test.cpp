// The HBA API front end over the virtual host's vendor libraries, loaded
// from under a temporary host root as the agent loads them on a host.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/unit/tvxFca_data/fca_fixture.h"
#include "tvxFca/data_access/hba_api.h"

namespace {

class HbaFrontEnd : public ::testing::Test {
protected:
    void TearDown() override { HBA_FreeLibrary(); }

    // The list's libraries loaded and their adapters listed.
    int load()
    {
        fc.write();
        EXPECT_EQ(HBA_LoadLibrary(), HBA_STATUS_OK);
        return static_cast<int>(HBA_GetNumberOfAdapters());
    }

    std::string name_of(HBA_UINT32 index)
    {
        char name[256] = "";
        EXPECT_EQ(HBA_GetAdapterName(index, name), HBA_STATUS_OK);
        return name;
    }

    HBA_ADAPTERATTRIBUTES attributes_of(HBA_HANDLE handle, HBA_STATUS expected = HBA_STATUS_OK)
    {
        HBA_ADAPTERATTRIBUTES attributes{};
        EXPECT_EQ(HBA_GetAdapterAttributes(handle, &attributes), expected);
        return attributes;
    }

    FcHost fc;
};

TEST_F(HbaFrontEnd, EnumeratesTheAdaptersOfEveryLibraryInListOrder)
{
    fc.libraries[0].adapters.push_back(qlogic_adapter());
    fc.libraries[0].adapters[1].name = "qlogic-qle2742-1";
    ASSERT_EQ(load(), 3);
    EXPECT_EQ(librarytable_count, 2);
    EXPECT_EQ(librarytable[0].status, kHbaLibraryLoaded);
    EXPECT_STREQ(librarytable[1].name, "emulex");
    EXPECT_EQ(name_of(0), "qlogic-qle2742-0");
    EXPECT_EQ(name_of(1), "qlogic-qle2742-1");
    EXPECT_EQ(name_of(2), "emulex-lpe32002-0");
    char name[256];
    EXPECT_EQ(HBA_GetAdapterName(3, name), HBA_STATUS_ERROR_ILLEGAL_INDEX);

    char emulex[] = "emulex-lpe32002-0";
    const HBA_HANDLE handle = HBA_OpenAdapter(emulex);
    EXPECT_EQ(handle / kHbaHandleLibraryUnit, 2u);  // the second library
    EXPECT_STREQ(attributes_of(handle).Model, "LPe32002-M2");
    HBA_PORTATTRIBUTES port{};
    ASSERT_EQ(HBA_GetAdapterPortAttributes(handle, 1, &port), HBA_STATUS_OK);
    EXPECT_EQ(port.PortWWN.wwn[7], 0xb7);
    EXPECT_EQ(HBA_GetAdapterPortAttributes(handle, 2, &port), HBA_STATUS_ERROR_ILLEGAL_INDEX);

    HbaLibraryPath path{};
    HBA_HANDLE vendor = 0;
    EXPECT_EQ(HBA_GetLibraryPath(2, &path, &vendor), librarytable[1].handle);
    EXPECT_STREQ(path.path, "/usr/lib/vmware/libelxfc.so");
    EXPECT_EQ(vendor, 1u);
    EXPECT_EQ(HBA_GetLibraryPath(3, &path, &vendor), nullptr);
    HBA_CloseAdapter(handle);
}

TEST_F(HbaFrontEnd, AVendorHandleIsJudgedWhole)
{
    // 0x10000 is a valid vendor handle whose low 16 bits are 0; in the first
    // library it still opens, and the vendor gets it back whole.
    fc.libraries[0].adapters[0].values["handle"] = "0x10000";
    // The second library's vendor fails the open: its handle is 0.
    fc.libraries[1].adapters[0].fails = "OpenAdapter";
    ASSERT_EQ(load(), 2);
    char qlogic[] = "qlogic-qle2742-0";
    const HBA_HANDLE handle = HBA_OpenAdapter(qlogic);
    EXPECT_NE(handle, HBA_HANDLE_INVALID);
    EXPECT_EQ(librarytable[0].vendorHandle, 0x10000u);
    EXPECT_STREQ(attributes_of(handle).SerialNumber, "RFD1924M42367");
    char emulex[] = "emulex-lpe32002-0";
    EXPECT_EQ(HBA_OpenAdapter(emulex), HBA_HANDLE_INVALID);
    char unknown[] = "no-such-adapter";
    EXPECT_EQ(HBA_OpenAdapter(unknown), HBA_HANDLE_INVALID);
}

TEST_F(HbaFrontEnd, HandlesThatNameNoLoadedLibraryAreRefused)
{
    fc.libraries[1].fails = "LoadLibrary";  // registered, but its LoadLibrary fails: status 2
    ASSERT_EQ(load(), 1);
    EXPECT_EQ(librarytable[1].status, kHbaLibraryFailed);
    // Handles run from 0x10000 (the first library) to 0x20FFFF (the 32nd).
    attributes_of(0x210000, HBA_STATUS_ERROR_INVALID_HANDLE);
    attributes_of(0x0FFFF, HBA_STATUS_ERROR_INVALID_HANDLE);
    attributes_of(2 * kHbaHandleLibraryUnit + 1, HBA_STATUS_ERROR);  // the failed library
    attributes_of(0x20FFFF, HBA_STATUS_ERROR);                       // an unused entry
    HBA_PORTATTRIBUTES port{};
    EXPECT_EQ(HBA_GetAdapterPortAttributes(0x210000, 0, &port), HBA_STATUS_ERROR_INVALID_HANDLE);
}

TEST_F(HbaFrontEnd, LibrariesThatCannotServeKeepTheirEntries)
{
    DrainedSyslog syslog(fc.host.root());  // without debug logging
    fc.libraries.push_back({"missing", "/usr/lib/vmware/libmissing.so", "", {}, ""});
    fc.libraries.push_back(
        {"other", "/usr/lib/vmware/libother.so", "libzog_hbavendor_noregister.so", {}, ""});
    fc.libraries.push_back({"refuses", "/usr/lib/vmware/librefuses.so", "libzog_hbavendor_nocall.so",
                            {emulex_adapter()}, "RegisterLibrary"});
    fc.libraries.push_back({"old", "/usr/lib/vmware/libold.so", "libzog_hbavendor_nocall.so",
                            {emulex_adapter()}, "GetVersion"});
    ASSERT_EQ(load(), 2);
    ASSERT_EQ(librarytable_count, 6);
    EXPECT_EQ(librarytable[2].status, kHbaLibraryNotLoaded);
    EXPECT_EQ(librarytable[2].handle, nullptr);
    EXPECT_EQ(librarytable[3].status, kHbaLibraryNotLoaded);
    EXPECT_NE(librarytable[3].handle, nullptr);
    EXPECT_EQ(librarytable[4].status, kHbaLibraryFailed);
    EXPECT_EQ(librarytable[5].status, kHbaLibraryFailed);
    EXPECT_FALSE(every_hba_library_unusable());

    // Each says which library and which call, at the default level.
    for (const char* line : {
             "fcahc: HBA library /usr/lib/vmware/libmissing.so: dlopen failed: ",
             "fcahc: HBA library /usr/lib/vmware/libother.so: HBA_RegisterLibrary failed: the "
             "library has no such entry point",
             "fcahc: HBA library /usr/lib/vmware/librefuses.so: HBA_RegisterLibrary failed: "
             "status 1",
             "fcahc: HBA library /usr/lib/vmware/libold.so: GetVersion failed: version 0"})
        EXPECT_EQ(syslog.count(line), 1) << line;
    EXPECT_EQ(syslog.count("HBA library /usr/lib/vmware/libqlfc.so"), 0);
}

TEST_F(HbaFrontEnd, EveryLibraryUnusableIsToldApartFromNoLibraries)
{
    EXPECT_EQ(HBA_LoadLibrary(), HBA_STATUS_ERROR);  // no list
    EXPECT_FALSE(every_hba_library_unusable());
    HBA_FreeLibrary();

    const std::vector<FcLibrary> usable = fc.libraries;
    fc.libraries.clear();  // a list that names nothing
    load();
    EXPECT_FALSE(every_hba_library_unusable());
    HBA_FreeLibrary();

    fc.libraries = usable;
    fc.libraries[0].fails = "RegisterLibrary";
    fc.libraries[1].build = "";  // not installed
    EXPECT_EQ(load(), 0);
    EXPECT_TRUE(every_hba_library_unusable());
}

TEST_F(HbaFrontEnd, AMissingListLoadsNothing)
{
    EXPECT_EQ(HBA_LoadLibrary(), HBA_STATUS_ERROR);
    EXPECT_EQ(librarytable_count, 0);
    EXPECT_EQ(HBA_GetNumberOfAdapters(), 0u);
}

TEST_F(HbaFrontEnd, ListsBeyondTheTablesAreCutWithALogLine)
{
    DrainedSyslog syslog(fc.host.root());
    DebugLogging debug(fc.host.root());
    // 40 adapters in each of two libraries, 33 libraries listed.
    for (FcLibrary& library : fc.libraries) {
        library.adapters.resize(40, library.adapters[0]);
        for (size_t i = 0; i < library.adapters.size(); ++i)
            library.adapters[i].name = library.name + "-" + std::to_string(i);
    }
    const std::string long_name(300, 'x');
    fc.libraries[1].adapters[0].name = long_name;
    fc.write();
    std::string list = fc.library_list();
    for (int i = 0; i < 31; ++i)
        list += "spare" + std::to_string(i) + "\t/usr/lib/vmware/libspare.so\n";
    fc.write_library_list(list);

    ASSERT_EQ(HBA_LoadLibrary(), HBA_STATUS_OK);
    EXPECT_EQ(librarytable_count, kHbaMaxLibraries);
    EXPECT_STREQ(librarytable[31].name, "spare29");
    ASSERT_EQ(HBA_GetNumberOfAdapters(), static_cast<HBA_UINT32>(kHbaMaxAdapters));
    EXPECT_EQ(name_of(39), "qlogic-39");
    EXPECT_EQ(name_of(40), long_name.substr(0, 255));
    EXPECT_EQ(name_of(63), "emulex-23");
    EXPECT_EQ(syslog.count("more than 32 libraries"), 1);
    EXPECT_EQ(syslog.count("more than 64 FC adapters"), 1);
    EXPECT_EQ(syslog.count("adapter name of 300 characters cut to 255"), 1);
}

TEST_F(HbaFrontEnd, FreeingUnloadsEveryLibrary)
{
    ASSERT_EQ(load(), 2);
    EXPECT_EQ(HBA_FreeLibrary(), HBA_STATUS_OK);
    EXPECT_EQ(librarytable[0].status, kHbaLibraryFailed);
    EXPECT_EQ(librarytable[0].handle, nullptr);
    EXPECT_EQ(librarytable_count, 0);
    EXPECT_EQ(HBA_GetNumberOfAdapters(), 0u);
}

}  // namespace
