#pragma once
// This machine's identity towards the account service: device ids derived from its physical
// network adapters, and its host name.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva {

struct DeviceAdapter {
    std::string deviceId;  // "AA-BB-CC-DD-EE-FF-00-00"
    std::string adapterName;
};

// Physical adapters in order of preference: PCI Ethernet adapters first (the one the system lists
// last leads), then every other physical adapter in the system's order (ascending ifindex).
// Loop-back and virtual adapters never appear.
[[nodiscard]] std::vector<DeviceAdapter> ListDeviceIds(
    const std::filesystem::path& sysfsRoot = "/sys");

// The adapters' tree the default lookups read: the override, else $TOLVA_SYSFS_ROOT (for tests
// and diagnosis in a fresh process), else "/sys".
[[nodiscard]] std::filesystem::path DefaultSysfsRoot();
void SetSysfsRootOverride(std::optional<std::filesystem::path> root);

// The first id of ListDeviceIds; false and `out` untouched when there is none.
bool GetDeviceId(std::string& out);
bool GetDeviceId(const std::filesystem::path& sysfsRoot, std::string& out);

// Exact, case-sensitive comparison with every id of this machine.
[[nodiscard]] bool IsOwnDeviceId(std::string_view deviceId);
[[nodiscard]] bool IsOwnDeviceId(std::string_view deviceId, const std::filesystem::path& sysfsRoot);

// The host name; empty when it cannot be had.
[[nodiscard]] std::string GetDeviceName();

}  // namespace tolva
