/*
 * Shows a text view in a scroll view with a bar below it that gives word, character, line and
 * paragraph counts. Signals from the text view, and resizes of the bar, do not recount at once:
 * they queue one refresh, which reads the view, builds a long and a short line and shows the one
 * that fits. The counts cover the selection when there is one, otherwise the whole text. The
 * container connects the bar to its text view, swaps views, and keeps the bar's shown or hidden
 * state in the user defaults.
 */
#include "editor/info/qv_text_info_view.h"

#include <QFontMetricsF>
#include <QPainter>

#include "appcore/kit/split_view_controller.h"
#include "editor/layout/jnw_text_scroll_view.h"
#include "editor/storage/qv_text_storage.h"
#include "editor/view/qv_text_view.h"
#include "platform/text/text_values.h"
#include "platform/user_defaults.h"
#include "textengine/measures.h"

namespace editor {
namespace {

// Only the labels are filled in here. "%L1" does not contain "%1", so the number markers survive
// for fill(): the long form starts "Words: %L1".
QString infoFormat(const char* words, const char* chars, const char* lines, const char* paras) {
  return QStringLiteral("%1: %L1 \u2022 %2: %L2 \u2022 %3: %L3 \u2022 %4: %L4%S%P%T")
      .replace(QStringLiteral("%1"), QLatin1String(words))
      .replace(QStringLiteral("%2"), QLatin1String(chars))
      .replace(QStringLiteral("%3"), QLatin1String(lines))
      .replace(QStringLiteral("%4"), QLatin1String(paras));
}

const QString& longFormat() {
  static const QString format = infoFormat("Words", "Characters", "Lines", "Paragraphs");
  return format;
}

const QString& shortFormat() {
  static const QString format = infoFormat("W", "C", "L", "P");
  return format;
}

QString fill(QString format, const std::uint64_t counts[4], const QString& label,
             const QString& position, const QString& tracking) {
  // arg() turns "%L%1" into "%L1" to "%L4", matching counts in the order words, characters, lines,
  // paragraphs. Numbers are written as plain digits without group separators.
  for (int i = 0; i < 4; ++i)
    format.replace(QStringLiteral("%L%1").arg(i + 1), QString::number(counts[i]));
  return format.replace(QStringLiteral("%S"), label)
      .replace(QStringLiteral("%P"), position)
      .replace(QStringLiteral("%T"), tracking);
}

// The bar's font from the user's own defaults: a name and a size each
// replace the current one when set; neither set keeps the font as it is. A
// name that is not installed falls back through the font configuration.
QFont overriddenFont(const platform::UserDefaults& defaults, QFont font) {
  const double size = defaults.doubleValue(QStringLiteral("QVInfoBarFontSize"));
  const QString name = defaults.stringValue(QStringLiteral("QVInfoBarFontName"));
  if (size == 0 && name.isEmpty()) return font;
  // A name without a size keeps the current point size.
  const double points = size > 0 ? size : font.pointSizeF();
  if (!name.isEmpty()) {
    if (const auto named = platform::Font::named(name, points))
      font = named->toQFont();
    else
      font.setFamilies({name});
  }
  // Needed when only a size is set, or when the name was not found and the old font was kept with
  // a new family.
  if (size > 0) font.setPointSizeF(size);
  return font;
}

}  // namespace

QVInfoBar::QVInfoBar(QWidget* parent, platform::UserDefaults* defaults) : QWidget(parent) {
  m_longInfoFormat = longFormat();
  m_shortInfoFormat = shortFormat();
  m_textField = new QLabel(m_longInfoFormat, this);
  m_textField->setFont(overriddenFont(defaults ? *defaults : platform::UserDefaults::standard(),
                                      m_textField->font()));
  m_textField->setAlignment(Qt::AlignCenter);
  // The bar may be narrower than the line: the short form then takes over.
  m_textField->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  m_textField->setAccessibleName(QString());
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(10, int(m_margins), 10, int(m_margins));
  layout->addWidget(m_textField);
}

QVInfoBar::~QVInfoBar() { stopObservingTextView(m_textView); }

void QVInfoBar::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  if (m_backgroundColor.isValid()) QPainter(this).fillRect(rect(), m_backgroundColor);
}

// A new width can change which form fits, so the line is chosen again.
void QVInfoBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  updateData();
}

void QVInfoBar::matchColorsWithTextView(QVTextView* view) {
  if (!view) return;
  QPalette palette = m_textField->palette();
  palette.setColor(QPalette::WindowText, view->textColor());
  m_textField->setPalette(palette);
  setBackgroundColor(view->backgroundColor());
}

// Old connections are dropped first, so observing the same view twice does not double the updates.
// With null the bar stops following and its text stays as it is.
void QVInfoBar::observeTextView(QVTextView* view) {
  stopObservingTextView(m_textView);
  m_textView = view;
  if (!view) return;
  m_connections.push_back(
      connect(view, &platform::TextView::selectionChanged, this, &QVInfoBar::updateData));
  m_connections.push_back(
      connect(view, &platform::TextView::textChanged, this, &QVInfoBar::updateData));
  m_connections.push_back(connect(view, &platform::TextView::frameChanged, this, [this] {
    matchColorsWithTextView(m_textView);
    updateData();
  }));
  updateData();
}

// Cuts the bar's stored connections whichever view is passed. m_textView is kept, so a refresh
// already queued still reads it.
void QVInfoBar::stopObservingTextView(QVTextView*) {
  for (auto& c : m_connections) disconnect(c);
  m_connections.clear();
}

void QVInfoBar::updateData() {
  // Queued with the bar as context: a bar destroyed first drops the call, and
  // the view is re-read through its guard when the call runs.
  if (m_refreshQueued) return;
  // Several signals before the event loop runs, such as a text change that also moves the
  // selection, share one refresh.
  m_refreshQueued = true;
  QMetaObject::invokeMethod(this, &QVInfoBar::refresh, Qt::QueuedConnection);
}

std::pair<QString, QString> QVInfoBar::formsForTextView(QVTextView& view) {
  const bool tracking = view.trackingChanges();
  const platform::TextRange selection = view.selectedRange();
  std::uint64_t counts[4] = {0, 0, 0, 0};
  QString label, position;
  if (selection.length > 0) {
    // Positions are storage offsets: a selection from 5 to 9 shows as " (5:9)", a bare caret at 5
    // as " (5)".
    position = QStringLiteral(" (%1:%2)").arg(selection.location).arg(selection.end());
    const QByteArray utf8 = view.textStorage()->substring(selection).toUtf8();
    std::uint64_t chars = 0, words = 0, lines = 0, paras = 0;
    // The counter takes UTF-8 and a length in bytes, and gives characters before words; the next
    // line puts them in the order the formats expect.
    qv_count_text(utf8.constData(), std::uint64_t(utf8.size()), &chars, &words, &lines, &paras);
    counts[0] = words, counts[1] = chars, counts[2] = lines, counts[3] = paras;
    label = QStringLiteral(" Selected Text");
  } else {
    position = QStringLiteral(" (%1)").arg(selection.location);
    QVTextStorage* storage = view.textStorage();
    // Without a selection the storage supplies the totals, so no text is copied out.
    counts[0] = storage->wordCount(), counts[1] = storage->charCount();
    counts[2] = storage->lineCount(), counts[3] = storage->paraCount();
  }
  return {fill(longFormat(), counts, label, position,
               tracking ? QStringLiteral(" Tracking Changes") : QString()),
          fill(shortFormat(), counts, label, position,
               tracking ? QStringLiteral(" Tracking") : QString())};
}

void QVInfoBar::refresh() {
  // Cleared before the early return; otherwise a refresh without a view would block later ones.
  m_refreshQueued = false;
  if (!m_textView || !m_textView->textStorage()) return;
  const auto [longForm, shortForm] = formsForTextView(*m_textView);
  // Measured in the label's own font, which the user's defaults may have changed. Only the long
  // form is measured; the short one is used whenever that is too wide, even if it does not fit
  // either.
  const double width = QFontMetricsF(m_textField->font()).horizontalAdvance(longForm);
  m_textField->setText(width > this->width() - 10 - 2 * m_margins ? shortForm : longForm);
}

// --- text info view --------------------------------------------------------------

QVTextInfoView::QVTextInfoView(platform::UserDefaults* defaults, QWidget* parent)
    : QWidget(parent), m_defaults(defaults ? defaults : &platform::UserDefaults::standard()) {
  m_layout = new QVBoxLayout(this);
  m_layout->setContentsMargins(0, 0, 0, 0);
  m_layout->setSpacing(0);
  // The bar and the layout must exist before setTextView(), which uses both.
  m_infoBar = new QVInfoBar(this, m_defaults);
  setTextView(new QVTextView(nullptr, m_defaults));
  m_layout->addWidget(m_infoBar);
  if (!m_defaults->boolValue("showInfoBar")) m_infoBar->hide();
  handleAction(QStringLiteral("toggleInfo:"), [this](QObject*) { toggleInfo(); });
}

// Runs before the QWidget destructor deletes the children, so the bar gets no signals from a view
// being torn down.
QVTextInfoView::~QVTextInfoView() {
  if (m_infoBar) m_infoBar->stopObservingTextView(m_textView);
}

// The scroll view is made without a parent; inserting it in the layout gives it one.
JNWTextScrollView* QVTextInfoView::scrollViewForTextView(QVTextView* view) {
  auto* scroll = new JNWTextScrollView();
  JNWSplitViewController::configureScrollViewForTextView(scroll, view);
  return scroll;
}

// The view must not be null. A replaced scroll view leaves the layout at once but is deleted only
// when control returns to the event loop.
void QVTextInfoView::setTextView(QVTextView* view) {
  if (m_textView) {
    m_infoBar->stopObservingTextView(m_textView);
    if (m_scrollView) {
      m_layout->removeWidget(m_scrollView);
      m_scrollView->deleteLater();
    }
  }
  m_scrollView = scrollViewForTextView(view);
  // Index 0 keeps the text above the bar, and stretch 1 gives it the spare height.
  m_layout->insertWidget(0, m_scrollView, 1);
  m_infoBar->observeTextView(view);
  // Observing matches colours only on a later frameChanged, so the first match is made here.
  m_infoBar->matchColorsWithTextView(view);
  view->addRulerViewToEnclosingScrollView();
  m_textView = view;
}

void QVTextInfoView::toggleInfo() {
  // isHidden() tells the bar's own state even while the window is not shown, so the toggle and the
  // saved value stay right then too.
  m_infoBar->setVisible(m_infoBar->isHidden());
  m_defaults->setValue("showInfoBar", !m_infoBar->isHidden());
}

}  // namespace editor
