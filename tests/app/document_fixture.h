// document_fixture.h: text documents over real files in a folder, with a
// stand-in for the document window (one window controller and the storage
// its text view would make) and a document controller of the program's types.
#ifndef TESTS_APP_DOCUMENT_FIXTURE_H_
#define TESTS_APP_DOCUMENT_FIXTURE_H_

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "app/zrn_text_document.h"
#include "editor/storage/qv_text_storage.h"
#include "platform/user_defaults.h"
#include "platform/widgets/document.h"
#include "platform/widgets/window.h"

namespace app {

struct StandInWindows {
  std::vector<std::unique_ptr<editor::QVTextStorage>> storages;
  platform::UserDefaults* defaults = nullptr;
  void make(ZRNTextDocument* document) {
    storages.push_back(std::make_unique<editor::QVTextStorage>(defaults));
    document->addWindowController(std::make_unique<platform::WindowController>());
    document->linkTextStorage(storages.back().get());
  }
};

class StandInDocuments {
 public:
  StandInDocuments() {
    controller.setFileTypes(textDocumentFileTypes());
    windows.defaults = &defaults;
    controller.makeDocument = [this](const QString&) {
      auto document = std::make_unique<ZRNTextDocument>(&defaults);
      document->windowControllerMaker = [this](ZRNTextDocument* d) { windows.make(d); };
      return document;
    };
  }

  QString path(const QString& name) const { return dir.filePath(name); }
  // Writes the file and opens it with its window.
  ZRNTextDocument* open(const QString& name, const QByteArray& bytes) {
    QFile file(path(name));
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    file.close();
    auto* document = static_cast<ZRNTextDocument*>(controller.openDocument(path(name), false));
    if (document) document->makeWindowControllers();
    return document;
  }
  static void type(ZRNTextDocument* document, qsizetype at, const QString& text) {
    document->linkedTextStorage()->replaceCharacters({at, 0}, text);
  }

  QTemporaryDir dir{QDir::currentPath() + "/textdoc-XXXXXX"};
  platform::UserDefaults defaults{QString()};
  StandInWindows windows;
  platform::DocumentController controller;
};

}  // namespace app

#endif  // TESTS_APP_DOCUMENT_FIXTURE_H_
