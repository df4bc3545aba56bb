// Tests of creating a handle and of its option set.
#include "textengine/handle.h"

#include <gtest/gtest.h>

#include <string>

#include "text_fixture.h"
#include "textengine/handle_internal.h"

namespace {

using text_fixture::make;

// A fresh handle still has one selection, a caret at offset 0, so code that reads items[0] needs
// no check for an empty text. The shadow copy exists too, with length 0, although KEEP_COUNTS was
// the option passed.
TEST(Handle, NewEmptyText) {
  auto h = make("", KEEP_COUNTS);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(textengine::selections(h.get())->count, 1u);
  EXPECT_EQ(textengine::selections(h.get())->items[0].location, 0u);
  EXPECT_EQ(qv_char_count(h.get()), 0);
  EXPECT_EQ(qv_shadow_text(h.get())->length, 0u);
  EXPECT_TRUE(qv_options_are_enabled(h.get(), SHADOW_TEXT));  // always set
  EXPECT_EQ(qv_replaced_range(h.get()).location, QV_NOT_FOUND);
  EXPECT_FALSE(qv_is_dirty(h.get()));
}

TEST(Handle, NullTerminatedTextAndNullHandles) {
  // QV_NOT_FOUND as the byte length makes qv_new measure the text up to its NUL, which gives 3
  // here. The handle is a raw pointer, so the test frees it itself.
  _Quivera* h = qv_new("abc", QV_NOT_FOUND, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(qv_byte_length(h), 3);
  qv_free(h);
  qv_free(nullptr);
  EXPECT_EQ(qv_get_options(nullptr), 0u);
  // A null handle fails even the empty mask, which a live handle passes.
  EXPECT_FALSE(qv_options_are_enabled(nullptr, 0));
  EXPECT_EQ(qv_new_range(nullptr).length, QV_NOT_FOUND);
}

TEST(Options, RecordUndoKeepsItsValue) {
  auto on = make("x", RECORD_UNDO);
  // Setting the options to 0 would clear the bit if qv_set_options did not carry RECORD_UNDO over
  // from the handle's present value.
  qv_set_options(on.get(), 0);
  EXPECT_TRUE(qv_options_are_enabled(on.get(), RECORD_UNDO));
  auto off = make("x", 0);
  qv_set_options(off.get(), RECORD_UNDO | SMART_PAIRS);
  EXPECT_FALSE(qv_options_are_enabled(off.get(), RECORD_UNDO));
  EXPECT_TRUE(qv_options_are_enabled(off.get(), SMART_PAIRS));
  qv_enable_options(off.get(), RECORD_UNDO);  // the bit operations are not guarded
  EXPECT_TRUE(qv_options_are_enabled(off.get(), RECORD_UNDO));
}

TEST(Options, MasksAndLevels) {
  auto h = make("x", SMART_PAIRS);
  EXPECT_TRUE(qv_options_are_enabled(h.get(), 0));
  // A mask counts as enabled when all its bits are set, so one bit out of two is not enough.
  EXPECT_FALSE(qv_options_are_enabled(h.get(), SMART_PAIRS | SMART_TABS));
  qv_toggle_options(h.get(), SMART_PAIRS | SMART_TABS);
  EXPECT_TRUE(qv_options_are_enabled(h.get(), SMART_TABS));
  EXPECT_FALSE(qv_options_are_enabled(h.get(), SMART_PAIRS));
  qv_set_undo_coalesce_level(h.get(), -1);
  EXPECT_EQ(textengine::coalesce_level(h.get()), -1);
  // The low eight bits are kept: 0x1F2 becomes 0xF2.
  qv_set_debug_level(h.get(), 0x1F2);
  EXPECT_EQ(textengine::debug_level(h.get()), 0xF2);
}

TEST(Handle, DebugTraceOfNew) {
  // Capture has to start before qv_new, because the trace is written during creation.
  testing::internal::CaptureStderr();
  _Quivera* h = qv_new("hi", 2, SMART_DEBUG);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string want =
      "qv_new\noptions: " + std::to_string(SMART_DEBUG) + "\n=======\nhi\n=======\n";
  EXPECT_EQ(err.rfind("libQuivera Debug (", 0), 0u) << err;
  EXPECT_NE(err.find(want), std::string::npos) << err;
  qv_free(h);
}

}  // namespace
