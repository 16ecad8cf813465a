// The relay's window under Xvfb on one end of a pseudo-terminal pair: TCP clients of its server
// on port 32000, its TCP client to a listener of the test, the start buttons, bad input.
#include <gtest/gtest.h>
#include <termios.h>

#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest/QTest>
#include <memory>

#include "platform/home.h"
#include "tests/peers/free_port.h"
#include "tests/peers/xvfb.h"
#include "tools/portrelay/relay_window.h"
#include "tools/portrelay/tests/relay_fixture.h"

namespace tarvik::portrelay::test {
namespace {

QApplication& App() {
    static int argc = 1;
    static char name[] = "portrelay_tests";
    static char* argv[] = {name, nullptr};
    static std::unique_ptr<peers::TXvfb> xvfb;
    if (QApplication::instance() == nullptr) {
        xvfb = std::make_unique<peers::TXvfb>();
        ::setenv("DISPLAY", xvfb->Display().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        new QApplication(argc, argv);  // never destroyed
        QApplication::setApplicationName(QStringLiteral("PORTRELAY DEMO"));
    }
    return *static_cast<QApplication*>(QApplication::instance());
}

QByteArray Bytes(std::initializer_list<int> values) {
    QByteArray data;
    for (int v : values) data.append(static_cast<char>(v));
    return data;
}

class RelayWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        App();
        plat::SetHomeDir(home.dir);
        // Message boxes are answered and written down, so a handler that shows one never hangs.
        QObject::connect(&closer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                messages << box->text();
                box->close();
            }
        });
        closer.start(20);
        window = std::make_unique<TRelayWindow>();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override {
        window.reset();
        closer.stop();
    }

    template <class W>
    W* Child(const char* name) {
        return window->findChild<W*>(QString::fromLatin1(name));
    }
    QString Memo() { return Child<QPlainTextEdit>("Memo1")->toPlainText(); }
    void Press(const char* button) { QTest::mouseClick(Child<QPushButton>(button), Qt::LeftButton); }
    bool MemoHas(const QString& text) {
        return QTest::qWaitFor([&] { return Memo().contains(text); }, 60000);
    }

    std::unique_ptr<QTcpSocket> ConnectClient(quint16 port = 32000) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QStringLiteral("127.0.0.1"), port);
        EXPECT_TRUE(QTest::qWaitFor([&] { return socket->state() == QAbstractSocket::ConnectedState; }, 60000));
        return socket;
    }
    // Reads on the socket until `size` bytes came (the window's events run meanwhile).
    QByteArray Receive(QTcpSocket& socket, int size) {
        QByteArray got;
        (void)QTest::qWaitFor(
            [&] {
                got += socket.readAll();
                return got.size() >= size;
            },
            60000);
        return got;
    }
    // Reads on the other end of the line until `size` bytes came.
    std::string FromPort(std::size_t size) {
        std::string got;
        (void)QTest::qWaitFor(
            [&] {
                got += home.pty.ReadMaster(size - got.size(), 10);
                return got.size() >= size;
            },
            60000);
        return got;
    }
    void ToPort(const QByteArray& data) { ASSERT_TRUE(home.pty.WriteMaster(data.constData(), data.size())); }
    speed_t LineSpeed() {
        termios tio{};
        ::tcgetattr(home.pty.Slave(), &tio);
        return ::cfgetospeed(&tio);
    }

    TRelayHome home{::testing::UnitTest::GetInstance()->current_test_info()->name()};
    QTimer closer;
    QStringList messages;
    std::unique_ptr<TRelayWindow> window;
};

TEST_F(RelayWindowTest, TwoServerClientsGetThePortsBytesAndEitherReachesThePort) {
    EXPECT_EQ(window->windowTitle(), "PORTRELAY  V1.01 ");
    auto a = ConnectClient();
    auto b = ConnectClient();
    EXPECT_TRUE(MemoHas(QString::fromUtf8(" Подключение клиента IP: 127.0.0.1 порт: %1").arg(a->localPort())));
    EXPECT_TRUE(MemoHas(QString::fromUtf8(" Подключение клиента IP: 127.0.0.1 порт: %1").arg(b->localPort())));

    const QByteArray answer = Bytes({0x01, 0x03, 0x02, 0x00, 0x2A, 0x39, 0x9B});
    ToPort(answer);
    EXPECT_EQ(Receive(*a, answer.size()), answer);
    EXPECT_EQ(Receive(*b, answer.size()), answer);
    EXPECT_TRUE(MemoHas("COM:  01 03 02 00 2A 39 9B"));

    a->write(Bytes({0x01, 0x03}));
    EXPECT_EQ(FromPort(2), std::string("\x01\x03", 2));
    EXPECT_TRUE(MemoHas("TCP:  01 03"));
    b->write(Bytes({0xFF}));
    EXPECT_EQ(FromPort(1), "\xFF");

    // A client that goes is logged; the other one is served on.
    const quint16 aPort = a->localPort();
    a->abort();
    EXPECT_TRUE(MemoHas(QString::fromUtf8(" Отключение клиента IP: 127.0.0.1 порт: %1").arg(aPort)));
    ToPort(Bytes({0x7E}));
    EXPECT_EQ(Receive(*b, 1), Bytes({0x7E}));
    EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
}

TEST_F(RelayWindowTest, TheTcpClientRelaysBothWaysAndAVanishedPeerIsLogged) {
    QTcpServer listener;
    const int port = peers::FreeLoopbackPort();
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, static_cast<quint16>(port)));
    Child<QSpinBox>("SE_TCP_client")->setValue(port);
    Press("Button2");
    ASSERT_TRUE(QTest::qWaitFor([&] { return listener.hasPendingConnections(); }, 60000));
    std::unique_ptr<QTcpSocket> peer(listener.nextPendingConnection());
    EXPECT_TRUE(MemoHas(QString::fromUtf8("Соединение с 127.0.0.1 установлено")));

    peer->write(Bytes({0x10, 0x20}));
    EXPECT_EQ(FromPort(2), "\x10\x20");
    EXPECT_TRUE(MemoHas("TCP client:  10 20"));
    ToPort(Bytes({0x0A, 0xBC}));
    EXPECT_EQ(Receive(*peer, 2), Bytes({0x0A, 0xBC}));

    // The listener's side goes away: logged, and the relay serves its server's clients on.
    peer->abort();
    EXPECT_TRUE(QTest::qWaitFor([&] { return home.ErrorLog().find("ESocketError") != std::string::npos; }, 60000))
        << home.ErrorLog();
    auto client = ConnectClient();
    ToPort(Bytes({0x55}));
    EXPECT_EQ(Receive(*client, 1), Bytes({0x55}));
    EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
}

TEST_F(RelayWindowTest, AStartButtonReopensThePortWithTheNewSpeed) {
    EXPECT_EQ(LineSpeed(), static_cast<speed_t>(B9600));
    Child<QComboBox>("CB_Baud")->setCurrentText("19200");
    Press("Button1");
    EXPECT_EQ(LineSpeed(), static_cast<speed_t>(B19200));
    Child<QComboBox>("CB_Baud")->setCurrentText("115200");
    Press("Button2");  // the client's start reopens the port too (its connect fails: logged)
    EXPECT_EQ(LineSpeed(), static_cast<speed_t>(B115200));
    auto client = ConnectClient();
    ToPort(Bytes({0x01}));
    EXPECT_EQ(Receive(*client, 1), Bytes({0x01}));
    EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
}

TEST_F(RelayWindowTest, APortOutsideTheTcpRangeIsToldAndChangesNothing) {
    auto client = ConnectClient();
    Child<QComboBox>("CB_Baud")->setCurrentText("19200");
    for (const int bad : {0, 65536, 97536, -1}) {  // 97536 would be port 32000 cut to 16 bits
        Child<QSpinBox>("SE_tCP_PORT")->setValue(bad);
        Press("Button1");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !messages.isEmpty(); }, 60000));
        EXPECT_EQ(messages.takeFirst(),
                  QString::fromUtf8("Номер TCP-порта %1 недопустим: он должен быть от 1 до 65535").arg(bad));
        Child<QSpinBox>("SE_TCP_client")->setValue(bad);
        Press("Button2");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !messages.isEmpty(); }, 60000));
        messages.clear();
    }
    // The server kept its client, the port its speed.
    EXPECT_EQ(LineSpeed(), static_cast<speed_t>(B9600));
    ToPort(Bytes({0x42}));
    EXPECT_EQ(Receive(*client, 1), Bytes({0x42}));
}

TEST_F(RelayWindowTest, APortThatCannotOpenIsToldAndAHandlersExceptionGoesToTheLog) {
    Child<QComboBox>("ComboBoxCOM_Port")->setCurrentText("/dev/ttyNoSuchPort");
    Press("Button1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !messages.isEmpty(); }, 60000));
    EXPECT_EQ(messages.takeFirst(), QString::fromUtf8("Ошибка при открытии COM-порта"));
    // The server was restarted before the port: it takes clients.
    auto client = ConnectClient();
    // Bytes for a closed port: the handler's exception is logged, no message box.
    client->write(Bytes({0x01, 0x03}));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return home.ErrorLog().find("COM-порт не открыт . Class Name = std::runtime_error") != std::string::npos; },
        60000))
        << home.ErrorLog();
    EXPECT_TRUE(MemoHas("TCP:  01 03"));
    QTest::qWait(100);
    EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
    EXPECT_EQ(client->state(), QAbstractSocket::ConnectedState);
}

TEST(HexBytesTest, EachByteIsABlankAndTwoUpperCaseDigits) {
    EXPECT_EQ(HexBytes(Bytes({0x01, 0x03})), " 01 03");
    EXPECT_EQ(HexBytes(Bytes({0xAB, 0x00})), " AB 00");
    EXPECT_EQ(HexBytes({}), "");
}

}  // namespace
}  // namespace tarvik::portrelay::test
