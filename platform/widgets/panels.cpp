/*
 * Runs save and open panels through one shared runner, falling back to a QFileDialog when none is
 * installed. Both panel classes pass their request to run(), and the answer comes back through the
 * completion; the save panel first wraps it to reduce the paths to one and complete its extension.
 */
#include "platform/widgets/panels.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <utility>

namespace platform {
namespace {

PanelRunner& installedRunner() {
  static PanelRunner runner;
  return runner;
}

void runFileDialog(const PanelRequest& request, PanelCompletion completion, QWidget* parent) {
  auto* dialog = new QFileDialog(parent, request.title, request.directory);
  // The dialog outlives this call and deletes itself once closed.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  QStringList filters;
  if (!request.allowedExtensions.isEmpty()) {
    QStringList patterns;
    for (const QString& extension : request.allowedExtensions) patterns << "*." + extension;
    // Extensions txt and md give the filter "*.txt *.md", placed ahead of the catch-all so that it
    // is the one first selected.
    filters << patterns.join(' ');
  }
  filters << QStringLiteral("All files (*)");
  if (request.kind == PanelRequest::Kind::save) {
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    if (!request.allowedExtensions.isEmpty())
      dialog->setDefaultSuffix(request.allowedExtensions.front());
    dialog->selectFile(request.nameFieldValue);
  } else {
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // Folders can be picked only when files cannot; a request that allows both gets a file dialog.
    if (request.canChooseDirectories && !request.canChooseFiles)
      dialog->setFileMode(QFileDialog::Directory);
    else
      dialog->setFileMode(request.allowsMultipleSelection ? QFileDialog::ExistingFiles
                                                          : QFileDialog::ExistingFile);
  }
  dialog->setNameFilters(filters);
  QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, completion](int result) {
    completion(result == QDialog::Accepted ? kModalResponseOK : kModalResponseCancel,
               result == QDialog::Accepted ? dialog->selectedFiles() : QStringList());
  });
  dialog->open();
}

void run(const PanelRequest& request, PanelCompletion completion, QWidget* parent) {
  // An installed runner does not receive the parent widget.
  if (const PanelRunner& runner = installedRunner()) {
    runner(request, std::move(completion));
  } else {
    runFileDialog(request, std::move(completion), parent);
  }
}

}  // namespace

PanelRunner setPanelRunner(PanelRunner runner) {
  // Returning the old runner lets a caller put it back afterwards.
  return std::exchange(installedRunner(), std::move(runner));
}

void SavePanel::beginWithCompletion(
    QWidget* parent, std::function<void(int response, const QString& path)> completion) {
  // Copied because the completion may run after the panel is gone.
  const QStringList extensions = request.allowedExtensions;
  run(
      request,
      [completion = std::move(completion), extensions](int response, const QStringList& paths) {
        if (response != kModalResponseOK || paths.isEmpty()) {
          completion(kModalResponseCancel, {});
          return;
        }
        QString path = paths.front();
        // Compares the part after the last dot, case included. With only txt allowed, "report"
        // becomes "report.txt" and "notes.md" becomes "notes.md.txt".
        if (!extensions.isEmpty() && !extensions.contains(QFileInfo(path).suffix()))
          path += '.' + extensions.front();
        completion(kModalResponseOK, path);
      },
      parent);
}

void OpenPanel::beginWithCompletion(QWidget* parent, PanelCompletion completion) {
  run(request, std::move(completion), parent);
}

}  // namespace platform
