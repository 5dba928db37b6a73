// quillmoor-batch: one download pass exactly as the window's Go runs it,
// with the same profile and the current directory, the progress shown as
// lines on standard error. For cron, scripts and tests.
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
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
    "usage: quillmoor-batch\n"
    "\n"
    "Runs one download pass over the active groups of the news server set in\n"
    "the profile ($XDG_CONFIG_HOME/quillmoor/Quillmoor.ini), exactly as Go in\n"
    "the window does, with the group lists and history of the current\n"
    "directory. Progress goes to standard error; its last line is the final\n"
    "status. Ctrl-C or SIGTERM stops the pass at once, also in the middle of\n"
    "a wait for the server; a second one ends the program at once. A server\n"
    "that sends nothing for NNTPTimeout seconds (60 by default) ends the pass.\n"
    "Exit status 0 when the pass ends with \"Operation complete\" (also after\n"
    "a stop), 1 otherwise.\n";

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
    if (argc > 1) {
        bool help = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0;
        std::fputs(kUsage, help ? stdout : stderr);
        return help && argc == 2 ? 0 : 2;
    }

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

    CConsoleWindow window(stderr);
    if (settings::Host().empty()) {
        window.MessageBox("No news server specified -- run 'Setup'");
        return 1;
    }
    std::unique_ptr<CProcessGroups> job(CProcessGroups::BeginThread(&window));

    std::thread signalThread([signals, &job, &window] {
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
            window.PrintLine("Stop requested; a second Ctrl-C ends at once");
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
