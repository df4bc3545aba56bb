// alert_dialog.h: the presenter that shows alerts (alert.h) as modal message
// boxes. Main thread only.
#ifndef PLATFORM_WIDGETS_ALERT_DIALOG_H_
#define PLATFORM_WIDGETS_ALERT_DIALOG_H_

#include <chrono>

#include "platform/alert.h"

namespace platform {

// Shows the alert as a modal message box and answers 1000 + the index of the
// pressed button. The alert's default button (defaultButton(), alert.h)
// answers Return, and Space while it has the focus; escapeButton() answers
// Escape. The window the alert is about is brought forward first (unless a
// panel or a box the user asked for stands over it), and the box stands on
// it, titled with its document's name where it is a document's window. An
// unasked alert's box is modal to that window alone; any other box to the
// program. Until an unasked alert about a document's window is answered and
// acted on, the document's other windows take no input (their keys are
// dropped, commands included) and the document does not autosave to its
// file, though it keeps drafts (Document::holdAutosave).
int presentAlertDialog(const Alert& alert);

// Installs presentAlertDialog as the alert presenter.
void installAlertDialogPresenter();

// An unasked alert's box (Alert::unasked) answers no key before the user has
// turned to it: no key for the delay since it appeared (or since the last
// key), or a click in it. Until then every key that types or edits goes to
// the widget that had the focus before the box; keys with Ctrl, Alt or Meta
// and function keys do nothing. Afterwards only the keys that work the box
// (Return, Escape, Space, Tab, arrows) are its own: characters still go to
// the text. The widget that had the focus is the one that had the keys: with
// a panel or another box up over the focus widget's window, the focus of the
// modal window shown last (a panel's name field), never the text behind it;
// typed in another window of the alert's document, the text of the window
// the box stands on. Keys the window system sends to the window behind the box (its
// focus not yet moved) count as the box's; text composed by a dead key or an
// input method always goes to the text. A box raised while another is up
// serves them in its place until it is answered. Answers the previous delay;
// one second at first.
std::chrono::milliseconds setUnaskedAlertKeyDelay(std::chrono::milliseconds delay);

// Ends the delay of the unasked box shown now, as the quiet moment does;
// false when none waits. For tests, which set a long delay and end it here.
bool endUnaskedAlertKeyDelay();

}  // namespace platform

#endif  // PLATFORM_WIDGETS_ALERT_DIALOG_H_
