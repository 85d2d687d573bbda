// viruzor-cli --replay: a wire trace's requests sent again to a controller, real
// or simulated, and its replies compared with the recorded ones.
//
// Each recorded connection is opened again (to the console's --host and --port,
// not the recorded address), each recorded request is sent as its bytes, a
// counting line as that many requests, and what comes back is compared with what
// the trace recorded: the reply up to its ';', no reply where the client's wait
// ran out, the connection's end or a reset. Where they differ the console says so
// on stdout, as "TRACE:LINE: expected ..., got ...; field N (name): ...", and goes
// on; a read whose value changed (a live arm moves) is told apart from a command
// answered otherwise (a refusal, a failure), and each is counted. A request that
// may never have gone out (the exchange failed before it could, or was
// interrupted) is not sent.
#pragma once

#include <cstdint>
#include <string>

namespace viruzor::cli {

struct ReplayRequest {
    std::string trace;
    std::string host;
    std::uint16_t port = 0;
    bool recorded_timing = true;  // each request at its recorded time within its connection
};

// Exit status: 0 every reply as recorded, 1 one differed, a connect failed or the
// trace could not be read.
[[nodiscard]] int replay_requests(const ReplayRequest& request);

}  // namespace viruzor::cli
