// drafts_holder FOLDER [TEXT]: an instance of the program as far as drafts
// go. Keeps a draft of TEXT in the folder and prints its name; then, for each
// line "take" on standard input, takes over the drafts no running instance
// holds and prints their texts, one a line, then "end". The end of the input
// ends it, its drafts left on disk.
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/widgets/drafts.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  platform::Drafts drafts(QString::fromLocal8Bit(argv[1]));
  if (argc > 2) {
    const QString name = platform::Drafts::newName();
    platform::Draft draft;
    draft.name = QStringLiteral("Untitled");
    draft.text = QByteArray(argv[2]);
    if (!drafts.write(name, draft)) return 1;
    std::printf("%s\n", qPrintable(name));
  } else {
    std::printf("ready\n");
  }
  std::fflush(stdout);
  char line[256];
  while (std::fgets(line, sizeof line, stdin)) {
    if (std::strncmp(line, "take", 4) != 0) continue;
    for (const QString& name : drafts.unheld()) {
      if (!drafts.take(name)) continue;  // another instance's
      const std::optional<platform::Draft> draft =
          drafts.read(name, platform::kUnlimitedMemory, nullptr);
      std::printf("%s\n", draft ? draft->text.constData() : "<unreadable>");
    }
    std::printf("end\n");
    std::fflush(stdout);
  }
  return 0;
}
