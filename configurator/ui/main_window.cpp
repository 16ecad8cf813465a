#include "configurator/ui/main_window.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFont>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScreen>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>
#include <filesystem>

#include "configurator/model/conf_dialogs.h"
#include "configurator/model/conf_lists.h"
#include "configurator/model/conf_state.h"
#include "configurator/ui/cell_delegate.h"
#include "configurator/ui/scheme_page.h"
#include "configurator/ui/script_pages.h"
#include "configurator/ui/tag_table_model.h"
#include "platform/inifile.h"

namespace tarvik::conf {
namespace {

constexpr const char* kCaption = "Конфигуратор TarvikVezur V 1.12";

QString Q(const char* text) {
    return QString::fromUtf8(text);
}

QStringList Lines(const std::vector<std::string>& lines) {
    QStringList out;
    for (const std::string& l : lines) out << QString::fromStdString(l);
    return out;
}

// Toolbar images: one of a few standard pictures by what the command does.
enum TIcon {
    kIconNone = -1,
    kIconSave,
    kIconAdd,
    kIconDelete,
    kIconEdit,
    kIconSettings,
    kIconExport,
    kIconImport
};

QIcon IconOf(int icon, const QStyle* style) {
    switch (icon) {
        case kIconSave:
            return style->standardIcon(QStyle::SP_DialogSaveButton);
        case kIconAdd:
            return style->standardIcon(QStyle::SP_FileDialogNewFolder);
        case kIconDelete:
            return style->standardIcon(QStyle::SP_TrashIcon);
        case kIconEdit:
            return style->standardIcon(QStyle::SP_FileDialogDetailedView);
        case kIconSettings:
            return style->standardIcon(QStyle::SP_ComputerIcon);
        case kIconExport:
            return style->standardIcon(QStyle::SP_DriveFDIcon);
        case kIconImport:
            return style->standardIcon(QStyle::SP_DialogOpenButton);
        default:
            return style->standardIcon(QStyle::SP_FileIcon);
    }
}

QFont MemoFont() {
    QFont f(Q("Courier New"));
    f.setStyleHint(QFont::Monospace);
    f.setPixelSize(16);
    return f;
}

}  // namespace

TMainWindow::TMainWindow(TConfDialogs& dialogs, QWidget* parent) : QMainWindow(parent), dialogs_(dialogs) {
    setObjectName(QStringLiteral("TForm1"));
    setWindowTitle(Q(kCaption));
    QFont font(Q("Tahoma"));
    font.setPointSize(8);
    setFont(font);

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        ConfState().Screen_width = screen->size().width();
        ConfState().Screen_height = screen->size().height();
    }

    pages_ = new QTabWidget(this);
    pages_->setObjectName(QStringLiteral("PageControl1"));
    setCentralWidget(pages_);
    BuildTagPage();
    BuildSchemePage();
    BuildListPage(kPageDws, "ListBox_script", "Memo1");
    BuildListPage(kPageLua, "ListBox_scriptLUA", "Memo1LUA");
    BuildDatabasePage();
    BuildUsersPage();
    BuildListPage(kPagePsRo, "ListBox_PascalScript_RO", "Memo_PascalScript_RO");
    BuildMenus();
    ConnectCommands();

    // The Lua tab is hidden from the start (its page is reached through the menu), the
    // PascalScript RO tab unless ro.txt exists.
    pages_->setTabVisible(kPageLua, false);
    pages_->setTabVisible(kPagePsRo, ConfState().Show_ps_ro);
    ApplyTarget();
    FillTagGrid();
    RefreshLists();
    new TSchemePage(*this);  // the mimic page's commands, preview and editor server
    new TScriptPages(*this);  // the script pages' commands and editors
}

TMainWindow::~TMainWindow() = default;

QAction* TMainWindow::Command(const QString& name) const {
    return findChild<QAction*>(name);
}

void TMainWindow::SetCommand(const QString& name, std::function<void()> handler) {
    QAction* action = Command(name);
    if (action == nullptr) return;
    action->setEnabled(true);
    connect(action, &QAction::triggered, this, [handler = std::move(handler)] { handler(); });
}

QAction* TMainWindow::AddCommand(QWidget* owner, const char* name, const QString& text, int icon) {
    auto* action = new QAction(text, this);
    action->setObjectName(QString::fromLatin1(name));
    action->setToolTip(text);
    action->setEnabled(false);  // until a handler is connected
    if (qobject_cast<QToolBar*>(owner)) action->setIcon(IconOf(icon, style()));
    owner->addAction(action);
    return action;
}

QWidget* TMainWindow::BuildPage(TPage page, const char* tabName, const QString& caption,
                                const char* toolbarName) {
    auto* widget = new QWidget(pages_);
    widget->setObjectName(QString::fromLatin1(tabName));
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QToolBar(widget);
    bar->setObjectName(QString::fromLatin1(toolbarName));
    bar->setIconSize(QSize(32, 32));
    layout->addWidget(bar);
    pages_->addTab(widget, caption);
    page_[page] = widget;
    toolbars_[page] = bar;
    return widget;
}

void TMainWindow::BuildTagPage() {
    QWidget* page = BuildPage(kPageTags, "TabSheet1", Q("Прием/передача данных"), "ToolBar2");
    QToolBar* bar = toolbars_[kPageTags];
    AddCommand(bar, "ToolButton5", Q("Добавить строку"), kIconAdd);
    AddCommand(bar, "ToolButton27", Q("Добавить строку где курсор"), kIconAdd);
    AddCommand(bar, "ToolButton6", Q("Удалить строку"), kIconDelete);
    AddCommand(bar, "ToolButton50", Q("Добавить новую переменную"), kIconAdd);
    AddCommand(bar, "ToolButton49", Q("Редактировать переменную"), kIconEdit);
    AddCommand(bar, "ToolButton7", Q("Сохранить"), kIconSave);
    bar->addSeparator();
    AddCommand(bar, "ToolButton26", Q("Настройка протокола Modbus"), kIconSettings);
    AddCommand(bar, "ToolButton48", Q("Драйверы устройств"), kIconSettings);
    AddCommand(bar, "ToolButton36", Q("OPC UA серверы"), kIconSettings);
    AddCommand(bar, "ToolButton8", Q("Настройки МЭК 60780-5-104 и Modbus slave"), kIconSettings);
    AddCommand(bar, "ToolButton13", Q("Настройки Web-сервера и общие "), kIconSettings);
    AddCommand(bar, "ToolButton11", Q("Заполнить колонку тип информации"), kIconSettings);
    AddCommand(bar, "ToolButton46", Q("Настройка MQTT-брокеров"), kIconSettings);
    AddCommand(bar, "ToolButton31", Q("Насройка OPC UA сервера"), kIconSettings);
    bar->addSeparator();
    AddCommand(bar, "ToolButton1", Q("Сохранить в csv-файл"), kIconExport);
    AddCommand(bar, "ToolButton2", Q("Загрузить из csv-файла"), kIconImport);
    AddCommand(bar, "ToolButton38", Q("Сгенерировать адреса для Modbus Slave"), kIconEdit);
    AddCommand(bar, "ToolButton44", Q("Считать конфигурацию из устройства"), kIconImport);
    AddCommand(bar, "ToolButton45", Q("Записать конфигурацию в устройство"), kIconExport);

    model_ = new TTagTableModel(grid_, this);
    view_ = new QTableView(page);
    view_->setObjectName(QStringLiteral("StringGrid"));
    view_->setModel(model_);
    view_->setItemDelegate(new TCellDelegate(grid_, view_));
    view_->setEditTriggers(QAbstractItemView::AllEditTriggers);
    view_->horizontalHeader()->setSectionsMovable(false);
    view_->verticalHeader()->setDefaultSectionSize(20);
    view_->setColumnHidden(kHiddenColumn, true);
    view_->setContextMenuPolicy(Qt::ActionsContextMenu);
    // Rows are moved by dragging their header; the row itself moves in the table, and the header
    // goes back to its plain order.
    view_->verticalHeader()->setSectionsMovable(true);
    connect(view_->verticalHeader(), &QHeaderView::sectionMoved, this,
            [this](int, int oldVisual, int newVisual) {
                QHeaderView* header = view_->verticalHeader();
                const QSignalBlocker block(header);
                header->moveSection(newVisual, oldVisual);
                model_->Change([&](TTagGrid& g) { g.Move_row(oldVisual + 1, newVisual + 1); });
                view_->selectRow(newVisual);
            });
    page->layout()->addWidget(view_);
    AddCommand(view_, "N24", Q("Добавить строку"));
    AddCommand(view_, "N25", Q("Удалить строку"));
    AddCommand(view_, "N26", Q("Редактировать переменную"));
}

void TMainWindow::BuildListPage(TPage page, const char* listName, const char* memoName) {
    struct TDesc {
        const char* tab;
        const char* caption;
        const char* toolbar;
        const char* add;
        const char* edit;
        const char* del;
        const char* save;
    };
    static const TDesc kDescs[] = {
        {},
        {},
        {"TS_script", "Скрипты Pascal", "ToolBar3", "ToolButton14", "ToolButton17", "ToolButton15",
         "ToolButton16"},
        {"TabSheet3", "Скрипты Lua", "ToolBar6", "ToolButton32", "ToolButton33", "ToolButton34",
         "ToolButton21"},
        {},
        {},
        {"TS_PascalScript_RO", "PascalScript RO", "ToolBar7", "ToolButton56", "ToolButton57", "ToolButton58",
         "ToolButton59"},
    };
    const TDesc& d = kDescs[page];
    QWidget* widget = BuildPage(page, d.tab, Q(d.caption), d.toolbar);
    QToolBar* bar = toolbars_[page];
    AddCommand(bar, d.add, Q("Добавить скрипт"), kIconAdd);
    AddCommand(bar, d.edit, Q("Изменить скрипт"), kIconEdit);
    AddCommand(bar, d.del, Q("Удалить скрипт"), kIconDelete);
    AddCommand(bar, d.save, Q("Сохранить"), kIconSave);
    if (page == kPageDws) {
        AddCommand(bar, "ToolButton53", Q("Сохранить все скрипты в файл"), kIconExport);
        AddCommand(bar, "ToolButton55", Q("Загрузить все скрипты из файла с заменой существующих скриптов"),
                   kIconImport);
    } else if (page == kPagePsRo) {
        AddCommand(bar, "ToolButton61", Q("Сохранить все скрипты в файл"), kIconExport)->setVisible(false);
        AddCommand(bar, "ToolButton62", Q("Загрузить все скрипты из файла с заменой существующих скриптов"),
                   kIconImport)
            ->setVisible(false);
    }
    auto* split = new QSplitter(widget);
    auto* list = new QListWidget(split);
    list->setObjectName(QString::fromLatin1(listName));
    list->setMinimumWidth(289);
    auto* memo = new QPlainTextEdit(split);
    memo->setObjectName(QString::fromLatin1(memoName));
    memo->setReadOnly(true);
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo->setFont(MemoFont());
    split->setStretchFactor(1, 1);
    widget->layout()->addWidget(split);
    lists_[page] = list;
    memos_[page] = memo;
    if (page == kPageDws) {
        for (const auto& [name, text] : {std::pair{"N34", "Добавить скрипт"},
                                         {"N35", "Изменить скрипт"},
                                         {"N36", "Удалить скрипт"},
                                         {"N37", "Сохранить"}})
            AddCommand(list, name, Q(text));
        list->setContextMenuPolicy(Qt::ActionsContextMenu);
    }
    const TScriptKind kind = page == kPageDws   ? TScriptKind::Dws
                             : page == kPageLua ? TScriptKind::Lua
                                                : TScriptKind::PsRo;
    connect(list, &QListWidget::currentRowChanged, this,
            [memo, kind](int row) { memo->setPlainText(QString::fromStdString(ScriptText(kind, row + 1))); });
}

void TMainWindow::BuildSchemePage() {
    QWidget* widget = BuildPage(kPageSchemes, "TabSheet2", Q("Редактор мнемосхем"), "ToolBar1");
    QToolBar* bar = toolbars_[kPageSchemes];
    AddCommand(bar, "ToolButton3", Q("Добавить мнемосхему"), kIconAdd);
    AddCommand(bar, "ToolButton10", Q("Добавить собственную html-страниц"), kIconAdd);
    AddCommand(bar, "ToolButton4", Q("Удалить мнемосхему"), kIconDelete);
    AddCommand(bar, "ToolButton12", Q("Изменить настройки мнемосхемы"), kIconEdit);
    AddCommand(bar, "ToolButton30", Q("Редактировать схему"), kIconEdit);
    AddCommand(bar, "ToolButton29", Q("Сохранить в SVG файл "), kIconExport);
    AddCommand(bar, "ToolButton28", Q("Загрузить из SVG файла"), kIconImport);
    AddCommand(bar, "ToolButton9", Q("Сохранить"), kIconSave);
    auto* split = new QSplitter(widget);
    auto* list = new QListWidget(split);
    list->setObjectName(QStringLiteral("ListBox1"));
    list->setMinimumWidth(289);
    list->setContextMenuPolicy(Qt::ActionsContextMenu);
    for (const auto& [name, text] : {std::pair{"SVG1", "Добавить мнемосхему SVG"},
                                     {"N33", "Редактировать схему"},
                                     {"N32", "Изменить настройки мнемосхемы"},
                                     {"html1", "Добавить собственную html-страниц"},
                                     {"N30", "Удалить"},
                                     {"N31", "Сохранить"},
                                     {"SVG2", "Сохранить схему в SVG файл "},
                                     {"SVG3", "Загрузить схему из SVG файла"}})
        AddCommand(list, name, Q(text));
    preview_panel_ = new QWidget(split);
    preview_panel_->setObjectName(QStringLiteral("Panel1"));
    auto* panelLayout = new QVBoxLayout(preview_panel_);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    auto* edit = new QPushButton(Q("Редактировать схему"), preview_panel_);
    edit->setObjectName(QStringLiteral("BitBtn3"));
    edit->setEnabled(false);
    panelLayout->addWidget(edit, 0, Qt::AlignLeft);
    split->setStretchFactor(1, 1);
    widget->layout()->addWidget(split);
    lists_[kPageSchemes] = list;
}

void TMainWindow::BuildDatabasePage() {
    QWidget* widget =
        BuildPage(kPageDatabase, "TS_DATABASE", Q("Связь с базами данных из скриптов"), "ToolBar4");
    QToolBar* bar = toolbars_[kPageDatabase];
    AddCommand(bar, "ToolButton18", Q("Добавить связь с БД"), kIconAdd);
    AddCommand(bar, "ToolButton19", Q("Изменить  связь с БД"), kIconEdit);
    AddCommand(bar, "ToolButton20", Q("Удалить  связь с БД"), kIconDelete);
    AddCommand(bar, "ToolButton35", Q("Сохранить"), kIconSave);
    auto* split = new QSplitter(widget);
    auto* list = new QListWidget(split);
    list->setObjectName(QStringLiteral("ListBox_DB"));
    list->setMinimumWidth(289);
    list->setContextMenuPolicy(Qt::ActionsContextMenu);
    for (const auto& [name, text] : {std::pair{"N38", "Добавить связь с БД"},
                                     {"N39", "Изменить  связь с БД"},
                                     {"N40", "Удалить  связь с БД"},
                                     {"N41", "Сохранить"}})
        AddCommand(list, name, Q(text));
    auto* right = new QWidget(split);
    auto* layout = new QVBoxLayout(right);
    auto* memo = new QPlainTextEdit(right);
    memo->setObjectName(QStringLiteral("Memo2"));
    memo->setReadOnly(true);
    memo->setFont(MemoFont());
    layout->addWidget(memo);
    layout->addWidget(
        new QLabel(Q("На этой вкладке настраивается только связь с базами данных из скриптов. "), right));
    layout->addWidget(
        new QLabel(Q("Чтобы настроить общее архивирование в базу данных, нажмите на кнопку:"), right));
    auto* button = new QPushButton(Q("Настроить общее архивирование в базу данных"), right);
    button->setObjectName(QStringLiteral("BitBtn1"));
    button->setEnabled(false);
    layout->addWidget(button, 0, Qt::AlignLeft);
    split->setStretchFactor(1, 1);
    widget->layout()->addWidget(split);
    lists_[kPageDatabase] = list;
    memos_[kPageDatabase] = memo;
}

void TMainWindow::BuildUsersPage() {
    QWidget* widget = BuildPage(kPageUsers, "TS_Users", Q("Пользователи"), "ToolBar5");
    QToolBar* bar = toolbars_[kPageUsers];
    AddCommand(bar, "ToolButton22", Q("Добавить пользователя"), kIconAdd);
    AddCommand(bar, "ToolButton24", Q("Удалить  пользователя"), kIconDelete);
    AddCommand(bar, "ToolButton25", Q("Сохранить"), kIconSave);
    auto* split = new QSplitter(widget);
    auto* list = new QListWidget(split);
    list->setObjectName(QStringLiteral("ListBox_users"));
    list->setMinimumWidth(289);
    list->setContextMenuPolicy(Qt::ActionsContextMenu);
    for (const auto& [name, text] :
         {std::pair{"N42", "Добавить пользователя"}, {"N43", "Удалить  пользователя"}, {"N44", "Сохранить"}})
        AddCommand(list, name, Q(text));
    // The edit panel of one user; its handlers come with the users page.
    auto* panel = new QWidget(split);
    panel->setObjectName(QStringLiteral("Panel_user"));
    auto* form = new QFormLayout(panel);
    const char* fields[][2] = {{"Edit_login", "Логин"},
                               {"Edit_full_name", "ФИО"},
                               {"Edit_password", "Пароль"},
                               {"Edit_password2", "Пароль ещё раз"}};
    for (const auto& f : fields) {
        auto* edit = new QLineEdit(panel);
        edit->setObjectName(QString::fromLatin1(f[0]));
        if (QString::fromLatin1(f[0]).startsWith(QStringLiteral("Edit_password")))
            edit->setEchoMode(QLineEdit::Password);
        form->addRow(Q(f[1]), edit);
    }
    for (const auto& [name, text] : {std::pair{"CheckBox_TU", "Разрешить управление"},
                                     {"CheckBox_kvitir", "Разрешить квитирование"},
                                     {"CheckBox_config", "Разрешить изменение конфигурации"}}) {
        auto* box = new QCheckBox(Q(text), panel);
        box->setObjectName(QString::fromLatin1(name));
        form->addRow(box);
    }
    auto* schemes = new QListWidget(panel);
    schemes->setObjectName(QStringLiteral("CheckListBox_schemes"));
    form->addRow(schemes);
    auto* apply = new QPushButton(Q("Применить"), panel);
    apply->setObjectName(QStringLiteral("BitBtn2"));
    apply->setEnabled(false);
    form->addRow(apply);
    split->setStretchFactor(1, 1);
    widget->layout()->addWidget(split);
    lists_[kPageUsers] = list;
}

void TMainWindow::BuildMenus() {
    struct TItem {
        const char* name;
        const char* caption;
    };
    struct TMenu {
        const char* name;
        const char* caption;
        std::vector<TItem> items;
    };
    const TMenu menus[] = {
        {"N1",
         "Файл",
         {{"N2", "Сохранить"},
          {"UTF81", "Сохранить в кодировке UTF8"},
          {"N18", "Считать конфигурацию из устройства"},
          {"N19", "Записать конфигурацию в устройство"},
          {"N3", "Выход"}}},
        {"N4",
         "Правка",
         {{"N27", "Добавить переменную"},
          {"N28", "Редактировать переменную"},
          {"N5", "Добавить строку в таблицу"},
          {"N16", "Добавить строку где курсор"},
          {"N6", "Удалить строку из таблицы"}}},
        {"N7",
         "Настройки",
         {{"N45", "Настройки проекта"},
          {"N607805104Modbusslave1", "Настройки МЭК 60870-5-104 и Modbus slave"},
          {"N607805101slave1", "Настройки МЭК 60870-5-101 slave"},
          {"N61850MMSSlave1", "Настройки МЭК 61850 MMS Slave"},
          {"OPCUA1", "Настройки OPC UA сервера (выдача данных)"},
          {"Modbus1", "Настройка протокола Modbus  (приём данных)"},
          {"N17", "OPC UA серверы (приём данных)"},
          {"MQTT1", "Настройка MQTT-брокеров"},
          {"Web1", "Настройка Web-сервера"},
          {"N6087051041", "Драйвер МЭК 60870-5-104"},
          {"N2302342361", "Драйвер Меркурий 230, 234, 236"},
          {"N20", "Драйвер СЭТ-4ТМ, ПСЧ-3ТМ, ПСЧ-4ТМ"},
          {"N21", "Драйвер Меркурий 200, Милур 307, ping, SNMP"},
          {"N_iec_101", "Драйвер МЭК 60870-5-101"}}},
        {"N9",
         "Перейти на вкладку",
         {{"N10", "Прием от ОРС-серверов/передача данных"},
          {"N11", "Редактор мнемосхем"},
          {"N12", "Скрипты Pascal"},
          {"Lua1", "Скрипты Lua"},
          {"N13", "Связь с базами данных из скриптов"},
          {"N14", "Управление правами пользователей"},
          {"PascalScriptRemObject1", "PascalScript RO"}}},
        {"N23",
         "Сервис",
         {{"csv1", "Сохранить таблицу в csv-файл"}, {"csv2", "Загрузить таблицу из csv-файла"}}},
        {"N8",
         "Помощь",
         {{"N29", "Быстрый старт (doc)"},
          {"doc1", "Общее руководство (doc)"},
          {"N22", "Руководство по драйверам устройств (doc)"}}},
    };
    for (const TMenu& m : menus) {
        QMenu* menu = menuBar()->addMenu(Q(m.caption));
        menu->setObjectName(QString::fromLatin1(m.name));
        for (const TItem& item : m.items) AddCommand(menu, item.name, Q(item.caption));
    }
    Command(QStringLiteral("N18"))->setVisible(false);
    Command(QStringLiteral("N19"))->setVisible(false);
    AddCommand(menuBar(), "N15", Q("О программе"));
}

void TMainWindow::ConnectCommands() {
    const auto save = [this] { SaveProject(true, false); };
    for (const char* name : {"ToolButton7", "ToolButton9", "ToolButton16", "ToolButton21", "ToolButton35",
                             "ToolButton59", "N2", "N31", "N37", "N41"})
        SetCommand(QString::fromLatin1(name), save);
    SetCommand(QStringLiteral("UTF81"), [this] { SaveProject(true, true); });
    SetCommand(QStringLiteral("N3"), [this] { close(); });

    const auto addRow = [this] {
        model_->Change([](TTagGrid& g) {
            g.Add_tag_row(static_cast<std::int32_t>(QRandomGenerator::global()->bounded(2000)));
        });
        view_->scrollToBottom();
    };
    const auto insertRow = [this] {
        const int row = CurrentRow();
        model_->Change([row](TTagGrid& g) { g.Insert_row_at_cursor(row); });
    };
    const auto deleteRow = [this] {
        const int row = CurrentRow();
        if (row > 0) model_->Change([row](TTagGrid& g) { g.Delete_tag_row(row); });
    };
    for (const char* name : {"ToolButton5", "N5"}) SetCommand(QString::fromLatin1(name), addRow);
    for (const char* name : {"ToolButton27", "N16", "N24"}) SetCommand(QString::fromLatin1(name), insertRow);
    for (const char* name : {"ToolButton6", "N6", "N25"}) SetCommand(QString::fromLatin1(name), deleteRow);
    for (const char* name : {"ToolButton1", "csv1"})
        SetCommand(QString::fromLatin1(name), [this] { grid_.Save_table_to_csv(dialogs_); });

    const char* pageItems[kPageCount] = {"N10", "N11", "N12", "Lua1", "N13", "N14", "PascalScriptRemObject1"};
    for (int p = 0; p < kPageCount; ++p)
        SetCommand(QString::fromLatin1(pageItems[p]), [this, p] { ShowPage(static_cast<TPage>(p)); });

    SetCommand(QStringLiteral("doc1"), [this] {
        OpenHomeDocument(ConfState().Linux_target ? Q("TarvikVezur_linux.doc")
                                                  : Q("TarvikVezur_User_manual.doc"));
    });
    SetCommand(QStringLiteral("N29"), [this] { OpenHomeDocument(Q("TarvikVezur быстрый старт.doc")); });
    SetCommand(QStringLiteral("N22"), [this] { OpenHomeDocument(Q("driver_manual.doc")); });
}

void TMainWindow::ApplyTarget() {
    if (!ConfState().Linux_target) return;
    pages_->setTabVisible(kPageDws, false);
    setWindowTitle(Q(kCaption) + Q(" для Linux"));
    for (const char* name :
         {"N12", "ToolButton49", "ToolButton50", "N27", "N28", "ToolButton48", "N6087051041", "N2302342361",
          "N20", "N21", "N_iec_101", "N22", "N607805101slave1", "N29", "N45"})
        if (QAction* a = Command(QString::fromLatin1(name))) a->setVisible(false);
}

void TMainWindow::ShowPage(TPage page) {
    pages_->setCurrentIndex(page);
}

int TMainWindow::CurrentRow() const {
    const QModelIndex index = view_->currentIndex();
    return index.isValid() ? index.row() + 1 : 0;
}

bool TMainWindow::SaveProject(bool askRestart, bool utf8) {
    bool written = false;
    model_->Change(
        [&](TTagGrid& g) { written = g.Save_project(ConfState(), dialogs_, askRestart, utf8).written; });
    return written;
}

void TMainWindow::FillTagGrid() {
    model_->Change([](TTagGrid& g) { g.Fill_tag_grid(); });
    view_->resizeColumnsToContents();  // Qt measures at most 1000 rows
    view_->setColumnHidden(kHiddenColumn, true);
}

void TMainWindow::RefreshLists() {
    const auto fill = [](QListWidget* list, const std::vector<std::string>& lines) {
        list->clear();
        list->addItems(Lines(lines));
    };
    fill(lists_[kPageSchemes], SchemeListLines());
    fill(lists_[kPageDws], ScriptListLines(TScriptKind::Dws));
    fill(lists_[kPagePsRo], ScriptListLines(TScriptKind::PsRo));
    fill(lists_[kPageDatabase], ConnectorListLines());
    fill(lists_[kPageUsers], UserListLines());
    fill(lists_[kPageLua], ScriptListLines(TScriptKind::Lua));
}

void TMainWindow::FirstStartQuestion() {
    if (ConfState().Linux_target) return;
    try {
        plat::TIniFile ini(ConfState().home / "f.ini");
        if (!ini.ReadBool("first", "first", true)) return;
        ini.WriteBool("first", "first", false);
    } catch (const std::exception& e) {
        dialogs_.Error(std::string("Ошибка ") + e.what());
        return;
    }
    if (dialogs_.Ask("Хотите прочитать быстрый старт? \nОткроется документ Word", false) == TAnswer::Yes)
        OpenHomeDocument(Q("TarvikVezur быстрый старт.doc"));
}

void TMainWindow::OpenHomeDocument(const QString& name) {
    const std::filesystem::path document = ConfState().home / name.toStdString();
    std::error_code ec;
    if (std::filesystem::is_regular_file(document, ec))
        dialogs_.StartDetached(document.string());
    else
        dialogs_.Error("Не найден файл " + document.string());
}

void TMainWindow::closeEvent(QCloseEvent* event) {
    if (ConfState().Saved()) {
        event->accept();
        return;
    }
    switch (dialogs_.Ask("Сохранить изменения? ", true)) {
        case TAnswer::Cancel:
            event->ignore();
            return;
        case TAnswer::No:
            event->accept();
            return;
        case TAnswer::Yes:
            // A save that did not write keeps the window open: nothing is lost unasked.
            if (SaveProject(true, false))
                event->accept();
            else
                event->ignore();
            return;
    }
}

}  // namespace tarvik::conf
