// flvframewell-cli watch: converts the files that arrive in a folder, each
// once it has stopped growing, each version of a file once, across restarts.
// Every file is converted by a `convert` process of its own, so a file that
// crashes the libraries takes nothing else with it.
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <deque>
#include <map>
#include <memory>

#include "base/settings.h"
#include "batch/output_naming.h"
#include "batch/profile_file.h"
#include "batch/watch_folder.h"
#include "cli/cli_command.h"
#include "engine/output_files.h"
#include "platform/program_folder.h"
#include "profiles/profile_catalog.h"

namespace ffw::cli {

namespace {

const char *const kUsage =
    "Usage: flvframewell-cli watch DIR --profile INDEX|NAME [OPTIONS]\n"
    "       flvframewell-cli watch DIR --profile-file FILE [OPTIONS]\n"
    "\n"
    "Watches DIR (not its subfolders) and converts each file that arrives in\n"
    "it, once its size has not changed for a few seconds (a file still being\n"
    "copied in waits).  Each version of a file is converted once, across\n"
    "restarts too: what was done is noted in a small journal (by default\n"
    ".flvframewell-watch.state in the output folder).  A file the libraries\n"
    "cannot read is noted as failed and tried again only when it changes.\n"
    "The files already in DIR are converted first.  Hidden files (names\n"
    "beginning with \".\") are left alone.  Each output path is printed when\n"
    "its file is done.  Runs until Ctrl-C or SIGTERM, which finish the\n"
    "conversions under way.\n"
    "\n"
    "  -p, --profile INDEX|NAME   catalog position or profile name\n"
    "  --profile-file FILE        a profile given as a file (see convert --help)\n"
    "  -o, --out DIR              output folder (default: the program's)\n"
    "  --done DIR                 move each source here once it is converted\n"
    "  --name PATTERN             output names (see convert --help)\n"
    "  --existing number|skip|replace, --skip-existing  (see convert --help)\n"
    "  -j, --jobs N               convert N files at once (default 1)\n"
    "  --settle SECONDS           how long a size must stay the same (default 3)\n"
    "  --state FILE               the journal of what was done\n"
    "  --once                     convert what is in DIR, then end\n"
    "\n"
    "Exit status: 0 ended (--once: every file converted); 1 a file failed\n"
    "(--once), or the folder or journal could not be used; 2 bad arguments;\n"
    "130 Ctrl-C; 143 SIGTERM.\n";

// Set only by OnStopSignal and read by the timer in TWatchRun::Run; the handler just stores the
// signal number and leaves every reaction to that timer.
std::atomic<int> g_stopSignal{0};
void OnStopSignal(int signal) { g_stopSignal.store(signal); }

// The parsed command line; Folder, ProfileFile, OutFolder, DoneFolder and StateFile have been
// through CommandLineFile, while Profile is kept as typed.
struct TWatchRequest {
    QString Folder, Profile, ProfileFile, OutFolder, DoneFolder, StateFile;
    // Option and value pairs that are checked here and handed unchanged to every convert process.
    QStringList Passed; // --name, --existing for each convert
    int Jobs = 1;
    // Milliseconds: --settle 1.5 gives 1500.
    int SettleMs = 3000;
    bool Once = false;
};

// Parses the arguments; an empty text when they are good.
QString ParseWatchArguments(const QStringList &args, TWatchRequest &r)
{
    for (int i = 0; i < args.size(); ++i) {
        const QString a = args[i];
        // Takes the argument after the option and moves i past it; false when the option is the
        // last argument.
        auto next = [&](QString *value) {
            if (i + 1 >= args.size())
                return false;
            *value = args[++i];
            return true;
        };
        QString v;
        // An argument not starting with '-' is the watched folder, and a second one is refused.
        if (!a.startsWith(QLatin1Char('-'))) {
            if (!r.Folder.isEmpty())
                return QStringLiteral("one folder only ('%1' and '%2')").arg(r.Folder, a);
            r.Folder = CommandLineFile(a);
        } else if (a == QLatin1String("--once")) {
            r.Once = true;
        } else if (a == QLatin1String("--skip-existing")) {
            r.Passed << a;
        } else if (!next(&v)) {
            return QStringLiteral("%1 needs a value").arg(a);
        } else if (a == QLatin1String("-p") || a == QLatin1String("--profile")) {
            r.Profile = v;
        } else if (a == QLatin1String("--profile-file")) {
            r.ProfileFile = CommandLineFile(v);
        } else if (a == QLatin1String("-o") || a == QLatin1String("--out")) {
            r.OutFolder = CommandLineFile(v);
        } else if (a == QLatin1String("--done")) {
            r.DoneFolder = CommandLineFile(v);
        } else if (a == QLatin1String("--state")) {
            r.StateFile = CommandLineFile(v);
        } else if (a == QLatin1String("--name") || a == QLatin1String("--existing")) {
            // policy only checks that the --existing value parses; the value is passed on as text.
            TExistingOutputs policy;
            if (a == QLatin1String("--name") && !CheckNamePattern(v).isEmpty())
                return CheckNamePattern(v);
            if (a == QLatin1String("--existing") && !ParseExistingOutputs(v, &policy))
                return QStringLiteral("unknown --existing '%1' (number, skip or replace)").arg(v);
            r.Passed << a << v;
        } else if (a == QLatin1String("-j") || a == QLatin1String("--jobs")) {
            bool ok = false;
            r.Jobs = v.toInt(&ok);
            // Jobs must be a whole number from 1 to 64.
            if (!ok || r.Jobs < 1 || r.Jobs > 64)
                return QStringLiteral("bad number '%1' for --jobs (1 to 64)").arg(v);
        } else if (a == QLatin1String("--settle")) {
            bool ok = false;
            const double s = v.toDouble(&ok);
            if (!ok || s < 0 || s > 3600)
                return QStringLiteral("bad number '%1' for --settle (seconds, 0 to 3600)").arg(v);
            // For example, 2.5 seconds becomes 2500 ms; 0 is allowed.
            r.SettleMs = int(s * 1000);
        } else {
            return QStringLiteral("unknown option '%1' (see watch --help)").arg(a);
        }
    }
    if (r.Folder.isEmpty())
        return QStringLiteral("no folder to watch");
    // Equal emptiness means both were given or neither was; exactly one is required.
    if (r.Profile.isEmpty() == r.ProfileFile.isEmpty())
        return QStringLiteral("give --profile or --profile-file");
    // Both sides go through cleanPath, so "in/" and "in/." both compare as "in".
    const QString folder = QDir::cleanPath(r.Folder);
    for (const QString *f : {&r.OutFolder, &r.DoneFolder})
        if (!f->isEmpty() && QDir::cleanPath(*f) == folder)
            return QStringLiteral("the output and done folders must not be the watched folder itself");
    return QString();
}

// One watch session: the folder watcher's FileReady goes to Take, which queues the file; Pump
// starts convert processes up to the jobs limit; Finished reads each result, notes it in the
// journal and calls Pump and CheckIdle again. The event loop runs until CheckIdle quits it.
class TWatchRun {
public:
    TWatchRun(const TWatchRequest &r, QTextStream &out, QTextStream &err) : r_(r), out_(out), err_(err) {}
    int Run();

private:
    // The path together with its identity at the moment it settled; that identity is checked again
    // before the convert starts and after it ends.
    struct TItem {
        QString Path;
        TFileIdentity Id;
    };
    void Say(const QString &text)
    {
        err_ << "flvframewell-cli watch: " << text << "\n";
        err_.flush();
    }
    void Take(const QString &path, const TFileIdentity &id);
    void Pump();
    void Finished(QProcess *process, const TItem &item, int exitCode, bool crashed);
    QString MoveToDone(const QString &path);
    void CheckIdle();

    // A reference to the request; RunWatch keeps the request alive for the whole run.
    const TWatchRequest &r_;
    QTextStream &out_, &err_;
    QStringList convertArgs_;
    QString stateFile_;
    TWatchState state_;
    std::unique_ptr<TFolderWatcher> watcher_;
    std::deque<TItem> queue_;
    // Keyed by process; Finished erases the entry, and Pump uses it both to count the jobs under
    // way and to find paths already converting.
    std::map<QProcess *, TItem> running_;
    QEventLoop loop_;
    int exitCode_ = 0;
    // stopping_ blocks Take and Pump from starting anything new; anyFailed_ changes the exit code
    // only with --once.
    bool stopping_ = false, anyFailed_ = false;
};

void TWatchRun::Take(const QString &path, const TFileIdentity &id)
{
    // A file is ignored once stopping has begun, or when the journal already holds this version of
    // it.
    if (stopping_ || state_.Has(path, id))
        return;
    queue_.push_back({path, id});
    Pump();
}

void TWatchRun::Pump()
{
    while (!stopping_ && int(running_.size()) < r_.Jobs && !queue_.empty()) {
        // A file converting now waits for that to end before its next version.
        auto it = std::find_if(queue_.begin(), queue_.end(), [this](const TItem &item) {
            return std::none_of(running_.begin(), running_.end(),
                                [&](const auto &run) { return run.second.Path == item.Path; });
        });
        // Every queued item's path is converting now; the Finished of that process calls Pump
        // again.
        if (it == queue_.end())
            return;
        const TItem item = *it;
        queue_.erase(it);
        // The file changed or went away between settling and starting; Forget makes the watcher
        // wait for it to settle again, and the loop goes on with the next item.
        if (!(FileIdentity(item.Path) == item.Id)) {
            watcher_->Forget(item.Path); // changed or gone meanwhile: waits again
            continue;
        }
        // The process has no parent object; Finished deletes it with deleteLater.
        auto *process = new QProcess;
        process->setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(process, &QProcess::readyReadStandardError, [this, process] {
            err_ << QString::fromUtf8(process->readAllStandardError());
            err_.flush();
        });
        QObject::connect(process, &QProcess::finished, [this, process, item](int code, QProcess::ExitStatus status) {
            Finished(process, item, code, status != QProcess::NormalExit);
        });
        running_[process] = item;
        // Runs this same program's convert command; the "--" stops a file name that begins with
        // '-' from being read as an option.
        process->start(QCoreApplication::applicationFilePath(),
                       QStringList{QStringLiteral("convert")} + convertArgs_ + QStringList{QStringLiteral("--"), item.Path});
    }
}

// Tries the plain name, then base_(1).ext, base_(2).ext and so on: with a.tar.gz already present,
// the target becomes a.tar_(1).gz. A dangling symlink counts as taken because exists() is false
// for it. Returns the new path, or an empty text when the rename fails.
QString TWatchRun::MoveToDone(const QString &path)
{
    const QFileInfo info(path);
    const QString dir = r_.DoneFolder + QLatin1Char('/');
    QString target = dir + info.fileName();
    for (int n = 1; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
        target = dir + info.completeBaseName() + QStringLiteral("_(%1)").arg(n) +
                 (info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix());
    return QFile::rename(path, target) ? target : QString();
}

void TWatchRun::Finished(QProcess *process, const TItem &item, int exitCode, bool crashed)
{
    // The entry is erased first so the Pump call below can start another job; deleteLater keeps
    // the process readable for the rest of this method.
    running_.erase(process);
    process->deleteLater();
    err_ << QString::fromUtf8(process->readAllStandardError());
    QString output, state, error;
    // Standard output holds one JSON object per line from --progress json; lines that are not JSON
    // and converting lines are skipped, so the last other line gives state, output and error.
    for (const QByteArray &line : process->readAllStandardOutput().split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.value(QStringLiteral("state")).toString() == QLatin1String("converting") || o.isEmpty())
            continue;
        state = o.value(QStringLiteral("state")).toString();
        output = o.value(QStringLiteral("output")).toString();
        error = o.value(QStringLiteral("error")).toString();
    }
    QString reason;
    // A conversion that completed counts even when a stop came right after
    // it (the tool then ends with 143, its output whole).
    const bool complete = !crashed && (state == QLatin1String("done") ||
                                       (exitCode == 0 && state == QLatin1String("skipped")));
    // Exit code 2 means convert refused its arguments; since the same arguments go to every file,
    // the whole watch stops with 2.
    if (exitCode == 2 && !crashed) {
        // The profile or the options are wrong: so they are for every file.
        Say(QStringLiteral("the conversion's arguments were refused; stopping"));
        exitCode_ = 2;
        stopping_ = true;
    } else if (!complete && (crashed || exitCode >= 128 || state == QLatin1String("stopped"))) {
        // Not noted: converted again at the next start.
    } else if (!(FileIdentity(item.Path) == item.Id)) {
        // Still being written after all: this output is of a partial file.
        if (!output.isEmpty() && OutputMarked(output))
            QFile::remove(output);
        Say(QStringLiteral("%1 changed while it was converted; converted again once it settles").arg(item.Path));
        watcher_->Forget(item.Path);
    } else if (complete) {
        // If this cannot be noted, the run stops with exit code 1, because the journal could no
        // longer keep files from being converted twice.
        const bool noted = state_.Record(item.Path, item.Id, TWatchState::TResult::Done, &reason);
        if (!noted) {
            Say(QStringLiteral("cannot note %1 as done in %2: %3; stopping").arg(item.Path, stateFile_, reason));
            exitCode_ = 1;
            stopping_ = true;
        }
        if (!output.isEmpty()) {
            out_ << CommandLinePathText(output) << "\n";
            out_.flush();
        }
        // Moved only once noted: a source moved but not noted would be
        // converted again if it came back.
        if (!r_.DoneFolder.isEmpty() && noted && MoveToDone(item.Path).isEmpty())
            Say(QStringLiteral("cannot move %1 to %2").arg(item.Path, r_.DoneFolder));
    } else {
        // Any other outcome is noted as failed, so this version is not tried again; a changed
        // version gets a new identity.
        anyFailed_ = true;
        if (!state_.Record(item.Path, item.Id, TWatchState::TResult::Failed, &reason))
            Say(QStringLiteral("cannot note %1 as failed: %2").arg(item.Path, reason));
    }
    Pump();
    CheckIdle();
}

void TWatchRun::CheckIdle()
{
    // The loop ends only with nothing running, and then either on a stop or, with --once, once
    // nothing is queued and the watcher is waiting on no file.
    if (running_.empty() && (stopping_ || (r_.Once && queue_.empty() && watcher_->Waiting() == 0)))
        loop_.quit();
}

int TWatchRun::Run()
{
    // The profile is checked once here, so a wrong one stops at the start.
    QString error;
    // Catalog problems are reported through Say while loading; the display is reset afterwards
    // because the callback captures this.
    SetProfileErrorDisplay([this](const QString &text) { Say(text); });
    const bool loaded = LoadProfileCatalog(&error);
    SetProfileErrorDisplay({});
    if (!loaded) {
        Say(error);
        return 1;
    }
    TFormat fromFile;
    // With a profile file, a failed read stops the run; otherwise a name or index that
    // FindCatalogProfile cannot place (a negative result) does. Both give exit code 2.
    if (!r_.ProfileFile.isEmpty() ? !ReadProfileFile(r_.ProfileFile, &fromFile, &error)
                                  : FindCatalogProfile(r_.Profile) < 0) {
        Say(r_.ProfileFile.isEmpty() ? QStringLiteral("unknown profile '%1' (see flvframewell-cli profiles)").arg(r_.Profile)
                                     : error);
        return 2;
    }
    QString out = r_.OutFolder;
    // With no --out, the output folder comes from the OutputDir setting, and without that setting
    // from Output in the user data folder.
    if (out.isEmpty())
        out = SetupIni().ReadString(QStringLiteral("Setup"), QStringLiteral("OutputDir"),
                                    UserDataFolder() + QStringLiteral("Output"));
    for (const QString &folder : {out, r_.DoneFolder}) {
        if (!folder.isEmpty() && !QDir().mkpath(folder)) {
            Say(QStringLiteral("cannot create the folder %1").arg(folder));
            return 1;
        }
    }
    // By default the journal lives in the output folder, which cannot be the watched folder.
    stateFile_ = r_.StateFile.isEmpty() ? out + QStringLiteral("/.flvframewell-watch.state") : r_.StateFile;
    if (!state_.Open(stateFile_, &error)) {
        Say(QStringLiteral("cannot use the journal %1: %2").arg(stateFile_, error));
        return 1;
    }
    // Every convert gets the profile, the output folder, --progress json (which Finished parses)
    // and then the passed options.
    convertArgs_ = (r_.ProfileFile.isEmpty() ? QStringList{QStringLiteral("--profile"), r_.Profile}
                                             : QStringList{QStringLiteral("--profile-file"), r_.ProfileFile}) +
                   QStringList{QStringLiteral("--out"), out, QStringLiteral("--progress"), QStringLiteral("json")} +
                   r_.Passed;

    watcher_ = std::make_unique<TFolderWatcher>(r_.Folder, r_.SettleMs);
    // Lets the watcher pass over files whose present version the journal already holds.
    watcher_->Known = [this](const QString &path, const TFileIdentity &id) { return state_.Has(path, id); };
    QObject::connect(watcher_.get(), &TFolderWatcher::FileReady, [this](const QString &path, const TFileIdentity &id) {
        Take(path, id);
    });
    // With --once a vanished folder ends the run with exit code 1; otherwise the run keeps waiting
    // for it to return.
    QObject::connect(watcher_.get(), &TFolderWatcher::FolderGone, [this] {
        Say(QStringLiteral("%1 is gone; waiting for it to come back").arg(r_.Folder));
        if (r_.Once) {
            exitCode_ = 1;
            stopping_ = true;
            CheckIdle();
        }
    });
    QObject::connect(watcher_.get(), &TFolderWatcher::FolderBack,
                     [this] { Say(QStringLiteral("%1 is back").arg(r_.Folder)); });
    if (!watcher_->Start(&error)) {
        Say(error);
        return 1;
    }

    // The flag is cleared before the handlers go in; sigaction keeps the previous handlers, which
    // are put back after the loop.
    g_stopSignal.store(0);
    struct sigaction action = {}, previousInt = {}, previousTerm = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previousInt);
    sigaction(SIGTERM, &action, &previousTerm);
    int signal = 0;
    QTimer tick;
    tick.setInterval(100);
    // Only the first signal acts, because signal stays nonzero afterwards; the children are sent
    // terminate. CheckIdle also runs on every tick, so --once with nothing to convert still ends.
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (!signal && (signal = g_stopSignal.load()) != 0) {
            Say(QStringLiteral("stopping; the conversions under way are finished where they are"));
            stopping_ = true;
            for (auto &[process, item] : running_)
                process->terminate();
        }
        CheckIdle();
    });
    tick.start();
    loop_.exec();
    tick.stop();
    // Processes still listed after the loop are waited for without a time limit.
    for (auto &[process, item] : running_)
        process->waitForFinished(-1);
    sigaction(SIGINT, &previousInt, nullptr);
    sigaction(SIGTERM, &previousTerm, nullptr);
    // A signal outranks every other result: 143 for SIGTERM, 130 for SIGINT.
    if (signal)
        return signal == SIGTERM ? 143 : 130;
    if (exitCode_)
        return exitCode_;
    // Failed files change the exit code only with --once.
    return r_.Once && anyFailed_ ? 1 : 0;
}

int RunWatch(const QStringList &args, QTextStream &out, QTextStream &err)
{
    TWatchRequest request;
    const QString problem = ParseWatchArguments(args, request);
    // Bad arguments give exit code 2 before any catalog or folder is touched.
    if (!problem.isEmpty()) {
        err << "flvframewell-cli watch: " << problem << "\n";
        return 2;
    }
    TWatchRun run(request, out, err);
    return run.Run();
}

const CliCommand command("watch", "convert the files that arrive in a folder", kUsage, RunWatch);

} // namespace

} // namespace ffw::cli
