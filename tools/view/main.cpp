// viruzor-view: a live page of an arm controller, served over HTTP.
#include <pthread.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <chrono>
#include <csignal>
#include <exception>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "assets.hpp"
#include "common/descriptor_limit.hpp"
#include "common/stop_signals.hpp"
#include "dry_run.hpp"
#include "feed.hpp"
#include "history.hpp"
#include "host.hpp"
#include "http_server.hpp"
#include "options.hpp"
#include "paths.hpp"
#include "sampler.hpp"

namespace {

using namespace viruzor::view;

enum Exit { done = 0, cannot_serve = 1, usage_failure = 2 };

// The most samples the history holds, whatever the rate and window: about 10 MB.
constexpr std::size_t history_most = 60'000;

Exit fail(const std::string& message, Exit code) {
    std::cerr << "viruzor-view: " << message << '\n';
    return code;
}

// The terminal's lines, whole, from whichever thread.
void say(std::string_view line) {
    static std::mutex mutex;
    std::scoped_lock lock(mutex);
    std::cout << line << '\n' << std::flush;
}

// The dry run's exit status: the worst of its files. A file that cannot be
// checked is reported on stderr by its name alone, "FILE: ..." or
// "FILE:LINE:COLUMN: ...", as a compiler reports it.
int dry_run(const ViewOptions& options, const ArmModel& model) {
    Exit status = done;
    for (const std::string& file : options.check_files) {
        auto checked = check_path(file, model, options.speed);
        if (!checked) {
            std::cout << std::flush;
            std::cerr << checked.error() << '\n';
            status = usage_failure;
            continue;
        }
        std::cout << checked->report();
        if (!checked->passes() && status == done) status = cannot_serve;
    }
    return status;
}

// Serves the page, its state and its event stream, sampling the controller, until
// SIGINT or SIGTERM.
int serve(const ViewOptions& options, const ArmModel& model, const nlohmann::json& paths) {
    std::signal(SIGPIPE, SIG_IGN);
    viruzor::tools::raise_descriptor_limit();  // each open page holds one for its event stream
    boost::asio::io_context loop(1);
    Feed feed(loop);
    const double started = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    History history(options.history, history_most, started);
    const Site site{assets(), json_text(model.to_json()), json_text(paths), feed, history};
    auto server = HttpServer::listen(loop, options.bind, options.http_port, site);
    if (!server)
        return fail("cannot listen on " + url_host(options.bind) + ':' + std::to_string(options.http_port) + ": " +
                        server.error(),
                    cannot_serve);
    say("viruzor-view serving http://" + url_host(options.bind) + ':' + std::to_string(server->port()) + '/');

    // The sampler's thread keeps the stop signals blocked (its reads are not
    // cut short by them); the event loop takes them.
    const sigset_t stop_signals = viruzor::tools::block_stop_signals();
    Sampler sampler(
        {options.host, options.port}, model, options.rate, history,
        [&feed](std::string json) { feed.publish(std::move(json)); }, say);
    std::jthread sampling([&sampler](const std::stop_token& stop) { sampler.run(stop); });
    boost::asio::signal_set signals(loop, SIGINT, SIGTERM);
    ::pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);
    signals.async_wait([&](const boost::system::error_code&, int) {
        server->stop();
        loop.stop();
    });
    server->start();
    loop.run();
    return done;
}

// The command line: the usage, the dry run, or the server.
int run(int argc, char** argv) {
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
    if (options->check) return dry_run(*options, model);
    auto paths = load_paths(options->paths, model);
    if (!paths) return fail(paths.error(), usage_failure);
    return serve(*options, model, *paths);
}

}  // namespace

int main(int argc, char** argv) {
    // What the steps above do not foresee (say, memory running out while loading)
    // ends the program with a line and its status, not an abort.
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "viruzor-view: " << e.what() << '\n';
        return cannot_serve;
    }
}
