#include "plg/dialogs/opcua_browser.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>

#include "plg/dialogs/ui_dialogs.h"

namespace tarvik::plg {

namespace {

std::filesystem::path gLibraryFolder;

std::string Pad(std::string text, std::size_t width) {
    // Widths count characters, not UTF-8 bytes.
    std::size_t chars = 0;
    for (const unsigned char ch : text)
        if ((ch & 0xC0) != 0x80) ++chars;
    if (chars < width) text.append(width - chars, ' ');
    return text;
}

std::string NodeClassName(const links::TUA_ReferenceDescription& ref) {
    switch (ref.UA_NODECLASS_t) {
        case 0: return "UNSPECIFIED";
        case 1: return "OBJECT";
        case 2: return "VARIABLE";
        case 4: return "METHOD";
        case 8: return "OBJECTTYPE";
        case 16: return "VARIABLETYPE";
        case 32: return "REFERENCETYPE";
        case 64: return "DATATYPE";
        case 128: return "NODECLASS_VIEW";
        default: return ref.nodeId_identifier_string;
    }
}

std::string Identifier(const links::TUA_ReferenceDescription& ref) {
    switch (ref.UA_NODEIDTYPE) {
        case 0: return "n=" + std::to_string(ref.nodeId_numeric);
        case 3: return ref.nodeId_identifier_string;
        case 4: return UaGuidText(ref.GUID);
        default: return "(Unknown)";
    }
}

constexpr const char* kHeading =
    " Имя                                    Идентификатор                                   Класс           "
    "NamespaceIndex";

}  // namespace

void SetOpcUaLibraryFolder(const std::filesystem::path& folder) {
    gLibraryFolder = folder;
}

std::filesystem::path OpcUaLibraryFolder() {
    return gLibraryFolder.empty() ? links::ProgramDir() : gLibraryFolder;
}

std::string UaGuidText(const links::TUaGuidBytes& g) {
    char text[40];
    std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g[0],
                  g[1], g[2], g[3], g[4], g[5], g[6], g[7], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
    return text;
}

std::string UA_ReferenceDescription_To_string(const links::TUA_ReferenceDescription& ref) {
    return Pad(ref.displayName, 40) + Pad(Identifier(ref), 48) + Pad(NodeClassName(ref), 18) +
           std::to_string(ref.namespaceIndex);
}

std::string UaNodeText(const links::TUA_ReferenceDescription& ref) {
    return ref.UA_NODEIDTYPE == 0 || ref.UA_NODEIDTYPE == 3 || ref.UA_NODEIDTYPE == 4 ? Identifier(ref) : "";
}

TOPC_UA_serv_browser::TOPC_UA_serv_browser(QWidget* parent) : QDialog(parent) {
    setWindowTitle("OPC UA серверы");
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    auto* heading = new QLabel(kHeading);
    heading->setFont(fixed);
    ListBox1 = new QListWidget;
    ListBox1->setFont(fixed);
    Btn_root = new QPushButton("В корневую папку ОРС-сервера");
    Btn_cancel = new QPushButton("Отменить");
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(Btn_root);
    buttons->addStretch();
    buttons->addWidget(Btn_cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addWidget(ListBox1);
    layout->addLayout(buttons);
    resize(1000, 520);
    connect(Btn_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(Btn_root, &QPushButton::clicked, this, [this] { Get_0path(ind_ua_, connection_, end_p_); });
    connect(ListBox1, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { Enter_to_path(ListBox1->row(item)); });
}

void TOPC_UA_serv_browser::FillFromBrowse(links::TOpcUaClientDll& dll, bool root) {
    bool folder = false;
    std::int32_t skipped = 0;
    std::vector<links::TUA_ReferenceDescription> refs = links::ReadUaBrowseResults(dll, folder, &skipped);
    ListBox1->clear();
    refs_.clear();
    for (auto& ref : refs) {
        if (root && connection_.dizaz && ref.browseName == "Data") ref.namespaceIndex = 1;
        ListBox1->addItem(QString::fromStdString(UA_ReferenceDescription_To_string(ref)));
        refs_.push_back(std::move(ref));
    }
    if (skipped > 0) UiDialogs().Inform("Не прочитано ссылок сервера: " + std::to_string(skipped));
}

void TOPC_UA_serv_browser::Get_0path(std::int32_t ind_ua, const TUaBrowseConnection& connection,
                                     const std::string& End_p) {
    links::TOpcUaClientDll dll;
    if (!dll.Load(OpcUaLibraryFolder())) return UiDialogs().Inform("Не загружена библиотека");
    end_p_ = End_p;
    ind_ua_ = ind_ua;
    connection_ = connection;
    if (ind_ua <= 0) return UiDialogs().Inform("Нет UA сервера");
    std::vector<std::string> endpoints;
    std::int32_t r = links::GetOpcUaEndpoints(dll, connection.user, connection.password, End_p, connection.usePassword,
                                              endpoints);
    if (r == 0)
        r = links::ConnectAndBrowseOpcUa(dll, connection.user, connection.password, End_p, connection.usePassword, 0, 0,
                                         links::kUaIdNumeric, "", {});
    // A failed query or browse keeps the list as it was.
    if (r != 0) return UiDialogs().Inform("Ошибка " + std::to_string(r));
    FillFromBrowse(dll, true);
}

bool TOPC_UA_serv_browser::Get_1path(std::int32_t ind_ua, const TUaBrowseConnection& connection,
                                     const std::string& End_p, std::int32_t& par_namespace_ind, std::string& par_str,
                                     std::int32_t& type_per) {
    good_r_ = false;
    ListBox1->clear();
    refs_.clear();
    Get_0path(ind_ua, connection, End_p);
    exec();
    if (!good_r_) return false;
    par_namespace_ind = chosen_ns_;
    par_str = chosen_text_;
    type_per = chosen_type_;
    return true;
}

void TOPC_UA_serv_browser::Enter_to_path(std::int32_t line) {
    if (line < 0 || static_cast<std::size_t>(line) >= refs_.size()) return;
    const links::TUA_ReferenceDescription ref = refs_[static_cast<std::size_t>(line)];
    if (ref.UA_NODECLASS_t == 2 && UiDialogs().Ask("Выбрать тэг? Если нет, идти дальше. ")) {
        chosen_ns_ = ref.namespaceIndex;
        chosen_type_ = ref.UA_VARIABLE_TYPE_t;
        const std::string text = UaNodeText(ref);
        if (text.empty())
            UiDialogs().Inform("Неизвестный тип");
        else
            chosen_text_ = text;
        good_r_ = true;
        accept();
        return;
    }
    links::TOpcUaClientDll dll;
    if (!dll.Load(OpcUaLibraryFolder())) return UiDialogs().Inform("Не загружена библиотека");
    if (ind_ua_ <= 0) return UiDialogs().Inform("Нет UA сервера");
    const std::int32_t r =
        links::ConnectAndBrowseOpcUa(dll, connection_.user, connection_.password, end_p_, connection_.usePassword,
                                     ref.namespaceIndex, ref.UA_NODEIDTYPE == 0 ? ref.nodeId_numeric : 0,
                                     ref.UA_NODEIDTYPE == 4 ? links::kUaIdGuid
                                     : ref.UA_NODEIDTYPE == 3 ? links::kUaIdString
                                                              : links::kUaIdNumeric,
                                     ref.nodeId_identifier_string, ref.GUID);
    if (r != 0) return UiDialogs().Inform("Ошибка " + std::to_string(r));
    FillFromBrowse(dll, false);
}

}  // namespace tarvik::plg
