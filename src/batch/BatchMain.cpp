// quillmoor-batch: one download pass exactly as the window's Go runs it,
// with the same profile and the current directory, the progress shown on
// standard error. For timers, cron, scripts and tests.
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#include "display/ConsoleWindow.h"
#include "job/ProcessGroups.h"
#include "settings/Settings.h"

namespace {

const char kUsage[] =
    "usage: quillmoor-batch [--quiet]\n"
    "       quillmoor-batch --help | --version\n"
    "\n"
    "Runs one download pass over the active groups of the news server set in\n"
    "the profile ($XDG_CONFIG_HOME/quillmoor/Quillmoor.ini), exactly as Go in\n"
    "the window does, with the group lists and history of the current\n"
    "directory. Progress goes to standard error: on a terminal one line\n"
    "rewritten in place, otherwise a line for each status text, subject and\n"
    "saved file; the last line is the final status. Ctrl-C or SIGTERM stops\n"
    "the pass at once, also in the middle of a wait for the server; a second\n"
    "one ends the program at once. A server that sends nothing for NNTPTimeout\n"
    "seconds (60 by default) ends the pass.\n"
    "\n"
    "  -q, --quiet    print only errors and, at the end, the counts and status\n"
    "  -h, --help     print this and exit\n"
    "      --version  print the version and exit\n"
    "\n"
    "Exit status 0 when the pass ends with \"Operation complete\" (also after\n"
    "a stop), 1 otherwise, 2 for an unknown option. See quillmoor-batch(1).\n";

struct Options {
    bool bQuiet = false;
    int nExit = -1;  // 0 or above: exit with it at once
};

Options ParseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            std::fputs(kUsage, stdout);
            options.nExit = 0;
            return options;
        }
        if (std::strcmp(arg, "--version") == 0) {
            std::puts("quillmoor-batch (Quillmoor) " QUILLMOOR_VERSION);
            options.nExit = 0;
            return options;
        }
        if (std::strcmp(arg, "--quiet") == 0 || std::strcmp(arg, "-q") == 0) {
            options.bQuiet = true;
            continue;
        }
        if (arg[0] == '-')
            std::fprintf(stderr, "quillmoor-batch: unknown option '%s'\n", arg);
        else
            std::fprintf(stderr, "quillmoor-batch: unexpected argument '%s'\n", arg);
        std::fputs("Try 'quillmoor-batch --help' for more.\n", stderr);
        options.nExit = 2;
        return options;
    }
    return options;
}

// Rewriting a line in place needs a terminal that understands it; a dumb
// one, like a pipe, gets the lines.
CConsoleWindow::Mode OutputMode(const Options& options)
{
    if (options.bQuiet) return CConsoleWindow::Mode::Quiet;
    const char* term = std::getenv("TERM");
    if (::isatty(STDERR_FILENO) == 1 && !(term && std::strcmp(term, "dumb") == 0))
        return CConsoleWindow::Mode::Terminal;
    return CConsoleWindow::Mode::Lines;
}

// Between the signal thread and the end of main.
std::mutex g_jobMutex;
bool g_bJobGone = false;
std::atomic<int> g_nSignals{0};  // interrupts taken
// The end of main asks the signal thread (by SIGUSR1) whether a second
// interrupt is still waiting; only that thread takes interrupts, so none
// can be half taken while it looks.
std::condition_variable g_looked;
bool g_bLooked = false;

}  // namespace

int main(int argc, char** argv)
{
    const Options options = ParseOptions(argc, argv);
    if (options.nExit >= 0) return options.nExit;

    // A reader of our output that goes away (a pipe into head) must not end
    // the pass in the middle of a group: its writes just fail.
    std::signal(SIGPIPE, SIG_IGN);

    // Interrupts are taken by one thread of our own, never by the job.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    CConsoleWindow window(stderr, OutputMode(options));
    if (settings::Host().empty()) {
        window.MessageBox("No news server specified -- run 'Setup'");
        return 1;
    }
    std::unique_ptr<CProcessGroups> job(CProcessGroups::BeginThread(&window));

    std::thread signalThread([signals, &job, &window, quiet = options.bQuiet] {
        int sig;
        while (sigwait(&signals, &sig) == 0) {
            if (sig == SIGUSR1) {
                // The pass has ended: a second interrupt that came while it
                // was ending still ends the program so.
                sigset_t pending;
                if (g_nSignals > 0 && sigpending(&pending) == 0 &&
                    (sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1))
                    _exit(130);
                std::lock_guard<std::mutex> lock(g_jobMutex);
                g_bLooked = true;
                g_looked.notify_all();
                continue;
            }
            if (++g_nSignals > 1) _exit(130);
            std::lock_guard<std::mutex> lock(g_jobMutex);
            if (g_bJobGone) continue;  // the pass has ended: nothing to stop
            if (!quiet) window.PrintLine("Stop requested; a second Ctrl-C ends at once");
            // A terminal's Ctrl-C and a SIGTERM alike: the job's waits end now.
            job->RequestStop();
        }
    });
    const pthread_t signalHandle = signalThread.native_handle();
    signalThread.detach();

    window.WaitFor(WM_JOB_DONE);
    job->Join();
    {
        // From here on the job and the window may go: the signal thread
        // no longer touches them.
        std::lock_guard<std::mutex> lock(g_jobMutex);
        g_bJobGone = true;
    }
    window.PrintSummary();
    if (g_nSignals > 0) {
        pthread_kill(signalHandle, SIGUSR1);
        std::unique_lock<std::mutex> lock(g_jobMutex);
        g_looked.wait(lock, [] { return g_bLooked; });
    }
    const JobOutcome outcome = job->Outcome();
    return outcome == JobOutcome::Complete || outcome == JobOutcome::Stopped ? 0 : 1;
}
