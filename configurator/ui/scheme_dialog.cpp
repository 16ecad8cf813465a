#include "configurator/ui/scheme_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "configurator/ui/tag_picker.h"

namespace tarvik::conf {
namespace {

QString Q(const char* text) {
    return QString::fromUtf8(text);
}

// The drop-down cells: "attr"/"css", "#" and the two representations; the chosen text goes into
// the cell at once.
class TRuleDelegate final : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        QStringList items;
        switch (index.column()) {
            case TSchemeDialog::kColAttrCss:
                items = {QStringLiteral("attr"), QStringLiteral("css")};
                break;
            case TSchemeDialog::kColHash:
                items = {QString(), QStringLiteral("#")};
                break;
            case TSchemeDialog::kColDecHex:
                items = {Q(kDecimal), Q(kHexadecimal)};
                break;
            default:
                return QStyledItemDelegate::createEditor(parent, option, index);
        }
        auto* combo = new QComboBox(parent);
        combo->addItems(items);
        connect(combo, &QComboBox::currentIndexChanged, combo, [this, combo] {
            emit const_cast<TRuleDelegate*>(this)->commitData(combo);
        });
        return combo;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            const QSignalBlocker block(combo);
            combo->setCurrentIndex(std::max(0, combo->findText(index.data().toString())));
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
};

}  // namespace

TSchemeDialog::TSchemeDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TAdd_scheme_DLG"));
    setWindowTitle(Q("Свойства схемы"));
    auto* layout = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    layout->addWidget(tabs_);

    auto* general = new QWidget(tabs_);
    auto* form = new QFormLayout(general);
    const auto line = [&](const char* name, const char* label) {
        auto* edit = new QLineEdit(general);
        edit->setObjectName(QString::fromLatin1(name));
        form->addRow(Q(label), edit);
        return edit;
    };
    const auto spin = [&](const char* name, const char* label) {
        auto* box = new QSpinBox(general);
        box->setObjectName(QString::fromLatin1(name));
        box->setRange(0, 9000);
        form->addRow(Q(label), box);
        return box;
    };
    name_ = line("Ed_name", "Имя схемы (английскими буквами)");
    comment_ = line("ED_comment", "Название схемы по русски");
    x_ = spin("SE_X", "Ширина");
    y_ = spin("SE_Y", "Высота");
    background_ = line("Ed_backgroundcol", "Цвет фона");
    by_group_ = new QCheckBox(Q("Одна схема для нескольких групп"), general);
    by_group_->setObjectName(QStringLiteral("CB_Show_by_group"));
    form->addRow(by_group_);
    link_ = new QCheckBox(Q("Не отображать ссылку на страницу в верхней части экрана (спрятать)"), general);
    link_->setObjectName(QStringLiteral("CB_link"));
    form->addRow(link_);
    tabs_->addTab(general, Q("Схема"));

    auto* rules = new QWidget(tabs_);
    auto* rulesLayout = new QVBoxLayout(rules);
    auto* bar = new QToolBar(rules);
    bar->addAction(Q("Добавить скрипт"), this, &TSchemeDialog::AddRow)->setObjectName(QStringLiteral("ToolButton1"));
    bar->addAction(Q("Удалить скрипт"), this, &TSchemeDialog::DeleteRow)->setObjectName(QStringLiteral("ToolButton2"));
    rulesLayout->addWidget(bar);
    grid_ = new QTableWidget(0, kColCount, rules);
    grid_->setObjectName(QStringLiteral("StringGrid_d"));
    grid_->setHorizontalHeaderLabels({QString(), Q("ID элемента"), Q("Атрибут"), Q("attr или css"), Q("Наличие #"),
                                      Q("Выражение"), QString(), Q("Представление ")});
    grid_->setItemDelegate(new TRuleDelegate(grid_));
    grid_->setEditTriggers(QAbstractItemView::AllEditTriggers);
    grid_->setColumnWidth(0, 12);
    grid_->setColumnWidth(kColEval, 260);
    grid_->setColumnWidth(kColPick, 28);
    grid_->setColumnWidth(kColDecHex, 140);
    rulesLayout->addWidget(grid_);
    tabs_->addTab(rules, Q("Изменение свойств примитивов"));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(1000, 480);

    Pick_tag = [this] {
        TTagPicker picker(this);
        return picker.Pick();
    };
}

void TSchemeDialog::SetRowCount(int rows) {
    const int before = grid_->rowCount();
    grid_->setRowCount(rows);
    for (int r = before; r < rows; ++r) {
        for (int c = 0; c < kColCount; ++c)
            if (c != kColPick) grid_->setItem(r, c, new QTableWidgetItem());
        grid_->item(r, 0)->setFlags(Qt::ItemIsEnabled);
        auto* pick = new QToolButton(grid_);
        pick->setText(QStringLiteral("..."));
        pick->setObjectName(QStringLiteral("Button_obzor"));
        connect(pick, &QToolButton::clicked, this, [this, pick] {
            for (int row = 0; row < grid_->rowCount(); ++row)
                if (grid_->cellWidget(row, kColPick) == pick) PickTagForRow(row);
        });
        grid_->setCellWidget(r, kColPick, pick);
    }
}

QString TSchemeDialog::Cell(int row, int col) const {
    const QTableWidgetItem* item = grid_->item(row, col);
    return item ? item->text() : QString();
}

void TSchemeDialog::AddRow() {
    SetRowCount(grid_->rowCount() + 1);
}

void TSchemeDialog::DeleteRow() {
    const int row = grid_->currentRow();
    if (row >= 0 && grid_->rowCount() > 1) grid_->removeRow(row);
}

void TSchemeDialog::PickTagForRow(int row) {
    const std::string tag = Pick_tag ? Pick_tag() : std::string();
    if (tag.empty() || row < 0 || row >= grid_->rowCount()) return;
    grid_->item(row, kColEval)->setText(Cell(row, kColEval) + QString::fromStdString("data.val." + tag));
}

void TSchemeDialog::Load(const TSchemeProps& p) {
    name_->setText(QString::fromStdString(p.name));
    comment_->setText(QString::fromStdString(p.comment));
    x_->setValue(p.x);
    y_->setValue(p.y);
    background_->setText(QString::fromStdString(p.background));
    by_group_->setChecked(p.show_by_group);
    link_->setChecked(p.hide_link);
    grid_->setRowCount(0);
    SetRowCount(std::max<int>(1, static_cast<int>(p.rules.size())));
    for (int r = 0; r < static_cast<int>(p.rules.size()); ++r) {
        const TRuleRow& rule = p.rules[static_cast<std::size_t>(r)];
        const std::string* texts[] = {&rule.id, &rule.prop, &rule.attr_css, &rule.reshetka, &rule.eval_d};
        for (int c = kColId; c <= kColEval; ++c)
            grid_->item(r, c)->setText(QString::fromStdString(*texts[c - kColId]));
        grid_->item(r, kColDecHex)->setText(QString::fromStdString(rule.dec_hex.empty() ? kDecimal : rule.dec_hex));
    }
    tabs_->setCurrentIndex(0);
}

TSchemeProps TSchemeDialog::Read() const {
    TSchemeProps p;
    p.name = name_->text().toStdString();
    p.comment = comment_->text().toStdString();
    p.x = x_->value();
    p.y = y_->value();
    p.background = background_->text().toStdString();
    p.show_by_group = by_group_->isChecked();
    p.hide_link = link_->isChecked() || p.show_by_group;
    for (int r = 0; r < grid_->rowCount(); ++r)
        p.rules.push_back({Cell(r, kColId).toStdString(), Cell(r, kColProp).toStdString(),
                           Cell(r, kColAttrCss).toStdString(), Cell(r, kColHash).toStdString(),
                           Cell(r, kColEval).toStdString(), Cell(r, kColDecHex).toStdString()});
    return p;
}

bool TSchemeDialog::Edit(TSchemeProps& props) {
    Load(props);
    if (exec() != QDialog::Accepted) return false;
    props = Read();
    return true;
}

}  // namespace tarvik::conf
