#include "configurator/ui/tag_picker.h"

#include <QDialogButtonBox>
#include <QListWidget>
#include <QVBoxLayout>
#include <mutex>

#include "core/project/project_file.h"
#include "core/store/store.h"

namespace tarvik::conf {

TTagPicker::TTagPicker(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TAll_perems"));
    setWindowTitle(QString::fromUtf8("Все переменные"));
    auto* layout = new QVBoxLayout(this);
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("ListBox1"));
    layout->addWidget(list_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(list_, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
    layout->addWidget(buttons);
    resize(420, 520);
}

void TTagPicker::Fill() {
    list_->clear();
    const core::TStore& st = core::Store();
    std::lock_guard lock(core::ProjectEditLock());
    const std::int32_t total = std::min<std::int32_t>(st.Total, core::TTagTable::size() - 1);
    for (std::int32_t i = 1; i <= total; ++i) {
        auto* item = new QListWidgetItem(QString::fromStdString(st.Tags[i].perem.str() + " " + st.Tags[i].Rus_name),
                                         list_);
        item->setData(Qt::UserRole, QString::fromStdString(st.Tags[i].perem.str()));
    }
}

std::string TTagPicker::Pick() {
    Fill();
    if (exec() != QDialog::Accepted || list_->currentItem() == nullptr) return {};
    return list_->currentItem()->data(Qt::UserRole).toString().toStdString();
}

}  // namespace tarvik::conf
