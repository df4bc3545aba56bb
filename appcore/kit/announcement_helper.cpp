/*
 * Polls a web address for a short text of the form "number: address" and shows the page it names
 * when the number is above the last one stored. A timer tick, a new message address or polling
 * being switched on leads to showNewMessage(), which sends a request if the user setting allows
 * it. The reply is parsed in handleReply(), which hands the page to the desktop or to the window
 * presenter and then stores its number. That stored number in the user defaults is what keeps an
 * announcement from being shown again at the next check.
 */
#include "appcore/kit/announcement_helper.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QTimer>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <mutex>

#include "platform/app_environment.h"
#include "platform/user_defaults.h"
#include "platform/widgets/workspace.h"

namespace {

const QString kCheckKey = QStringLiteral("JNWAnnouncementCheck");
const QString kIntervalKey = QStringLiteral("JNWAnnouncementCheckInterval");
const QString kLastIDKey = QStringLiteral("JNWlastAnnouncementID");

// Made on first use and shared by all helpers, so a presenter can be set before any helper exists.
JNWAnnouncementHelper::WindowPresenter& windowPresenter() {
  static JNWAnnouncementHelper::WindowPresenter presenter;
  return presenter;
}

platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }

// The number at the start of text as strtoll reads it (leading white space
// and a sign allowed, reading stops at the first non-digit, 0 without digits),
// held at the limits instead of overflowing.
std::int64_t leadingInteger(const QString& text) {
  qsizetype i = 0;
  while (i < text.size() && text[i].isSpace()) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int64_t value = 0;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i].unicode() - '0';
    // The test comes before the multiplication, so nothing overflows: at 922337203685477580 a
    // further 7 gives exactly kMax, while an 8 is held at kMax, as is every digit after it.
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  return negative ? -value : value;
}

// Addresses from the network may only name web pages: another scheme could
// start a desktop handler.
bool isWebAddress(const QUrl& url) {
  return url.isValid() &&
         (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

}  // namespace

JNWAnnouncementHelper& JNWAnnouncementHelper::sharedHelper() {
  static std::once_flag once;
  static JNWAnnouncementHelper* shared = nullptr;
  std::call_once(once, [] {
    shared = new JNWAnnouncementHelper;
    std::srand(unsigned(std::time(nullptr)));
    // A negative stored interval becomes 0 (no polling); cast directly to unsigned, it would turn
    // into a huge one.
    shared->setCheckInterval(
        std::uint64_t(std::max<qint64>(0, defaults().integerValue(kIntervalKey))));
  });
  return *shared;
}

JNWAnnouncementHelper::JNWAnnouncementHelper() : m_network(new QNetworkAccessManager(this)) {}
JNWAnnouncementHelper::~JNWAnnouncementHelper() = default;

void JNWAnnouncementHelper::setWindowPresenter(WindowPresenter presenter) {
  windowPresenter() = std::move(presenter);
}

void JNWAnnouncementHelper::trace(const char* format, const QString& argument) const {
  if (m_debugging) platform::systemLog(format, argument.toUtf8().constData());
}

void JNWAnnouncementHelper::setCheckInterval(std::uint64_t seconds) {
  // Setting the same interval again leaves the running timer and its elapsed time alone.
  if (seconds == m_checkInterval) return;
  const std::uint64_t previous = m_checkInterval;
  m_announcementTimer.reset();
  m_checkInterval = seconds;
  if (seconds == 0) return;
  m_announcementTimer = std::make_unique<QTimer>();
  // QTimer takes an int of milliseconds, so the wait is capped at 2147483 seconds, about 24.8
  // days; m_checkInterval keeps the uncapped value.
  constexpr std::uint64_t kLongest = std::numeric_limits<int>::max() / 1000;
  m_announcementTimer->setInterval(int(std::min(seconds, kLongest) * 1000));
  connect(m_announcementTimer.get(), &QTimer::timeout, this, [this] { showNewMessage(); });
  m_announcementTimer->start();
  // Only switching from off to on checks at once; going from 60 to 120 seconds waits for the next
  // tick.
  if (previous == 0) showNewMessage();
}

void JNWAnnouncementHelper::setMessageURL(const QString& url) {
  if (url.isEmpty() || url == m_messageURL) return;
  m_messageURL = url;
  if (m_checkInterval != 0) showNewMessage();
}

void JNWAnnouncementHelper::showNewMessage() {
  if (defaults().boolValue(kCheckKey)) showMessagesGreaterThan(defaults().integerValue(kLastIDKey));
}

// A threshold of 0 lets any positive number through, so a page already seen shows again, whatever
// the automatic check setting says.
void JNWAnnouncementHelper::showLastMessage() { showMessagesGreaterThan(0); }

void JNWAnnouncementHelper::showMessagesGreaterThan(std::int64_t threshold) {
  if (m_messageURL.isEmpty()) {
    platform::systemLog("AnnouncementHelper not configured");
    return;
  }
  // The number only defeats caches.
  const QUrl url(QStringLiteral("%1?%2").arg(m_messageURL).arg(std::rand() % 9999 + 1));
  ++m_requestCount;
  QNetworkReply* reply = m_network->get(QNetworkRequest(url));
  // The threshold travels with its request. Having this as context drops the callback if the
  // helper is gone, and replyHandled follows failed replies too.
  connect(reply, &QNetworkReply::finished, this, [this, reply, threshold] {
    reply->deleteLater();
    handleReply(reply, threshold);
    emit replyHandled();
  });
}

void JNWAnnouncementHelper::handleReply(QNetworkReply* reply, std::int64_t threshold) {
  if (reply->error() != QNetworkReply::NoError) return;
  const QByteArray body = reply->readAll();
  if (body.isEmpty()) return;
  QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // The conversion to QString runs the decoder, so hasError() means something only after this
  // line. Being stateless, it also reports a character cut off at the end.
  const QString text = decode(body);
  if (decode.hasError()) return;
  const qsizetype separator = text.indexOf(QLatin1String(": "));
  // Rejects a missing separator (-1) and an empty number (0).
  if (separator <= 0) return;
  const QString identifier = text.left(separator);
  QString address = text.mid(separator + 2);
  while (!address.isEmpty() && address.back().isSpace()) {
    trace("Trim last character.");
    address.chop(1);
  }
  // Nothing to show: the reply is not an announcement.
  if (address.isEmpty()) return;

  const std::int64_t id = leadingInteger(identifier);
  if (id <= threshold) {
    defaults().setValue(kLastIDKey, qint64(threshold));
    return;
  }
  trace("New message found: '%s'", address);
  const QUrl url(address);
  if (!isWebAddress(url)) {
    platform::systemLog("Announcement address refused (not a web page): %s",
                        address.toUtf8().constData());
    return;
  }
  if (m_showMessagesInBrowser) {
    trace("show in browser");
    trace("URL: %s", address);
    platform::openUrl(url);
  } else {
    trace("show in app");
    showMessageURL(address);
  }
  // Reached only once the address was accepted, so a refused one leaves the stored number alone
  // and is tried again at the next check.
  defaults().setValue(kLastIDKey, qint64(id));
}

void JNWAnnouncementHelper::showMessageURL(const QString& address) {
  const QUrl url(address);
  trace("URL: %s", url.toString());
  if (windowPresenter())
    windowPresenter()(url);
  else
    platform::systemLog("No announcement window: %s", address.toUtf8().constData());
}

void JNWAnnouncementHelper::loadSignup() {
  if (m_mailingListSignupPage.isEmpty()) {
    platform::systemLog("AnnouncementHelper not configured");
    return;
  }
  platform::openUrl(QUrl(m_mailingListSignupPage));
}
