// document_panels.h: the save and open panels of the document flows.
//
// DocumentSavePanel is a file dialog whose type choice lists the types the
// save may write, by their names and extensions, with the request's type
// preselected (for the panel only). Choosing another type gives the name that
// type's extension; the answer is the path and the chosen type. A name typed
// with another extension keeps it when the request allows other file types;
// otherwise, and when it has none, the type's extension is added. Replacing
// an existing file is confirmed for that answered path, by the request's
// question where it asks one. The parent is the window the panel stands on.
//
// DocumentController::useSystemPanels() installs these panels as the
// controller's panel functions; tests install functions of their own.
// Main thread only.
#ifndef PLATFORM_WIDGETS_DOCUMENT_PANELS_H_
#define PLATFORM_WIDGETS_DOCUMENT_PANELS_H_

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/widgets/document.h"

class QFileDialog;
class QWidget;

namespace platform {

class DocumentSavePanel {
 public:
  DocumentSavePanel(const SavePanelRequest& request, const std::vector<FileType>& types,
                    QWidget* parent = nullptr);
  ~DocumentSavePanel();
  DocumentSavePanel(const DocumentSavePanel&) = delete;
  DocumentSavePanel& operator=(const DocumentSavePanel&) = delete;

  QFileDialog* dialog() const;
  // The types offered, in the order of the request.
  QStringList types() const { return m_types; }
  QString selectedType() const;
  // Chooses the type, as the user would.
  void selectType(const QString& type);
  // The name in the name field.
  QString nameFieldValue() const;
  // The answer for the path the dialog chose (its selected file).
  std::optional<SavePanelResult> result() const;
  // Runs the dialog modally; nothing when cancelled.
  std::optional<SavePanelResult> run();

  // Asked, with the answer's path, before an existing file is chosen; false
  // keeps the dialog open. By default the request's question, else a warning
  // with Yes and No.
  std::function<bool(const QString& path)> confirmReplace;

 private:
  class Dialog;
  struct Entry {
    QString type;
    QString filter;
    QString extension;  // added to names without one
    QStringList extensions;
  };
  const Entry* entryForFilter(const QString& filter) const;
  const Entry* entryForType(const QString& type) const;
  void typeChosen(const QString& filter);

  std::unique_ptr<Dialog> m_dialog;
  std::vector<Entry> m_entries;
  QStringList m_types;
  QString m_current;  // the chosen type
  bool m_allowsOtherFileTypes = false;
};

// The open panel: the document types' extensions, or any file.
QStringList runDocumentOpenPanel(const OpenPanelRequest& request,
                                 const std::vector<FileType>& types, QWidget* parent = nullptr);

}  // namespace platform

#endif  // PLATFORM_WIDGETS_DOCUMENT_PANELS_H_
