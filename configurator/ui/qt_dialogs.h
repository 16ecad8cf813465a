// The configurator's questions and messages as Qt message boxes and file dialogs.
#pragma once

#include "configurator/model/conf_dialogs.h"

class QWidget;

namespace tarvik::conf {

class TQtDialogs final : public TConfDialogs {
  public:
    explicit TQtDialogs(QWidget* parent = nullptr) : parent_(parent) {}
    void SetParent(QWidget* parent) { parent_ = parent; }
    TAnswer Ask(const std::string& text, bool withCancel) override;
    void Inform(const std::string& text) override;
    void Error(const std::string& text) override;
    std::string SaveFileName(const std::string& filter, const std::string& proposed) override;
    std::string OpenFileName(const std::string& filter, const std::string& folder) override;
    // Scripts (".sh") run through /bin/sh; documents open with the desktop's program.
    void StartDetached(const std::string& path) override;

  private:
    QWidget* parent_;
};

}  // namespace tarvik::conf
