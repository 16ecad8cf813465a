// The address-space browser of an OPC UA server, "OPC UA серверы": walks the server's nodes level
// by level through opc_ua_cli4.so (loaded for each operation and freed afterwards) and returns
// the variable the engineer picks. Shared by the configurator (its connections and the tag
// dialog's "Обзор") and the general plug-in.
#pragma once

#include <QDialog>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "links/opcua/opc_ua_client_binding.h"

class QListWidget;
class QPushButton;

namespace tarvik::plg {

// Where opc_ua_cli4.so is loaded from: the folder set here, else the program's folder.
void SetOpcUaLibraryFolder(const std::filesystem::path& folder);
std::filesystem::path OpcUaLibraryFolder();

// What a browse needs of a connection.
struct TUaBrowseConnection {
    std::string user;
    std::string password;
    bool usePassword = false;
    bool dizaz = false;  // "OPC UA сервер Dizaz": its "Data" folder is namespace 1
};

// One list line: the display name padded to 40, the identifier to 48, the node class to 18, then
// the namespace index; longer texts are not cut.
std::string UA_ReferenceDescription_To_string(const links::TUA_ReferenceDescription& ref);
// The node text of a reference as a tag takes it: "n=<id>", the string identifier or the GUID.
std::string UaNodeText(const links::TUA_ReferenceDescription& ref);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
std::string UaGuidText(const links::TUaGuidBytes& guid);

class TOPC_UA_serv_browser : public QDialog {
    Q_OBJECT

  public:
    explicit TOPC_UA_serv_browser(QWidget* parent = nullptr);

    // Browses the root of connection `ind_ua` (0 or below: none) at `End_p` and fills the list.
    void Get_0path(std::int32_t ind_ua, const TUaBrowseConnection& connection, const std::string& End_p);
    // The caller's entry: browses the root, shows the browser modally and returns the chosen node:
    // namespace, node text and variable type (10 analogue, 0 otherwise); false when none chosen.
    bool Get_1path(std::int32_t ind_ua, const TUaBrowseConnection& connection, const std::string& End_p,
                   std::int32_t& par_namespace_ind, std::string& par_str, std::int32_t& type_per);
    // Acts on list line `ind_ua_path`: chooses a variable or steps into the node.
    void Enter_to_path(std::int32_t ind_ua_path);

    const std::vector<links::TUA_ReferenceDescription>& References() const { return refs_; }

    QListWidget* ListBox1;
    QPushButton* Btn_root;
    QPushButton* Btn_cancel;

  private:
    // Reads the last browse into the list; false (the list as it was) when nothing was read.
    void FillFromBrowse(links::TOpcUaClientDll& dll, bool root);

    std::int32_t ind_ua_ = 0;
    TUaBrowseConnection connection_;
    std::string end_p_;
    std::vector<links::TUA_ReferenceDescription> refs_;
    bool good_r_ = false;
    std::int32_t chosen_ns_ = 0;
    std::string chosen_text_;
    std::int32_t chosen_type_ = 0;
};

}  // namespace tarvik::plg
