#include "markup/assets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "markup/export_state.h"

namespace {

class Assets : public ::testing::Test {
 protected:
  void TearDown() override { asset_map_free(state_.asset_table); }
  export_state state_{};
};

TEST_F(Assets, OneEntryPerSourceAsWritten) {
  asset_add(&state_, "img/a.png");
  asset_entry* first = asset_find(&state_, "img/a.png");
  ASSERT_NE(first, nullptr);
  const std::string name = first->name;
  asset_add(&state_, "img/a.png");
  asset_add(&state_, "./img/a.png");
  EXPECT_EQ(asset_find(&state_, "img/a.png")->name, name);
  EXPECT_EQ(asset_map_count(state_.asset_table), 2u);
  EXPECT_STREQ(asset_map_entry_at(state_.asset_table, 1)->source, "./img/a.png");
  EXPECT_EQ(asset_find(&state_, "img/b.png"), nullptr);
  EXPECT_EQ(std::strlen(name.c_str()), 36u);
}

// Random footnote numbers reseed rand() with the same value for each
// reference to one note; images met in between must still get their own names.
TEST_F(Assets, NamesStayUniqueWhenRandIsReseeded) {
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) {
    std::srand(1234);
    const std::string source = "img/" + std::to_string(i) + ".png";
    asset_add(&state_, source.c_str());
    names.insert(asset_find(&state_, source.c_str())->name);
  }
  EXPECT_EQ(names.size(), 20u);
}

// Many images, each met twice: one entry per source in the order of first
// use, every name distinct, and a repeat keeps the first name.
TEST_F(Assets, ManySourcesKeepOrderAndDistinctNames) {
  constexpr int kCount = 5000;
  auto source = [](int i) { return "images/figure" + std::to_string(i) + ".png"; };
  for (int i = 0; i < kCount; ++i) {
    asset_add(&state_, source(i).c_str());
    if (i % 2 == 1) asset_add(&state_, source(i / 2).c_str());
  }
  ASSERT_EQ(asset_map_count(state_.asset_table), unsigned(kCount));
  std::set<std::string> names;
  for (int i = 0; i < kCount; ++i) {
    const asset_entry* entry = asset_map_entry_at(state_.asset_table, i);
    EXPECT_EQ(entry->source, source(i));
    EXPECT_EQ(asset_find(&state_, entry->source), entry);
    names.insert(entry->name);
  }
  EXPECT_EQ(names.size(), std::size_t(kCount));
}

TEST_F(Assets, NullAndEmptySourcesAreIgnored) {
  asset_add(&state_, nullptr);
  asset_add(&state_, "");
  EXPECT_EQ(asset_map_count(state_.asset_table), 0u);
  asset_add(nullptr, "x");
  asset_entry_free(nullptr);
}

}  // namespace
