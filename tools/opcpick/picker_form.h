// The tag picker's dialog: the branches of an OPC DA server in a tree, the leaves of the selected
// branch in a list; the item clicked last is the pick. It lives for one call of the export and
// leaves nothing behind: no meta-object of its own (handlers are lambdas), no timer, no static.
#pragma once

#include <QDialog>
#include <QString>

#include "tools/opcpick/opc_connection.h"

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace tarvik::opcpick {

class TPickerForm final : public QDialog {
  public:
    // progId and computer as the export got them.
    TPickerForm(const QString& progId, const QString& computer);
    ~TPickerForm() override;

    // bConnect: ends a connection, takes the computer and server name from the window and
    // connects; the connection's result shows once the window is up.
    void Connect();
    // The item ID clicked last ("" when none).
    const QString& PickedItemId() const { return picked_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void Connected();
    void ConnectFailed(plat::opcda::HRESULT hr);
    void Disconnected();
    void ClearServerInfo();
    void FillBranchTree(QTreeWidgetItem* node);
    void ListBranchLeaves(QTreeWidgetItem* node);
    void FillServerList();

    TOpcConnection opc_;
    QString picked_;
    QLabel* nameComp_ = nullptr;
    QComboBox* serverCombo_ = nullptr;
    QPushButton* connect_ = nullptr;
    QPushButton* choose_ = nullptr;
    QTreeWidget* tree_ = nullptr;
    QListWidget* list_ = nullptr;
    QLabel* lServer_ = nullptr;
    QLabel* lVersion_ = nullptr;
    QLabel* lState_ = nullptr;
    QLabel* lInfo_ = nullptr;
    QLabel* labelTag_ = nullptr;
};

}  // namespace tarvik::opcpick
