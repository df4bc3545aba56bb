// loopback_server.h: a small HTTP server on 127.0.0.1 for the kit's network
// and web tests. Each GET is answered with the page set for its path (the
// default page for any other path) and recorded.
#ifndef TESTS_APPCORE_KIT_LOOPBACK_SERVER_H_
#define TESTS_APPCORE_KIT_LOOPBACK_SERVER_H_

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

namespace kit_test {

class LoopbackServer : public QObject {
 public:
  LoopbackServer() {
    m_server.listen(QHostAddress::LocalHost);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }
  quint16 port() const { return m_server.serverPort(); }
  // "http://127.0.0.1:<port>" followed by path.
  QString url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path);
  }
  void setPage(const QString& path, const QByteArray& body, const QByteArray& type = "text/html") {
    m_pages.insert(path, {body, type});
  }
  void setDefaultPage(const QByteArray& body, const QByteArray& type = "text/plain") {
    m_default = {body, type};
  }
  // The request targets (path and query) in order.
  const QStringList& requests() const { return m_requests; }

 private:
  struct Page {
    QByteArray body;
    QByteArray type;
  };
  void serve(QTcpSocket* socket) {
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) return;
    const QList<QByteArray> line = buffer.left(buffer.indexOf("\r\n")).split(' ');
    m_buffers.remove(socket);
    const QString target = line.size() > 1 ? QString::fromUtf8(line[1]) : QString();
    m_requests << target;
    const QString path = target.section('?', 0, 0);
    const Page page = m_pages.value(path, m_default);
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: " + page.type +
                  "\r\nConnection: close\r\nCache-Control: no-store\r\nContent-Length: " +
                  QByteArray::number(page.body.size()) + "\r\n\r\n" + page.body);
    socket->disconnectFromHost();
  }
  QTcpServer m_server;
  QHash<QString, Page> m_pages;
  Page m_default;
  QStringList m_requests;
  QHash<QTcpSocket*, QByteArray> m_buffers;
};

}  // namespace kit_test

#endif  // TESTS_APPCORE_KIT_LOOPBACK_SERVER_H_
