// The listening socket of the redundancy link (ServerSocket_reserv): every read of a connection
// goes to the link's receiver, and the device window's 500 ms step sends what the link gives to
// every connection. The configurator itself never opens it; Listen opens it on an address.
#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <cstdint>
#include <string>

#include "configurator/model/reserv.h"

class QTcpServer;
class QTcpSocket;

namespace tarvik::conf {

class TReservServer final : public QObject {
  public:
    TReservServer(TReservLink& link, QObject* parent = nullptr);
    // Opens the socket; false when it cannot listen. Port 0 takes a free one.
    bool Listen(const QHostAddress& address, std::uint16_t port);
    std::uint16_t Port() const;
    int ActiveConnections() const;
    // "<address>:<port>" of each connection.
    QStringList Peers() const;
    // The redundancy step with the test poll's redundancy text.
    void Send_to_reserv(const std::string& text);

  private:
    void SendToAll(const std::string& bytes);
    void Read(QTcpSocket* socket);

    TReservLink& link_;
    QTcpServer* server_;
};

}  // namespace tarvik::conf
