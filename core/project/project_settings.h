// The settings that the project file carries beside the tags and the store's tables: protocol,
// web, archive, script and redundancy switches, each under the one name all parts use, gathered
// in one process-wide object with its start-up values.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvik::core {

// One OPC UA client connection as the project file keeps it.
struct TOPCUA_clienst_drivers {
    std::string Name;
    std::string ConnectionString1;
    std::string user1;
    std::string pwd1;  // plain text, as the file stores it
    bool IS_PWD = false;
    std::int32_t Interval = 0;
    std::int32_t Type_of_server_dizaz_or_not = 0;
    std::int32_t Timeout_nedostovern = 0;
    std::int32_t Kol_tags = 0;  // tags bound at start
};

// One MQTT broker as the project file keeps it.
struct Tmqtt_poll {
    std::string Name;
    std::string IP_addr;
    std::string User1;
    std::string Password1;  // plain text, as the file stores it
    std::string ClientID1;
    std::int32_t Keep_alive = 0;
    std::int32_t Port = 0;
};

// One class of the operators' pop-up alarm messages.
struct THistory_alarm_class {
    std::int32_t timeOut = 0;  // display time, ms; 0 = until closed
    bool enabled = false;
};

// Lines the system keeps without using them: read, stored and written back as they are.
struct TProjectReserved {
    std::array<std::int32_t, 4> Head_numbers{};  // the number line after the tags; [2] written 0
    std::string Head_text;                       // written twice after that line
    std::string MB_RTU1_text;                    // between speed and parity of RTU slave 1
    std::int32_t MB_RTU1_flag = 0;               // before MB_RTU1_enabled
    std::int32_t Int_after_goto = 0;             // below 500 read as 1000
    std::string Text_after_goto;
    std::int32_t Misc_flag1 = 0;  // the 14-line block before Modbus_retry_count
    std::int32_t Misc_flag2 = 0;
    std::int32_t Misc_flag3 = 0;
    std::int32_t Misc_int1 = 0;
    std::int32_t Misc_int2 = 0;
    std::string Misc_text;
    std::string Web_text1;  // the two texts after the web and history settings
    std::string Web_text2;
    std::int32_t Ip_flag = 0;  // before Allow_listed_IPs_only
    std::int32_t OpcUa_flag = 0;
    std::int32_t OpcUa_int = 0;
    std::string Sms_text;           // after Sms_change_mode
    std::int32_t Dcom_int = 0;      // third number of the DCOM line; 0 by default
    std::int32_t Int_after_tu = 0;  // after the command redirections of the tags
};

struct TProjectSettings {
    // Start-up values: zero, empty or false, except Dcom_authn_level 1 and Dcom_imp_level 3.
    void Reset();

    std::string Project_name;

    // Modbus RTU and TCP slaves, IEC 104 station
    std::string MB_RTU1_port;
    std::string MB_RTU1_speed;
    std::string MB_RTU1_parity;
    std::int32_t Slave_address = 0;
    bool MB_RTU1_enabled = false;
    bool MB_TCP1_enabled = false;
    std::int32_t MB_TCP1_port = 0;
    bool IEC104_enabled = false;
    std::int32_t IEC104_port = 0;
    std::int32_t Modbus_retry_count = 0;
    bool Value_context_enabled = false;
    bool Diag_web_enabled = false;
    std::int32_t Diag_web_port = 0;
    std::int32_t File_history_unit = 0;  // 0 seconds, 1 minutes, 2 hours
    std::int32_t File_history_period = 0;
    std::int32_t IEC104_w = 0;
    std::int32_t IEC104_k = 0;
    bool Allow_listed_IPs_only = false;
    bool TS_without_time = false;

    bool MB_RTU2_enabled = false;
    std::string MB_RTU2_port;
    std::int32_t MB_RTU2_speed = 0;
    std::string MB_RTU2_parity;
    bool MB_TCP2_enabled = false;
    bool MB_TCP1_rtu_framing = false;
    bool MB_TCP2_rtu_framing = false;
    std::int32_t MB_TCP2_port = 0;
    bool MB_TCP1_client_mode = false;
    bool MB_TCP2_client_mode = false;
    std::string MB_TCP1_client_host;
    std::string MB_TCP2_client_host;
    std::int32_t MB_TCP1_client_port = 0;
    std::int32_t MB_TCP2_client_port = 0;
    bool IEC104_client_mode = false;
    std::string IEC104_client_host;
    std::int32_t IEC104_client_port = 0;
    std::int32_t IEC104_t0 = 0;  // seconds
    std::int32_t IEC104_t1 = 0;
    std::int32_t IEC104_t2 = 0;
    std::int32_t IEC104_t3 = 0;
    bool IEC104_log_min = false;
    bool IEC104_log_max = false;
    bool TI_without_time = false;

    // Web servers
    bool Main_web_enabled = false;
    std::int32_t Main_web_port = 0;
    std::string Web_start_page;
    std::string Web_theme;
    bool Chart_zoom = false;
    // Password for the upload of project files; checked by the diagnostic server.
    std::string Config_upload_password;
    // Interval of periodic restarts in hours, 0 = none. The project file has no line for it: the
    // configurator keeps it for the run.
    std::int32_t Restart_interval_hours = 0;

    // OPC UA server and clients
    bool OpcUa_server_enabled = false;
    bool OpcUa_tag_flag = false;
    bool OpcUa_login_required = false;
    std::int32_t OpcUa_port = 0;
    std::string OpcUa_login;
    std::string OpcUa_password;  // plain text, as the file stores it
    bool OpcUa_layout_flag = false;
    // The folder of every tag in flat mode. The project file has no line of its own for it.
    std::string OpcUa_folder = "Tags";
    std::vector<TOPCUA_clienst_drivers> OpcUa_clients;  // from 1
    std::int32_t OpcUa_client_count = 0;

    // IEC 61850 server
    bool Iec61850_enabled = false;
    std::string Iec61850_ied_name;
    std::int32_t Iec61850_port = 0;
    std::int32_t Iec61850_mag = 0;  // 0 "instMag", 1 "mag"
    std::int32_t Iec61850_report_clients = 0;

    // MQTT
    std::vector<Tmqtt_poll> Mqtt_brokers;  // from 1
    std::int32_t Mqtt_broker_count = 0;

    // Configuration texts of the plug-in slots 1..5 (element 0 unused)
    std::array<std::string, 6> Plugin_conf_str;

    // SMS
    bool Sms_enabled = false;
    std::string Sms_port;
    std::int32_t Sms_speed = 0;
    std::int32_t Sms_timeout = 0;  // ms
    bool Sms_change_mode = false;

    // DCOM security of the OPC DA client
    std::int32_t Dcom_authn_level = 1;
    std::int32_t Dcom_imp_level = 3;
    std::int32_t Dcom_capabilities = 0;

    // Archives
    bool Archive_enabled = false;

    // Pascal Script keys of the scrambled script texts
    std::int32_t Ps_key1 = 0;
    std::int32_t Ps_key2 = 0;  // low 16 bits

    // Pop-up alarm classes 1..10 (element 0 unused); 1..6 serve the recent-alarm ring
    std::array<THistory_alarm_class, 11> History_alarm_classes{};
    bool History_alarms_any = false;
    // The raw scheme texts and scrambled script texts are kept for a save (some user may save).
    bool Keep_raw_texts = false;

    TProjectReserved Reserved;
};

// The process-wide settings.
TProjectSettings& ProjectSettings();

}  // namespace tarvik::core
