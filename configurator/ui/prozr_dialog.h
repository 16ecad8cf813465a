// The transparent channels dialog Tprozr_ch_frm ("Настройка прозрачности каналов для
// конфигуратора"): a grid of channels (outside TCP port, poll port, time-out, comment) whose poll
// port column offers the poll ports of the device list and accepts any typed text.
#pragma once

#include <QDialog>
#include <vector>

#include "configurator/model/prozr_channels.h"

class QTableWidget;

namespace tarvik::conf {

class TConfDialogs;

class Tprozr_ch_frm final : public QDialog {
    Q_OBJECT
  public:
    Tprozr_ch_frm(TConfDialogs& dialogs, QWidget* parent = nullptr);
    // Fills the grid from the channels and the drop-down from the poll ports.
    void Fill(const std::vector<TChannelRow>& channels, const std::vector<TList_Of_Ports>& ports);
    std::vector<TChannelRow> Rows() const;
    QTableWidget* Grid() const { return grid_; }
    void AddRow();
    void DeleteRow();
    // OK: rows that cannot become channels are named and the dialog stays open.
    void accept() override;

  private:
    TConfDialogs& dialogs_;
    QTableWidget* grid_;
    QStringList ports_;
};

// Edit_Prozr_channels: the dialog over the channel table of `t`; on OK the table is replaced
// (and true returned: the caller saves Modbus.cfg).
bool Edit_Prozr_channels(modbus::TModbusTables& t, TConfDialogs& dialogs, QWidget* parent);

}  // namespace tarvik::conf
