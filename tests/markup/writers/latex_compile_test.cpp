// Compiles what the LaTeX, Beamer and Memoir writers make of documents that
// together use every construct, with pdflatex, and reads the words back from
// the PDF with pdftotext. The configuration files that the documents name
// (tests/data/latex) provide the document classes and packages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "package_fixture.h"
#include "tests/support/test_support.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

class LatexCompile : public PackageFolder {
 protected:
  // The command's output and exit status, run in the folder.
  std::string run(const std::string& command, int* status) {
    std::string output;
    FILE* pipe = popen(("cd '" + dir_ + "' && " + command + " 2>&1").c_str(), "r");
    if (!pipe) return "cannot run " + command;
    std::array<char, 4096> block;
    for (std::size_t n; (n = std::fread(block.data(), 1, block.size(), pipe)) > 0;)
      output.append(block.data(), n);
    *status = pclose(pipe);
    return output;
  }

  // Writes `text` as LaTeX in the configuration `config` and compiles it; the
  // text of the PDF, or "" after a TeX error (reported).
  std::string compile(const std::string& config, const std::string& text, std::uint64_t flags) {
    const std::string document =
        "LaTeX Config: " + config + "\nLaTeX Mode: " + config + "\n" + text;
    char* latex = zrn_text_export_text(document.c_str(), flags, OUTPUT_LATEX, 0);
    if (!latex) return "";
    // A file of its own per document: TeX reads back the auxiliary files of
    // the previous run under the same name.
    const std::string name = config + std::to_string(flags);
    write(name + ".tex", latex);
    std::free(latex);
    int status = 0;
    const std::string log = run("TEXINPUTS='" + test_support::data_path("latex") +
                                    "': pdflatex -interaction=nonstopmode -halt-on-error "
                                    "-no-shell-escape " +
                                    name + ".tex",
                                &status);
    EXPECT_EQ(status, 0) << config << " " << flags << "\n" << log;
    EXPECT_THAT(log, Not(HasSubstr("\n! "))) << config << " " << flags;
    if (status != 0) return "";
    std::string words = run("pdftotext -enc UTF-8 " + name + ".pdf -", &status);
    EXPECT_EQ(status, 0) << words;
    // Words broken at the end of a line join again.
    std::string joined;
    for (char c : words) joined += c == '\n' ? ' ' : c;
    return joined;
  }
};

TEST_F(LatexCompile, EveryConstructInEveryFormatAndCriticMode) {
  const std::string text = test_support::read_data("latex/constructs.txt");
  // Words of the body; slides show neither parts nor what article-mode
  // blocks hold.
  const std::vector<std::string> words = {
      "Cheetah", "Dingo",     "Emu",    "Falcon", "Gazelle", "Heron",  "Ibis",
      "Jackal",  "Koala",     "Lemur",  "Moose",  "Narwhal", "Ocelot", "Panther",
      "Quokka",  "Raccoon",   "Salmon", "Tapir",  "Urchin",  "Walrus", "Xerus",
      "Vulture", "Hypertext", "Yak",    "Zebra",  "Eagle",   "Kiwi",   "Aeronautics"};
  const std::vector<std::string> book_words = {"Aardvark", "Buffalo", "Fourth", "Fifth", "Sixth"};
  static const struct {
    std::uint64_t flags;
    std::vector<std::string> shown, hidden;
  } modes[] = {
      {0, {"Albatross", "Bison", "Camel", "Donkey", "Ferret"}, {}},
      {EXT_CRITIC_ACCEPT, {"Albatross", "Donkey"}, {"Bison", "Camel", "Ferret"}},
      {EXT_CRITIC_REJECT, {"Bison", "Camel"}, {"Albatross", "Donkey", "Ferret"}},
  };
  for (const char* config : {"report", "memoir", "beamer"}) {
    for (const auto& mode : modes) {
      const std::string pdf =
          compile(config, text, EXT_NOTES | EXT_SMART | EXT_CRITIC | mode.flags);
      std::vector<std::string> expected = words;
      expected.insert(expected.end(), mode.shown.begin(), mode.shown.end());
      if (std::string(config) != "beamer")
        expected.insert(expected.end(), book_words.begin(), book_words.end());
      for (const std::string& word : expected)
        EXPECT_THAT(pdf, HasSubstr(word)) << config << " " << mode.flags;
      for (const std::string& word : mode.hidden)
        EXPECT_THAT(pdf, Not(HasSubstr(word))) << config << " " << mode.flags;
    }
  }
}

TEST_F(LatexCompile, NoteMarkedInsideItsOwnTextCompiles) {
  const std::string pdf = compile(
      "report", "\nText[^a].\n\n[^a]: Gnu [^a] and [^b].\n\n[^b]: Okapi [^a].\n", EXT_NOTES);
  // The note's own mark shows its number; compile() fails on a TeX error.
  EXPECT_THAT(pdf, HasSubstr("Gnu 1 and"));
}

}  // namespace
