#include "configurator/ui/prozr_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include "configurator/model/conf_dialogs.h"
#include "configurator/ui/ui_text.h"

namespace tarvik::conf {

namespace {

constexpr int kColumns = 5;

// The poll port column: a drop-down of the known poll ports over the cell, typing allowed.
class TPortDelegate final : public QStyledItemDelegate {
  public:
    TPortDelegate(const QStringList& ports, QObject* parent) : QStyledItemDelegate(parent), ports_(ports) {}
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override {
        auto* box = new QComboBox(parent);
        box->setEditable(true);
        box->addItems(ports_);
        return box;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        static_cast<QComboBox*>(editor)->setCurrentText(index.data().toString());
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
        model->setData(index, static_cast<QComboBox*>(editor)->currentText());
    }

  private:
    const QStringList& ports_;
};

QString Cell(const QTableWidget* grid, int row, int col) {
    const QTableWidgetItem* item = grid->item(row, col);
    return item ? item->text() : QString();
}

}  // namespace

Tprozr_ch_frm::Tprozr_ch_frm(TConfDialogs& dialogs, QWidget* parent)
    : QDialog(parent), dialogs_(dialogs), grid_(Named(new QTableWidget(1, kColumns, this), "StringGrid1")) {
    setObjectName(QStringLiteral("Tprozr_ch_frm"));
    setWindowTitle(U8("Настройка прозрачности каналов для конфигуратора"));
    auto* tools = new QToolBar(this);
    QAction* add = tools->addAction(U8("+"), this, [this] { AddRow(); });
    add->setObjectName(QStringLiteral("ToolButton_add"));
    add->setToolTip(U8("Добавить строку"));
    QAction* del = tools->addAction(U8("-"), this, [this] { DeleteRow(); });
    del->setObjectName(QStringLiteral("ToolButton_delete"));
    del->setToolTip(U8("Удалить строку"));
    grid_->horizontalHeader()->setVisible(false);
    grid_->verticalHeader()->setVisible(false);
    const int widths[kColumns] = {20, 222, 119, 106, 266};
    for (int c = 0; c < kColumns; ++c) grid_->setColumnWidth(c, widths[c]);
    grid_->setItemDelegateForColumn(2, new TPortDelegate(ports_, this));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tools);
    layout->addWidget(grid_, 1);
    layout->addWidget(buttons);
    resize(780, 400);
}

void Tprozr_ch_frm::Fill(const std::vector<TChannelRow>& channels, const std::vector<TList_Of_Ports>& ports) {
    ports_.clear();
    for (const TList_Of_Ports& p : ports) ports_ << U8(p.Name);
    grid_->clearContents();
    grid_->setRowCount(channels.empty() ? 1 : static_cast<int>(channels.size()) + 2);
    const char* heads[] = {"ТСР-порт (наружный)", "Порт опроса", "Таймаут(мсек)", "комментарий"};
    for (int c = 1; c < kColumns; ++c) {
        auto* head = new QTableWidgetItem(U8(heads[c - 1]));
        head->setFlags(Qt::ItemIsEnabled);
        grid_->setItem(0, c, head);
    }
    for (std::size_t r = 0; r < channels.size(); ++r)
        for (int c = 1; c < kColumns; ++c)
            grid_->setItem(static_cast<int>(r) + 1, c, new QTableWidgetItem(U8(channels[r][static_cast<std::size_t>(c - 1)])));
}

std::vector<TChannelRow> Tprozr_ch_frm::Rows() const {
    std::vector<TChannelRow> rows;
    for (int r = 1; r < grid_->rowCount(); ++r) {
        TChannelRow row;
        for (int c = 1; c < kColumns; ++c) row[static_cast<std::size_t>(c - 1)] = Cell(grid_, r, c).toStdString();
        rows.push_back(row);
    }
    return rows;
}

void Tprozr_ch_frm::AddRow() { grid_->setRowCount(grid_->rowCount() + 1); }

void Tprozr_ch_frm::DeleteRow() {
    const int current = grid_->currentRow();
    if (current < 1 || grid_->rowCount() <= 1) return;
    grid_->removeRow(current);  // the rows below move up with all their columns
}

void Tprozr_ch_frm::accept() {
    const std::vector<std::string> problems = Check_channel_rows(Rows());
    if (!problems.empty()) {
        std::string text = "Каналы не сохранены:";
        for (const std::string& p : problems) text += "\n" + p;
        dialogs_.Error(text);
        return;
    }
    QDialog::accept();
}

bool Edit_Prozr_channels(modbus::TModbusTables& t, TConfDialogs& dialogs, QWidget* parent) {
    Tprozr_ch_frm dialog(dialogs, parent);
    dialog.Fill(Channel_rows(t), Make_List_Of_Ports(t));
    if (dialog.exec() != QDialog::Accepted) return false;
    Apply_channel_rows(t, dialog.Rows());
    return true;
}

}  // namespace tarvik::conf
