// The simulator's TCP side: one listening socket, one thread per client, one
// arm shared by all. It serves as many clients as it has descriptors; past that
// it accepts each further client and closes it at once, so that none waits
// unanswered in the listening queue.
#pragma once

#include <cstdint>
#include <expected>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "robot_behavior/unique_fd.hpp"
#include "sim/arm.hpp"
#include "sim/dispatch.hpp"
#include "sim/options.hpp"

namespace viruzor::sim {

using robot_behavior::UniqueFd;

class Server {
    struct Token {};  // only open() constructs

public:
    // Binds and listens; the reason when it cannot.
    static std::expected<std::unique_ptr<Server>, std::string> open(const std::string& host, std::uint16_t port,
                                                                    Arm& arm, Faults faults);
    Server(Token, UniqueFd listener, UniqueFd wake_read, UniqueFd wake_write, UniqueFd spare, Arm& arm, Faults faults);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    [[nodiscard]] const std::string& address() const noexcept { return address_; }  // "127.0.0.1:10003"
    [[nodiscard]] std::uint16_t port() const noexcept { return port_; }

    // Serves until stop() is called or `stop_fd` (if given) becomes readable,
    // then closes every connection and returns once all are finished.
    void run(int stop_fd = -1);
    // Safe from any thread.
    void stop() noexcept;

private:
    struct Session {
        UniqueFd socket;  // closed by its thread, under the sessions mutex
        bool finished = false;
        std::thread thread;
    };

    void accept_one();
    void turn_away();
    void reap_finished();
    void close_all();
    struct Connection;  // what one client's thread keeps between requests (server.cpp)

    void serve(int fd, std::uint64_t number);
    void handle(std::string_view frame, std::string& reply, Connection& connection) const;
    void took_motion(std::uint8_t mode_before, Connection& connection) const;

    UniqueFd listener_;
    UniqueFd wake_read_;
    UniqueFd wake_write_;
    UniqueFd spare_;  // a descriptor held back to accept and close clients past the limit
    Arm& arm_;
    Faults faults_;
    std::string address_;
    std::uint16_t port_ = 0;
    std::mutex sessions_mutex_;
    std::list<Session> sessions_;
    std::uint64_t sessions_started_ = 0;
};

}  // namespace viruzor::sim
