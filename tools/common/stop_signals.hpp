// The stop signals of the long-running programs (viruzor-sim, viruzor-view): one setup for both.
#pragma once

#include <pthread.h>

#include <csignal>

namespace viruzor::tools {

// Restores the default SIGINT and SIGTERM actions (a shell that starts a program in
// the background ignores SIGINT for it; we still want to stop on it) and blocks both
// in the calling thread, so every thread it creates inherits them blocked and the
// caller takes them one way of its own (a signalfd, sigwait). Returns the set.
inline sigset_t block_stop_signals() {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    return stop_signals;
}

}  // namespace viruzor::tools
