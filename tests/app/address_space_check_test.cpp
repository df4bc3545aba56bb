#include "app/address_space_check.h"

#include <gtest/gtest.h>

namespace {

constexpr std::int64_t GiB = std::int64_t{1} << 30;

// The program refuses a limit below the least it works under, and names both;
// between that and the preview's least, only the preview is said to suffer.
TEST(AddressSpaceCheck, NamesTheLimitFoundAndTheLeastThatWorks) {
  const struct {
    std::optional<std::int64_t> limit;
    const char* refusal;  // a part of it, or null for none
    const char* preview;
  } cases[] = {
      {std::nullopt, nullptr, nullptr},
      {GiB + GiB / 2,
       "limited to 1.5 GiB (ulimit -v 1572864); Quivera needs at least 2.0 GiB "
       "(ulimit -v 2097152)",
       nullptr},
      {app::kLeastAddressSpace - 1024, "Quivera needs at least 2.0 GiB", nullptr},
      {app::kLeastAddressSpace, nullptr, "limited to 2.0 GiB"},
      {5 * GiB, nullptr,
       "limited to 5.0 GiB (ulimit -v 5242880); the preview needs at least 42.0 GiB"},
      {app::kLeastPreviewAddressSpace - 1024, nullptr, "the preview needs at least 42.0 GiB"},
      {app::kLeastPreviewAddressSpace, nullptr, nullptr},
      {64 * GiB, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit ? *c.limit : -1);
    const QString refusal = app::addressSpaceShortfall(c.limit);
    const QString preview = app::previewAddressSpaceShortfall(c.limit);
    if (c.refusal)
      EXPECT_TRUE(refusal.contains(QString::fromUtf8(c.refusal))) << refusal.toStdString();
    else
      EXPECT_TRUE(refusal.isEmpty()) << refusal.toStdString();
    if (c.preview)
      EXPECT_TRUE(preview.contains(QString::fromUtf8(c.preview))) << preview.toStdString();
    else
      EXPECT_TRUE(preview.isEmpty()) << preview.toStdString();
  }
}

}  // namespace
