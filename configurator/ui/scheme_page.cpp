#include "configurator/ui/scheme_page.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QLayout>
#include <QListWidget>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTabWidget>
#include <QUrl>
#include <mutex>
#ifdef TARVIK_HAVE_WEBENGINE
#include <QWebEngineView>

#include "configurator/ui/scheme_editor_window.h"
#endif

#include "configurator/model/conf_dialogs.h"
#include "configurator/model/conf_lists.h"
#include "configurator/model/conf_state.h"
#include "configurator/model/editor_server.h"
#include "configurator/ui/main_window.h"
#include "configurator/ui/page_dialog.h"
#include "configurator/ui/scheme_dialog.h"
#include "core/project/project_file.h"
#include "core/store/store.h"

namespace tarvik::conf {
namespace {

std::string PortMessage(int port) {
    return "Неудачный запуск http-сервера. Закройте одну копию программы. Порт " + std::to_string(port);
}

}  // namespace

TSchemePage::TSchemePage(TMainWindow& window)
    : QObject(&window),
      window_(window),
      dialogs_(window.Dialogs()),
      list_(window.List(TMainWindow::kPageSchemes)),
      panel_(window.Page(TMainWindow::kPageSchemes)->findChild<QWidget*>(QStringLiteral("Panel1"))),
      scheme_dialog_(new TSchemeDialog(&window)),
      page_dialog_(new TPageDialog(&window)) {
    setObjectName(QStringLiteral("SchemePage"));
    // Requests hand their changes to the window thread; nothing runs once this page is gone.
    server_ = std::make_unique<TEditorServer>(editor_, [this](std::function<void()> fn) {
        QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
    });
    server_->On_clipboard = [](const std::string& text) {
        QGuiApplication::clipboard()->setText(QString::fromStdString(text));
    };
    std::string error;
    const int port = ConfState().Editor_port;
    if (!server_->Start(port, error)) dialogs_.Error(PortMessage(port));
    ConnectCommands();
    // The preview is made when the mimic page is first shown: the browser runtime starts only for
    // engineers who look at mimics.
    connect(window.Pages(), &QTabWidget::currentChanged, this, [this](int index) {
        if (index == TMainWindow::kPageSchemes) Preview();
    });
    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0) ShowScheme(row + 1);
    });
}

TSchemePage::~TSchemePage() {
    server_->Stop();
}

int TSchemePage::Position() const {
    return list_->currentRow() + 1;
}

QWebEngineView* TSchemePage::Preview() {
#ifdef TARVIK_HAVE_WEBENGINE
    if (preview_ == nullptr) {
        preview_ = new QWebEngineView(panel_);
        preview_->setObjectName(QStringLiteral("Chromium1"));
        preview_->setUrl(QUrl(QStringLiteral("about:blank")));
        panel_->layout()->addWidget(preview_);
    }
#endif
    return preview_;
}

TSchemeEditorWindow* TSchemePage::EditorWindow() {
#ifdef TARVIK_HAVE_WEBENGINE
    if (editor_window_ == nullptr) editor_window_ = new TSchemeEditorWindow(*server_, dialogs_, &window_);
#endif
    return editor_window_;
}

void TSchemePage::ShowScheme(int position) {
    const std::filesystem::path view = Write_preview_files(position);
    if (!view.empty()) {
        std::lock_guard lock(core::ProjectEditLock());
        editor_.Set(position, core::Store().Schemes[static_cast<std::size_t>(position)].Name_sh);
    }
#ifdef TARVIK_HAVE_WEBENGINE
    Preview()->setUrl(view.empty() ? QUrl(QStringLiteral("about:blank"))
                                   : QUrl::fromLocalFile(QString::fromStdString(view.string())));
#endif
}

void TSchemePage::Refresh() {
    list_->clear();
    for (const std::string& line : SchemeListLines()) list_->addItem(QString::fromStdString(line));
}

void TSchemePage::OpenEditor() {
    const int position = Position();
    const TMimicItem item = ListItemAt(position);
    if (item.kind == TMimicItem::Page) {
        Edit_Scheme_Or_Page(position, *this, dialogs_);
        Refresh();
        return;
    }
    if (item.kind != TMimicItem::Scheme) {
        dialogs_.Inform("Вы не выбрали схему в списке слева");
        return;
    }
    if (!server_->Active()) {
        // The port is another program's: another configurator there would serve its own scheme
        // and take this window's drawing into its project.
        dialogs_.Error(PortMessage(ConfState().Editor_port));
        return;
    }
    window_.SaveProject(false, false);
    bool byGroup = false;
    {
        std::lock_guard lock(core::ProjectEditLock());
        const core::TList_schemes& s = core::Store().Schemes[static_cast<std::size_t>(position)];
        editor_.Set(position, s.Name_sh);
        byGroup = s.Show_by_group;
    }
    if (byGroup) editor_.SetMembers(Build_group_member_list());
    TSchemeEditorWindow* editor = EditorWindow();
    if (editor == nullptr) {
        dialogs_.Error("Редактор мнемосхем недоступен: конфигуратор собран без Qt WebEngine");
        return;
    }
#ifdef TARVIK_HAVE_WEBENGINE
    editor->Open();
    editor->setWindowState(editor->windowState() | Qt::WindowMaximized);
    editor->exec();
#endif
    ShowScheme(position);
}

bool TSchemePage::EditScheme(TSchemeProps& props) {
    return scheme_dialog_->Edit(props);
}

bool TSchemePage::EditPage(TPageProps& props) {
    return page_dialog_->Edit(props, CommonSchemeNames());
}

void TSchemePage::ConnectCommands() {
    const auto set = [this](std::initializer_list<const char*> names, std::function<void()> handler) {
        for (const char* name : names) window_.SetCommand(QString::fromLatin1(name), handler);
    };
    set({"ToolButton3", "SVG1"}, [this] {
        Add_Scheme(*this, dialogs_);
        Refresh();
    });
    set({"ToolButton10", "html1"}, [this] {
        Add_Html_Page(*this, dialogs_, static_cast<std::int32_t>(QRandomGenerator::global()->bounded(500)));
        Refresh();
    });
    set({"ToolButton4", "N30"}, [this] {
        if (Position() > 0) Delete_Scheme_Or_Page(Position(), dialogs_);
        Refresh();
    });
    set({"ToolButton12", "N32"}, [this] {
        if (Position() > 0) Edit_Scheme_Or_Page(Position(), *this, dialogs_);
        Refresh();
    });
    const auto openEditor = [this] {
        OpenEditor();
        ConfState().MarkChanged();
    };
    set({"ToolButton30", "N33"}, openEditor);
    if (auto* button = panel_->findChild<QPushButton*>(QStringLiteral("BitBtn3"))) {
        button->setEnabled(true);
        connect(button, &QPushButton::clicked, this, openEditor);
    }
    const auto setEditorScheme = [this](int position) {
        std::lock_guard lock(core::ProjectEditLock());
        editor_.Set(position, core::Store().Schemes[static_cast<std::size_t>(position)].Name_sh);
    };
    set({"ToolButton29", "SVG2"}, [this] { Save_scheme_to_SVG_file(Position(), editor_, dialogs_); });
    set({"ToolButton28", "SVG3"}, [this, setEditorScheme] {
        const int position = Position();
        if (Load_scheme_from_SVG_file(position, dialogs_)) setEditorScheme(position);
    });
}

}  // namespace tarvik::conf
