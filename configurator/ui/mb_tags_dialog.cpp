#include "configurator/ui/mb_tags_dialog.h"

#include <QAction>
#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include "configurator/model/conf_dialogs.h"
#include "configurator/ui/mb_small_dialogs.h"
#include "configurator/ui/ui_text.h"

namespace tarvik::conf {

namespace {

// The grid's cell editors: the drop-down list of a column that has one, else a line whose
// typed text is kept as TTagEditorGrid::Typed allows.
class TTagCellDelegate final : public QStyledItemDelegate {
  public:
    TTagCellDelegate(const TDlg_Mb_tags& dialog, QObject* parent) : QStyledItemDelegate(parent), dialog_(dialog) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        const std::int32_t kind = dialog_.Kind();
        const int column = index.column();
        switch (TTagEditorGrid::DropDownOf(kind, column)) {
            case 1:
                return List(parent, kWordTypes);
            case 2:
                return List(parent, kWordOrders);
            case 3:
                return List(parent, kInversions);
            default:
                break;
        }
        auto* line = qobject_cast<QLineEdit*>(QStyledItemDelegate::createEditor(parent, option, index));
        if (line == nullptr) return nullptr;
        QObject::connect(line, &QLineEdit::textEdited, line, [line, kind, column](const QString& text) {
            const QString kept = QString::fromStdString(TTagEditorGrid::Typed(kind, column, text.toStdString()));
            if (kept != text) line->setText(kept);
        });
        return line;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            combo->setCurrentText(index.data().toString());
            return;
        }
        QStyledItemDelegate::setEditorData(editor, index);
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
        if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            model->setData(index, combo->currentText());
            return;
        }
        QStyledItemDelegate::setModelData(editor, model, index);
    }

  private:
    static QComboBox* List(QWidget* parent, const std::vector<std::string>& items) {
        auto* combo = new QComboBox(parent);
        combo->addItems(Items(items));
        return combo;
    }
    const TDlg_Mb_tags& dialog_;
};

const struct {
    std::int32_t kind;
    const char* name;
    const char* caption;
} kKindButtons[] = {
    {modbus::kCoils, "RB_0xxxx", "0xxxx. Регистры флагов (Coil Status)   "},
    {modbus::kDiscreteInputs, "RB_1xxxx", "1xxxx. Регистры дискретных входов (Discrete Inputs)  "},
    {modbus::kInputRegisters, "RB_3xxxx", "3xxxx. Регистры ввода (Input Registers) ф-ция 04"},
    {modbus::kHoldingRegisters, "RB_4xxxx", "4xxxx. Регистры хранения (Holding Registers)  ф-ция 03 (Запись ф-я 0х10)"},
    {modbus::kHoldingBits, "RB_bit", "Выделение бита из регистров хранения ф-я 03 (имеют тип boolean)"},
};

}  // namespace

TDlg_Mb_tags::TDlg_Mb_tags(modbus::TModbusTables& tables, TConfDialogs& dialogs, QWidget* parent)
    : QDialog(parent), t_(tables), dialogs_(dialogs) {
    setObjectName(QStringLiteral("TDlg_Mb_tags"));
    setWindowTitle(U8("Редактирование тэгов группы регистров ModBus"));
    resize(900, 600);

    name_ = Named(new QLineEdit(this), "Edit_name_group");
    takt_ = Named(new QSpinBox(this), "SE_takt");
    takt_->setRange(1, 700);
    start_ = Named(new QSpinBox(this), "SE_Nach_reg");
    start_->setRange(1, 9999999);
    length_ = Named(new QSpinBox(this), "SE_Dlina");
    length_->setRange(1, kMaxRequestLength);
    length_->setValue(120);
    auto* form = new QFormLayout;
    form->addRow(U8("Название группы"), name_);
    form->addRow(U8("Такт опроса группы регистров"), takt_);
    form->addRow(QString(), new QLabel(U8("Чем больше число, тем\nреже опрос параметра"), this));
    form->addRow(U8("Начало регистра"), start_);
    form->addRow(U8("Длина запроса"), length_);
    auto* note = new QLabel(U8("Номер_регистра = физический_адрес + 1"), this);
    note->setStyleSheet(QStringLiteral("color: darkred"));
    form->addRow(note);

    auto* box = new QGroupBox(U8("Тип регистров"), this);
    auto* boxLayout = new QVBoxLayout(box);
    kinds_ = new QButtonGroup(this);
    for (const auto& k : kKindButtons) {
        auto* button = Named(new QRadioButton(U8(k.caption), box), k.name);
        if (k.kind == modbus::kHoldingBits)
            button->setToolTip(U8("Биты нумеруются от 1 до 16. 1 – это самый старший бит. 16 – самый младший."));
        kinds_->addButton(button, k.kind);
        boxLayout->addWidget(button);
    }
    connect(kinds_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked) TypeChanged(id);
    });

    auto* bar = Named(new QToolBar(this), "ToolBar1");
    const auto add = [this, bar](const char* name, const char* hint, auto fn) {
        auto* action = Named(new QAction(U8(hint), this), name);
        action->setToolTip(U8(hint));
        bar->addAction(action);
        connect(action, &QAction::triggered, this, [this, fn] { RunCommand(dialogs_, fn); });
    };
    const auto change = [this](auto fn) {
        TTagEditorGrid g = ReadGrid();
        fn(g);
        ShowGrid(g);
    };
    add("ToolButton1", "Добавить строку", [this, change] { change([this](TTagEditorGrid& g) { g.AddRow(Kind()); }); });
    add("ToolButton2", "Добавить строку где курсор", [this, change] {
        const int row = grid_->currentRow() + 1;
        change([row](TTagEditorGrid& g) { g.InsertRow(row); });
    });
    add("ToolButton3", "Удалить строку", [this, change] {
        const int row = grid_->currentRow() + 1;
        change([row](TTagEditorGrid& g) { g.DeleteRow(row); });
    });
    add("ToolButton4", "Сгенерировать тэги", [this] { Generate(); });

    grid_ = Named(new QTableWidget(6, 8, this), "StringGrid1");
    grid_->setEditTriggers(QAbstractItemView::AllEditTriggers);
    grid_->setItemDelegate(new TTagCellDelegate(*this, grid_));
    grid_->setColumnHidden(0, true);
    const int widths[] = {15, 93, 200, 101, 69, 162, 94, 93};
    for (int c = 0; c < 8; ++c) grid_->setColumnWidth(c, widths[c]);

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole)->setObjectName(QStringLiteral("OK"));
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &TDlg_Mb_tags::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* top = new QHBoxLayout;
    top->addLayout(form);
    top->addWidget(box);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(bar);
    layout->addWidget(grid_, 1);
    layout->addWidget(buttons);

    generate_ = new TDlg_create_REG(this);
    ShowGrid(TTagEditorGrid{});
}

QAction* TDlg_Mb_tags::Command(const char* name) const {
    return findChild<QAction*>(QString::fromLatin1(name));
}

std::int32_t TDlg_Mb_tags::Kind() const {
    return kinds_->checkedId();
}

modbus::TREG_MB* TDlg_Mb_tags::Group() {
    if (TEK_NOMER_MB_DEV_t < 1 || TEK_NOMER_MB_DEV_t > modbus::kMaxDevices || TEK_NOMER_MB_GROUP_t < 1) return nullptr;
    modbus::TModBus_dev& d = t_.ModBus_dev[static_cast<std::size_t>(TEK_NOMER_MB_DEV_t)];
    if (static_cast<std::size_t>(TEK_NOMER_MB_GROUP_t) >= d.Group_of_REG.size()) return nullptr;
    return &d.Group_of_REG[static_cast<std::size_t>(TEK_NOMER_MB_GROUP_t)];
}

void TDlg_Mb_tags::TypeChanged(std::int32_t kind) {
    if (modbus::TREG_MB* g = Group()) g->Type_OF_REG = kind;
    TTagEditorGrid grid = ReadGrid();
    grid.SetHeadings(kind);
    ShowGrid(grid);
}

void TDlg_Mb_tags::SetEdit(const TGroupEdit& edit) {
    name_->setText(U8(edit.name));
    takt_->setValue(edit.takt);
    start_->setValue(edit.start);
    length_->setValue(edit.length);
    {
        const QSignalBlocker block(kinds_);
        if (edit.kind < 0) {
            kinds_->setExclusive(false);
            for (QAbstractButton* b : kinds_->buttons()) b->setChecked(false);
            kinds_->setExclusive(true);
        } else if (QAbstractButton* b = kinds_->button(edit.kind)) {
            b->setChecked(true);
        }
    }
    ShowGrid(edit.grid);
}

TGroupEdit TDlg_Mb_tags::Edit() const {
    TGroupEdit edit;
    edit.name = name_->text().toStdString();
    edit.takt = takt_->value();
    edit.start = start_->value();
    edit.length = length_->value();
    edit.kind = Kind();
    edit.grid = ReadGrid();
    return edit;
}

void TDlg_Mb_tags::ShowGrid(const TTagEditorGrid& grid) {
    QStringList headings;
    for (const std::string& h : grid.rows.empty() ? TEditorRow{} : grid.rows[0]) headings << U8(h);
    grid_->setHorizontalHeaderLabels(headings);
    const int rows = grid.rows.empty() ? 0 : static_cast<int>(grid.rows.size()) - 1;
    grid_->setRowCount(rows);
    for (int r = 0; r < rows; ++r)
        for (int c = 1; c < 8; ++c) {
            const QString text = U8(grid.rows[static_cast<std::size_t>(r + 1)][static_cast<std::size_t>(c)]);
            if (QTableWidgetItem* item = grid_->item(r, c))
                item->setText(text);
            else
                grid_->setItem(r, c, new QTableWidgetItem(text));
        }
}

TTagEditorGrid TDlg_Mb_tags::ReadGrid() const {
    TTagEditorGrid grid;
    grid.rows.assign(static_cast<std::size_t>(grid_->rowCount()) + 1, TEditorRow{});
    for (int c = 0; c < 8; ++c)
        if (const QTableWidgetItem* h = grid_->horizontalHeaderItem(c)) grid.rows[0][static_cast<std::size_t>(c)] = h->text().toStdString();
    for (int r = 0; r < grid_->rowCount(); ++r)
        for (int c = 1; c < 8; ++c)
            if (const QTableWidgetItem* item = grid_->item(r, c))
                grid.rows[static_cast<std::size_t>(r + 1)][static_cast<std::size_t>(c)] = item->text().toStdString();
    return grid;
}

void TDlg_Mb_tags::Generate() {
    generate_->Prepare();
    if (modbus::TREG_MB* g = Group()) {
        g->NachReg_Xxxx = start_->value();
        g->DlinaZaprosa_Xxxx = length_->value();
    }
    if (generate_->exec() != QDialog::Accepted) return;
    TTagEditorGrid grid = ReadGrid();
    const modbus::TREG_MB* g = Group();
    const std::int32_t kind = g ? g->Type_OF_REG : std::max(Kind(), 0);
    grid.Generate(kind, name_->text().toStdString(), start_->value(), length_->value(),
                  generate_->Format().toStdString(), generate_->WordOrder().toStdString());
    ShowGrid(grid);
    grid_->resizeColumnToContents(1);  // the generated names whole
}

void TDlg_Mb_tags::accept() {
    if (QWidget* editor = grid_->focusWidget(); editor && grid_->isAncestorOf(editor))
        grid_->setCurrentItem(nullptr);  // commits the cell being typed in
    const TTagEditorGrid::TCheck check = ReadGrid().CheckOnOk(start_->value(), length_->value());
    for (const std::string& warning : check.warnings) dialogs_.Inform(warning);
    length_->setValue(check.length);
    QDialog::accept();
}

}  // namespace tarvik::conf
