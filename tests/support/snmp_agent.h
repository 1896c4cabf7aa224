// A scripted SNMP v2c agent on one UDP address of the test's own network
// namespace, for tests that need an agent behave in ways no simulator does
// (tables that move, paced or hostile answers).
#pragma once

#include "traffic/snmp.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <thread>
#include <utility>
#include <vector>

namespace testnet {

// Every request is answered, from the agent's own thread, with the bindings
// `answer` gives for its PDU tag and first OID (each an OID and an encoded
// value element). An answer that takes its time holds up only this agent.
class ScriptedAgent {
public:
    using Binds = std::vector<std::pair<traffic::snmp::Oid, traffic::snmp::Bytes>>;
    using Answer = std::function<Binds(std::uint8_t pdu, const traffic::snmp::Oid& first)>;
    ScriptedAgent(const char* addr, Answer answer, std::uint16_t port = 161);
    // What `answer` gives for a request that gets no reply at all, or a
    // Response with the error status and no bindings.
    static Binds silence() { return {{traffic::snmp::Oid{}, traffic::snmp::Bytes{}}}; }
    static Binds error(std::int64_t status) { return {{traffic::snmp::Oid{}, traffic::snmp::int_(status)}}; }
    ~ScriptedAgent();
    ScriptedAgent(const ScriptedAgent&) = delete;
    ScriptedAgent& operator=(const ScriptedAgent&) = delete;
    bool ok() const { return ok_; }
    // Answers sent so far (each counted once its datagram has been handed to the system).
    int sent() const { return sent_.load(); }

private:
    void loop();

    Answer answer_;
    int fd_ = -1;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> sent_{0};
    std::thread thread_;
};

// The rows of a table after `at` (at most `most`), then endOfMibView when the
// table has no more.
ScriptedAgent::Binds next_rows(const std::map<traffic::snmp::Oid, traffic::snmp::Bytes>& table,
                               const traffic::snmp::Oid& at, std::size_t most = 25);

} // namespace testnet
