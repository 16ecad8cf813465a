#include "tools/portrelay/relay_window.h"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <span>
#include <stdexcept>

#include "platform/exception_log.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/text.h"

namespace tarvik::portrelay {

namespace {

QString T(const char* text) {
    return QString::fromUtf8(text);
}

QString Stamp() {
    return QString::fromStdString(rtl::DateTimeToStr(rtl::Now()));
}

QComboBox* Combo(const char* name, const QStringList& items, const QString& current, bool editable) {
    auto* box = new QComboBox;
    box->setObjectName(QString::fromLatin1(name));
    box->setEditable(editable);
    box->addItems(items);
    box->setCurrentText(current);
    return box;
}

QSpinBox* PortBox(const char* name, int value) {
    auto* box = new QSpinBox;
    box->setObjectName(QString::fromLatin1(name));
    box->setRange(INT_MIN, INT_MAX);  // the box has no limits; a start checks the value
    box->setValue(value);
    return box;
}

QPushButton* Button(const char* name, const char* text) {
    auto* button = new QPushButton(T(text));
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

}  // namespace

QString HexBytes(const QByteArray& data) {
    const std::string hex = rtl::BytesToHex(
        std::span(reinterpret_cast<const std::uint8_t*>(data.constData()), static_cast<std::size_t>(data.size())));
    // "01 03 " becomes " 01 03".
    return hex.empty() ? QString() : QString::fromLatin1(" ") + QString::fromStdString(hex.substr(0, hex.size() - 1));
}

TRelayWindow::TRelayWindow() {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(T("PORTRELAY  V1.01 "));
    resize(505, 424);

    QStringList ports;
    for (int n = 1; n <= 35; ++n) ports << QStringLiteral("COM%1").arg(n);
    comPort_ = Combo("ComboBoxCOM_Port", ports, QStringLiteral("COM1"), true);
    baud_ = Combo("CB_Baud",
                  {"110", "300", "600", "1200", "2400", "4800", "9600", "14400", "19200", "38400", "56000", "57600",
                   "115200", "128000", "256000"},
                  QStringLiteral("9600"), false);
    parity_ = Combo("CB_Parity", {"None", "Odd", "Even", "Mark", "Space"}, QStringLiteral("None"), false);
    stopBits_ = Combo("CB_Stopbits", {"1", "1.5", "2"}, QStringLiteral("1"), false);
    serverPort_ = PortBox("SE_tCP_PORT", 32000);
    clientIp_ = new QLineEdit(QStringLiteral("127.0.0.1"));
    clientIp_->setObjectName(QStringLiteral("Ed_IP"));
    clientPort_ = PortBox("SE_TCP_client", 32101);
    QPushButton* startServer = Button("Button1", "Пуск TCP server");
    QPushButton* startClient = Button("Button2", "Пуск TCP client");
    QPushButton* hideButton = Button("Button4", "Hide");
    QPushButton* clear = Button("Button3", "Clear");
    memo_ = new QPlainTextEdit;
    memo_->setObjectName(QStringLiteral("Memo1"));
    memo_->setReadOnly(true);
    memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo_->setMaximumBlockCount(kLogLines);

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(T("COM-порт:")), 0, 0);
    grid->addWidget(comPort_, 0, 1);
    grid->addWidget(new QLabel(T("Скорость:")), 0, 2);
    grid->addWidget(baud_, 0, 3);
    grid->addWidget(new QLabel(T("Четность:")), 1, 0);
    grid->addWidget(parity_, 1, 1);
    grid->addWidget(new QLabel(T("Стоп биты:")), 1, 2);
    grid->addWidget(stopBits_, 1, 3);
    grid->addWidget(new QLabel(T("TCP порт server")), 2, 0);
    grid->addWidget(serverPort_, 2, 1);
    grid->addWidget(startServer, 2, 2, 1, 2);
    grid->addWidget(clientIp_, 3, 0);
    grid->addWidget(new QLabel(T("TCP порт client")), 3, 1);
    grid->addWidget(clientPort_, 3, 2);
    grid->addWidget(startClient, 3, 3);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(hideButton);
    buttons->addWidget(clear);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);
    layout->addWidget(memo_, 1);

    QObject::connect(startServer, &QPushButton::clicked, this, [this] { StartServer(); });
    QObject::connect(startClient, &QPushButton::clicked, this, [this] { StartClient(); });
    // The relay goes on hidden; nothing shows the window again (SIGTERM ends the program).
    QObject::connect(hideButton, &QPushButton::clicked, this, [this] { hide(); });
    QObject::connect(clear, &QPushButton::clicked, memo_, &QPlainTextEdit::clear);

    QObject::connect(&server_, &QTcpServer::newConnection, this, [this] { Guard([this] { ServerClientConnected(); }); });
    QObject::connect(&client_, &QTcpSocket::connected, this, [this] {
        Log(T("Соединение с ") + client_.peerAddress().toString() + T(" установлено"));
    });
    QObject::connect(&client_, &QTcpSocket::readyRead, this, [this] {
        Guard([this] {
            const QByteArray data = client_.readAll();
            Log(T("TCP client: ") + HexBytes(data));
            WritePort(data);
        });
    });
    QObject::connect(&client_, &QTcpSocket::errorOccurred, this, [this] { LogSocketError(&client_); });

    StartServer();
}

TRelayWindow::~TRelayWindow() {
    // No log lines from sockets closing with the window.
    for (QTcpSocket* c : clients_) c->disconnect(this);
    client_.disconnect(this);
    ClosePort();
}

void TRelayWindow::Guard(const std::function<void()>& handler) {
    try {
        handler();
    } catch (...) {
        plat::LogCurrentException("error_s.log");
    }
}

void TRelayWindow::Message(const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), text, QMessageBox::Ok, this);
    box.exec();
}

void TRelayWindow::Log(const QString& line) {
    memo_->appendPlainText(line);
}

int TRelayWindow::CheckedPort(QSpinBox* box) {
    const int port = box->value();
    if (port >= 1 && port <= 65535) return port;
    Message(T("Номер TCP-порта ") + QString::number(port) + T(" недопустим: он должен быть от 1 до 65535"));
    return 0;
}

void TRelayWindow::StartServer() {
    Guard([this] {
        const int port = CheckedPort(serverPort_);
        if (port == 0) return;
        StopServer();
        if (!server_.listen(QHostAddress::AnyIPv4, static_cast<quint16>(port)))
            plat::LogExceptionLine("error_s.log",
                                   "TCP-сервер не слушает порт " + std::to_string(port) + ": " +
                                       server_.errorString().toStdString(),
                                   "ESocketError");
        ReopenPort();
    });
}

void TRelayWindow::StartClient() {
    Guard([this] {
        const int port = CheckedPort(clientPort_);
        if (port == 0) return;
        client_.abort();
        client_.connectToHost(clientIp_->text(), static_cast<quint16>(port));
        ReopenPort();
    });
}

void TRelayWindow::StopServer() {
    server_.close();
    // Closing the server ends its connections; each is logged as a disconnect.
    const std::vector<QTcpSocket*> open = clients_;
    for (QTcpSocket* c : open) c->abort();
}

void TRelayWindow::ServerClientConnected() {
    while (QTcpSocket* c = server_.nextPendingConnection()) {
        const QString who = T(" IP: ") + c->peerAddress().toString() + T(" порт: ") + QString::number(c->peerPort());
        clients_.push_back(c);
        Log(Stamp() + T(" Подключение клиента") + who);
        QObject::connect(c, &QTcpSocket::readyRead, this, [this, c] {
            Guard([this, c] {
                const QByteArray data = c->readAll();
                Log(T("TCP: ") + HexBytes(data));
                WritePort(data);
            });
        });
        QObject::connect(c, &QTcpSocket::errorOccurred, this, [this, c](QAbstractSocket::SocketError error) {
            if (error != QAbstractSocket::RemoteHostClosedError) LogSocketError(c);  // a close is logged below
        });
        QObject::connect(c, &QTcpSocket::disconnected, this, [this, c, who] {
            std::erase(clients_, c);
            Log(Stamp() + T(" Отключение клиента") + who);
            c->deleteLater();
        });
    }
}

void TRelayWindow::LogSocketError(QTcpSocket* socket) {
    const std::string peer = socket->peerAddress().toString().toStdString() + ":" + std::to_string(socket->peerPort());
    plat::LogExceptionLine("error_s.log", "Ошибка сокета " + peer + ": " + socket->errorString().toStdString(),
                           "ESocketError");
}

void TRelayWindow::ClosePort() {
    delete portNotifier_;
    portNotifier_ = nullptr;
    port_.Close();
}

void TRelayWindow::ReopenPort() {
    ClosePort();
    plat::TSerialSettings settings;
    settings.Baud = baud_->currentText().toInt();
    settings.Parity = "NOEMS"[std::max(parity_->currentIndex(), 0)];
    settings.StopBits = stopBits_->currentText() == QStringLiteral("1") ? 1 : 2;  // 1.5 counts as 2
    const std::string path = plat::SerialDevicePath(comPort_->currentText().trimmed().toStdString());
    if (!port_.Open(path) || !port_.Apply(settings)) {
        port_.Close();
        Message(T("Ошибка при открытии COM-порта"));
        return;
    }
    port_.SetDtrRts(false, false);  // no modem lines on a pseudo-terminal: nothing to clear
    plat::TSerialTimeouts timeouts;
    timeouts.ReadTotalTimeoutConstant = 1;  // reads take what is waiting
    timeouts.WriteTotalTimeoutMultiplier = 1;
    timeouts.WriteTotalTimeoutConstant = 1000;
    port_.SetTimeouts(timeouts);
    portNotifier_ = new QSocketNotifier(port_.Descriptor(), QSocketNotifier::Read, this);
    QObject::connect(portNotifier_, &QSocketNotifier::activated, this, [this] { Guard([this] { PortReadable(); }); });
}

void TRelayWindow::PortReadable() {
    QByteArray data(static_cast<qsizetype>(std::max<std::size_t>(port_.BytesWaiting(), 1)), '\0');
    const std::size_t got = port_.Read(reinterpret_cast<std::uint8_t*>(data.data()), static_cast<std::size_t>(data.size()));
    if (got == 0) {
        // Readable with nothing to read: the line is gone (a device unplugged).
        const QString name = comPort_->currentText();
        ClosePort();
        throw std::runtime_error("COM-порт " + name.toStdString() + " закрыт: устройство не отвечает");
    }
    data.truncate(static_cast<qsizetype>(got));
    Log(T("COM: ") + HexBytes(data));
    for (QTcpSocket* c : clients_) c->write(data);
    if (client_.state() == QAbstractSocket::ConnectedState) client_.write(data);
}

void TRelayWindow::WritePort(const QByteArray& data) {
    if (!port_.IsOpen()) throw std::runtime_error("COM-порт не открыт");
    const std::size_t done = port_.Write(reinterpret_cast<const std::uint8_t*>(data.constData()),
                                         static_cast<std::size_t>(data.size()));
    if (done != static_cast<std::size_t>(data.size()))
        throw std::runtime_error("запись в COM-порт не выполнена: записано " + std::to_string(done) + " из " +
                                 std::to_string(data.size()) + " байт");
}

}  // namespace tarvik::portrelay
