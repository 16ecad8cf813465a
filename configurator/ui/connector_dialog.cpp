#include "configurator/ui/connector_dialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "configurator/model/conf_lists.h"
#include "configurator/ui/main_window.h"
#include "configurator/ui/ui_text.h"

namespace tarvik::conf {

namespace {

enum { kRowYesNoPool = 6, kRowCharset = 7, kRowProtocol = 8, kRowOsAuth = 9, kRowOpenMode = 11 };

QStringList ChoicesOf(int row, const QString& driver) {
    switch (row) {
        case kRowYesNoPool:
        case kRowOsAuth: return {U8("Нет"), U8("Да")};
        case kRowCharset:
            if (driver == "MySQL") return {"utf8", "cp1251"};
            if (driver == "FB") return {"WIN1251"};
            if (driver == "PG") return {"WIN1251", "UTF8"};
            return {};
        case kRowProtocol:
            if (driver == "FB") return {"TCPIP", "Local", "NetBEUI", "SPX"};
            return {};
        case kRowOpenMode: return {"CreateUTF8", "CreateUTF16", "ReadWrite", "ReadOnly"};
        default: return {};
    }
}

// Column 1's editors: drop-downs of the listed rows, a masked line for the password; the password
// cell shows asterisks while the grid keeps the value.
class TParamDelegate final : public QStyledItemDelegate {
  public:
    TParamDelegate(QComboBox* driver, QObject* parent) : QStyledItemDelegate(parent), driver_(driver) {}
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const int row = index.row() + 1;
        const QStringList choices = ChoicesOf(row, driver_->currentText());
        if (!choices.isEmpty() || row == kRowCharset) {
            auto* box = new QComboBox(parent);
            box->setEditable(row == kRowCharset || row == kRowProtocol);
            box->addItems(row == kRowCharset && choices.isEmpty() ? QStringList{} : choices);
            return box;
        }
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto* line = qobject_cast<QLineEdit*>(editor); line && row == kPasswordRow)
            line->setEchoMode(QLineEdit::Password);
        return editor;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        if (auto* box = qobject_cast<QComboBox*>(editor)) {
            box->setCurrentText(index.data(Qt::EditRole).toString());
            return;
        }
        QStyledItemDelegate::setEditorData(editor, index);
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
        if (auto* box = qobject_cast<QComboBox*>(editor)) {
            model->setData(index, box->currentText());
            return;
        }
        QStyledItemDelegate::setModelData(editor, model, index);
    }

  protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        if (index.row() + 1 == kPasswordRow) option->text = QString(option->text.size(), QChar('*'));
    }

  private:
    QComboBox* driver_;
};

QPushButton* Button(QWidget* parent, const char* name, const char* caption) {
    return Named(new QPushButton(U8(caption), parent), name);
}

}  // namespace

TAdd_database_frm::TAdd_database_frm(TConfDialogs& dialogs, QWidget* parent) : QDialog(parent), dialogs_(dialogs) {
    setObjectName(QStringLiteral("Add_database_frm"));
    setWindowTitle(U8("Связь с базой данных (коннектор БД)"));
    resize(607, 484);
    auto* layout = new QVBoxLayout(this);
    auto* top = new QFormLayout;
    name_ = Named(new QLineEdit(this), "Ed_name_connector");
    top->addRow(U8("Имя коннектора"), name_);
    layout->addLayout(top);

    auto* tabs = Named(new QTabWidget(this), "PageControl1");
    auto* settings = new QWidget(tabs);
    auto* settingsLayout = new QVBoxLayout(settings);
    auto* typeRow = new QFormLayout;
    driver_ = Named(new QComboBox(settings), "cbServerID");
    for (const char* d : kConnectorDrivers) driver_->addItem(QString::fromLatin1(d));
    typeRow->addRow(U8("&Тип базы данных"), driver_);
    settingsLayout->addLayout(typeRow);
    params_ = Named(new QTableWidget(kConnectorParamRows, 3, settings), "sgParams");
    params_->setHorizontalHeaderLabels({U8("Параметр"), U8("Значение"), QString()});
    params_->verticalHeader()->hide();
    params_->horizontalHeader()->setStretchLastSection(true);
    params_->setItemDelegateForColumn(1, new TParamDelegate(driver_, params_));
    for (int r = 1; r <= kConnectorParamRows; ++r) {
        for (int col : {0, 2}) {
            auto* item = new QTableWidgetItem(U8(col == 0 ? kConnectorParamTitles[static_cast<std::size_t>(r)]
                                                          : kConnectorParamHints[static_cast<std::size_t>(r)]));
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            params_->setItem(r - 1, col, item);
        }
        params_->setItem(r - 1, 1, new QTableWidgetItem);
    }
    params_->setColumnWidth(0, 200);
    params_->setColumnWidth(1, 160);
    settingsLayout->addWidget(params_);
    tabs->addTab(settings, U8("Настройки соединения"));

    auto* query = new QWidget(tabs);
    auto* queryLayout = new QVBoxLayout(query);
    auto* run = Button(query, "Button_run_sql", "Выполнить запрос");
    queryLayout->addWidget(run, 0, Qt::AlignLeft);
    sql_ = Named(new QPlainTextEdit(U8("SELECT * FROM Orders;"), query), "Memo_SQL_Script");
    sql_->setMaximumHeight(90);
    queryLayout->addWidget(sql_);
    result_ = Named(new QTableWidget(query), "DBGrid1");
    result_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    queryLayout->addWidget(result_);
    tabs->addTab(query, U8("SQL запрос"));

    auto* info = new QWidget(tabs);
    auto* infoLayout = new QVBoxLayout(info);
    auto* show = Button(info, "Button_details", "Показать подробности соединения");
    infoLayout->addWidget(show, 0, Qt::AlignLeft);
    details_ = Named(new QPlainTextEdit(info), "Memo_info");
    details_->setReadOnly(true);
    infoLayout->addWidget(details_);
    tabs->addTab(info, U8("Подробно о соединении"));
    layout->addWidget(tabs);

    auto* buttons = new QHBoxLayout;
    auto* connectButton = Button(this, "Button_connect", "Соединиться с базой данных");
    auto* disconnectButton = Button(this, "Button_disconnect", "Разорвать соединение");
    auto* save = Button(this, "Button_save", "Сохранить");
    auto* cancel = Button(this, "Button_cancel", "Отмена");
    save->setDefault(true);
    buttons->addWidget(connectButton);
    buttons->addWidget(disconnectButton);
    buttons->addStretch();
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    connect(connectButton, &QPushButton::clicked, this, [this] { ConnectTest(); });
    connect(disconnectButton, &QPushButton::clicked, this, [this] { Disconnect(); });
    connect(show, &QPushButton::clicked, this, [this] { ShowDetails(); });
    connect(run, &QPushButton::clicked, this, [this] { RunQuery(); });
    connect(save, &QPushButton::clicked, this, [this] {
        if (!OnSave || OnSave(Form())) accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TAdd_database_frm::SetForm(const TConnectorForm& form) {
    name_->setText(U8(form.name));
    driver_->setCurrentText(U8(form.driver));
    for (int r = 1; r <= kConnectorParamRows; ++r)
        params_->item(r - 1, 1)->setText(U8(form.rows[static_cast<std::size_t>(r)]));
}

TConnectorForm TAdd_database_frm::Form() const {
    TConnectorForm form;
    form.name = name_->text().toStdString();
    form.driver = driver_->currentText().toStdString();
    for (int r = 1; r <= kConnectorParamRows; ++r)
        form.rows[static_cast<std::size_t>(r)] = params_->item(r - 1, 1)->text().toStdString();
    return form;
}

void TAdd_database_frm::ConnectTest() {
    std::string hint;
    BuildConnectionParams(Form(), &hint);
    if (!hint.empty()) dialogs_.Inform(hint);
    const std::string message = session_.Connect(Form());
    if (session_.Connected())
        dialogs_.Inform(message);
    else
        dialogs_.Error(message);
}

void TAdd_database_frm::Disconnect() {
    const std::string error = session_.Disconnect();
    if (!error.empty()) dialogs_.Error(error);
}

void TAdd_database_frm::ShowDetails() {
    details_->setPlainText(U8(session_.Details()));
}

void TAdd_database_frm::RunQuery() {
    std::string error;
    const auto table = session_.Run(sql_->toPlainText().toStdString(), error);
    if (!table) {
        dialogs_.Error(error);
        return;
    }
    result_->clear();
    result_->setColumnCount(static_cast<int>(table->columns.size()));
    result_->setRowCount(static_cast<int>(table->rows.size()));
    QStringList titles;
    for (const auto& c : table->columns) titles << U8(c.name);
    result_->setHorizontalHeaderLabels(titles);
    for (std::size_t r = 0; r < table->rows.size(); ++r)
        for (std::size_t c = 0; c < table->rows[r].size(); ++c)
            result_->setItem(static_cast<int>(r), static_cast<int>(c),
                             new QTableWidgetItem(table->rows[r][c] ? U8(*table->rows[r][c]) : QString()));
}

TConnectorsTab::TConnectorsTab(TMainWindow& window)
    : QObject(&window), window_(window), dialog_(new TAdd_database_frm(window.Dialogs(), &window)) {
    ExecDialog = [](TAdd_database_frm& dlg) { return dlg.exec() == QDialog::Accepted; };
    for (const char* name : {"ToolButton18", "N38"})
        window_.SetCommand(QString::fromLatin1(name), [this] { AddConnector(); });
    for (const char* name : {"ToolButton19", "N39"})
        window_.SetCommand(QString::fromLatin1(name), [this] { EditConnector(); });
    for (const char* name : {"ToolButton20", "N40"})
        window_.SetCommand(QString::fromLatin1(name), [this] { DeleteConnector(); });
    QListWidget* list = window_.List(TMainWindow::kPageDatabase);
    connect(list, &QListWidget::currentRowChanged, this, [this] { ShowConnectorParams(); });
}

int TConnectorsTab::Position() const {
    return window_.List(TMainWindow::kPageDatabase)->currentRow() + 1;
}

void TConnectorsTab::Refill() {
    QListWidget* list = window_.List(TMainWindow::kPageDatabase);
    list->clear();
    list->addItems(Items(ConnectorListLines()));
}

void TConnectorsTab::AddConnector() {
    dialog_->SetForm(ConnectorForm(0));
    dialog_->OnSave = [this](const TConnectorForm& form) { return SaveConnector(0, form, window_.Dialogs()); };
    ExecDialog(*dialog_);
    Refill();
}

void TConnectorsTab::EditConnector() {
    const int index = Position();
    if (CheckConnectorSelected(index, window_.Dialogs())) {
        dialog_->SetForm(ConnectorForm(index));
        dialog_->OnSave = [this, index](const TConnectorForm& form) {
            return SaveConnector(index, form, window_.Dialogs());
        };
        ExecDialog(*dialog_);
    }
    Refill();
}

void TConnectorsTab::DeleteConnector() {
    conf::DeleteConnector(Position(), window_.Dialogs());
    Refill();
}

void TConnectorsTab::ShowConnectorParams() {
    const int index = Position();
    if (index > 0) window_.Memo(TMainWindow::kPageDatabase)->setPlainText(U8(ConnectorParamsText(index)));
}

}  // namespace tarvik::conf
