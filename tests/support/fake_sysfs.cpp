/*
 * Lays out a sysfs tree under root: one PCI device with an eth0 interface, symlinks tying device,
 * bus and net class together, and the interface's address, type and ifindex files.
 */
#include "fake_sysfs.h"

#include <fstream>

namespace tolva::testing_support {

namespace fs = std::filesystem;

void MakeFakeSysfs(const fs::path& root, const std::string& mac) {
    const fs::path device = root / "devices" / "pci0000:00" / "0000:00:03.0";
    const fs::path net = device / "net" / "eth0";
    fs::create_directories(net);
    fs::create_directories(root / "bus" / "pci");
    fs::create_directories(root / "class" / "net");
    // A second call on the same root throws, as these symlinks already exist.
    fs::create_directory_symlink(root / "bus" / "pci", device / "subsystem");
    fs::create_directory_symlink(device, net / "device");
    fs::create_directory_symlink(net, root / "class" / "net" / "eth0");
    std::ofstream(net / "address") << mac << "\n";
    std::ofstream(net / "type") << "1\n";
    std::ofstream(net / "ifindex") << "2\n";
}

}  // namespace tolva::testing_support
