#include "configurator/ui/tag_prop_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>
#include <functional>

#include "configurator/model/cell_editors.h"
#include "configurator/model/conf_dialogs.h"
#include "configurator/model/opc_pick.h"
#include "configurator/model/tag_grid.h"
#include "configurator/ui/main_window.h"
#include "configurator/ui/settings_commands.h"
#include "configurator/ui/tag_table_model.h"
#include "links/plugin_host/plugin_host.h"

namespace tarvik::conf {

namespace {

// A combo that runs a handler before its list drops down.
class TDropCombo final : public QComboBox {
  public:
    std::function<void()> onDrop;
    void showPopup() override {
        if (onDrop) onDrop();
        QComboBox::showPopup();
    }
};

enum class TKind { Line, Combo };

struct TField {
    int page;
    const char* name;
    const char* label;
    int col;
    TKind kind;
};

constexpr const char* kPages[] = {"Общие", "Диапазоны", "Архивирование", "Прочее"};

const TField kFields[] = {
    {0, "Ed_perem", "Имя переменной (английскими буквами)", 1, TKind::Line},
    {0, "CB_ist_dan", "Источник данных", 2, TKind::Combo},
    {0, "Ed_name_comp", "", 3, TKind::Line},
    {0, "cb_name_dev", "OPC-сервер или имя устройства", 4, TKind::Combo},
    {0, "cb_opc_tag", "OPC-тэг или имя тэга в устройстве", 5, TKind::Combo},
    {0, "Ed_mqtt_topic_pub", "mqtt topic (pub)", 33, TKind::Line},
    {0, "Ed_Payload_true", "Payload true", 34, TKind::Line},
    {0, "Ed_Payload_false", "Payload false", 35, TKind::Line},
    {0, "Ed_Rus_name", "Русское название", 7, TKind::Line},
    {0, "Ed_formul", "Формуля пересчета ", 14, TKind::Line},
    {0, "Cb_type_perem", "Тип переменной", 15, TKind::Combo},
    {0, "Cb_tu", "Наличие управления", 16, TKind::Combo},
    {0, "Cb_script", "Скрипт, запускаемый при изменении значения", 20, TKind::Combo},
    {0, "Ed_name_group", "Имя группы", 36, TKind::Line},
    {0, "Ed_name_pod_group", "Имя подгруппы", 43, TKind::Line},
    {0, "Ed_name_in_group", "Имя в группе", 48, TKind::Line},
    {0, "Ed_unit_measure", "Единица измерения", 37, TKind::Line},
    {1, "Ed_min_avar", "Нижний аварийный", 21, TKind::Line},
    {1, "Ed_min_predupr", "Нижний предупредительный", 22, TKind::Line},
    {1, "Ed_verh_predupr", "Верхий предупредительный", 23, TKind::Line},
    {1, "Ed_verh_avar", "Верхний аварийный", 24, TKind::Line},
    {1, "Cb_vazhnost", "Важность сигнала", 25, TKind::Combo},
    {2, "CB_arch_to_db", "Архивировать в базу данных через интервал (для ТИ) либо в журнал (для ТС)", 44,
     TKind::Combo},
    {2, "CB_arch_to_db_change", "Архивировать в базу данных по изменению (импульс архив)", 45, TKind::Combo},
    {2, "Cb_arhiv_v_gurnal", "Архивировать в файл журнала", 17, TKind::Combo},
    {2, "Cb_arh_po_interval", "Архивировать в файл по интервалу", 18, TKind::Combo},
    {3, "Ed_apertura", "Апертура", 38, TKind::Line},
    {3, "CB_kvitir_0", "Квитировать 0", 39, TKind::Combo},
    {3, "CB_kvitir_1", "Квитировать 1", 40, TKind::Combo},
    {3, "Ed_text_1", "Текст, записываемый в журнал, когда объект включается", 42, TKind::Line},
    {3, "Ed_text_0", "Текст, записываемый в журнал, когда объект отключается", 41, TKind::Line},
    {3, "Ed_drebezg_kolvo", "Программная фильтрация дребезга\nКоличество срабатываний ", 47, TKind::Line},
    {3, "Ed_drebezg_sec", "Промежуток времени, сек", 46, TKind::Line},
    {3, "Ed_format_otobr", "Формат отображения на мнемосхеме\nчисло_перед_запятой: число_после_запятой:N", 49,
     TKind::Line},
};
constexpr int kMqttColumns[] = {33, 34, 35};

// A one-row scratch table with the dialog's source, computer and device, for the item lists of
// the tag table's drop-downs.
TTagGrid ScratchGrid(const Tfrm_perem_prop& d) {
    TTagGrid grid;
    grid.rows.emplace_back();
    for (const int col : {2, 3, 4}) grid.rows[0].cells[static_cast<std::size_t>(col)] = d.Text(col);
    return grid;
}

void SetItems(QComboBox* box, const std::vector<std::string>& items) {
    const QString text = box->currentText();
    box->clear();
    for (const std::string& item : items) box->addItem(QString::fromStdString(item));
    box->setCurrentText(text);
}

}  // namespace

Tfrm_perem_prop::Tfrm_perem_prop(TConfDialogs& dialogs, QWidget* parent) : QDialog(parent), dialogs_(dialogs) {
    setWindowTitle("Свойства переменной");
    auto* tabs = new QTabWidget;
    QFormLayout* forms[4];
    for (int p = 0; p < 4; ++p) {
        auto* page = new QWidget;
        forms[p] = new QFormLayout(page);
        tabs->addTab(page, kPages[p]);
    }
    Lbl_comp1 = new QLabel;
    Lbl_comp2 = new QLabel;
    for (const TField& f : kFields) {
        QWidget* field = nullptr;
        if (f.kind == TKind::Combo) {
            auto* box = new TDropCombo;
            box->setEditable(true);
            field = box;
        } else {
            field = new QLineEdit;
        }
        field->setObjectName(f.name);
        fields_[f.col] = field;
        auto* label = new QLabel(f.label);
        labels_[f.col] = label;
        if (f.col == 3) {
            auto* twoLines = new QWidget;
            auto* v = new QVBoxLayout(twoLines);
            v->setContentsMargins(0, 0, 0, 0);
            v->addWidget(Lbl_comp1);
            v->addWidget(Lbl_comp2);
            forms[f.page]->addRow(twoLines, field);
            delete label;
            labels_.erase(f.col);
        } else {
            forms[f.page]->addRow(label, field);
        }
    }
    CB_ist_dan = qobject_cast<QComboBox*>(fields_[2]);
    Ed_name_comp = qobject_cast<QLineEdit*>(fields_[3]);
    cb_name_dev = qobject_cast<QComboBox*>(fields_[4]);
    cb_opc_tag = qobject_cast<QComboBox*>(fields_[5]);
    Ed_formul = qobject_cast<QLineEdit*>(fields_[14]);
    Ed_formul->setPlaceholderText("Например, Х*10 - увеличение в 10 раз");
    Lbl_dev = labels_[4];
    Lbl_tag = labels_[5];
    Btn_obzor = new QPushButton("Обзор");
    forms[0]->insertRow(5, QString(), Btn_obzor);

    static_cast<TDropCombo*>(cb_name_dev)->onDrop = [this] { FillDevices(); };
    static_cast<TDropCombo*>(cb_opc_tag)->onDrop = [this] { FillTags(); };
    static_cast<TDropCombo*>(fields_[20])->onDrop = [this] { FillScripts(); };
    static_cast<TDropCombo*>(CB_ist_dan)->onDrop = [this] { renew_labels(); };
    connect(CB_ist_dan, &QComboBox::currentTextChanged, this, [this] { renew_labels(); });
    connect(Btn_obzor, &QPushButton::clicked, this, [this] { Obzor(); });

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText("OK");
    buttons->button(QDialogButtonBox::Cancel)->setText("Cancel");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
    layout->addWidget(buttons);
    resize(720, 640);
    renew_labels();
}

QWidget* Tfrm_perem_prop::Field(int col) const {
    const auto it = fields_.find(col);
    return it == fields_.end() ? nullptr : it->second;
}

std::string Tfrm_perem_prop::Text(int col) const {
    QWidget* w = Field(col);
    if (auto* line = qobject_cast<QLineEdit*>(w)) return line->text().toStdString();
    if (auto* box = qobject_cast<QComboBox*>(w)) return box->currentText().toStdString();
    return "";
}

void Tfrm_perem_prop::SetText(int col, const std::string& text) {
    QWidget* w = Field(col);
    if (auto* line = qobject_cast<QLineEdit*>(w)) line->setText(QString::fromStdString(text));
    if (auto* box = qobject_cast<QComboBox*>(w)) box->setCurrentText(QString::fromStdString(text));
}

void Tfrm_perem_prop::CopyItemLists() {
    const TTagGrid grid = ScratchGrid(*this);
    for (const int col : {2, 15, 16, 25, 44, 45, 17, 18, 39, 40})
        SetItems(qobject_cast<QComboBox*>(Field(col)), CellEditorItems(grid, 1, col));
}

void Tfrm_perem_prop::renew_labels() {
    const bool mqtt = Text(2) == "mqtt";
    Lbl_comp1->setText(mqtt ? "" : "Имя компьютера ");
    Lbl_comp2->setText(mqtt ? "Json-ключ" : "(если ОРС DA -  сервер на другом компьютере)");
    Lbl_dev->setText(mqtt ? "Имя mqtt брокера" : "OPC-сервер или имя устройства");
    Lbl_tag->setText(mqtt ? "mqtt topic (sub)" : "OPC-тэг или имя тэга в устройстве");
    for (const int col : kMqttColumns) {
        Field(col)->setVisible(mqtt);
        labels_[col]->setVisible(mqtt);
    }
    Btn_obzor->setVisible(!mqtt);
}

void Tfrm_perem_prop::FillDevices() {
    const std::string source = Text(2);
    if (source == "OPC") {
        if (cb_name_dev->count() > 1) return;
        QApplication::setOverrideCursor(Qt::WaitCursor);
        bool reached = false;
        const std::vector<std::string> items = Opc_da_server_items(Text(3), &reached);
        QApplication::restoreOverrideCursor();
        if (!reached) return dialogs_.Inform("Не найден компьютер " + Text(3));
        return SetItems(cb_name_dev, items);
    }
    const TTagGrid grid = ScratchGrid(*this);
    if (CellEditorKind(grid, 1, 4) != TCellEditor::Combo) return;
    SetItems(cb_name_dev, CellEditorItems(grid, 1, 4));
}

void Tfrm_perem_prop::FillTags() {
    const std::string source = Text(2);
    if (source == "OPC" || source == "OPC UA") return Obzor();
    const TTagGrid grid = ScratchGrid(*this);
    if (source != "ModBus" && !links::IsPluginName(source)) return;
    std::vector<std::string> items = CellEditorItems(grid, 1, 5);
    if (source == "ModBus" && (items.empty() || items.front() != "Alarm")) items.insert(items.begin(), "Alarm");
    SetItems(cb_opc_tag, items);
}

void Tfrm_perem_prop::FillScripts() {
    SetItems(qobject_cast<QComboBox*>(Field(20)), CellEditorItems(ScratchGrid(*this), 1, 20));
}

void Tfrm_perem_prop::Obzor() {
    const QString typed = cb_opc_tag->currentText();
    cb_opc_tag->clear();
    cb_opc_tag->setCurrentText(typed);
    const std::string source = Text(2);
    if (source == "OPC") {
        const std::string item = PickOpcDaItem(dialogs_, Text(4), Text(3));
        if (!item.empty()) SetText(5, item);
    } else if (source == "OPC UA") {
        std::int32_t ns = 0;
        std::string text;
        if (PickOpcUaNode(dialogs_, this, Text(4), ns, text)) {
            SetText(5, text);
            SetText(3, std::to_string(ns));
        }
    }
}

void Edit_tag_properties(TMainWindow& main, Tfrm_perem_prop& d, bool isNew) {
    TTagGrid& grid = main.Grid();
    const QModelIndex current = main.TagView()->currentIndex();
    const int currentRow = current.isValid() ? current.row() + 1 : 0;
    if (!isNew && currentRow < 1) return main.Dialogs().Inform("Выберите строку в таблице");
    const int row = isNew ? grid.RowCount() : currentRow;
    for (const TField& f : kFields) d.SetText(f.col, isNew ? std::string() : grid.Cell(row, f.col));
    d.CopyItemLists();  // keeps the texts just set
    if (isNew) {
        d.SetText(38, "0");
        d.SetText(49, "11:2:N");
    }
    d.renew_labels();
    if (d.exec() != QDialog::Accepted) return;
    main.TagModel()->Change([&](TTagGrid& g) {
        if (isNew) g.rows.emplace_back();
        for (const TField& f : kFields) g.SetCell(row, f.col, d.Text(f.col));
    });
}

Tfrm_perem_prop* InstallTagPropDialog(TMainWindow& main) {
    auto* dialog = new Tfrm_perem_prop(main.Dialogs(), &main);
    for (const char* name : {"N27", "ToolButton50"})
        main.SetCommand(QString::fromLatin1(name), [&main, dialog] { Edit_tag_properties(main, *dialog, true); });
    for (const char* name : {"N28", "N26", "ToolButton49"})
        main.SetCommand(QString::fromLatin1(name), [&main, dialog] { Edit_tag_properties(main, *dialog, false); });
    return dialog;
}

}  // namespace tarvik::conf
