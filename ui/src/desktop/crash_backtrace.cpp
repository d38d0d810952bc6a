#include <velmora/ui/desktop/crash_backtrace.h>

#include <atomic>
#include <csignal>
#include <execinfo.h>
#include <unistd.h>

namespace velmora::ui::crash_backtrace {

namespace {

std::atomic<bool> g_installed { false };
constexpr int MAX_FRAMES = 64;

// Runs on the crashing thread: only calls that are safe in a signal handler, no allocation
// (backtrace_symbols_fd writes straight to the descriptor).
void on_fatal_signal(int signal)
{
    void* frames[MAX_FRAMES];
    int count = ::backtrace(frames, MAX_FRAMES);
    ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
    // The default action comes back, and raising the signal again ends the process the way it
    // would have ended without us. SA_RESETHAND alone does not do it when a handler installed
    // after ours (the script engine's) received the signal and called us: the signal would be
    // raised into that handler, which calls us again, for ever. That handler may also have
    // blocked the signal while it runs.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    sigset_t raised;
    sigemptyset(&raised);
    sigaddset(&raised, signal);
    ::sigprocmask(SIG_UNBLOCK, &raised, nullptr);
    ::raise(signal);
}

}

void install()
{
    if (g_installed.exchange(true))
        return;
    // The first backtrace loads the unwinder; doing it here keeps the dynamic loader (which
    // allocates) out of the signal handler.
    void* warm[1];
    ::backtrace(warm, 1);

    struct sigaction action {};
    action.sa_handler = on_fatal_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (int signal : { SIGSEGV, SIGABRT, SIGTRAP })
        ::sigaction(signal, &action, nullptr);
}

bool installed()
{
    return g_installed.load();
}

}
