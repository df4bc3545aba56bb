/*
 * Turns token trees into one-line strings that tests can compare. Both dump functions feed write,
 * which follows child links recursively and next links in a loop, taking labels from kind_name.
 * The name table behind those labels is parsed from the header once, on first use.
 */
#include "parse_tree_dump.h"

#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace parse_test {
namespace {

// If the header can't be opened, all 256 entries stay empty and kind_name falls back to "k" plus
// the number.
const std::vector<std::string>& names() {
  static const std::vector<std::string> table = [] {
    std::vector<std::string> t(256);
    std::ifstream in(ZRN_TOKEN_KIND_HEADER);
    const std::regex entry(R"(^\s*([A-Za-z0-9_]+) = ([0-9]+),)");
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
      if (std::regex_search(line, m, entry)) {
        const int k = std::stoi(m[2]);
        if (k >= 0 && k < 256) t[k] = m[1];
      }
    }
    return t;
  }();
  return table;
}

void write(std::string& out, const token* t, int depth) {
  out += kind_name(t->type);
  out += '@' + std::to_string(t->start) + '+' + std::to_string(t->length);
  if (t->child == nullptr || depth == 0) return;
  out += '{';
  for (const token* c = t->child; c != nullptr; c = c->next) {
    if (c != t->child) out += ' ';
    // A negative depth is passed on unchanged, so it never reaches the zero that stops the
    // descent.
    write(out, c, depth < 0 ? depth : depth - 1);
  }
  out += '}';
}

}  // namespace

std::string kind_name(int type) {
  if (type >= 0 && type < 256 && !names()[type].empty()) return names()[type];
  return "k" + std::to_string(type);
}

std::string dump(const token* t, int depth) {
  std::string out;
  if (t != nullptr) write(out, t, depth);
  return out;
}

std::string dump_chain(const token* head, int depth) {
  std::string out;
  for (const token* t = head; t != nullptr; t = t->next) {
    if (t != head) out += ' ';
    write(out, t, depth);
  }
  return out;
}

}  // namespace parse_test
