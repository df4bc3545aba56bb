#include "platform/widgets/alert_dialog.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

#include "platform/app_environment.h"

namespace platform {

int presentAlertDialog(const Alert& alert) {
  QMessageBox box;
  box.setWindowTitle(applicationName());
  box.setText(alert.messageText);
  box.setInformativeText(alert.informativeText);
  switch (alert.style) {
    case AlertStyle::warning:
      box.setIcon(QMessageBox::Warning);
      break;
    case AlertStyle::informational:
      box.setIcon(QMessageBox::Information);
      break;
    case AlertStyle::critical:
      box.setIcon(QMessageBox::Critical);
      break;
  }
  const QStringList titles = alert.buttons.isEmpty() ? QStringList{"OK"} : alert.buttons;
  std::vector<QPushButton*> buttons;
  for (qsizetype i = 0; i < titles.size(); ++i)
    buttons.push_back(
        box.addButton(titles[i], i == 0 ? QMessageBox::AcceptRole : QMessageBox::ActionRole));
  box.setDefaultButton(buttons.front());
  QPushButton* escape = buttons.back();
  for (QPushButton* b : buttons)
    if (b->text() == QLatin1String("Cancel")) escape = b;
  box.setEscapeButton(escape);
  box.exec();
  for (std::size_t i = 0; i < buttons.size(); ++i)
    if (box.clickedButton() == buttons[i]) return kAlertFirstButtonReturn + int(i);
  return kAlertFirstButtonReturn +
         int(std::find(buttons.begin(), buttons.end(), escape) - buttons.begin());
}

void installAlertDialogPresenter() { setAlertPresenter(presentAlertDialog); }

}  // namespace platform
