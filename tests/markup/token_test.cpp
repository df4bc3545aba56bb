/*
 * Checks the functions that build, link, cut, search and free tokens, along with the 32-bit fields
 * a token keeps its offsets and links in. The tests make small chains, run one operation, and
 * compare the outcome as a compact string in which kinds appear as numbers, such as 226 for text,
 * 77 for paragraph and 115 for emphasis. That string follows next and child alone, so prev, tail
 * and partner are checked separately wherever an operation has to keep them in step. A head that
 * may have siblings is freed with token_drop_chain, a lone token or a parent with token_drop_tree.
 */
#include "markup/token.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Compact dump of a chain: "kind@start+length" per token, children in braces.
std::string dump(const token* t) {
  // Siblings are walked in a loop but children by recursion, so this suits shallow trees only. A
  // null chain gives an empty string.
  std::string out;
  for (; t != nullptr; t = t->next) {
    if (!out.empty()) out += ' ';
    out +=
        std::to_string(t->type) + "@" + std::to_string(t->start) + "+" + std::to_string(t->length);
    if (t->child != nullptr) out += "{" + dump(t->child) + "}";
  }
  return out;
}

// A chain of tokens of kind 226 (text) over the given (start, length) pairs.
token* chain(std::initializer_list<std::pair<uint64_t, uint64_t>> ranges) {
  // An empty list returns null, which token_make_parent accepts.
  token* head = nullptr;
  for (auto [start, length] : ranges) {
    token* t = token_make(kind::text, start, length);
    if (head == nullptr) {
      head = t;
    } else {
      // Appending goes through the head each time, because the head's tail is what the tests rely
      // on to name the last token.
      token_chain_append(head, t);
    }
  }
  return head;
}

TEST(Token, MakeIsAChainOfOne) {
  token* t = token_make(kind::emphasis, 3, 4);
  // A lone token is its own tail, so it can serve at once as the head of a chain.
  EXPECT_EQ(t->tail, t);
  EXPECT_EQ(t->may_open, 1);
  EXPECT_EQ(t->may_close, 1);
  EXPECT_EQ(t->unpaired, 1);
  EXPECT_EQ(t->next, nullptr);
  EXPECT_EQ(t->partner, nullptr);
  EXPECT_EQ(t->output_start, 0u);
  token_drop_tree(t);
}

TEST(Token, MakeParentSpansTheChain) {
  // The parent runs from the first child's start to the last child's end, gaps included: 10 to 25
  // + 5 = 30, hence length 20 although the children cover only 15.
  token* parent = token_make_parent(chain({{10, 2}, {12, 8}, {25, 5}}), kind::paragraph);
  EXPECT_EQ(parent->start, 10u);
  EXPECT_EQ(parent->length, 20u);
  EXPECT_EQ(parent->child->prev, nullptr);
  EXPECT_EQ(parent->child->tail->start, 25u);
  token_drop_tree(parent);

  token* empty = token_make_parent(nullptr, kind::paragraph);
  EXPECT_EQ(dump(empty), "77@0+0");
  token_drop_tree(empty);
}

TEST(Token, AppendAndAddChild) {
  token* parent = token_make(kind::paragraph, 0, 100);
  token_add_child(parent, chain({{0, 5}, {5, 5}}));
  // A child ending before the parent's end shortens the parent to it.
  EXPECT_EQ(parent->length, 10u);
  // A child ending beyond the parent lengthens it: 10 + 7 = 17.
  token_add_child(parent, token_make(kind::text, 10, 7));
  EXPECT_EQ(parent->length, 17u);
  EXPECT_EQ(parent->child->tail->start, 10u);
  EXPECT_EQ(dump(parent), "77@0+17{226@0+5 226@5+5 226@10+7}");
  token_drop_tree(parent);
}

TEST(Token, DetachRelinksNeighboursAndTail) {
  token* head = chain({{0, 1}, {1, 1}, {2, 1}});
  token* last = head->tail;
  // A detached token becomes a chain of one that the old chain no longer frees, so it is dropped
  // separately at the end.
  token_detach(last);
  EXPECT_EQ(head->tail, head->next);
  EXPECT_EQ(head->next->next, nullptr);
  EXPECT_EQ(last->tail, last);
  EXPECT_EQ(last->prev, nullptr);
  token* middle = head->next;
  // With the last token already gone, this one is now the end of the chain, so the tail has to
  // fall back to the head.
  token_detach(middle);
  EXPECT_EQ(head->tail, head);
  EXPECT_EQ(dump(head), "226@0+1");
  token_drop_chain(head);
  token_drop_tree(middle);
  token_drop_tree(last);
}

TEST(Token, DropChildrenKeepLinksSound) {
  token* parent = token_make_parent(chain({{0, 1}, {1, 1}, {2, 1}}), kind::paragraph);
  // The second child becomes the head of the children, so it must lose its prev link and take over
  // the tail, here the token at 2.
  token_drop_first_child(parent);
  EXPECT_EQ(parent->child->start, 1u);
  EXPECT_EQ(parent->child->prev, nullptr);
  EXPECT_EQ(parent->child->tail->start, 2u);
  token_drop_last_child(parent);
  EXPECT_EQ(parent->child->tail, parent->child);
  EXPECT_EQ(parent->child->next, nullptr);
  // Dropping the only child left must clear the parent's link, or it would name a freed token.
  token_drop_last_child(parent);
  EXPECT_EQ(parent->child, nullptr);
  token_drop_tree(parent);

  token* head = chain({{0, 1}, {1, 1}});
  // The caller holds the head and gets no new one back, so the head itself is never removed.
  token_chain_drop_last(head);
  EXPECT_EQ(head->tail, head);
  token_chain_drop_last(head);  // a chain of one is left alone
  EXPECT_EQ(dump(head), "226@0+1");
  token_drop_tree(head);
}

TEST(Token, DropRunCutsOutTheMiddle) {
  token* head = chain({{0, 1}, {1, 1}, {2, 1}, {3, 1}});
  // Both ends of the run are included: tokens 1 and 2 go, and 0 and 3 are joined in both
  // directions.
  token_drop_run(head->next, head->next->next);
  EXPECT_EQ(dump(head), "226@0+1 226@3+1");
  EXPECT_EQ(head->next->prev, head);
  EXPECT_EQ(head->tail, head->next);
  // A run of one at the end of the chain: the head's tail must move back to the token before it.
  token_drop_run(head->next, head->next);
  EXPECT_EQ(head->tail, head);
  token_drop_chain(head);
}

TEST(Token, WrapRunMovesPartnerToTheCopy) {
  // opener(0) text(1) closer(2) after(3); the opener's partner sits outside.
  token* head = chain({{0, 1}, {1, 1}, {2, 1}, {3, 1}});
  token* outside = token_make(kind::text, 50, 1);
  token* first = head;
  first->partner = outside;
  outside->partner = first;
  token* closer = head->next->next;
  // Saved now because wrapping cuts the closer's next link.
  token* after = closer->next;

  // The first token's record is turned into the parent and its old contents move to a new token,
  // the first child. Whatever pointed at the first token, such as the head held here, therefore
  // reaches the parent, while the partner outside must be redirected to the copy.
  token* parent = token_wrap_run(first, closer, kind::emphasis);
  EXPECT_EQ(parent, first);  // the parent keeps the first token's address
  EXPECT_EQ(parent->type, kind::emphasis);
  EXPECT_EQ(parent->partner, nullptr);
  EXPECT_EQ(parent->may_open, 0);
  EXPECT_EQ(parent->may_close, 0);
  token* copy = parent->child;
  EXPECT_NE(copy, first);
  EXPECT_EQ(outside->partner, copy);
  EXPECT_EQ(copy->partner, outside);
  EXPECT_EQ(copy->tail, closer);
  EXPECT_EQ(copy->next->prev, copy);
  EXPECT_EQ(closer->next, nullptr);
  EXPECT_EQ(parent->next, after);
  EXPECT_EQ(after->prev, parent);
  EXPECT_EQ(dump(head), "115@0+3{226@0+1 226@1+1 226@2+1} 226@3+1");
  token_drop_chain(head);
  token_drop_tree(outside);
}

TEST(Token, WrapRunAtChainEndUpdatesTail) {
  token* head = chain({{0, 2}, {2, 3}});
  // The run is a single token, so first and last are the same record. The new child, not that
  // record, must end up as the tail of the inner chain.
  token_wrap_run(head->next, head->next, kind::strong);
  EXPECT_EQ(head->tail, head->next);
  EXPECT_EQ(dump(head), "226@0+2 126@2+3{226@2+3}");
  EXPECT_EQ(head->next->child->tail, head->next->child);
  EXPECT_EQ(head->next->child->next, nullptr);
  token_drop_chain(head);
}

TEST(Token, BreakAtChar) {
  static const struct {
    const char* text;
    const char* pieces;
  } cases[] = {
      {"a b c d e", "226@0+1 226@2+1 226@4+1 226@6+1 226@8+1"},
      {"ab ", "226@0+3"},  // never split at the last byte
      {"a", "226@0+1"},
      {"a  b", "226@0+1 226@2+0 226@3+1"},
  };
  for (const auto& c : cases) {
    token* t = token_make(kind::text, 0, std::string(c.text).size());
    // Each separator is left out of the pieces. In "a  b" the spaces at 1 and 2 give an empty
    // piece at 2 between "a" and "b".
    token_break_at_char(t, c.text, ' ');
    EXPECT_EQ(dump(t), c.pieces) << c.text;
    token_drop_chain(t);
  }
}

TEST(Token, CarveRange) {
  static const struct {
    uint64_t start, length;
    const char* want;
  } cases[] = {
      {3, 2, "226@0+3 115@3+2 226@5+5"},
      {0, 4, "115@0+4 226@4+6"},
      {6, 4, "226@0+6 115@6+4"},
      {0, 10, "115@0+10"},
      {8, 4, "226@0+10"},  // runs past the token: nothing
  };
  for (const auto& c : cases) {
    token* head = token_make(kind::text, 0, 10);
    token_chain_append(head, token_make(kind::lineEnd, 10, 1));
    // Carving 3+2 out of 0+10 leaves 0+3 before and 5+5 after. A range touching an edge leaves no
    // empty piece there, and 8+4 ends at 12, past 10, so nothing changes.
    token_carve_range(head, c.start, c.length, kind::emphasis);
    // The line end that follows must still hang after the last piece, and the head must still be
    // the first piece even when the range starts at 0.
    EXPECT_EQ(dump(head), std::string(c.want) + " 221@10+1") << c.start;
    for (token* t = head; t->next != nullptr; t = t->next) EXPECT_EQ(t->next->prev, t);
    token_drop_chain(head);
  }
}

TEST(Token, FindingChildren) {
  // Children 0-5, 5-10, a gap, 15-20.
  token* parent = token_make_parent(chain({{0, 5}, {5, 5}, {15, 5}}), kind::paragraph);
  EXPECT_EQ(token_child_at_offset(parent, 7)->start, 5u);
  EXPECT_EQ(token_child_at_offset(parent, 12), nullptr);  // inside the gap
  EXPECT_EQ(token_child_at_offset(parent, 21), nullptr);
  EXPECT_EQ(token_first_child_in_range(parent, 4, 10)->start, 0u);
  // The last argument is a length, not an end: 4 + 12 = 16 reaches into the child at 15, while 4 +
  // 6 = 10 below stops before it.
  EXPECT_EQ(token_last_child_in_range(parent, 4, 12)->start, 15u);
  EXPECT_EQ(token_last_child_in_range(parent, 4, 6)->start, 5u);
  EXPECT_EQ(token_first_child_in_range(parent, 11, 2), nullptr);
  EXPECT_EQ(token_first_child_in_range(parent, 30, 2), nullptr);
  token_drop_tree(parent);
}

TEST(Token, Trimming) {
  static const struct {
    const char* text;
    uint64_t start, length;
  } cases[] = {
      {" \tab \n", 2, 2},
      {"    ", 4, 0},  // only blanks
      {"ab", 0, 2},
  };
  for (const auto& c : cases) {
    token* t = token_make(kind::text, 0, std::string(c.text).size());
    // Blanks are cut from both ends, the line break included: six bytes become 2+2. With nothing
    // but blanks the start moves to the old end and the length is 0.
    token_trim_blanks(t, c.text);
    EXPECT_EQ(t->start, c.start) << c.text;
    EXPECT_EQ(t->length, c.length) << c.text;
    token_drop_tree(t);
  }
}

TEST(Token, Cursors) {
  token* head = token_make(kind::star, 0, 1);
  token_chain_append(head, token_make(kind::text, 1, 1));
  token_chain_append(head, token_make(kind::lineEnd, 2, 1));
  token* cursor = head;
  // A take that does not match returns null and leaves the cursor where it was; a match returns
  // the token and moves the cursor past it.
  EXPECT_EQ(token_take_kind(&cursor, kind::text), nullptr);
  EXPECT_EQ(cursor, head);
  EXPECT_EQ(token_take_kind(&cursor, kind::star), head);
  // The number is the count of kinds that follow, and their order does not matter: text matches
  // though it is listed second.
  EXPECT_EQ(token_take_any_kind(&cursor, 2, kind::lineEnd, kind::text), head->next);
  EXPECT_EQ(token_take_any_kind(&cursor, 0), nullptr);
  cursor = head;
  token_skip_to_kind(&cursor, kind::lineEnd);
  EXPECT_EQ(cursor, head->tail);
  cursor = head;
  token_skip_to_any_kind(&cursor, 2, kind::text, kind::lineEnd);
  EXPECT_EQ(cursor, head->next);
  // With no kinds to stop at, the skip runs off the end and leaves the cursor null.
  token_skip_to_any_kind(&cursor, 0);
  EXPECT_EQ(cursor, nullptr);
  token_drop_chain(head);
}

TEST(Token, DeepTreeFreesWithoutRecursion) {
  token* root = token_make(kind::root, 0, 1);
  token* parent = root;
  for (int i = 0; i < 200000; ++i) {
    token* child = token_make(kind::blockquote, 0, 1);
    parent->child = child;
    parent = child;
  }
  token_drop_tree(root);  // would overflow the stack if recursive
}

// A bushy subtree in the middle of a chain: every token below it is freed
// (the leak checker sees any left) and its siblings are untouched.
TEST(Token, DropTreeFreesTheSubtreeAndSparesSiblings) {
  token* before = token_make(kind::paragraph, 0, 1);
  token* middle = token_make(kind::paragraph, 1, 1);
  token* after = token_make(kind::paragraph, 2, 1);
  token_chain_append(before, middle);
  token_chain_append(before, after);
  // middle { a { a1 a2 { a21 } a3 } b c { c1 } }
  token* a = token_make(kind::brackets, 1, 1);
  token_add_child(middle, a);
  token_add_child(middle, token_make(kind::text, 1, 1));
  token* c = token_make(kind::brackets, 1, 1);
  token_add_child(middle, c);
  token_add_child(c, token_make(kind::text, 1, 1));
  token_add_child(a, token_make(kind::text, 1, 1));
  token* a2 = token_make(kind::emphasis, 1, 1);
  token_add_child(a, a2);
  token_add_child(a2, token_make(kind::text, 1, 1));
  token_add_child(a, token_make(kind::text, 1, 1));

  token_drop_tree(middle);
  // Dropping a tree leaves its siblings' links alone, so they are joined by hand here; otherwise
  // freeing the chain would follow a link to the freed token.
  before->next = after;
  after->prev = before;
  before->tail = after;
  EXPECT_EQ(after->start, 2u);
  EXPECT_EQ(after->next, nullptr);
  token_drop_chain(before);
}

TEST(Token, DescribeWritesTheTree) {
  const char* source = "ab";
  token* t = token_make_parent(token_make(kind::text, 0, 2), kind::paragraph);
  testing::internal::CaptureStderr();
  // Each level is indented by one tab, and the quoted text appears only when a source is given;
  // the null source below leaves it out.
  token_describe(t, source);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "* (77) 0:2\t'ab'\n\t* (226) 0:2\t'ab'\n");
  testing::internal::CaptureStderr();
  token_chain_describe(t, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "=====>\n* (77) 0:2\n\t* (226) 0:2\n<=====\n");
  token_drop_tree(t);
}

TEST(TokenKind, HeaderLevels) {
  static const struct {
    uint16_t kind;
    int level;
  } cases[] = {{kind::heading1, 1},       {kind::heading6, 6},  {kind::heading1Setext, 1},
               {kind::heading2Setext, 2}, {kind::paragraph, 0}, {kind::heading, 0}};
  // Zero means no level: it is the answer for a paragraph and also for the plain heading kind.
  for (const auto& c : cases) EXPECT_EQ(header_level_for_kind(c.kind), c.level) << c.kind;
  // Expected strings in these tests spell kinds as numbers, so a renumbering that moves one of
  // these three stops the build.
  static_assert(kind::objectReplacement == 228 && kind::pipe == 181 && kind::lineBlank == 38);
}

}  // namespace

namespace {

// Offsets are held in 32 bits but computed with in 64: values in range, and
// lengths that went below zero, read back as the 64-bit value they were set
// to; a value out of range (an output offset beyond 2 GiB) saturates.
TEST(Token, OffsetsReadBackAsTheyWereSet) {
  token* t = token_make(kind::text, kMaxTextBytes, 3);
  EXPECT_EQ(t->start, kMaxTextBytes);
  EXPECT_EQ(t->start + t->length, kMaxTextBytes + 3);  // no 32-bit wrap
  // 3 - 5 goes below zero and must read back sign-extended to 64 bits, so that start + length
  // still comes to two less than the start. Both forms of increment then bring it from -2 to 0.
  t->length -= 5;
  EXPECT_EQ(t->length, static_cast<uint64_t>(-2));
  EXPECT_EQ(t->start + t->length, kMaxTextBytes - 2);
  ++t->length;
  t->length++;
  EXPECT_EQ(t->length, 0u);
  t->output_start = uint64_t{1} << 40;
  EXPECT_EQ(t->output_start, uint64_t{INT32_MAX});
  token_drop_tree(t);
}

// Links are held in 32 bits; they name the same tokens wherever the record
// is copied, a copy on the stack included, and a cleared link reads as null.
TEST(Token, LinksSurviveCopies) {
  token* parent = token_make_parent(chain({{0, 1}, {1, 1}, {2, 1}}), kind::paragraph);
  token* first = parent->child;
  token* last = first->tail;
  first->partner = last;
  last->partner = first;

  // The copy sits at another address, so this would fail if links were held as distances from the
  // record itself.
  const token copy = *parent;
  EXPECT_EQ(static_cast<const token*>(copy.child), first);
  EXPECT_EQ(copy.child->next->next, last);
  EXPECT_EQ(last->prev->prev, first);
  EXPECT_EQ(first->partner->partner, first);
  EXPECT_TRUE(copy.next == nullptr && copy.prev == nullptr);

  // A clone carries the original's next and partner, but those tokens do not point back to it. It
  // is freed with token_drop_tree, since following its next link would free the parent's children
  // too.
  token* clone = token_clone(first);
  EXPECT_EQ(clone->next, first->next);
  EXPECT_EQ(clone->partner, last);
  // Clearing the clone's link must read as null both by comparison and as a condition.
  clone->partner = nullptr;
  EXPECT_EQ(clone->partner, nullptr);
  EXPECT_FALSE(clone->partner);
  token_drop_tree(clone);
  token_drop_tree(parent);
}

}  // namespace
