#pragma once
// What the module imports from the product's companion library QarnDbObject: three slots the
// module fills so the companion can ask about the user, one slot the companion fills so the module
// can show the user menu, and the usage tracker.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tolva::qarndb {

// A picture handed to the user menu: the bytes of an image file (PNG, JPEG, BMP).
struct MenuBitmap {
    std::vector<unsigned char> encoded;
};

using GetUserNameMethod = std::string (*)();
using GetUserAvatarMethod = std::string (*)();
using AutoLoginMethod = bool (*)();
// The companion keeps the bitmap it is given.
using UpdateButtonStatusMethod = void (*)(const std::string& buttonId,
                                          std::shared_ptr<const MenuBitmap> bitmap,
                                          const std::string& caption, const std::string& tip);

}  // namespace tolva::qarndb

extern tolva::qarndb::GetUserNameMethod g_pGetUserNameMethod;
extern tolva::qarndb::GetUserAvatarMethod g_pGetUserAvatarMethod;
extern tolva::qarndb::AutoLoginMethod g_pAutoLoginMethod;
extern tolva::qarndb::UpdateButtonStatusMethod g_pUpdateButtonStatusMethod;

void ZyTrackEvent(const std::string& event, const std::string& value, const std::string& extra,
                  std::uint32_t number);
