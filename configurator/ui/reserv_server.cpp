#include "configurator/ui/reserv_server.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace tarvik::conf {

TReservServer::TReservServer(TReservLink& link, QObject* parent)
    : QObject(parent), link_(link), server_(new QTcpServer(this)) {
    link_.SetConnectionCount([this] { return ActiveConnections(); });
    connect(server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server_->nextPendingConnection()) {
            socket->setParent(this);
            socket->setObjectName(QStringLiteral("reserv_connection"));
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Read(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

bool TReservServer::Listen(const QHostAddress& address, std::uint16_t port) { return server_->listen(address, port); }

std::uint16_t TReservServer::Port() const { return server_->serverPort(); }

int TReservServer::ActiveConnections() const {
    int n = 0;
    for (QTcpSocket* s : findChildren<QTcpSocket*>(QStringLiteral("reserv_connection")))
        if (s->state() == QAbstractSocket::ConnectedState) ++n;
    return n;
}

QStringList TReservServer::Peers() const {
    QStringList peers;
    for (QTcpSocket* s : findChildren<QTcpSocket*>(QStringLiteral("reserv_connection")))
        if (s->state() == QAbstractSocket::ConnectedState)
            peers << s->peerAddress().toString() + QLatin1Char(':') + QString::number(s->peerPort());
    return peers;
}

void TReservServer::Read(QTcpSocket* socket) {
    // IPv4 peers of a dual-stack socket show as "::ffff:a.b.c.d"; the settings name them plainly.
    QHostAddress peer = socket->peerAddress();
    bool v4 = false;
    const quint32 ip4 = peer.toIPv4Address(&v4);
    const std::string remote = (v4 ? QHostAddress(ip4) : peer).toString().toStdString();
    while (socket->bytesAvailable() > 0) {
        const QByteArray bytes = socket->read(static_cast<qint64>(TReservLink::kMaxRead));
        if (bytes.isEmpty()) break;
        if (auto answer = link_.Receive(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), remote))
            SendToAll(*answer);
    }
}

void TReservServer::Send_to_reserv(const std::string& text) { SendToAll(link_.Step(text)); }

void TReservServer::SendToAll(const std::string& bytes) {
    if (bytes.empty()) return;
    for (QTcpSocket* s : findChildren<QTcpSocket*>(QStringLiteral("reserv_connection")))
        if (s->state() == QAbstractSocket::ConnectedState) s->write(bytes.data(), static_cast<qint64>(bytes.size()));
}

}  // namespace tarvik::conf
