#pragma once
// A sysfs tree with one PCI Ethernet adapter, so that tests have a device id of their own.
#include <filesystem>
#include <string>

namespace tolva::testing_support {

// `mac` as sysfs shows it ("52:54:00:ab:cd:ef"); the device id is then "52-54-00-AB-CD-EF-00-00".
void MakeFakeSysfs(const std::filesystem::path& root, const std::string& mac);

}  // namespace tolva::testing_support
