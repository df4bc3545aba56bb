// alert_dialog.h: the presenter that shows alerts (alert.h) as modal message
// boxes. Main thread only.
#ifndef PLATFORM_WIDGETS_ALERT_DIALOG_H_
#define PLATFORM_WIDGETS_ALERT_DIALOG_H_

#include "platform/alert.h"

namespace platform {

// Shows the alert as a modal message box and answers 1000 + the index of the
// pressed button. The alert's default button answers Return; a button titled
// "Cancel", else the last button, answers Escape. The window the alert is
// about is brought forward first, and the box stands on it.
int presentAlertDialog(const Alert& alert);

// Installs presentAlertDialog as the alert presenter.
void installAlertDialogPresenter();

}  // namespace platform

#endif  // PLATFORM_WIDGETS_ALERT_DIALOG_H_
