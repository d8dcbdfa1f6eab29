#include "session_fixture.h"

namespace tolva::session_testing {
namespace {

TEST_F(SessionServiceTest, FixtureSignsInDirectly) {
    SignInDirectly(mgr_);
    EXPECT_EQ(mgr_.GetUserId(), kUser);
    EXPECT_EQ(RequestsTo("/api/v1/mobileBind").size(), 1U);
}

}  // namespace
}  // namespace tolva::session_testing
