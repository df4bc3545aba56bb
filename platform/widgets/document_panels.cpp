#include "platform/widgets/document_panels.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>

namespace platform {
namespace {

QString filterFor(const QString& name, const QStringList& extensions) {
  QStringList patterns;
  for (const QString& extension : extensions) patterns << QStringLiteral("*.") + extension;
  return QStringLiteral("%1 (%2)").arg(name, patterns.join(QLatin1Char(' ')));
}

QLineEdit* nameField(QFileDialog* dialog) {
  return dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
}

}  // namespace

// The dialog confirms a replacement itself only for the name as typed; the
// panel may add an extension to it, so the panel asks about the path it
// answers instead.
//
// The dialog answers the file selected in its list before the name typed,
// and drops a selection the name no longer names only while the name field
// has the focus. Keys reach the field without it while a question stands over
// the panel: the list's selection follows the name whatever has the focus.
class DocumentSavePanel::Dialog : public QFileDialog {
 public:
  Dialog(DocumentSavePanel* panel, QWidget* parent, const QString& title, const QString& directory)
      : QFileDialog(parent, title, directory), m_panel(panel) {
    setOption(QFileDialog::DontConfirmOverwrite);
    // After the dialog's own handler of the same signal.
    if (QLineEdit* field = nameField(this))
      QObject::connect(field, &QLineEdit::textChanged, this, [this] { dropOtherSelection(); });
  }

  void accept() override {
    const QString typed = selectedFiles().value(0);
    // A folder is opened rather than chosen.
    if (!typed.isEmpty() && !QFileInfo(typed).isDir()) {
      const std::optional<SavePanelResult> answer = m_panel->result();
      if (answer && QFileInfo(answer->path).exists() && !m_panel->confirmReplace(answer->path))
        return;
    }
    QFileDialog::accept();
  }

 private:
  // Deselects the files of the list that the name field does not name.
  void dropOtherSelection() {
    QLineEdit* field = nameField(this);
    auto* list = findChild<QListView*>(QStringLiteral("listView"));
    QItemSelectionModel* selection = list ? list->selectionModel() : nullptr;
    if (!field || !selection || field->text().isEmpty()) return;
    const QString named = QDir::cleanPath(directory().absoluteFilePath(field->text()));
    for (const QModelIndex& row : selection->selectedRows()) {
      if (QDir::cleanPath(row.data(QFileSystemModel::FilePathRole).toString()) != named)
        selection->select(row, QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    }
  }

  DocumentSavePanel* m_panel;
};

DocumentSavePanel::DocumentSavePanel(const SavePanelRequest& request,
                                     const std::vector<FileType>& types, QWidget* parent)
    : m_dialog(std::make_unique<Dialog>(this, parent, request.title, request.directory)),
      m_allowsOtherFileTypes(request.allowsOtherFileTypes) {
  confirmReplace = [this, ask = request.confirmReplace](const QString& path) {
    if (ask)
      if (const std::optional<bool> answer = ask(path)) return *answer;
    const QString question = QFileDialog::tr("%1 already exists.\nDo you want to replace it?")
                                 .arg(QFileInfo(path).fileName());
    return QMessageBox::warning(m_dialog.get(), m_dialog->windowTitle(), question,
                                QMessageBox::Yes | QMessageBox::No,
                                QMessageBox::No) == QMessageBox::Yes;
  };
  // Our own dialog: the type choice and the name's extension stay in step.
  m_dialog->setOption(QFileDialog::DontUseNativeDialog);
  m_dialog->setAcceptMode(QFileDialog::AcceptSave);
  m_dialog->setFileMode(QFileDialog::AnyFile);
  QStringList filters;
  for (qsizetype i = 0; i < request.allowedTypes.size(); ++i) {
    const QString& type = request.allowedTypes[i];
    Entry entry{type, {}, request.typeExtensions.value(i), {}};
    QString name = type;
    for (const FileType& row : types) {
      if (row.identifier != type) continue;
      name = row.name;
      entry.extensions = row.extensions;
    }
    if (!entry.extension.isEmpty() && !entry.extensions.contains(entry.extension))
      entry.extensions.prepend(entry.extension);
    if (entry.extension.isEmpty()) entry.extension = entry.extensions.value(0);
    entry.filter = entry.extensions.isEmpty() ? name + QStringLiteral(" (*)")
                                              : filterFor(name, entry.extensions);
    // Two types of one name and extensions stay apart.
    if (filters.contains(entry.filter)) entry.filter = filterFor(type, entry.extensions);
    filters << entry.filter;
    m_types << type;
    m_entries.push_back(std::move(entry));
  }
  m_dialog->setNameFilters(filters);
  m_current = request.selectedType.isEmpty() ? m_types.value(0) : request.selectedType;
  if (const Entry* entry = entryForType(m_current)) {
    m_dialog->selectNameFilter(entry->filter);
    m_dialog->setDefaultSuffix(entry->extension);
  }
  m_dialog->selectFile(request.nameFieldValue);
  QObject::connect(m_dialog.get(), &QFileDialog::filterSelected, m_dialog.get(),
                   [this](const QString& filter) { typeChosen(filter); });
}

DocumentSavePanel::~DocumentSavePanel() = default;

QFileDialog* DocumentSavePanel::dialog() const { return m_dialog.get(); }

const DocumentSavePanel::Entry* DocumentSavePanel::entryForFilter(const QString& filter) const {
  for (const Entry& entry : m_entries) {
    if (entry.filter == filter) return &entry;
  }
  return nullptr;
}

const DocumentSavePanel::Entry* DocumentSavePanel::entryForType(const QString& type) const {
  for (const Entry& entry : m_entries) {
    if (entry.type == type) return &entry;
  }
  return nullptr;
}

QString DocumentSavePanel::selectedType() const { return m_current; }

void DocumentSavePanel::selectType(const QString& type) {
  if (const Entry* entry = entryForType(type)) {
    m_dialog->selectNameFilter(entry->filter);
    typeChosen(entry->filter);
  }
}

QString DocumentSavePanel::nameFieldValue() const {
  QLineEdit* field = nameField(m_dialog.get());
  return field ? field->text() : QString();
}

void DocumentSavePanel::typeChosen(const QString& filter) {
  const Entry* chosen = entryForFilter(filter);
  if (!chosen) return;
  const Entry* previous = entryForType(m_current);
  m_current = chosen->type;
  m_dialog->setDefaultSuffix(chosen->extension);
  QLineEdit* field = nameField(m_dialog.get());
  if (!field || chosen->extension.isEmpty()) return;
  // The name takes the new type's extension in place of the old type's (the
  // dialog itself may have put the new type's in already).
  QString name = field->text();
  const QString suffix = QFileInfo(name).suffix();
  const bool typeSuffix =
      (previous && previous->extensions.contains(suffix, Qt::CaseInsensitive)) ||
      chosen->extensions.contains(suffix, Qt::CaseInsensitive);
  if (!suffix.isEmpty() && typeSuffix) name.chop(suffix.size() + 1);
  if (name.isEmpty()) return;
  field->setText(name + QLatin1Char('.') + chosen->extension);
}

std::optional<SavePanelResult> DocumentSavePanel::result() const {
  QString path = m_dialog->selectedFiles().value(0);
  if (path.isEmpty() || QFileInfo(path).fileName().isEmpty()) return std::nullopt;
  if (const Entry* entry = entryForType(m_current); entry && !entry->extension.isEmpty()) {
    const QString suffix = QFileInfo(path).suffix();
    const bool fits = entry->extensions.contains(suffix, Qt::CaseInsensitive);
    if (suffix.isEmpty() || (!fits && !m_allowsOtherFileTypes))
      path += QLatin1Char('.') + entry->extension;
  }
  return SavePanelResult{QDir::cleanPath(path), m_current};
}

std::optional<SavePanelResult> DocumentSavePanel::run() {
  if (m_dialog->exec() != QDialog::Accepted) return std::nullopt;
  return result();
}

QStringList runDocumentOpenPanel(const OpenPanelRequest& request,
                                 const std::vector<FileType>& types, QWidget* parent) {
  QFileDialog dialog(parent, request.title, request.directory);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(request.allowsMultipleSelection ? QFileDialog::ExistingFiles
                                                     : QFileDialog::ExistingFile);
  QStringList extensions;
  for (const FileType& type : types) {
    if (type.editable) extensions << type.extensions;
  }
  QStringList filters;
  if (!extensions.isEmpty()) filters << filterFor(QStringLiteral("Documents"), extensions);
  filters << QStringLiteral("All files (*)");
  dialog.setNameFilters(filters);
  return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles() : QStringList();
}

}  // namespace platform
