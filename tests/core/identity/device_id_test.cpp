/*
 * Builds fake sysfs trees in a temporary folder and checks how ListDeviceIds ranks network
 * adapters, that GetDeviceId takes the first of them, and that IsOwnDeviceId accepts only exact
 * ids of adapters present. FakeSysfs::Add writes one adapter's folder with address, type and
 * ifindex files, optional wireless markers, a bus device link, and finally the class/net link the
 * functions read from. The expectations show PCI Ethernet adapters first, then all other kept
 * adapters by ifindex, with virtual and loop-back adapters and unreadable addresses left out. Each
 * case gets a fresh FakeSysfs, so trees never mix.
 */
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "identity/device_id.h"
#include "temp_dir.h"

namespace tolva {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// Pci and Usb get a bus device folder with a subsystem link into bus/; Virtual gets no device
// link; VirtualWithDevice gets a "device" link to a plain folder that has no subsystem link.
enum class Bus { Pci, Usb, Virtual, VirtualWithDevice };
// WirelessFolder adds a "wireless" folder to the adapter; Phy80211 adds a phy80211 link whose
// target is never created, so it dangles.
enum class Radio { None, WirelessFolder, Phy80211 };

struct Adapter {
    std::string name;
    int ifIndex;
    Bus bus;
    // Written to the type file verbatim; cases pass other values to show which adapters stop
    // counting as Ethernet.
    std::string type = "1";
    Radio radio = Radio::None;
    // The default address is shared by every adapter that does not set its own.
    std::string address = "02:00:00:00:00:01";
};

// A sysfs tree laid out as the kernel lays it out: class/net entries link to the adapter's folder
// under devices/, whose "device" link leads to the bus device and its "subsystem" to bus/<name>.
class FakeSysfs {
public:
    // The bus folders exist up front so the subsystem links made in Add point at real folders.
    FakeSysfs() {
        fs::create_directories(Root() / "class" / "net");
        fs::create_directories(Root() / "bus" / "pci");
        fs::create_directories(Root() / "bus" / "usb");
    }
    [[nodiscard]] fs::path Root() const { return dir_.Path() / "sys"; }

    void Add(const Adapter& adapter) {
        // Each added adapter takes the next slot number, so device paths never collide; the third
        // adapter, for example, gets 0000:00:03.0 on PCI or 1-3/1-3:1.0 on USB.
        const std::string slot = std::to_string(++devices_);
        fs::path device;
        fs::path net;
        switch (adapter.bus) {
            case Bus::Pci:
                device = Root() / "devices" / "pci0000:00" / ("0000:00:0" + slot + ".0");
                fs::create_directories(device);
                fs::create_directory_symlink(Root() / "bus" / "pci", device / "subsystem");
                net = device / "net" / adapter.name;
                break;
            case Bus::Usb:
                device = Root() / "devices" / "pci0000:00" / "0000:00:14.0" / "usb1" /
                         ("1-" + slot) / ("1-" + slot + ":1.0");
                fs::create_directories(device);
                fs::create_directory_symlink(Root() / "bus" / "usb", device / "subsystem");
                net = device / "net" / adapter.name;
                break;
            case Bus::Virtual:
            case Bus::VirtualWithDevice:
                net = Root() / "devices" / "virtual" / "net" / adapter.name;
                // This folder is only created, and linked as "device", for VirtualWithDevice.
                device = net / "backing";
                break;
        }
        fs::create_directories(net);
        if (adapter.bus != Bus::Virtual) {
            fs::create_directories(device);
            fs::create_directory_symlink(device, net / "device");
        }
        // Each value ends in a newline, as the kernel's files do, so the reader must cope with it.
        Write(net / "address", adapter.address + "\n");
        Write(net / "type", adapter.type + "\n");
        Write(net / "ifindex", std::to_string(adapter.ifIndex) + "\n");
        if (adapter.radio == Radio::WirelessFolder) {
            fs::create_directories(net / "wireless");
        } else if (adapter.radio == Radio::Phy80211) {
            fs::create_directory_symlink(Root() / "class" / "ieee80211" / "phy0", net / "phy80211");
        }
        // This link comes last and is the entry a reader lists, pointing at the adapter folder as
        // in the kernel's layout.
        fs::create_directory_symlink(net, Root() / "class" / "net" / adapter.name);
    }

private:
    static void Write(const fs::path& file, const std::string& text) {
        // The temporary ofstream is flushed and closed when the statement ends.
        std::ofstream(file, std::ios::binary) << text;
    }

    // Owns the whole tree, which goes away with the FakeSysfs.
    TempDir dir_;
    int devices_ = 0;
};

// Reduces the result to adapter names so a whole order can be compared in one expectation.
std::vector<std::string> Names(const std::vector<DeviceAdapter>& adapters) {
    std::vector<std::string> names;
    names.reserve(adapters.size());
    for (const auto& adapter : adapters) {
        names.push_back(adapter.adapterName);
    }
    return names;
}

TEST(DeviceId, AdaptersInOrderOfPreference) {
    const struct {
        const char* what;
        std::vector<Adapter> adapters;
        std::vector<std::string> expected;
    } cases[] = {
        {"none", {}, {}},
        {"only a wireless adapter",
         {{"lo", 1, Bus::Virtual, "772"}, {"wlp2s0", 2, Bus::Pci, "1", Radio::WirelessFolder}},
         {"wlp2s0"}},
        {"USB Ethernet listed before PCI Ethernet",
         {{"enx0", 2, Bus::Usb}, {"enp3s0", 3, Bus::Pci}},
         {"enp3s0", "enx0"}},
        {"two PCI adapters: the last listed leads",
         {{"enp1s0", 2, Bus::Pci}, {"enp2s0", 3, Bus::Pci}},
         {"enp2s0", "enp1s0"}},
        {"virtual and loop-back only",
         {{"lo", 1, Bus::Virtual, "772", Radio::None, "00:00:00:00:00:00"},
          {"docker0", 2, Bus::Virtual},
          {"veth1", 3, Bus::VirtualWithDevice}},
         {}},
        {"others follow ifindex, not names; PCI radios and other types are not Ethernet",
         {{"b-usb", 2, Bus::Usb},
          {"a-usb", 5, Bus::Usb},
          {"wlan", 3, Bus::Pci, "1", Radio::Phy80211},
          {"ib0", 4, Bus::Pci, "32"}},
         {"b-usb", "wlan", "ib0", "a-usb"}},
        {"unreadable address skipped",
         {{"enp1s0", 2, Bus::Pci, "1", Radio::None, "not-a-mac"},
          {"enp2s0", 3, Bus::Pci, "1", Radio::None, ""},
          {"enx0", 4, Bus::Usb}},
         {"enx0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSysfs sysfs;
        for (const auto& adapter : c.adapters) {
            sysfs.Add(adapter);
        }
        EXPECT_EQ(Names(ListDeviceIds(sysfs.Root())), c.expected);

        std::string id = "unchanged";
        // GetDeviceId succeeds exactly when the list is not empty, and on failure leaves the
        // caller's string as it was.
        EXPECT_EQ(GetDeviceId(sysfs.Root(), id), !c.expected.empty());
        if (c.expected.empty()) {
            EXPECT_EQ(id, "unchanged");
        }
    }
}

TEST(DeviceId, IdIsTheAddressPaddedToEightBytes) {
    FakeSysfs sysfs;
    sysfs.Add({"enx0", 2, Bus::Usb, "1", Radio::None, "0a:1b:2c:3d:4e:5f"});
    sysfs.Add({"wlan0", 3, Bus::Pci, "1", Radio::WirelessFolder, "02:AB:cd:EF:01:23"});

    const auto adapters = ListDeviceIds(sysfs.Root());
    ASSERT_EQ(adapters.size(), 2U);
    // The id is the address in upper case with hyphens and two zero bytes appended, 6 bytes padded
    // to 8: 0a:1b:2c:3d:4e:5f gives 0A-1B-2C-3D-4E-5F-00-00.
    EXPECT_EQ(adapters[0].deviceId, "0A-1B-2C-3D-4E-5F-00-00");
    EXPECT_EQ(adapters[1].deviceId, "02-AB-CD-EF-01-23-00-00");

    std::string id;
    ASSERT_TRUE(GetDeviceId(sysfs.Root(), id));
    // The USB adapter has the lower ifindex and neither adapter is PCI Ethernet (the PCI one is
    // wireless), so it comes first and supplies the id.
    EXPECT_EQ(id, "0A-1B-2C-3D-4E-5F-00-00");

    const struct {
        const char* id;
        bool own;
    } checks[] = {
        {"0A-1B-2C-3D-4E-5F-00-00", true},  {"02-AB-CD-EF-01-23-00-00", true},
        {"0a-1b-2c-3d-4e-5f-00-00", false},  // a saved id in lower case
        {"0A-1B-2C-3D-4E-5F", false},       {"", false},
    };
    for (const auto& check : checks) {
        SCOPED_TRACE(check.id);
        EXPECT_EQ(IsOwnDeviceId(check.id, sysfs.Root()), check.own);
    }
}

TEST(DeviceId, MissingSysfsHasNoId) {
    const TempDir dir;
    // A missing sysfs root gives an empty list rather than an error.
    EXPECT_TRUE(ListDeviceIds(dir.Path() / "nothing").empty());
    EXPECT_FALSE(IsOwnDeviceId("", dir.Path() / "nothing"));
}

}  // namespace
}  // namespace tolva
