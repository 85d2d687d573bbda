// A scripted arm controller for tests: a real TCP peer on a loopback ephemeral
// port, served by one thread of the test process.
//
// It takes one connection at a time (and the next one after the client has gone),
// cuts the byte stream into requests at each ';', records every request text and
// answers each one as the test's responder says: a reply, a reply in pieces with
// delays, nothing, an orderly close or a reset.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace viruzor::fake {

using namespace std::chrono_literals;

// The controller's answer to a mode read (ReadCurFSM): 33 stands still, 2 moves.
inline std::string mode_reply(int mode) { return "ReadCurFSM,OK," + std::to_string(mode) + ",;"; }

// What the fake does with one request.
struct Answer {
    enum class End { keep, close, reset };
    struct Chunk {
        std::chrono::milliseconds delay;  // waited before these bytes are written
        std::string bytes;
    };

    std::vector<Chunk> chunks;
    End end = End::keep;

    // The whole reply, written at once.
    static Answer reply(std::string text) { return Answer{{{0ms, std::move(text)}}, End::keep}; }
    // The reply in two writes with a pause between them.
    static Answer split(std::string first, std::chrono::milliseconds pause, std::string second) {
        return Answer{{{0ms, std::move(first)}, {pause, std::move(second)}}, End::keep};
    }
    // No answer; the connection stays open.
    static Answer silence() { return Answer{}; }
    // Orderly close (FIN) instead of an answer.
    static Answer close() { return Answer{{}, End::close}; }
    // Abortive close (RST, SO_LINGER 0) instead of an answer.
    static Answer reset() { return Answer{{}, End::reset}; }

    // Further bytes written `pause` after the previous ones.
    Answer then(std::chrono::milliseconds pause, std::string bytes) && {
        chunks.push_back({pause, std::move(bytes)});
        return std::move(*this);
    }
    // Waits `pause` before the first bytes.
    Answer after(std::chrono::milliseconds pause) && {
        if (chunks.empty()) chunks.push_back({pause, {}});
        else chunks.front().delay += pause;
        return std::move(*this);
    }
};

// Chooses the answer to a request, e.g. "ReadCurFSM,0,;".
using Responder = std::function<Answer(const std::string& request)>;

class FakeController {
public:
    // Listens on `bind_address` (numeric, e.g. "127.0.0.1" or "::1") at an
    // ephemeral port. Throws std::system_error when that address cannot be bound.
    explicit FakeController(Responder responder = acknowledge(), std::string bind_address = "127.0.0.1")
        : responder_(std::move(responder)), address_(std::move(bind_address)) {
        listen_on_address();
        if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
        thread_ = std::thread([this] { run(); });
    }
    FakeController(const FakeController&) = delete;
    FakeController& operator=(const FakeController&) = delete;
    ~FakeController() {
        const char byte = 0;
        [[maybe_unused]] auto written = ::write(stop_pipe_[1], &byte, 1);
        thread_.join();
        for (int fd : {listen_fd_, stop_pipe_[0], stop_pipe_[1]}) ::close(fd);
    }

    [[nodiscard]] std::uint16_t port() const { return port_; }
    [[nodiscard]] const std::string& address() const { return address_; }

    // Replaces the script for the requests still to come.
    void respond(Responder responder) {
        std::lock_guard lock(mutex_);
        responder_ = std::move(responder);
    }

    // Every request received so far, in order, each with its ",;".
    [[nodiscard]] std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Requests whose answer has been carried out completely.
    [[nodiscard]] std::size_t answered() const {
        std::lock_guard lock(mutex_);
        return answered_;
    }
    // Connections accepted so far.
    [[nodiscard]] std::size_t connections() const {
        std::lock_guard lock(mutex_);
        return connections_;
    }
    // Connections that the client closed or reset.
    [[nodiscard]] std::size_t closed_by_client() const {
        std::lock_guard lock(mutex_);
        return closed_by_client_;
    }

    bool wait_for_answered(std::size_t count, std::chrono::milliseconds limit = 10s) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return answered_ >= count; });
    }
    bool wait_for_closed_by_client(std::size_t count, std::chrono::milliseconds limit = 10s) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return closed_by_client_ >= count; });
    }

    // ---- ready-made responders -------------------------------------------------------

    // The command name of a request: the text before its first ','.
    static std::string_view command_of(std::string_view request) { return request.substr(0, request.find(',')); }

    // "<Name>,OK,;" for every request.
    static Responder acknowledge() {
        return [](const std::string& request) { return Answer::reply(std::string(command_of(request)) + ",OK,;"); };
    }
    // The same reply to every request.
    static Responder fixed(std::string text) {
        return [text = std::move(text)](const std::string&) { return Answer::reply(text); };
    }
    // The given answers in order; afterwards silence, or the last one again.
    static Responder sequence(std::vector<Answer> answers, bool repeat_last = false) {
        auto next = std::make_shared<std::size_t>(0);
        return [answers = std::move(answers), next, repeat_last](const std::string&) {
            if (*next < answers.size()) return answers[(*next)++];
            if (repeat_last && !answers.empty()) return answers.back();
            return Answer::silence();
        };
    }

private:
    void listen_on_address() {
        addrinfo hints{};
        hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (const int rc = ::getaddrinfo(address_.c_str(), "0", &hints, &found); rc != 0)
            throw std::system_error(EINVAL, std::generic_category(), gai_strerror(rc));
        std::unique_ptr<addrinfo, void (*)(addrinfo*)> list(found, ::freeaddrinfo);
        listen_fd_ = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listen_fd_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
        const int yes = 1;
        ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        if (::bind(listen_fd_, found->ai_addr, found->ai_addrlen) != 0 || ::listen(listen_fd_, 8) != 0) {
            const int error = errno;
            ::close(listen_fd_);
            throw std::system_error(error, std::generic_category(), "bind " + address_);
        }
        sockaddr_storage bound{};
        socklen_t length = sizeof(bound);
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&bound), &length);
        port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                  : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    }

    // Waits until `fd` is readable (true) or the fake is being stopped (false);
    // with a limit, also false when it passes without `fd` becoming readable.
    bool wait_readable(int fd, int limit_ms = -1) const {
        pollfd watched[2] = {{stop_pipe_[0], POLLIN, 0}, {fd, static_cast<short>(fd >= 0 ? POLLIN : 0), 0}};
        for (;;) {
            const int ready = ::poll(watched, 2, limit_ms);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0 || (watched[0].revents != 0)) return false;
            return true;
        }
    }
    // Sleeps, unless the fake is stopped meanwhile (false).
    bool pause(std::chrono::milliseconds delay) const {
        if (delay <= 0ms) return true;
        pollfd watched{stop_pipe_[0], POLLIN, 0};
        return ::poll(&watched, 1, static_cast<int>(delay.count())) == 0;
    }

    void run() {
        while (wait_readable(listen_fd_)) {
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            {
                std::lock_guard lock(mutex_);
                ++connections_;
            }
            changed_.notify_all();
            const bool go_on = serve(fd);
            if (!go_on) return;
        }
    }

    // Serves one connection; false when the fake is being stopped.
    bool serve(int fd) {
        std::string pending;
        char buffer[4096];
        for (;;) {
            if (!wait_readable(fd)) {
                ::close(fd);
                return false;
            }
            const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ::close(fd);
                {
                    std::lock_guard lock(mutex_);
                    ++closed_by_client_;
                }
                changed_.notify_all();
                return true;
            }
            pending.append(buffer, static_cast<std::size_t>(n));
            for (std::size_t end; (end = pending.find(';')) != std::string::npos;) {
                std::string request = pending.substr(0, end + 1);
                pending.erase(0, end + 1);
                Responder responder;
                {
                    std::lock_guard lock(mutex_);
                    requests_.push_back(request);
                    responder = responder_;
                }
                const Answer answer = responder(request);
                for (const auto& chunk : answer.chunks) {
                    if (!pause(chunk.delay)) {
                        ::close(fd);
                        return false;
                    }
                    send_all(fd, chunk.bytes);
                }
                if (answer.end == Answer::End::reset) {
                    const linger abort{1, 0};
                    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
                }
                if (answer.end != Answer::End::keep) ::close(fd);
                {
                    std::lock_guard lock(mutex_);
                    ++answered_;
                }
                changed_.notify_all();
                if (answer.end != Answer::End::keep) return true;
            }
        }
    }

    static void send_all(int fd, std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Responder responder_;
    std::vector<std::string> requests_;
    std::size_t answered_ = 0;
    std::size_t connections_ = 0;
    std::size_t closed_by_client_ = 0;

    std::string address_;
    std::uint16_t port_ = 0;
    int listen_fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace viruzor::fake
