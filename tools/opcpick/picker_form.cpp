#include "tools/opcpick/picker_form.h"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <functional>
#include <utility>

#include "platform/opcda/server_list.h"

namespace tarvik::opcpick {

namespace opcda = plat::opcda;

namespace {

// A tree node's browse position, and whether it has one.
constexpr int kPositionRole = Qt::UserRole;
constexpr int kHasPositionRole = Qt::UserRole + 1;

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// The server box: its list is asked for just before it drops down.
class TServerCombo final : public QComboBox {
  public:
    std::function<void()> OnDropDown;
    void showPopup() override {
        if (OnDropDown) OnDropDown();
        QComboBox::showPopup();
    }
};

QLabel* Caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(QString::fromUtf8("font-weight: bold"));
    return label;
}

QLabel* Value(const char* name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

}  // namespace

TPickerForm::TPickerForm(const QString& progId, const QString& computer) {
    setObjectName(QString::fromUtf8("Form1"));
    setWindowTitle(QString::fromUtf8("Выбор ОРС-тэга. ОРС-сервер ") + progId);
    setFixedSize(595, 404);

    // Top panel: computer, server, the pick button, the captions of the two lists.
    nameComp_ = Value("Name_Comp", this);
    nameComp_->setText(computer);
    auto* combo = new TServerCombo;
    serverCombo_ = combo;
    serverCombo_->setObjectName(QString::fromUtf8("ServerCombo"));
    serverCombo_->setEditable(true);
    serverCombo_->setEditText(progId);
    combo->OnDropDown = [this] { FillServerList(); };
    connect_ = new QPushButton(QString::fromUtf8("Connect"), this);
    connect_->setObjectName(QString::fromUtf8("bConnect"));
    connect_->setVisible(false);
    choose_ = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), QString::fromUtf8("Выбрать"), this);
    choose_->setObjectName(QString::fromUtf8("BitBtn1"));
    choose_->setDefault(true);

    auto* top = new QGridLayout;
    top->addWidget(new QLabel(QString::fromUtf8("Имя компьютера:"), this), 0, 0);
    top->addWidget(nameComp_, 0, 1);
    top->addWidget(new QLabel(QString::fromUtf8("OPC-сервер"), this), 1, 0);
    top->addWidget(serverCombo_, 1, 1);
    top->addWidget(choose_, 0, 2, 2, 1);
    top->setColumnStretch(1, 1);
    auto* captions = new QHBoxLayout;
    captions->addWidget(Caption(QString::fromUtf8("Папки (Branches)"), this), 2);
    captions->addWidget(Caption(QString::fromUtf8("ОРС-тэги (Leafs)"), this), 3);

    // The branch tree and the leaf list, a splitter between them.
    tree_ = new QTreeWidget;
    tree_->setObjectName(QString::fromUtf8("TreeView1"));
    tree_->setHeaderHidden(true);
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_ = new QListWidget;
    list_->setObjectName(QString::fromUtf8("ListBox1"));
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->addWidget(tree_);
    splitter->addWidget(list_);
    splitter->setSizes({230, 365});

    // Bottom panel: the server's status and the pick.
    lServer_ = Value("LServer", this);
    lVersion_ = Value("LVersion", this);
    lState_ = Value("LState", this);
    lInfo_ = Value("LInfo", this);
    labelTag_ = Value("Label_tag", this);
    auto* bottom = new QGridLayout;
    const std::pair<const char*, QLabel*> rows[] = {
        {"Сервер", lServer_}, {"Версия", lVersion_}, {"Состояние", lState_}, {"Информация", lInfo_}};
    int row = 0;
    for (const auto& [caption, value] : rows) {
        bottom->addWidget(new QLabel(QString::fromUtf8(caption), this), row, 0);
        bottom->addWidget(value, row++, 1);
    }
    bottom->addWidget(Caption(QString::fromUtf8("Вы выбрали тэг:"), this), row, 0);
    bottom->addWidget(labelTag_, row, 1);
    bottom->setColumnStretch(1, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(captions);
    layout->addWidget(splitter, 1);
    layout->addLayout(bottom);

    QObject::connect(connect_, &QPushButton::clicked, this, [this] { Connect(); });
    QObject::connect(choose_, &QPushButton::clicked, this, [this] {
        opc_.Deactivate();
        accept();
    });
    QObject::connect(tree_, &QTreeWidget::currentItemChanged, this,
                     [this](QTreeWidgetItem* node, QTreeWidgetItem*) { ListBranchLeaves(node); });
    QObject::connect(list_, &QListWidget::itemSelectionChanged, this, [this] {
        const QList<QListWidgetItem*> selected = list_->selectedItems();
        if (selected.isEmpty()) return;
        picked_ = selected.front()->text();
        labelTag_->setText(picked_);
    });
    opc_.OnDisconnect = [this] { Disconnected(); };
}

TPickerForm::~TPickerForm() {
    opc_.OnDisconnect = nullptr;  // the widgets go before the connection
    opc_.Deactivate();
}

void TPickerForm::Connect() {
    opc_.Deactivate();
    opc_.ComputerName = nameComp_->text().toStdString();
    opc_.ServerName = serverCombo_->currentText().toStdString();
    // The result shows once the window is up, as the server component reports a connection
    // after its connect delay; a window closed before that drops the posted call with itself.
    opc_.OnConnect = [this] { QMetaObject::invokeMethod(this, [this] { Connected(); }, Qt::QueuedConnection); };
    const opcda::HRESULT hr = opc_.Activate();
    if (opcda::Failed(hr)) QMetaObject::invokeMethod(this, [this, hr] { ConnectFailed(hr); }, Qt::QueuedConnection);
}

void TPickerForm::showEvent(QShowEvent* event) {
    ClearServerInfo();
    QDialog::showEvent(event);
}

void TPickerForm::Connected() {
    if (!opc_.Active()) return;
    TOpcConnection::TInfo info;
    if (opc_.ReadInfo(info)) {
        lServer_->setText(Q(opc_.ServerName));
        lState_->setText(Q(info.State));
        lInfo_->setText(Q(info.Vendor));
        lVersion_->setText(Q(info.Version + "  " + info.TypeName));
    }
    FillBranchTree(nullptr);
    if (QTreeWidgetItem* first = tree_->topLevelItem(0)) {
        tree_->setCurrentItem(first);
        first->setExpanded(true);
    }
}

void TPickerForm::ConnectFailed(opcda::HRESULT hr) {
    QString text = QString::fromUtf8("Не удалось подключиться к ОРС-серверу ") + Q(opc_.ServerName);
    if (!opc_.ComputerName.empty()) text += QString::fromUtf8(" на компьютере ") + Q(opc_.ComputerName);
    lState_->setText(QString::fromUtf8("Нет связи"));
    lInfo_->setText(text + " (" + Q(HResultText(hr)) + ")");
}

void TPickerForm::Disconnected() {
    tree_->clear();
    list_->clear();
    ClearServerInfo();
}

void TPickerForm::ClearServerInfo() {
    for (QLabel* label : {lServer_, lVersion_, lState_, lInfo_}) label->clear();
}

void TPickerForm::FillBranchTree(QTreeWidgetItem* node) {
    QIcon icon(style()->standardIcon(QStyle::SP_DirClosedIcon).pixmap(16, 16));
    icon.addPixmap(style()->standardIcon(QStyle::SP_DirOpenIcon).pixmap(16, 16), QIcon::Selected);
    if (node == nullptr) {
        opc_.MoveToRoot();
        node = new QTreeWidgetItem(tree_, {QString::fromUtf8("Root")});
        node->setIcon(0, icon);
        node->setData(0, kPositionRole, QString());
        node->setData(0, kHasPositionRole, true);
    }
    for (const std::string& name : opc_.Branches()) {
        auto* child = new QTreeWidgetItem(node, {Q(name)});
        child->setIcon(0, icon);
        std::string position;
        if (opc_.BranchPosition(name, position)) {
            child->setData(0, kPositionRole, Q(position));
            child->setData(0, kHasPositionRole, true);
        }
        if (opc_.MoveDown(name)) {
            FillBranchTree(child);
            opc_.MoveUp();
        }
    }
}

void TPickerForm::ListBranchLeaves(QTreeWidgetItem* node) {
    if (node == nullptr || !node->data(0, kHasPositionRole).toBool() || !opc_.Active()) return;
    list_->clear();
    if (!opc_.MoveTo(node->data(0, kPositionRole).toString().toStdString())) return;
    for (const std::string& id : opc_.LeafItemIds()) list_->addItem(Q(id));
}

void TPickerForm::FillServerList() {
    for (int i = 0; i < serverCombo_->count(); ++i)
        if (!serverCombo_->itemText(i).trimmed().isEmpty()) return;  // filled at the first opening
    QApplication::setOverrideCursor(Qt::WaitCursor);
    opcda::TOPCServerList servers("", false,
                                  {opcda::CATID_OPCDAServer10, opcda::CATID_OPCDAServer20, opcda::CATID_OPCDAServer30});
    servers.Update();
    const QString text = serverCombo_->currentText();
    serverCombo_->clear();
    for (const std::string& progId : servers.Items()) serverCombo_->addItem(Q(progId));
    serverCombo_->setCurrentIndex(serverCombo_->findText(text));
    serverCombo_->setEditText(text);
    QApplication::restoreOverrideCursor();
}

}  // namespace tarvik::opcpick
