// quillmoor-batch: one download pass exactly as the window's Go runs it,
// with the same profile and the current directory, the progress shown on
// standard error. For timers, cron, scripts and tests.
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#include <string>
#include <vector>

#include "display/ConsoleWindow.h"
#include "job/NzbJob.h"
#include "job/ProcessGroups.h"
#include "nzb/NzbFile.h"
#include "settings/Settings.h"

namespace {

const char kUsage[] =
    "usage: quillmoor-batch [--quiet]\n"
    "       quillmoor-batch [--quiet] --write-nzb FILE\n"
    "       quillmoor-batch [--quiet] --nzb FILE...\n"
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
    "  -q, --quiet          print only errors and, at the end, the counts and status\n"
    "      --nzb FILE...    instead of a pass, fetch every file the NZB files list,\n"
    "                       by Message-ID, into the download directory\n"
    "      --write-nzb FILE after the pass, write an NZB file of what it saved\n"
    "  -h, --help           print this and exit\n"
    "      --version        print the version and exit\n"
    "\n"
    "Exit status 0 when the pass ends with \"Operation complete\" (also after\n"
    "a stop), 1 otherwise (a file of an NZB that no server has whole\n"
    "included), 2 for an unknown option or a file that is not an NZB.\n"
    "See quillmoor-batch(1).\n";

struct Options {
    bool bQuiet = false;
    std::vector<std::string> nzbFiles;  // --nzb: fetch these instead of a pass
    std::string writeNzb;               // --write-nzb
    int nExit = -1;  // 0 or above: exit with it at once
};

int UsageError(const char* text, const char* arg)
{
    std::fprintf(stderr, text, arg);
    std::fputs("Try 'quillmoor-batch --help' for more.\n", stderr);
    return 2;
}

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
        if (std::strcmp(arg, "--nzb") == 0) {
            // Every argument up to the next option is an NZB file.
            while (i + 1 < argc && argv[i + 1][0] != '-') options.nzbFiles.push_back(argv[++i]);
            if (options.nzbFiles.empty()) {
                options.nExit = UsageError("quillmoor-batch: '%s' needs at least one NZB file\n", arg);
                return options;
            }
            continue;
        }
        if (std::strcmp(arg, "--write-nzb") == 0) {
            if (i + 1 >= argc) {
                options.nExit = UsageError("quillmoor-batch: '%s' needs the file to write\n", arg);
                return options;
            }
            options.writeNzb = argv[++i];
            continue;
        }
        options.nExit = UsageError(arg[0] == '-' ? "quillmoor-batch: unknown option '%s'\n"
                                                 : "quillmoor-batch: unexpected argument '%s'\n",
                                   arg);
        return options;
    }
    if (!options.nzbFiles.empty() && !options.writeNzb.empty())
        options.nExit = UsageError("quillmoor-batch: %s writes what a pass saved; it does not go with --nzb\n",
                                   "--write-nzb");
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

// What the pass saved, for another downloader or another run; an NZB
// lists at least one file, so a pass that saved nothing writes none.
bool WriteNzb(CConsoleWindow& window, const std::string& path, const CSavedFiles& saved)
{
    if (saved.Empty()) {
        window.PrintLine("  Nothing saved: no NZB file written to " + path);
        return true;
    }
    if (!nzb::Save(path, saved.Nzb())) {
        window.PrintLine("  Unable to write " + path + ": " + std::strerror(errno));
        return false;
    }
    const std::size_t n = saved.Nzb().files.size();
    window.PrintLine("  " + std::to_string(n) + (n == 1 ? " file" : " files") + " written to " + path);
    return true;
}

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
    // Every NZB file is read before anything is fetched: one that is no
    // NZB ends the program untouched.
    std::vector<CNzbInput> inputs;
    for (const std::string& path : options.nzbFiles) {
        CNzbInput input;
        input.path = path;
        CString failure;
        if (!nzb::Read(path, input.nzb, failure)) {
            window.PrintLine("  " + failure);
            return 2;
        }
        inputs.push_back(std::move(input));
    }
    std::unique_ptr<CProcessGroups> job(inputs.empty() ? CProcessGroups::BeginThread(&window)
                                                       : CNzbJob::BeginThread(&window, std::move(inputs)));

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
    int status = outcome == JobOutcome::Complete || outcome == JobOutcome::Stopped ? 0 : 1;
    if (!options.writeNzb.empty() && !WriteNzb(window, options.writeNzb, job->Saved())) status = 1;
    return status;
}
