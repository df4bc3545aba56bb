// Linked into every markup test: fails the run when token slabs still hold
// tokens after the last test. Slabs are not heap blocks, so LeakSanitizer
// cannot see a tree that was never freed; this check does.
#include <gtest/gtest.h>

#include "markup/token_slab_internal.h"

namespace {

class TokenLeakCheck : public testing::Environment {
 public:
  void TearDown() override {
    // Closes the slab this thread carves from, which counts as in use.
    { markup::token_arena close_the_open_slab; }
    EXPECT_EQ(markup::token_slabs_held() - markup::token_slabs_cached(), 0u)
        << "token slabs still hold tokens after the last test: a tree was not freed";
  }
};

[[maybe_unused]] testing::Environment* const kRegistered =
    testing::AddGlobalTestEnvironment(new TokenLeakCheck);

}  // namespace
