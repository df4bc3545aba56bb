// HTML exports on several threads at once: the e-mail scrambling draws from
// one process-wide generator.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "markup/engine.h"
#include "markup/writers/convert.h"

namespace {

// Returns a marker instead of asserting, so that a failed export inside a thread shows up when the
// results are compared after the join.
std::string html(const std::string& text) {
  DString* out = zrn_text_export_data(text.c_str(), 0, OUTPUT_HTML, 0, nullptr);
  if (!out) return "<null>";
  std::string result(out->text, out->length);
  d_string_free(out, true);
  return result;
}

// The text with every numeric character reference replaced by its character.
std::string decoded(const std::string& text) {
  // Group 2 holds hexadecimal digits and group 3 decimal ones; exactly one of them matches, which
  // selects the base below. For example, &#x6d; and &#109; both become 'm'.
  static const std::regex reference("&#(x([0-9a-f]+)|([0-9]+));");
  std::string out;
  auto at = text.cbegin();
  for (std::sregex_iterator it(text.begin(), text.end(), reference), end; it != end; ++it) {
    out.append(at, (*it)[0].first);
    const bool hex = (*it)[2].matched;
    out +=
        static_cast<char>(std::stoi(hex ? (*it)[2].str() : (*it)[3].str(), nullptr, hex ? 16 : 10));
    at = (*it)[0].second;
  }
  out.append(at, text.cend());
  return out;
}

TEST(HtmlThreads, ScrambledAddressesSideBySide) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "Write to <me" + std::to_string(i) + "@example.com>.\n\n";
  // Two exports of one text may choose different references, so only decoded results are
  // comparable.
  const std::string want = decoded(html(text));
  ASSERT_NE(want.find("mailto:me299@example.com"), std::string::npos);

  constexpr int kThreads = 8;
  // Sized before the threads start and never resized while they run: each thread writes only its
  // own element, so no lock is needed.
  std::vector<std::string> outputs(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) outputs[t] = html(text);
    });
  }
  // All threads must finish before the outputs are read.
  for (std::thread& thread : threads) thread.join();
  for (const std::string& out : outputs) {
    EXPECT_NE(out.find("&#"), std::string::npos);
    EXPECT_EQ(decoded(out), want);
  }
}

}  // namespace
