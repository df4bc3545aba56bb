// markup_tree_dump.cpp: writes the full token tree of a whole-text parse
// (every token's depth, kind, range, flags and partner) and then its HTML, so
// that two builds of the markup engine can be compared byte for byte. The
// partner is given as the preorder number of the partner token (-1: none,
// -2: outside the tree). "gen:N" stands for the benchmarks' generated
// document of about N bytes.
//
// tools/markup-compare builds it and runs the whole comparison (test data,
// fuzz corpus, generated, random and extreme documents). By hand, build it
// against a Release tree configured with -DZRN_BUILD_BENCH=ON:
//   b=build/release
//   libs="$b/bench/libbench_support.a $b/markup/writers/libmarkup_writers.a"
//   libs="$libs $b/markup/libmarkup.a -lpthread"
//   c++ -O2 -std=c++20 -I. -I$b tools/markup_tree_dump.cpp $libs -o /tmp/tree_dump_new
// and the same in the tree to compare with, then:
//   for f in tests/data/*.txt fuzz/corpus/markup/* gen:2097152; do
//     for flags in 0 0x1 0x18 0x80 0x218 0x2d8; do
//       cmp <(/tmp/tree_dump_old "$f" $flags) <(/tmp/tree_dump_new "$f" $flags) ||
//         echo "differs: $f $flags"
//     done
//   done
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "markup/d_string.h"
#include "markup/parse.h"
#include "markup/token.h"
#include "markup/writers/convert.h"

namespace {

// Preorder without recursion: parse trees may nest far deeper than the stack.
void dump_tree(const token* root) {
  std::vector<std::pair<const token*, int>> order;
  std::unordered_map<const token*, long> number;
  std::vector<std::pair<const token*, int>> todo{{root, 0}};
  std::vector<const token*> children;
  while (!todo.empty()) {
    const auto [t, depth] = todo.back();
    todo.pop_back();
    number[t] = static_cast<long>(order.size());
    order.emplace_back(t, depth);
    children.clear();
    for (const token* c = t->child; c != nullptr; c = c->next) children.push_back(c);
    for (auto c = children.rbegin(); c != children.rend(); ++c) todo.emplace_back(*c, depth + 1);
  }
  for (const auto& [t, depth] : order) {
    long partner = -1;
    if (t->partner != nullptr) {
      const auto found = number.find(t->partner);
      partner = found == number.end() ? -2 : found->second;
    }
    std::printf("%d %u %llu+%llu o%d c%d u%d p%ld\n", depth, unsigned{t->type},
                static_cast<unsigned long long>(t->start),
                static_cast<unsigned long long>(t->length), t->may_open, t->may_close, t->unpaired,
                partner);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s file|gen:N [flags]\n", argv[0]);
    return 2;
  }
  std::string text;
  if (std::strncmp(argv[1], "gen:", 4) == 0) {
    text = bench_support::generate_document(std::strtoull(argv[1] + 4, nullptr, 10));
  } else {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "%s: cannot read\n", argv[1]);
      return 1;
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::uint64_t flags = argc > 2 ? std::strtoull(argv[2], nullptr, 0) : 0;
  token* tree = zrn_text_parse_tree(text.c_str(), flags);
  if (tree != nullptr) dump_tree(tree);
  token_drop_tree(tree);
  DString* html = zrn_text_export_data(text.c_str(), flags, OUTPUT_HTML, 0, nullptr);
  if (html != nullptr) {
    std::fwrite(html->text, 1, html->length, stdout);
    d_string_free(html, true);
  }
  return 0;
}
