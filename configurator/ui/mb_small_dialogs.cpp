#include "configurator/ui/mb_small_dialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "configurator/model/mb_groups.h"
#include "configurator/ui/ui_text.h"

namespace tarvik::conf {

namespace {

QDialogButtonBox* OkCancel(QDialog* dialog, const QString& ok) {
    auto* buttons = new QDialogButtonBox(dialog);
    buttons->addButton(ok, QDialogButtonBox::AcceptRole)->setObjectName(QStringLiteral("OK"));
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

}  // namespace

TDlg_Takt_oprosa::TDlg_Takt_oprosa(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TDlg_Takt_oprosa"));
    setWindowTitle(U8("Такт опроса параметра"));
    SE_Takt_oprosa = Named(new QSpinBox(this), "SE_Takt_oprosa");
    SE_Takt_oprosa->setRange(1, 6600000);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(U8("Введите такт опроса параметра"), this));
    layout->addWidget(SE_Takt_oprosa);
    layout->addWidget(new QLabel(U8("Чем больше число, тем \r\nреже опрос параметра"), this));
    layout->addWidget(OkCancel(this, QStringLiteral("OK")));
}

TDlg_create_REG::TDlg_create_REG(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TDlg_create_REG"));
    setWindowTitle(U8("Генерировать тэги"));
    CB_Type_4xxx = Named(new QComboBox(this), "CB_Type_4xxx");
    CB_rasp_words = Named(new QComboBox(this), "CB_rasp_words");
    auto* form = new QFormLayout;
    form->addRow(U8("Формат данных"), CB_Type_4xxx);
    form->addRow(U8("Расположение слов в 32-разрядных форматах"), CB_rasp_words);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(OkCancel(this, U8("Генерировать")));
    Prepare();
}

void TDlg_create_REG::Prepare() {
    CB_Type_4xxx->clear();
    CB_Type_4xxx->addItems(Items(kWordTypes));
    CB_Type_4xxx->setCurrentIndex(0);
    CB_rasp_words->clear();
    CB_rasp_words->addItems(Items(kWordOrders));
    CB_rasp_words->setCurrentIndex(0);
}

QString TDlg_create_REG::Format() const { return CB_Type_4xxx->currentText(); }
QString TDlg_create_REG::WordOrder() const { return CB_rasp_words->currentText(); }

}  // namespace tarvik::conf
