// Feeds one input as an address the login page went to. Beyond not crashing: a success carries a
// user id text, an origin is an http(s) one with a host and a port in range, and the login flow
// accepts markers only from its own origin.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ui/login/login_flow.h"

namespace {

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string address(reinterpret_cast<const char*>(data), size);
    const auto examined = tolva::ui::ExamineLoginAddress(address);
    if (examined.kind == tolva::ui::LoginAddress::Kind::Success) {
        Require(!examined.userIdText.empty());
    }
    if (const auto origin = tolva::ui::OriginOf(address)) {
        Require(origin->scheme == "http" || origin->scheme == "https");
        Require(!origin->host.empty());
        Require(origin->port > 0 && origin->port <= 65535);
        Require(tolva::ui::IsNavigationAllowed(address));
    }
    tolva::ui::LoginFlow flow("https://login.example:8443/srv/CN/login", nullptr);
    std::string next;
    if (flow.OnDocumentComplete(address, next) != tolva::ui::LoginFlow::Step::Stay) {
        const auto origin = tolva::ui::OriginOf(address);
        Require(origin && origin->host == "login.example" && origin->port == 8443 &&
                origin->scheme == "https");
    }
    return 0;
}
