// announcement_helper.h: asking an announcement endpoint, on a repeating
// timer, for an announcement newer than the last one shown, and showing a new
// one in the browser or in a window of the program; and opening the mailing
// list's sign-up page.
//
// The endpoint answers a GET of "<messageURL>?<1..9999>" with UTF-8 text:
// an identifier, ": ", then the announcement's address (trailing white space
// ignored). Only http and https addresses are opened. User defaults:
// "JNWAnnouncementCheck" (the timed check's switch), "JNWAnnouncementCheckInterval"
// (read when the instance is made) and "JNWlastAnnouncementID".
//
// Requests go through QtNetwork and complete on the main thread. One instance
// per process, made on first use. Main thread only.
#ifndef APPCORE_KIT_ANNOUNCEMENT_HELPER_H_
#define APPCORE_KIT_ANNOUNCEMENT_HELPER_H_

#include <QObject>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

class JNWAnnouncementHelper : public QObject {
  Q_OBJECT
 public:
  // Shows an announcement's page in a window of the program.
  using WindowPresenter = std::function<void(const QUrl& url)>;

  static JNWAnnouncementHelper& sharedHelper();

  std::uint64_t checkInterval() const { return m_checkInterval; }
  // Seconds between checks; 0 stops them. A change from 0 checks at once.
  void setCheckInterval(std::uint64_t seconds);
  QString messageURL() const { return m_messageURL; }
  // A new, non-empty address is kept and, while polling, asked at once.
  void setMessageURL(const QString& url);
  QString mailingListSignupPage() const { return m_mailingListSignupPage; }
  void setMailingListSignupPage(const QString& url) { m_mailingListSignupPage = url; }
  bool showMessagesInBrowser() const { return m_showMessagesInBrowser; }
  void setShowMessagesInBrowser(bool inBrowser) { m_showMessagesInBrowser = inBrowser; }
  bool debugging() const { return m_debugging; }
  void setDebugging(bool debugging) { m_debugging = debugging; }

  // The window in which announcements show when not in the browser (the web
  // kit installs its own); without one the address goes to the system log.
  static void setWindowPresenter(WindowPresenter presenter);

  // The timer's check: only while "JNWAnnouncementCheck" is on.
  void showNewMessage();
  // Asks for anything newer than 0, whatever the switch says.
  void showLastMessage();
  void showMessagesGreaterThan(std::int64_t threshold);
  void showMessageURL(const QString& address);
  void loadSignup();

  // Requests sent since the instance was made (for tests and diagnostics).
  std::uint64_t requestCount() const { return m_requestCount; }

 signals:
  // A reply was handled (whatever it held).
  void replyHandled();

 private:
  JNWAnnouncementHelper();
  ~JNWAnnouncementHelper() override;
  void handleReply(QNetworkReply* reply, std::int64_t threshold);
  void trace(const char* format, const QString& argument = {}) const;

  std::unique_ptr<QTimer> m_announcementTimer;
  bool m_showMessagesInBrowser = false;
  bool m_debugging = false;
  QString m_messageURL;
  QString m_mailingListSignupPage;
  std::uint64_t m_checkInterval = 0;
  std::uint64_t m_requestCount = 0;
  QNetworkAccessManager* m_network = nullptr;
};

#endif  // APPCORE_KIT_ANNOUNCEMENT_HELPER_H_
