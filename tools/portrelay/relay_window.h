// The window of portrelay: raw bytes between one serial port and TCP, both ways, shown as hex in
// its log. Bytes from the port go to every client of its TCP server (in connection order) and to
// its TCP client connection; bytes from any TCP side go to the port. Everything runs on the
// window's thread: the sockets' signals, a notifier on the port, the buttons.
#pragma once

#include <QTcpServer>
#include <QTcpSocket>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "platform/serial.h"

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSocketNotifier;
class QSpinBox;

namespace tarvik::portrelay {

// The lines the log window keeps; older ones go.
constexpr int kLogLines = 10000;

class TRelayWindow final : public QWidget {
  public:
    // Presses "Пуск TCP server" once: listens on port 32000 and opens COM1.
    TRelayWindow();
    ~TRelayWindow() override;

    // "Пуск TCP server": the server listens anew on its port, then the port reopens.
    void StartServer();
    // "Пуск TCP client": the client connects anew, then the port reopens.
    void StartClient();

  private:
    // Runs a handler; an exception goes to error_s.log, never to a message box.
    void Guard(const std::function<void()>& handler);
    void Message(const QString& text);
    void Log(const QString& line);
    // The port box's value when it is 1..65535; otherwise tells so and gives 0.
    int CheckedPort(QSpinBox* box);
    void StopServer();
    void ReopenPort();
    void ClosePort();
    void PortReadable();
    void WritePort(const QByteArray& data);
    void ServerClientConnected();
    void LogSocketError(QTcpSocket* socket);

    QComboBox* comPort_ = nullptr;
    QComboBox* baud_ = nullptr;
    QComboBox* parity_ = nullptr;
    QComboBox* stopBits_ = nullptr;
    QSpinBox* serverPort_ = nullptr;
    QLineEdit* clientIp_ = nullptr;
    QSpinBox* clientPort_ = nullptr;
    QPlainTextEdit* memo_ = nullptr;

    QTcpServer server_;
    std::vector<QTcpSocket*> clients_;  // the server's clients, in connection order
    QTcpSocket client_;
    plat::TSerialPort port_;
    QSocketNotifier* portNotifier_ = nullptr;
};

// Each byte as a blank and two upper-case hex digits: " 01 03".
QString HexBytes(const QByteArray& data);

}  // namespace tarvik::portrelay
