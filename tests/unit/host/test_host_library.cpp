// Shared libraries of the host: loaded from under the host root, where the
// virtual host places the stand-in libraries built into sim-libs/.
#include <gtest/gtest.h>

#include <string>

#include "host/library.h"
#include "tests/unit/host/device_side.h"
#include "tests/unit/support/test_support.h"

namespace {

constexpr char kProbe[] = "/opt/zogtest/lib/libzogprobe.so";
constexpr char kUnresolved[] = "/opt/zogtest/lib/libzogunresolved.so";

class HostLibrary : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(device_side.ready()) << device_side.output(); }

    TemporaryHostRoot root;
    DeviceSide device_side{root.path(),
                           {"--sim-libs", ZOG_SIM_LIBS_DIR, "--library",
                            std::string(kProbe) + "=libzog_probe.so", "--library",
                            std::string(kUnresolved) + "=libzog_probe_unresolved.so"}};
};

TEST_F(HostLibrary, LoadsALibraryTheVirtualHostPlaced)
{
    void* library = host_library_open(kProbe);
    ASSERT_NE(library, nullptr) << host_library_error();
    auto* answer = reinterpret_cast<int (*)()>(host_library_symbol(library, "zog_probe_answer"));
    ASSERT_NE(answer, nullptr) << host_library_error();
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(host_library_symbol(library, "HBA_RegisterLibrary"), nullptr);
    EXPECT_NE(std::string(host_library_error()).find("HBA_RegisterLibrary"), std::string::npos);
    EXPECT_EQ(host_library_close(library), 0);
}

TEST_F(HostLibrary, FailuresKeepTheirReason)
{
    EXPECT_EQ(host_library_open("/opt/zogtest/lib/libmissing.so"), nullptr);
    EXPECT_NE(std::string(host_library_error()).find(root.path() + "/opt/zogtest/lib/libmissing.so"),
              std::string::npos)
        << host_library_error();
    // Every symbol is bound at load time: a library with an unresolved one
    // is refused here rather than failing in the middle of a call.
    EXPECT_EQ(host_library_open(kUnresolved), nullptr);
    EXPECT_NE(std::string(host_library_error()).find("zog_probe_missing_function"),
              std::string::npos)
        << host_library_error();
}

}  // namespace
