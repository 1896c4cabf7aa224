// An SNMP simulator (snmpsimd) serving rows written by the test, on one UDP
// address of the test's own (private) network namespace. The data file is
// "public.snmprec" (community "public"); rows are sorted by OID here, as the
// simulator wants them.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace testnet {

struct SnmpRow {
    std::string oid;   // dotted, without a leading dot
    std::string type;  // snmprec type: 2 integer, 4 string, 4x hex string, 65 Counter32, 70 Counter64, …
    std::string value; // as snmprec writes it (hex digits for 4x)
};

class SnmpSim {
public:
    // Starts snmpsimd on ip:port; check ok(). `ns` empty: this process's namespace.
    // `keep_order`: the rows are written as given, unsorted (the simulator then
    // walks them in file order: a table whose OIDs do not increase).
    SnmpSim(const std::string& ip, int port, std::vector<SnmpRow> rows, const std::string& ns = "",
            bool keep_order = false);
    ~SnmpSim();
    SnmpSim(const SnmpSim&) = delete;
    SnmpSim& operator=(const SnmpSim&) = delete;

    // Polls (snmpget of sysUpTime or the first row) until the simulator answers; false after 120 s.
    bool wait_ready();
    bool ok() const { return pid_ > 0; }

    // The snmprec text of rows (sorted by OID).
    static std::string snmprec(std::vector<SnmpRow> rows);

private:
    std::string ip_;
    int port_ = 161;
    std::string ns_;
    std::string dir_;
    std::string first_oid_;
    pid_t pid_ = -1;
};

// The OID components of a MAC text, "2.0.0.0.0.10" for 02:00:00:00:00:0A.
std::string mac_oid(const std::string& mac);
// The hex digits of a MAC text ("02000000000a").
std::string mac_hex(const std::string& mac);
// The hex digits of any bytes, for a "4x" row ("1b5b" for ESC "[").
std::string hex_bytes(std::string_view bytes);

} // namespace testnet
