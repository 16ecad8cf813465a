// The mimic editor window "Редактор мнемосхемы" (TFrm_sheme_edit): the editor page of the
// editor server in an embedded browser view, with the zoom combo and the save button in a small
// panel at the top right. Closing asks whether to save; "Yes" closes only once the page's drawing
// has reached the server and been stored.
#pragma once

#include <QDialog>
#include <QString>
#include <chrono>

class QComboBox;
class QPushButton;
class QTimer;
class QWebEngineView;

namespace tarvik::conf {

class TConfDialogs;
class TEditorServer;

class TSchemeEditorWindow final : public QDialog {
    Q_OBJECT
  public:
    TSchemeEditorWindow(TEditorServer& server, TConfDialogs& dialogs, QWidget* parent = nullptr);

    // Points the view at the editor's entry page and starts Timer_After_load; when the page folder
    // has no index.html the view names the missing file instead.
    void Open();
    // Runs a statement in the page.
    void RunScript(const QString& statement);

    QWebEngineView* View() const { return view_; }
    QComboBox* Zoom() const { return zoom_; }
    QPushButton* SaveButton() const { return save_; }
    QTimer* AfterLoadTimer() const { return after_load_; }
    // The page file that Open found missing ("" when none).
    QString MissingFile() const { return missing_; }
    // How long "Yes" on closing waits for the drawing.
    std::chrono::milliseconds Save_wait{10'000};

  public slots:
    // Closing (also Esc): the question "Соханить измененения в файле  ?".
    void reject() override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    QString Url(const char* document) const;
    bool PostAndWait();

    TEditorServer& server_;
    TConfDialogs& dialogs_;
    QWebEngineView* view_;
    QWidget* panel_;
    QComboBox* zoom_;
    QPushButton* save_;
    QTimer* after_load_;
    QString missing_;
};

}  // namespace tarvik::conf
