#include "configurator/ui/page_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace tarvik::conf {
namespace {

QString Q(const char* text) {
    return QString::fromUtf8(text);
}

}  // namespace

TPageDialog::TPageDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TDlg_Add_html_page"));
    setWindowTitle(Q("Прочие страницы в html-файлах"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    layout->addLayout(form);
    const auto line = [&](const char* name, const char* label) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QString::fromLatin1(name));
        form->addRow(Q(label), edit);
        return edit;
    };
    presets_ = new QComboBox(this);
    presets_->setObjectName(QStringLiteral("CB_zagotovk"));
    for (const TPagePreset& p : kPagePresets) presets_->addItem(Q(p.caption));
    form->addRow(Q("Имеющиеся заготовки"), presets_);
    file_ = line("Ed_html_file_name", "Имя html-файла");
    rus_ = line("Ed_html_rus_name", "Русское название");
    link_ = new QCheckBox(Q("Не отображать ссылку на страницу в верхней части экрана (спрятать)"), this);
    link_->setObjectName(QStringLiteral("CB_link"));
    form->addRow(link_);
    common_ = new QCheckBox(Q("Для одной схемы на несколько групп"), this);
    common_->setObjectName(QStringLiteral("CB_common_sheme"));
    form->addRow(common_);
    common_name_ = new QComboBox(this);
    common_name_->setObjectName(QStringLiteral("CB_name_common_sheme"));
    form->addRow(Q("Имя общей схемы"), common_name_);
    group_ = line("Ed_name_group", "Имя группы");
    podgroup_ = line("Ed_name_pod_group", "Имя подгруппы");
    form->addRow(new QLabel(Q("Текст на мнемосхеме. Нужен, чтобы отличить мнемосхему одной группы от другой. "), this));
    form->addRow(new QLabel(Q("Для вывода поместите в редакторе текст с содержимым !Text_of_Group! "), this));
    text_ = new QLineEdit(this);
    text_->setObjectName(QStringLiteral("Ed_text_of_group"));
    form->addRow(text_);

    // A preset fills the file and Russian names; the user's own page leaves them.
    connect(presets_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index <= 0 || index >= static_cast<int>(kPagePresets.size())) return;
        file_->setText(Q(kPagePresets[static_cast<std::size_t>(index)].file_name));
        rus_->setText(Q(kPagePresets[static_cast<std::size_t>(index)].rus_name));
    });

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(620, 420);
}

void TPageDialog::Load(const TPageProps& p, const std::vector<std::string>& commonSchemes) {
    {
        const QSignalBlocker block(presets_);
        presets_->setCurrentIndex(p.preset);
    }
    file_->setText(QString::fromStdString(p.file_name));
    rus_->setText(QString::fromStdString(p.rus_name));
    link_->setChecked(p.hide_link);
    common_->setChecked(p.common_sheme);
    common_name_->clear();
    for (const std::string& name : commonSchemes) common_name_->addItem(QString::fromStdString(name));
    common_name_->setEditable(true);
    common_name_->setCurrentText(QString::fromStdString(p.name_common_sheme));
    group_->setText(QString::fromStdString(p.name_group));
    podgroup_->setText(QString::fromStdString(p.name_podgroup));
    text_->setText(QString::fromStdString(p.text_of_group));
}

TPageProps TPageDialog::Read() const {
    TPageProps p;
    p.preset = std::max(0, presets_->currentIndex());
    p.file_name = file_->text().toStdString();
    p.rus_name = rus_->text().toStdString();
    p.hide_link = link_->isChecked();
    p.common_sheme = common_->isChecked();
    p.name_common_sheme = common_name_->currentText().toStdString();
    p.name_group = group_->text().toStdString();
    p.name_podgroup = podgroup_->text().toStdString();
    p.text_of_group = text_->text().toStdString();
    return p;
}

bool TPageDialog::Edit(TPageProps& props, const std::vector<std::string>& commonSchemes) {
    Load(props, commonSchemes);
    if (exec() != QDialog::Accepted) return false;
    props = Read();
    return true;
}

}  // namespace tarvik::conf
