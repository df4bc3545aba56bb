// The LaTeX writer's body, its document frame and its Beamer and Memoir forms,
// through the conversion interface.
#include "markup/writers/latex_export.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "markup/engine.h"
#include "markup/writers/convert.h"

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

// The default for latex(); tests drop a flag with & ~ or add one with | so that the rest of the
// setting stays the same.
constexpr std::uint64_t kFlags = EXT_NOTES | EXT_SMART | EXT_CRITIC;

// Copies the C buffer into a string before freeing it, so callers own nothing. A null result
// becomes "(null)", because building a std::string from a null pointer is undefined, and the
// failed comparison then shows what happened.
std::string latex(std::string_view text, std::uint64_t flags = kFlags, int format = OUTPUT_LATEX) {
  // A string_view need not end in a zero byte, so a temporary string supplies one; it lives until
  // the call has returned.
  char* out = zrn_text_export_text(std::string(text).c_str(), flags, format, 0);
  std::string s = out ? out : "(null)";
  std::free(out);
  return s;
}

// Whole outputs are compared, so blank lines between blocks and the final newline count too.
// Heading levels 1, 2 and 3 become \part, \chapter and \section. LaTeX numbers those depths -1, 0
// and 1, which is why a table of contents ending at level 3 sets tocdepth to 1.
TEST(LatexExport, Blocks) {
  static const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"# One\n", "\\part{One}\n\\label{one}\n"},
      {"One\n===\n\nTwo\n---\n", "\\part{One}\n\\label{one}\n\n\\chapter{Two}\n\\label{two}\n"},
      {"### Three [own]\n", "\\section{Three}\n\\label{own}\n"},
      {"a\n\nb\n", "a\n\nb\n"},
      {"> a\n", "\\begin{quote}\na\n\\end{quote}\n"},
      {"* a\n* b\n", "\\begin{itemize}\n\\item a\n\n\\item b\n\n\\end{itemize}\n"},
      {"1. a\n", "\\begin{enumerate}\n\\item a\n\n\\end{enumerate}\n"},
      {"Term\n: Def\n\nTerm2\n: Def2\n",
       "\\begin{description}\n\\item[Term]\n\nDef\n\n\\item[Term2]\n\nDef2\n\\end{description}"
       "\n\n"},
      {"***\n", "\\begin{center}\\rule{3in}{0.4pt}\\end{center}\n"},
      {"    code %\n", "\\begin{verbatim}\ncode %\n\\end{verbatim}\n"},
      {"```c\nint x;\n```\n", "\\begin{lstlisting}[language=c]\nint x;\n\\end{lstlisting}\n"},
      {"```\nx\n```\n", "\\begin{verbatim}\nx\n\\end{verbatim}\n"},
      {"```{=latex}\n\\raw{x}\n```\n", "\\raw{x}\n\n"},
      {"```{=html}\n<b>x</b>\n```\n", "\n"},
      {"{{TOC:2-3}}\n", "\\setcounter{tocdepth}{1}\n\\tableofcontents\n"},
      {"{{TOC}}\n", "\\tableofcontents\n"},
      {"<div>x</div>\n\nafter\n", "after\n"},
  };
  // EXPECT lets the loop go on after a mismatch, and the printed input tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(latex(c.in), c.want) << c.in;
}

// Escaping depends on the context: "_" and "&" stay bare inside $x_1 & y$, while the lone dollar
// in "1 $ 2" is text and gets a backslash. Double dollars around a \begin{align} are dropped,
// since that environment opens math mode itself.
TEST(LatexExport, Inline) {
  static const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"*a* **b** _c_", "\\emph{a} \\textbf{b} \\emph{c}\n"},
      {"a # % & _ { } | \\", "a \\# \\% \\& \\_ \\{ \\} \\textbar{} \\textbackslash{}\n"},
      {"a ^ b ~ c", "a \\^{} b \\ensuremath{\\sim} c\n"},
      {"x^2^ and H~2~O", "x\\textsuperscript{2} and H\\textsubscript{2}O\n"},
      {"`a_b & $c`", "\\texttt{a\\_b \\& \\$c}\n"},
      {"a\\ b \\*", "a~b *\n"},
      {"&copy; &#169;", "\\&copy; \\&\\#169;\n"},
      {"\"q\" 'r' -- --- ...", "``q'' `r' -- --- {\\ldots}\n"},
      {"$x_1 & y$ and \\\\(z\\\\)", "$x_1 & y$ and \\(z\\)\n"},
      {"$$\\begin{align}a\\end{align}$$", "\\begin{align}a\\end{align}\n"},
      {"1 $ 2", "1 \\$ 2\n"},
      {"a  \nb", "a\\\\\nb\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(latex(c.in), c.want) << c.in;
}

// The target and the visible text of a link are escaped by different rules, and a picture takes a
// different form alone than within a sentence.
TEST(LatexExport, Links) {
  // The words "the intro" stay in the sentence and the reference follows in parentheses.
  EXPECT_EQ(latex("# Intro\n\nSee [the intro](#intro).\n"),
            "\\part{Intro}\n\\label{intro}\n\nSee the intro (\\autoref{intro}).\n");
  // The underscore stays bare in the target but is escaped in the visible text, where each slash
  // also becomes \slash{}, after which TeX may break the line.
  EXPECT_EQ(latex("<http://x.org/a_b>"),
            "\\href{http://x.org/a_b}{http:\\slash{}\\slash{}x.org\\slash{}a\\_b}\n");
  EXPECT_EQ(latex("<me@x.org>"), "\\href{mailto:me@x.org}{me@x.org}\n");
  // The braces keep TeX from reading the bracket as the optional argument of a command before it.
  EXPECT_EQ(latex("[no target]"), "{[no target]}\n");
  // A picture that is alone in its paragraph becomes a figure with its text as caption; the next
  // check has a word before it, so no figure may appear.
  EXPECT_EQ(latex("![a](b.png)\n"),
            "\\begin{figure}[htbp]\n\\centering\n\\includegraphics[keepaspectratio,width="
            "\\textwidth,height=0.75\\textheight]{b.png}\n\\caption{a}\n\\end{figure}\n");
  EXPECT_THAT(latex("x ![a](b.png)\n"), Not(HasSubstr("figure")));
}

// The separator row sets the column letters: ":--", "--:" and ":-:" give l, r and c. The doubled
// bar after 1 makes that cell span two columns, so it takes \multicolumn{2} with the alignment of
// its first column.
TEST(LatexExport, Tables) {
  const std::string out =
      latex("| a | b | c |\n|:--|--:|:-:|\n| 1 || 2 |\n[The caption][tab]\n\nAfter\n");
  EXPECT_THAT(out, HasSubstr("\\caption[tab]{The caption}\n\\label{tab}\n"
                             "\\begin{tabulary}{\\textwidth}{@{}lrc@{}} \\toprule\n"));
  EXPECT_THAT(out, HasSubstr("\\multicolumn{2}{l}{ 1 }& 2 \\\\\n"));
  EXPECT_THAT(out, HasSubstr("\\bottomrule\n\n\\end{tabulary}\n\\end{minipage}\n\\end{table}"));
  // The caption line follows the table in the markup but is written at its head. Searching from
  // the label onwards shows that the words do not come a second time; the check above has already
  // proved that the label is there.
  EXPECT_EQ(out.find("The caption", out.find("\\label{tab}")), std::string::npos) << out;
  EXPECT_THAT(out, EndsWith("\\end{table}\n\nAfter\n"));
}

TEST(LatexExport, NotesAndCitations) {
  // The first reference writes the note's text inline; the repeat writes it as a paragraph, hence
  // the blank line after its brace.
  EXPECT_EQ(latex("A[^n] b[^n].\n\n[^n]: Note.\n"), "A\\footnote{Note.} b\\footnote{\n\nNote.}.\n");
  // In the markup the brackets between "see" and "p. 3" are escaped, which splits the text into a
  // part before and a part after the citation. The semicolon after the key selects \citet instead
  // of \citep, without the tie before it.
  const std::string cited =
      latex("One[#k] two[p. 2][#k] three[see\\]\\[p. 3][#k;].\n\n[#k]: Book.\n");
  EXPECT_THAT(cited, StartsWith("One~\\citep{k} two~\\citep[p. 2]{k} three\\citet[see][p. 3]{k}."));
  EXPECT_THAT(cited, EndsWith("\\begin{thebibliography}{0}\n\n\\bibitem{k}\nBook.\n"
                              "\\end{thebibliography}\n"));
  EXPECT_THAT(latex("No notes.\n"), Not(HasSubstr("thebibliography")));
  // Without notes the markers are text, escaped for TeX.
  EXPECT_EQ(latex("A[^n] and [#c]\n", kFlags & ~EXT_NOTES), "A{[\\^{}n]} and {[\\#c]}\n");
}

// The number in \footnotemark is the note's place in the order of first use. In the second row a
// is 1 and b is 2: inside b, a reference to a gives mark 1, and the second b inside a gives mark
// 2.
TEST(LatexExport, NoteMetAgainInsideNoteTextIsWrittenAsItsMark) {
  // Each reference used to repeat the note's text, so a note reached again
  // from inside its own or another note's text doubled the output per level.
  static const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"a[^n]\n\n[^n]: x[^n] y[^n]\n", "a\\footnote{x\\footnotemark[1] y\\footnotemark[1]}\n"},
      {"A[^a]\n\n[^a]: x[^b] y[^b]\n\n[^b]: z[^a] w[^a]\n",
       "A\\footnote{x\\footnote{z\\footnotemark[1] w\\footnotemark[1]} y\\footnotemark[2]}\n"},
      {"A[^b] [^a]\n\n[^a]: x[^b]\n\n[^b]: y[^a]\n",
       "A\\footnote{y\\footnote{x\\footnotemark[1]}} \\footnote{\n\nx\\footnotemark[1]}\n"},
      // Without a cycle, a repeat in the body is written in full; inside a
      // note, a note already written is shown by its mark.
      {"A[^a] [^a]\n\n[^a]: x[^b] y[^b]\n\n[^b]: z\n",
       "A\\footnote{x\\footnote{z} y\\footnotemark[2]} \\footnote{\n\nx\\footnotemark[2] "
       "y\\footnotemark[2]}\n"},
      {"A[^b] [^a]\n\n[^a]: x[^b]\n\n[^b]: z\n", "A\\footnote{z} \\footnote{x\\footnotemark[1]}\n"},
      {"A[^a] [^b]\n\n[^a]: x[^b]\n\n[^b]: z\n", "A\\footnote{x\\footnote{z}} \\footnote{\n\nz}\n"},
  };
  // The three formats must treat notes alike, so they share one table of expected outputs.
  for (int format : {OUTPUT_LATEX, OUTPUT_BEAMER, OUTPUT_MEMOIR})
    for (const auto& c : cases) EXPECT_EQ(latex(c.in, kFlags, format), c.want) << format << c.in;
}

// k notes, each referring to the next twice; the last is plain text.
std::string note_chain(int k) {
  // note_chain(1) gives "a[^n0]", then n0 as "x[^n1] y[^n1]", then n1 as "z". A chain of k
  // therefore holds k + 1 notes, n0 to nk.
  std::string s = "a[^n0]\n\n";
  for (int i = 0; i < k; ++i) {
    const std::string next = "[^n" + std::to_string(i + 1) + "]";
    s += "[^n" + std::to_string(i) + "]: x" + next + " y" + next + "\n\n";
  }
  return s + "[^n" + std::to_string(k) + "]: z\n";
}

TEST(LatexExport, ChainOfNotesEachReferredToTwiceStaysLinear) {
  // Writing the text at every reference doubled the output per note: 20
  // notes gave 29 MB, 30 ran out of memory.
  const std::string chain = note_chain(40);
  for (int format : {OUTPUT_LATEX, OUTPUT_BEAMER, OUTPUT_MEMOIR}) {
    // Four notes, n0 to n3, get the numbers 1 to 4. The x reference nests the next note's text and
    // the y reference only marks it, so the marks count down from 4 to 2 as the braces close.
    EXPECT_EQ(latex(note_chain(3), kFlags, format),
              "a\\footnote{x\\footnote{x\\footnote{x\\footnote{z} y\\footnotemark[4]} "
              "y\\footnotemark[3]} y\\footnotemark[2]}\n")
        << format;
    const std::string out = latex(chain, kFlags, format);
    // With the text written at every reference, the last note alone would appear 2^40 times, so a
    // small multiple of the input size is enough to tell the two behaviours apart.
    EXPECT_LT(out.size(), 2 * chain.size()) << format;
    // n40 is the 41st note, which shows that the innermost text is reached and not cut off at some
    // depth.
    EXPECT_THAT(out, HasSubstr("x\\footnote{z} y\\footnotemark[41]")) << format;
  }
}

TEST(LatexExport, NoteCycleThroughGlossaryOrBibliographyStaysBounded) {
  // The way back to the note leads through a glossary entry defined inside it; the description
  // must use marks for the note still being written.
  EXPECT_EQ(latex("A[^a]\n\n[^a]: x [?(t) about [^a] and [^a]]\n"),
            "A\\footnote{x \\newglossaryentry{t}{name={t}, description={about \\footnotemark[1] "
            "and \\footnotemark[1]}}\\gls{t}}\n");
  // Here the bibliography entry holds the note and the note cites the entry. A citation writes
  // only the key, so the loop ends there, and the note's reference to itself becomes a mark.
  EXPECT_THAT(latex("A[#c]\n\n[#c]: Book[^a] [^a]\n\n[^a]: See [#c] and [^a]\n"),
              HasSubstr("\\bibitem{c}\nBook\\footnote{See ~\\citep{c} and \\footnotemark[1]} "
                        "\\footnote{\n\nSee ~\\citep{c} and \\footnotemark[1]}\n"));
}

TEST(LatexExport, GlossaryAndAbbreviations) {
  // The term is defined twice and used twice; the first definition counts, and each use refers to
  // the same key. In that key the underscore becomes "-5f", its hexadecimal code, while the shown
  // name has it escaped for TeX.
  const std::string out = latex(
      "Title: T\n\nA [?Term_one] and [?Term_one], [?x (an inline entry)] and HTML.\n\n"
      "[?Term_one]: First.\n\n[?Term_one]: Again.\n\n[>HTML]: Hyper & text\n");
  EXPECT_THAT(out, HasSubstr("\\longnewglossaryentry{Term-5fone}{name={Term\\_one}}{First.}\n"));
  // "Term-5fone" is 10 bytes long, so the search starts just behind the first entry's key and
  // would find a second definition. The inline entry does not disturb it, as that uses
  // \newglossaryentry.
  EXPECT_EQ(out.find("\\longnewglossaryentry", out.find("Term-5fone") + 10), std::string::npos)
      << out;
  EXPECT_THAT(out, HasSubstr("\\newacronym{HTML}{HTML}{Hyper \\& text}"));
  EXPECT_THAT(out, HasSubstr("A \\gls{Term-5fone} and \\gls{Term-5fone}"));
  // The plain word HTML in the sentence is linked to its abbreviation without any brackets around
  // it.
  EXPECT_THAT(out, HasSubstr("\\gls{HTML}"));
}

// Without a choice the edits are shown as marks. Accepting or rejecting keeps one side of each
// change, keeps highlighted words without their mark and drops the comment. The spaces around a
// dropped edit stay, hence the two blanks in "add  new".
TEST(LatexExport, CriticMarkupModes) {
  const std::string text = "a {++add++} {--del--} {~~old~>new~~} {==hi==}{>>c<<}";
  EXPECT_EQ(latex(text),
            "a \\underline{add} \\sout{del} \\sout{old}\\underline{new} \\hl{hi}\\cmnote{c}\n");
  EXPECT_EQ(latex(text, kFlags | EXT_CRITIC_ACCEPT), "a add  new hi\n");
  EXPECT_EQ(latex(text, kFlags | EXT_CRITIC_REJECT), "a  del old hi\n");
}

// The level written is the heading's own plus the base minus one, held within \part and
// \subparagraph. Six with base 4 gives 9, past the seventh and deepest command; one with base -3
// gives -3, before the first. The opening and closing of a heading must agree on the result.
TEST(LatexExport, HeadingLevelsShiftedPastTheSectioningCommandsStayBalanced) {
  EXPECT_EQ(latex("Base Header Level: 4\n\n###### Six\n"), "\\subparagraph{Six}\n\\label{six}\n");
  EXPECT_EQ(latex("Base Header Level: -3\n\n# One\n"), "\\part{One}\n\\label{one}\n");
  // 1 + 3 - 1 = 3, a \section.
  EXPECT_EQ(latex("LaTeX Header Level: 3\n\n# One\n", kFlags | EXT_NO_LABELS), "\\section{One}\n");
}

// Each key becomes a macro name in lower case without blanks. Values are escaped, except under a
// LaTeX key, whose "&" passes as it stands. "my_key" and "Key2" define nothing: a TeX command name
// made of letters can hold neither an underscore nor a digit.
TEST(LatexDocument, FrameFromMetadata) {
  const std::string out =
      latex("Title: A & B\nLaTeX Title: A & B\nMy Key: v_1\nmy_key: dropped\nKey2: dropped\n\nx\n");
  EXPECT_EQ(out,
            "\\def\\mytitle{A \\& B}\n\\def\\latextitle{A & B}\n\\def\\mykey{v\\_1}\n\nx\n\n"
            "\\end{document}\n");
  // A snippet leaves out both the definitions and the closing \end{document}.
  EXPECT_EQ(latex("Title: T\n\nx\n", kFlags | EXT_SNIPPET), "x\n");
}

// The configuration name fills in the leader, begin and footer inputs. A leader or footer of its
// own replaces just that one, so the begin input still comes from the configuration.
TEST(LatexDocument, ConfigurationInputs) {
  EXPECT_EQ(latex("LaTeX Config: article\n\nx\n"),
            "\\input{zrn6-article-leader}\n\\input{zrn6-article-begin}\n\nx\n\n"
            "\\input{zrn6-article-footer}\n\\end{document}\n");
  EXPECT_EQ(latex("LaTeX Config: article\nLaTeX Leader: lead\nLaTeX Footer: foot\n\nx\n"),
            "\\input{lead}\n\\input{zrn6-article-begin}\n\nx\n\n\\input{foot}\n\n"
            "\\end{document}\n");
}

// With no metadata there is no document frame, so nothing may follow the bibliography.
TEST(LatexDocument, FragmentStillEndsWithItsBibliography) {
  EXPECT_THAT(latex("x[#c]\n\n[#c]: C.\n"), EndsWith("\\end{thebibliography}\n"));
}

TEST(Beamer, HeadingsOpenAndCloseFrames) {
  // The mode key switches the format although latex() asks for plain LaTeX, and alone it adds no
  // document frame. A level 3 heading opens a frame, which stays open until the next such heading
  // or the end. Level 4 opens an article block inside it, and that must close before the frame
  // does.
  EXPECT_EQ(latex("LaTeX Mode: beamer\n\n## S\n\n### F1\n\na\n\n#### B\n\nb\n\n### F2\n\nc\n"),
            "\\section{S}\n\\label{s}\n\n"
            "\\begin{frame}[fragile]\n\\frametitle{F1}\n\\label{f1}\n\na\n\n"
            "\\mode<article>{\\emph{B}\n\\label{b}\n\nb\n\n}\n\n\\end{frame}\n\n"
            "\\begin{frame}[fragile]\n\\frametitle{F2}\n\\label{f2}\n\nc\n\\end{frame}\n\n\n");
  EXPECT_EQ(latex("x\n", kFlags, OUTPUT_BEAMER), "x\n");
  EXPECT_EQ(latex("# P\n", kFlags | EXT_NO_LABELS, OUTPUT_BEAMER), "\\part{P}\n");
  // 2 + 2 - 1 = 3, so the shifted level decides that this is a frame.
  EXPECT_THAT(latex("Base Header Level: 2\n\n## F\n", kFlags, OUTPUT_BEAMER),
              StartsWith("\\begin{frame}[fragile]\n\\frametitle{F}"));
}

// The last slide must be closed before the bibliography opens a frame of its own, which may break
// over several slides.
TEST(Beamer, BibliographyFrameAndDocumentEnd) {
  const std::string out = latex("Title: T\nLaTeX Mode: beamer\n\n### F\n\nx[#c]\n\n[#c]: C.\n");
  EXPECT_THAT(out, HasSubstr("\\part{Bibliography}\n\\begin{frame}[allowframebreaks]\n"
                             "\\frametitle{Bibliography}\n\\def\\newblock{}\n"
                             "\\begin{thebibliography}{0}\n\n\\bibitem{c}\nC.\n"
                             "\\end{thebibliography}\n\\end{frame}"));
  EXPECT_THAT(out, EndsWith("\\mode<all>\n\\end{document}\\mode*\n\n"));
}

// The wrapper is for code at the top level: raw LaTeX is copied without it, and code within a list
// item goes without it too.
TEST(Memoir, TopLevelCodeIsIndented) {
  EXPECT_EQ(latex("    x\n", kFlags, OUTPUT_MEMOIR),
            "\\begin{adjustwidth}{2.5em}{2.5em}\\begin{verbatim}\nx\n\\end{verbatim}\n"
            "\\end{adjustwidth}\n");
  EXPECT_EQ(latex("LaTeX Mode: memoir\n\n```\nx\n```\n"),
            "\\begin{adjustwidth}{2.5em}{2.5em}\n\\begin{verbatim}\nx\n\\end{verbatim}\n"
            "\\end{adjustwidth}\n");
  EXPECT_EQ(latex("```{=latex}\n\\raw\n```\n", kFlags, OUTPUT_MEMOIR), "\\raw\n\n");
  EXPECT_THAT(latex("* a\n\n        x\n", kFlags, OUTPUT_MEMOIR), Not(HasSubstr("adjustwidth")));
}

// The one-call conversion and the engine must give the same text for the same source and flags.
TEST(LatexConversion, EveryFormOfTheInterface) {
  const char* text = "LaTeX Mode: memoir\n\n    code\n";
  for (int format : {OUTPUT_LATEX, OUTPUT_BEAMER, OUTPUT_MEMOIR}) {
    DString* source = d_string_new(text);
    DString* data = zrn_dstring_export_data(source, kFlags, format, 0, nullptr);
    ASSERT_NE(data, nullptr) << format;
    EXPECT_THAT(std::string(data->text), HasSubstr("verbatim")) << format;
    // The length leaves out the terminating zero, so the last counted byte is the newline.
    EXPECT_EQ(data->text[data->length - 1], '\n');
    zrn_engine* engine = zrn_engine_from_dstring(source, kFlags);
    DString* again = zrn_engine_export_data(engine, format, nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_STREQ(again->text, data->text) << format;
    d_string_free(again, true);
    // false leaves the source string to the test, which frees it below once the engine is gone.
    zrn_engine_dispose(engine, false);
    d_string_free(data, true);
    d_string_free(source, true);
  }
  // The text asks for memoir in its metadata, and that holds although the call names plain LaTeX.
  EXPECT_THAT(latex(text), HasSubstr("adjustwidth"));
}

}  // namespace
