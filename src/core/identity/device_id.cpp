/*
 * Derives device ids from the network adapters a sysfs tree lists under class/net, and reads the
 * host name. ListDeviceIds keeps each adapter whose device link resolves outside devices/virtual
 * and whose address parses as a MAC, and turns that MAC into an eight-group id. It orders the ids
 * by ifindex and moves PCI Ethernet adapters to the front. The lookups without a root take theirs
 * from DefaultSysfsRoot, and every lookup rescans the tree.
 */
#include "identity/device_id.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>

#include "identity/code_page.h"

namespace tolva {

namespace fs = std::filesystem;

namespace {

using MacAddress = std::array<std::uint8_t, 6>;

// Gives nullopt when the file cannot be opened or holds no line. Trailing spaces, tabs and
// carriage returns are dropped, so "1\r" reads as "1".
std::optional<std::string> ReadFirstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) {
        return std::nullopt;
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
        line.pop_back();
    }
    return line;
}

// "aa:bb:cc:dd:ee:ff", either case.
std::optional<MacAddress> ParseMac(std::string_view text) {
    MacAddress mac{};
    if (text.size() != 17) {
        return std::nullopt;
    }
    // Pair i starts at offset 3*i, and every pair but the last must be followed by a colon, so
    // offsets 2, 5, 8, 11 and 14 are checked.
    for (std::size_t i = 0; i < mac.size(); ++i) {
        const char* first = text.data() + 3 * i;
        if (i + 1 < mac.size() && first[2] != ':') {
            return std::nullopt;
        }
        // Both digits must be consumed as base 16, so a pair such as "g1" or "0x" is refused.
        const auto [end, ec] = std::from_chars(first, first + 2, mac[i], 16);
        if (ec != std::errc() || end != first + 2) {
            return std::nullopt;
        }
    }
    return mac;
}

// The platform reports an 8-byte hardware address; an Ethernet address fills the first six.
std::string FormatDeviceId(const MacAddress& mac) {
    // Thirty-two bytes hold the 23 characters, so 00:1a:2b:3c:4d:5e becomes
    // "00-1A-2B-3C-4D-5E-00-00".
    std::array<char, 32> text{};
    const int length =
        std::snprintf(text.data(), text.size(), "%02X-%02X-%02X-%02X-%02X-%02X-%02X-%02X", mac[0],
                      mac[1], mac[2], mac[3], mac[4], mac[5], 0U, 0U);
    return length > 0 ? std::string(text.data(), static_cast<std::size_t>(length)) : std::string();
}

// True when each component of folder matches the leading components of path; a path shorter than
// folder is never under it.
bool IsUnder(const fs::path& path, const fs::path& folder) {
    return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first ==
           folder.end();
}

bool Present(const fs::path& path) {
    std::error_code ec;
    // symlink_status counts a dangling link as present, and any error counts as absent.
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

bool IsPciDevice(const fs::path& adapter) {
    std::error_code ec;
    // Resolves the subsystem link of the adapter's device; a target ending in bus/pci marks a PCI
    // device.
    const fs::path subsystem = fs::canonical(adapter / "device" / "subsystem", ec);
    return !ec && subsystem.filename() == "pci" && subsystem.parent_path().filename() == "bus";
}

long ReadIfIndex(const fs::path& adapter) {
    const auto text = ReadFirstLine(adapter / "ifindex");
    long index = LONG_MAX;  // unknown order: after every known one
    if (text) {
        // Trailing characters or an out-of-range value reset the index to LONG_MAX, so such an
        // adapter sorts after every readable one.
        const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), index);
        if (ec != std::errc() || end != text->data() + text->size()) {
            index = LONG_MAX;
        }
    }
    return index;
}

struct Candidate {
    long ifIndex = 0;
    std::string name;
    std::string deviceId;
    bool pciEthernet = false;
};

}  // namespace

std::vector<DeviceAdapter> ListDeviceIds(const fs::path& sysfsRoot) {
    std::error_code ec;
    // Canonical so that IsUnder compares it with device paths that are resolved the same way.
    const fs::path root = fs::canonical(sysfsRoot, ec);
    if (ec) {
        return {};
    }
    const fs::path virtualDevices = root / "devices" / "virtual";

    std::vector<Candidate> candidates;
    // An error opening or advancing the directory ends the scan, and the adapters gathered so far
    // are still returned.
    for (fs::directory_iterator it(root / "class" / "net", ec), end; !ec && it != end;
         it.increment(ec)) {
        const fs::path adapter = it->path();
        // Physical: backed by a device that is not one of the kernel's virtual ones.
        std::error_code deviceError;
        // An adapter without a device link, such as loop-back, fails to resolve and is skipped.
        const fs::path device = fs::canonical(adapter / "device", deviceError);
        if (deviceError || IsUnder(device, virtualDevices)) {
            continue;
        }
        const auto address = ReadFirstLine(adapter / "address");
        const auto mac = address ? ParseMac(*address) : std::nullopt;
        if (!mac) {
            continue;
        }
        // Ethernet means hardware type "1" with neither a wireless nor a phy80211 entry; a missing
        // type file compares unequal.
        const bool ethernet = ReadFirstLine(adapter / "type") == "1" &&
                              !Present(adapter / "wireless") && !Present(adapter / "phy80211");
        candidates.push_back({ReadIfIndex(adapter), adapter.filename().string(),
                              FormatDeviceId(*mac), ethernet && IsPciDevice(adapter)});
    }
    // Ascending ifindex, with ties broken by name, so the result does not depend on directory
    // order.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.ifIndex != b.ifIndex ? a.ifIndex < b.ifIndex : a.name < b.name;
    });

    std::vector<DeviceAdapter> adapters;
    for (auto& candidate : candidates) {
        DeviceAdapter entry{std::move(candidate.deviceId), std::move(candidate.name)};
        if (candidate.pciEthernet) {
            // Front insertion reverses the PCI Ethernet adapters: eth0 (ifindex 2) and eth1 (3)
            // come out as eth1, eth0, ahead of a later wlan0.
            adapters.insert(adapters.begin(), std::move(entry));
        } else {
            adapters.push_back(std::move(entry));
        }
    }
    return adapters;
}

namespace {
std::mutex g_sysfsMutex;
std::optional<fs::path> g_sysfsOverride;
}  // namespace

void SetSysfsRootOverride(std::optional<fs::path> root) {
    const std::lock_guard lock(g_sysfsMutex);
    g_sysfsOverride = std::move(root);
}

fs::path DefaultSysfsRoot() {
    {
        const std::lock_guard lock(g_sysfsMutex);
        if (g_sysfsOverride) {
            return *g_sysfsOverride;
        }
    }
    const char* env = std::getenv("TOLVA_SYSFS_ROOT");
    // The variable is read on every call, and an empty value falls back to /sys like an unset one.
    return env != nullptr && *env != '\0' ? fs::path(env) : fs::path("/sys");
}

bool GetDeviceId(std::string& out) {
    return GetDeviceId(DefaultSysfsRoot(), out);
}

bool GetDeviceId(const fs::path& sysfsRoot, std::string& out) {
    auto adapters = ListDeviceIds(sysfsRoot);
    if (adapters.empty()) {
        return false;
    }
    out = std::move(adapters.front().deviceId);
    return true;
}

bool IsOwnDeviceId(std::string_view deviceId) {
    return IsOwnDeviceId(deviceId, DefaultSysfsRoot());
}

bool IsOwnDeviceId(std::string_view deviceId, const fs::path& sysfsRoot) {
    const auto adapters = ListDeviceIds(sysfsRoot);
    return std::any_of(adapters.begin(), adapters.end(),
                       [&](const DeviceAdapter& adapter) { return adapter.deviceId == deviceId; });
}

std::string GetDeviceName() {
    std::array<char, 1024> buffer{};
    // One byte short of the buffer, so a truncated name stays terminated.
    if (::gethostname(buffer.data(), buffer.size() - 1) != 0) {
        return {};
    }
    // The round trip through UTF-16 keeps only the bytes before the buffer's first NUL.
    return WideToMultiByte(MultiByteToWide(buffer.data(), CodePage::Ansi), CodePage::Utf8);
}

}  // namespace tolva
