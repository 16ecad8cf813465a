#include "tests/peers/tshark_capture.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

namespace tarvik::peers {

namespace fs = std::filesystem;

std::string FindProgram(const char* name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const fs::path p = fs::path(dir) / name;
        if (::access(p.c_str(), X_OK) == 0) return p.string();
    }
    return "";
}

std::string RunCommand(const std::string& command) {
    std::string out;
    if (FILE* f = ::popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        ::pclose(f);
    }
    return out;
}

TTsharkCapture::TTsharkCapture(int port, std::string transport)
    : tshark_(FindProgram("tshark")), transport_(std::move(transport)), port_(port) {
    if (tshark_.empty()) {
        why_ = "tshark is not installed";
        return;
    }
    pcap_ = fs::temp_directory_path() /
            ("tarvik_capture_" + std::to_string(::getpid()) + "_" + std::to_string(port) + ".pcapng");
    fs::remove(pcap_);
    capture_ = std::make_unique<TPeerProcess>(
        tshark_, std::vector<std::string>{"-i", "lo", "-f", transport_ + " port " + std::to_string(port), "-w",
                                          pcap_.string(), "-q", "-a", "duration:120"});
    // The file gets its header once the interface is open and the filter set: from then on every
    // packet of the port is captured.
    for (int i = 0; i < 300 && !(fs::exists(pcap_) && fs::file_size(pcap_) > 0) && capture_->Running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!fs::exists(pcap_) || fs::file_size(pcap_) == 0) {
        capture_.reset();
        why_ = "tshark cannot capture on the loopback interface here";
    }
}

TTsharkCapture::~TTsharkCapture() {
    Stop();
    if (!pcap_.empty()) fs::remove(pcap_);
}

void TTsharkCapture::Stop() {
    if (capture_) capture_->Stop(SIGINT);
}

std::string TTsharkCapture::Decode(const std::string& protocol, const std::string& arguments) const {
    return RunCommand(tshark_ + " -r " + pcap_.string() + " -d " + transport_ + ".port==" + std::to_string(port_) + "," +
                      protocol + " " + arguments + " 2>/dev/null");
}

bool TTsharkCapture::WaitForFields(const std::string& protocol, const std::string& field, int count,
                                   int timeoutMs) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        // one line per frame, its occurrences separated by commas
        const std::string out = Decode(protocol, "-T fields -E occurrence=a -E aggregator=, -e " + field);
        int found = 0;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) found += 1 + static_cast<int>(std::count(line.begin(), line.end(), ','));
        if (found >= count) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

std::vector<std::string> TDissectedPdu::Values(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& [field, value] : fields)
        if (field == name) values.push_back(value);
    return values;
}

namespace {

// The value of attribute `name` in one PDML line, with the entities XML needs turned back.
std::string Attribute(const std::string& line, const std::string& name) {
    const std::string key = " " + name + "=\"";
    const std::size_t at = line.find(key);
    if (at == std::string::npos) return "";
    const std::size_t from = at + key.size();
    std::string value = line.substr(from, line.find('"', from) - from);
    for (const auto& [entity, text] : {std::pair<std::string, std::string>{"&quot;", "\""},
                                       {"&lt;", "<"},
                                       {"&gt;", ">"},
                                       {"&apos;", "'"},
                                       {"&amp;", "&"}}) {
        for (std::size_t p = value.find(entity); p != std::string::npos;
             p = value.find(entity, p + text.size()))
            value.replace(p, entity.size(), text);
    }
    return value;
}

}  // namespace

std::vector<TDissectedPdu> TTsharkCapture::Dissect(const std::string& protocol,
                                                   const std::string& pdu) const {
    // PDML lists each protocol and field on a line of its own, in order.
    std::istringstream pdml(Decode(protocol, "-T pdml"));
    std::vector<TDissectedPdu> pdus;
    int sourcePort = 0;
    bool inPdu = false;
    int depth = 0;  // open elements inside the current PDU
    for (std::string line; std::getline(pdml, line);) {
        const std::size_t open = line.find_first_not_of(' ');
        if (open == std::string::npos) continue;
        const std::string tag = line.substr(open);
        if (tag.rfind("<packet>", 0) == 0) inPdu = false;
        if (tag.rfind("<field name=\"" + transport_ + ".srcport\"", 0) == 0)
            sourcePort = std::atoi(Attribute(tag, "show").c_str());
        if (tag.rfind("<proto name=\"" + pdu + "\"", 0) == 0) {
            pdus.push_back({sourcePort, {}});
            inPdu = true;
            depth = 0;
            continue;
        }
        if (!inPdu) continue;
        if (tag.rfind("</", 0) == 0) {
            if (depth-- == 0) inPdu = false;
            continue;
        }
        if (tag.rfind("<field", 0) == 0 || tag.rfind("<proto", 0) == 0) {
            pdus.back().fields.emplace_back(Attribute(tag, "name"), Attribute(tag, "show"));
            if (tag.find("/>") == std::string::npos) ++depth;
        }
    }
    return pdus;
}

std::string TTsharkCapture::BadFrames(const std::string& protocol, const std::string& severity) const {
    return Decode(protocol, "-Y '_ws.malformed || _ws.expert.severity >= " + severity + "'");
}

std::string TTsharkCapture::BadProtocolFrames(const std::string& protocol, const std::string& severity) const {
    // A duplicate SACK (the receiver got a segment twice: a retransmission timer that ran out on a
    // loaded machine) is a warning of TCP's own that tcp.analysis.flags does not cover.
    return Decode(protocol, "-Y '_ws.malformed || (_ws.expert.severity >= " + severity +
                                " && !tcp.analysis.flags && !tcp.options.sack.dsack)'");
}

}  // namespace tarvik::peers
