/*
 * Builds a fixed-size window in which a toolbar action and a stacked page stand for each pane, all
 * three lists in the same order. Clicks and the constructor both go through selectPane(), which
 * finds the pane by identifier and uses its index for the page and the action. The pane pointers
 * are kept and called later, so the panes must stay alive while the window is in use.
 */
#include "platform/widgets/preferences_window.h"

#include <QAction>
#include <QActionGroup>
#include <QStackedWidget>
#include <QToolBar>

namespace platform {

PreferencesWindow::PreferencesWindow(std::vector<PreferencesPaneItem*> panes, const QString& title,
                                     QWidget* parent)
    : Window(parent),
      m_panes(std::move(panes)),
      m_toolbar(addToolBar(QStringLiteral("Preferences"))),
      m_group(new QActionGroup(this)),
      m_stack(new QStackedWidget) {
  setWindowTitle(title);
  m_toolbar->setObjectName(QStringLiteral("PreferencesToolbar"));
  m_toolbar->setMovable(false);
  m_toolbar->setFloatable(false);
  m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  m_toolbar->toggleViewAction()->setVisible(false);
  setContextMenuPolicy(Qt::NoContextMenu);
  m_group->setExclusive(true);
  QSize largest;
  for (PreferencesPaneItem* pane : m_panes) {
    QWidget* view = pane->paneView();
    m_stack->addWidget(view);
    // Takes the larger of current size and hint per dimension: a view of 300x200 with a hint of
    // 250x400 counts as 300x400.
    largest = largest.expandedTo(view->size().expandedTo(view->sizeHint()));
    QAction* action = m_toolbar->addAction(pane->toolbarItemImage(), pane->toolbarItemLabel());
    action->setObjectName(pane->viewIdentifier());
    action->setCheckable(true);
    m_group->addAction(action);
    // The click looks the pane up again by this copy, so a pane must keep answering the same
    // identifier; with duplicates the first pane wins.
    const QString identifier = pane->viewIdentifier();
    connect(action, &QAction::triggered, this, [this, identifier] { selectPane(identifier); });
  }
  setCentralWidget(m_stack);
  m_stack->setFixedSize(largest);
  // Runs the first pane's paneDidAppear() while the window is still being constructed.
  if (!m_panes.empty()) selectPane(m_panes.front()->viewIdentifier());
  adjustSize();
  setFixedSize(sizeHint());
}

bool PreferencesWindow::selectPane(const QString& identifier) {
  for (std::size_t i = 0; i < m_panes.size(); ++i) {
    if (m_panes[i]->viewIdentifier() != identifier) continue;
    m_stack->setCurrentIndex(static_cast<int>(i));
    // setChecked() does not emit triggered, so this does not call selectPane() again.
    m_group->actions().at(static_cast<int>(i))->setChecked(true);
    if (QWidget* focus = focusWidget()) focus->clearFocus();
    m_panes[i]->paneDidAppear();
    return true;
  }
  return false;
}

QString PreferencesWindow::selectedPane() const {
  const int index = m_stack->currentIndex();
  // The index is -1 when the window was given no panes.
  return index < 0 ? QString() : m_panes[static_cast<std::size_t>(index)]->viewIdentifier();
}

}  // namespace platform
