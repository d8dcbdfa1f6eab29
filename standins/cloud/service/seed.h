#pragma once
#include <string>

#include "exchange.h"

namespace tolva::cloud {

// Demo accounts: one on "CN", one on "US"; both with password "demo123".
constexpr int kDemoUserCn = 10001;
constexpr int kDemoUserUs = 10002;

// Fills the demo data set once (accounts, folders, drawings, pictures, documents, one large
// file); does nothing when the store was seeded before.
bool Seed(Context& ctx, std::string* error);

}  // namespace tolva::cloud
