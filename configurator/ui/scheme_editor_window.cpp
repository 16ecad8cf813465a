#include "configurator/ui/scheme_editor_window.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <filesystem>

#include "configurator/model/conf_dialogs.h"
#include "configurator/model/conf_state.h"
#include "configurator/model/editor_server.h"
#include "core/base/html_text.h"

namespace tarvik::conf {
namespace {

QString Q(const char* text) {
    return QString::fromUtf8(text);
}

}  // namespace

TSchemeEditorWindow::TSchemeEditorWindow(TEditorServer& server, TConfDialogs& dialogs, QWidget* parent)
    : QDialog(parent), server_(server), dialogs_(dialogs) {
    setObjectName(QStringLiteral("TFrm_sheme_edit"));
    setWindowTitle(Q("Редактор мнемосхемы"));
    setWindowFlag(Qt::WindowMaximizeButtonHint);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new QWebEngineView(this);
    view_->setObjectName(QStringLiteral("Chromium1"));
    QWebEngineSettings* settings = view_->settings();
    settings->setDefaultTextEncoding(QStringLiteral("UTF-8"));
    settings->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
    settings->setAttribute(QWebEngineSettings::AutoLoadImages, true);
    layout->addWidget(view_);

    panel_ = new QWidget(this);
    panel_->setObjectName(QStringLiteral("Panel1"));
    auto* row = new QHBoxLayout(panel_);
    row->setContentsMargins(4, 4, 4, 4);
    zoom_ = new QComboBox(panel_);
    zoom_->setObjectName(QStringLiteral("ComboBox1"));
    zoom_->setToolTip(Q("Изменить масштаб"));
    zoom_->addItems({QStringLiteral("0.2"), QStringLiteral("0.5"), QStringLiteral("0.8"), QStringLiteral("1"),
                     QStringLiteral("1.2"), QStringLiteral("1.4"), QStringLiteral("1.5"), QStringLiteral("1.8"),
                     QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("5")});
    zoom_->setCurrentText(QStringLiteral("1"));
    save_ = new QPushButton(Q("Сохранить"), panel_);
    save_->setObjectName(QStringLiteral("BitBtn1"));
    row->addWidget(zoom_);
    row->addWidget(save_);
    panel_->adjustSize();
    connect(zoom_, &QComboBox::currentTextChanged, this,
            [this](const QString& value) { RunScript(QStringLiteral("Set_New_Zoomval(") + value + QStringLiteral(");")); });
    connect(save_, &QPushButton::clicked, this, [this] { RunScript(QStringLiteral("Post_sheme();")); });

    // Timer_After_load: once, ten seconds after the page was opened.
    after_load_ = new QTimer(this);
    after_load_->setObjectName(QStringLiteral("Timer_After_load"));
    after_load_->setSingleShot(true);
    after_load_->setInterval(10'000);
    connect(after_load_, &QTimer::timeout, this, [this] {
        if (isVisible()) RunScript(QStringLiteral("After_load();"));
    });

    view_->setUrl(QUrl(Url("/load.html")));
    resize(1200, 800);
}

QString TSchemeEditorWindow::Url(const char* document) const {
    return QStringLiteral("http://127.0.0.1:") + QString::number(server_.Port()) + QString::fromLatin1(document);
}

void TSchemeEditorWindow::Open() {
    missing_.clear();
    const std::filesystem::path index = ConfState().Page_folder / "index.html";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(index, ec)) {
        missing_ = QString::fromStdString(index.string());
        view_->setHtml(QString::fromStdString("<html><body><p>Не найден файл " + core::HtmlText(index.string()) +
                                              ": редактор мнемосхем не может открыть свою страницу.</p></body></html>"));
        return;
    }
    view_->setUrl(QUrl(Url("/")));
    after_load_->start();
}

void TSchemeEditorWindow::RunScript(const QString& statement) {
    view_->page()->runJavaScript(statement);
}

void TSchemeEditorWindow::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    panel_->move(width() - panel_->width() - 20, 0);
    panel_->raise();
}

// The page posts its drawing to "/save.php"; the server stores it through the window thread, so
// the wait goes on handling events until the saved count moves.
bool TSchemeEditorWindow::PostAndWait() {
    const std::uint64_t before = server_.Saves();
    RunScript(QStringLiteral("Post_sheme();"));
    QElapsedTimer waited;
    waited.start();
    while (server_.Saves() == before && waited.elapsed() < Save_wait.count())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return server_.Saves() != before;
}

void TSchemeEditorWindow::reject() {
    if (missing_.isEmpty()) {
        switch (dialogs_.Ask("Соханить измененения в файле  ?", true)) {
            case TAnswer::Cancel:
                return;
            case TAnswer::Yes:
                if (!PostAndWait()) {
                    dialogs_.Error("Схема не сохранена: страница редактора не передала рисунок за " +
                                   std::to_string(Save_wait.count() / 1000) +
                                   " с. Окно остаётся открытым; закройте его с ответом «Нет», чтобы не сохранять.");
                    return;
                }
                break;
            case TAnswer::No:
                break;
        }
    }
    after_load_->stop();
    view_->setUrl(QUrl(Url("/load.html")));
    QDialog::reject();
}

}  // namespace tarvik::conf
