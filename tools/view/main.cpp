// viruzor-view: a live page of an arm controller, served over HTTP.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "assets.hpp"
#include "options.hpp"
#include "paths.hpp"
#include "sampler.hpp"
#include "stop_signals.hpp"

// After Eigen (through sampler.hpp): it brings <resolv.h>, whose macro _res
// would rename a parameter in Eigen's templates.
#include <httplib.h>

namespace {

using namespace viruzor::view;

enum Exit { done = 0, cannot_serve = 1, usage_failure = 2 };

// An open /events stream sends a comment this often while nothing new comes,
// so that a page that went away is noticed.
constexpr std::chrono::seconds keepalive{1};

Exit fail(const std::string& message, Exit code) {
    std::cerr << "viruzor-view: " << message << '\n';
    return code;
}

// Served from the built-in bytes as they are. A provider of known length is
// also never compressed: compressing three.js anew for every page costs seconds.
void serve_assets(httplib::Server& server) {
    for (const Asset& asset : assets())
        server.Get(std::string(asset.path), [asset](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(asset.body.size(), std::string(asset.type),
                                          [asset](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                              return sink.write(asset.body.data() + offset, length);
                                          });
        });
}

void serve_state(httplib::Server& server, const Hub& hub, std::string model, std::string paths) {
    auto json = [](std::string body) {
        return [body = std::move(body)](const httplib::Request&, httplib::Response& response) {
            response.set_content(body, "application/json");
        };
    };
    server.Get("/favicon.ico", [](const httplib::Request&, httplib::Response& response) { response.status = 204; });
    server.Get("/model", json(std::move(model)));
    server.Get("/paths", json(std::move(paths)));
    server.Get("/state", [&hub](const httplib::Request&, httplib::Response& response) {
        auto snapshot = hub.next(0, keepalive);
        response.set_content(snapshot ? snapshot->json : hub.latest().json, "application/json");
    });
    server.Get("/events", [&hub](const httplib::Request&, httplib::Response& response) {
        response.set_header("Cache-Control", "no-cache");
        response.set_chunked_content_provider(
            "text/event-stream", [&hub, seen = std::uint64_t{0}](std::size_t, httplib::DataSink& sink) mutable {
                auto snapshot = hub.next(seen, keepalive);
                if (!snapshot) {
                    sink.done();
                    return true;
                }
                std::string message = ": waiting\n\n";
                if (snapshot->sequence != seen) {
                    seen = snapshot->sequence;
                    message = "data: " + snapshot->json + "\n\n";
                }
                return sink.write(message.data(), message.size());
            });
    });
}

int serve(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    auto options = parse_options(args);
    if (!options) {
        std::cerr << "viruzor-view: " << options.error() << "\n\n" << usage();
        return usage_failure;
    }
    if (options->help) {
        std::cout << usage();
        return done;
    }

    ArmModel model;
    if (options->model) {
        auto loaded = load_model(*options->model);
        if (!loaded) return fail(loaded.error(), usage_failure);
        model = std::move(*loaded);
    }
    auto paths = load_paths(options->paths, model);
    if (!paths) return fail(paths.error(), usage_failure);

    const Controller controller{options->host, options->port};
    viruzor::RobotImpl robot;
    if (auto failure = open_connection(robot, controller))
        return fail("cannot connect to " + controller.host + ':' + std::to_string(controller.port) + ": " + *failure,
                    cannot_serve);

    // The signals are taken by one thread with sigwait.
    std::signal(SIGPIPE, SIG_IGN);
    const sigset_t stop_signals = block_stop_signals();

    Hub hub;
    Sampler sampler(std::move(robot), controller, model, hub, options->rate);
    std::jthread sampling([&sampler](const std::stop_token& stop) { sampler.run(stop); });

    httplib::Server server;
    // Each open page holds one thread for its /events stream.
    server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    // One request per connection: an idle kept-alive connection would hold its
    // thread, and so the stop, for seconds. The page makes a handful of requests.
    server.set_keep_alive_max_count(1);
    serve_assets(server);
    serve_state(server, hub, json_text(model.to_json()), json_text(*paths));

    const int port = options->http_port == 0
                         ? server.bind_to_any_port(options->bind)
                         : (server.bind_to_port(options->bind, options->http_port) ? options->http_port : -1);
    if (port <= 0) {
        hub.stop();
        return fail("cannot listen on " + options->bind + ':' + std::to_string(options->http_port), cannot_serve);
    }
    std::cout << "viruzor-view serving http://" << options->bind << ':' << port << "/\n" << std::flush;

    std::atomic<bool> stopped_by_signal = false;
    std::jthread signals([&] {
        int signal = 0;
        ::sigwait(&stop_signals, &signal);
        stopped_by_signal = true;
        hub.stop();
        server.stop();
    });
    const bool listened = server.listen_after_bind();
    if (!stopped_by_signal) ::kill(::getpid(), SIGTERM);  // wakes the signal thread
    signals.join();
    return listened ? done : fail("the server stopped", cannot_serve);
}

}  // namespace

int main(int argc, char** argv) {
    // What the steps above do not foresee (say, memory running out while loading)
    // ends the program with a line and its status, not an abort.
    try {
        return serve(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "viruzor-view: " << e.what() << '\n';
        return cannot_serve;
    }
}
