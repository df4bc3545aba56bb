/*
 * Ties a control to a key of a defaults store in both directions. A Binding, which is a child of
 * the control, observes the key and shows its value, while a connection to a signal of the control
 * writes the user's changes back. The signals used for writing are ones Qt emits for the user's
 * actions and not for the setters used to show a value, so showing does not write again. The
 * lambdas keep a reference to the store, which must therefore outlive the control.
 */
#include "platform/widgets/defaults_binding.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QThread>
#include <cmath>
#include <functional>

#include "platform/user_defaults.h"

namespace platform {
namespace {

QLocale numberLocale() {
  QLocale c = QLocale::c();
  c.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
  return c;
}

// Owned by the control: shows the key's value and ends the observation when
// the control goes.
class Binding : public QObject {
 public:
  Binding(QWidget* control, UserDefaults& defaults, const QString& key, std::function<void()> show)
      : QObject(control), m_show(std::move(show)) {
    m_token = defaults.observe(key, [this] {
      // The observer may run on the thread that wrote the key. Widgets belong to the control's
      // thread, so a change from elsewhere is queued there, and Qt drops the queued call if the
      // Binding is gone by then.
      if (QThread::currentThread() == thread()) {
        m_show();
      } else {
        QMetaObject::invokeMethod(
            this, [this] { m_show(); }, Qt::QueuedConnection);
      }
    });
    m_show();
  }
  ~Binding() override { m_token.reset(); }

 private:
  std::function<void()> m_show;
  ObservationToken m_token;
};

UserDefaults& resolve(UserDefaults* defaults) {
  return defaults ? *defaults : UserDefaults::standard();
}

}  // namespace

// Tries an integer first, then a double: "42" is stored as the integer 42, "1.5" as a double. An
// integer beyond 64 bits, such as 9223372036854775808, fails the first attempt and becomes a
// double.
std::optional<QVariant> numberFromText(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  const QLocale c = numberLocale();
  bool ok = false;
  const qlonglong integer = c.toLongLong(trimmed, &ok);
  if (ok) return QVariant(integer);
  const double number = c.toDouble(trimmed, &ok);
  if (!ok || !std::isfinite(number)) return std::nullopt;
  return QVariant(number);
}

QString textForNumber(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::UnknownType:
      return {};
    case QMetaType::Float:
      // Seven digits hide the noise of widening: 0.1f would otherwise appear as
      // 0.10000000149011612.
      return QString::number(value.toFloat(), 'g', 7);
    case QMetaType::Double:
      return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QMetaType::Bool:
      return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
      return QString::number(value.toLongLong());
    default:
      // numberFromText gives a 64-bit integer or a double, both handled above, so the recursion
      // ends after one step.
      if (auto number = numberFromText(value.toString())) return textForNumber(*number);
      return value.toString();
  }
}

void bindCheckbox(QAbstractButton* box, const QString& key, bool negated, UserDefaults* defaults) {
  UserDefaults& store = resolve(defaults);
  box->setCheckable(true);
  QPointer<QAbstractButton> guard(box);
  new Binding(box, store, key, [guard, &store, key, negated] {
    // The comparison works as an exclusive or: with negated set, a stored true shows an unchecked
    // box, and the click handler below inverts it back in the same way.
    if (guard) guard->setChecked(store.boolValue(key) != negated);
  });
  QObject::connect(box, &QAbstractButton::clicked, box, [&store, key, negated](bool checked) {
    store.setValue(key, checked != negated);
  });
}

void bindPopUpIndex(QComboBox* popUp, const QString& key, UserDefaults* defaults) {
  UserDefaults& store = resolve(defaults);
  QPointer<QComboBox> guard(popUp);
  new Binding(popUp, store, key, [guard, &store, key] {
    if (!guard) return;
    const qint64 index = store.integerValue(key);
    // With three items a stored 5 gives -1, which leaves the pop-up without a selection; the
    // stored value is not changed.
    guard->setCurrentIndex(index >= 0 && index < guard->count() ? static_cast<int>(index) : -1);
  });
  QObject::connect(popUp, &QComboBox::activated, popUp,
                   [&store, key](int index) { store.setValue(key, qint64(index)); });
}

void bindField(QLineEdit* field, const QString& key, FieldFormat format, bool continuous,
               UserDefaults* defaults) {
  UserDefaults& store = resolve(defaults);
  QPointer<QLineEdit> guard(field);
  const auto shown = [&store, key, format] {
    const QVariant value = store.value(key);
    return format == FieldFormat::number ? textForNumber(value) : store.stringValue(key);
  };
  new Binding(field, store, key, [guard, shown] {
    if (guard && guard->text() != shown()) guard->setText(shown());
  });
  const auto commit = [guard, &store, key, format, shown] {
    if (!guard) return;
    const QString text = guard->text();
    // editingFinished also comes when nothing was typed; writing then would turn a key without a
    // value into a stored one.
    if (text == shown()) return;
    if (format == FieldFormat::text) {
      store.setValue(key, text);
    } else if (auto number = numberFromText(text)) {
      store.setValue(key, *number);
    } else {
      guard->setText(shown());
    }
  };
  if (continuous && format == FieldFormat::text) {
    QObject::connect(field, &QLineEdit::textEdited, field, commit);
  } else if (continuous) {
    // A partial number ("1.", "-") is kept in the field until it parses.
    QObject::connect(field, &QLineEdit::textEdited, field, [&store, key](const QString& t) {
      if (auto number = numberFromText(t)) store.setValue(key, *number);
    });
  }
  // Connected in continuous mode too, so that text which does not parse is replaced by the stored
  // value once editing ends.
  QObject::connect(field, &QLineEdit::editingFinished, field, commit);
}

}  // namespace platform
