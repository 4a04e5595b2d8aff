// Controller: the default-route interface from the route table and its MAC.
#include "TestSupport.h"

#include <unistd.h>

#include <fstream>

#include "core/OrmuController.h"

namespace {

const char kHeader[] =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

TEST(OrmuControllerTest, DefaultRouteInterfaceIsTheFirstLineWithDestinationZero) {
    struct Row {
        const char* name;
        std::string table; // null-free text of the file
        int result;
        const char* interfaceName;
    } rows[] = {
        {"default second",
         std::string(kHeader) + "eth1\t000200C0\t00000000\t0001\n"
                                "eth0\t00000000\t010200C0\t0003\n",
         0, "eth0"},
        {"first of two defaults",
         std::string(kHeader) + "wlan0\t00000000\t0101A8C0\t0003\n"
                                "eth0\t00000000\t010200C0\t0003\n",
         0, "wlan0"},
        {"no default", std::string(kHeader) + "eth1\t000200C0\t00000000\t0001\n", -1, ""},
        {"header only", kHeader, -1, ""},
        {"header is never a route", "eth9\t00000000\n", -1, ""},
        {"damaged destinations do not count",
         std::string(kHeader) + "bad0\t0000000G\nbad1\n"
                                "bad2\t\t\n"
                                "ok0\t0\n",
         0, "ok0"},
        {"long name cut to 15", std::string(kHeader) + "abcdefghijklmnopq\t00000000\n", 0, "abcdefghijklmno"},
        {"empty file", "", -1, ""},
    };
    std::string dir = Test_MakeTempDir("OrmuControllerRoute");
    ASSERT_FALSE(dir.empty());
    std::string path = dir + "/route";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::ofstream(path, std::ios::trunc) << row.table;
        char name[ORMUCONTROLLER_IFNAME_SIZE] = "unchanged";
        EXPECT_EQ(get_default_route_interface_from(path.c_str(), name), row.result);
        if (row.result == 0) {
            EXPECT_STREQ(name, row.interfaceName);
        }
    }
    char name[ORMUCONTROLLER_IFNAME_SIZE];
    EXPECT_EQ(get_default_route_interface_from((dir + "/missing").c_str(), name), -1);
    Test_RemoveTree(dir);
}

TEST(OrmuControllerTest, MacComesFromTheDefaultRouteInterface) {
    ORMU_REQUIRE_NETNS();
    char name[ORMUCONTROLLER_IFNAME_SIZE];
    ASSERT_EQ(get_default_route_interface(name), 0);
    EXPECT_STREQ(name, "ormu0");
    uint8_t mac[6] = {};
    ASSERT_EQ(get_mac_default_route(mac), 0);
    const uint8_t expected[6] = {0x02, 0x00, 0x00, 0x4f, 0x52, 0x4d};
    EXPECT_EQ(memcmp(mac, expected, 6), 0);
    EXPECT_EQ(get_mac_address("nosuchif0", mac), -1);
    EXPECT_EQ(get_mac_address(nullptr, mac), -1);
}

} // namespace
