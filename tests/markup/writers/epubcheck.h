// epubcheck.h: epubcheck's verdicts on EPUB books, several books in one run
// of the Java checker (starting one takes seconds).
#ifndef TESTS_MARKUP_WRITERS_EPUBCHECK_H_
#define TESTS_MARKUP_WRITERS_EPUBCHECK_H_

#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace epubcheck_support {

// The checker: each book's report ends with a line "@@@ <status> <path>".
inline constexpr std::string_view kBatchChecker = R"(
public class Batch {
  public static void main(String[] paths) {
    System.setErr(System.out);
    for (String path : paths) {
      int status = new com.adobe.epubcheck.tool.EpubChecker().run(new String[] {path});
      System.out.println("@@@ " + status + " " + path);
      System.out.flush();
    }
  }
}
)";

struct Verdict {
  bool checked = false;
  int status = -1;
  std::string report;
};

// epubcheck's verdict on each book, by path.
inline std::map<std::string, Verdict> epubcheck(const std::string& folder,
                                                const std::vector<std::string>& paths) {
  const std::string checker = folder + "/Batch.java";
  std::ofstream(checker) << kBatchChecker;
  std::string command =
      "java -XX:TieredStopAtLevel=1 -XX:+UseSerialGC -cp /usr/share/java/epubcheck.jar '" +
      checker + "'";
  for (const std::string& path : paths) command += " '" + path + "'";
  command += " 2>&1";
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    std::array<char, 4096> block;
    for (std::size_t n; (n = std::fread(block.data(), 1, block.size(), pipe)) > 0;)
      output.append(block.data(), n);
    pclose(pipe);
  }
  std::map<std::string, Verdict> verdicts;
  std::istringstream lines(output);
  std::string report;
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("@@@ ")) {
      report += line + "\n";
      continue;
    }
    std::size_t space = line.find(' ', 4);
    Verdict& v = verdicts[line.substr(space + 1)];
    v.checked = true;
    v.status = std::stoi(line.substr(4, space - 4));
    v.report = std::exchange(report, "");
  }
  if (!report.empty()) verdicts[""].report = report;  // the checker's own failure
  return verdicts;
}

}  // namespace epubcheck_support

#endif  // TESTS_MARKUP_WRITERS_EPUBCHECK_H_
