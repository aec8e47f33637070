#include "base/media_logger.h"
#include "base/library_lock.h"

#include <QCoreApplication>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

#include "base/media_common.h"

namespace ffw {

namespace {

std::atomic<TMediaLogger *> g_logger{nullptr};
std::mutex g_createLock;

// The unfinished line of every thread that logs from the libraries.
struct TLogList {
    std::mutex Lock;
    std::map<uint64_t, QString> Pending;
};

TLogList &LogList()
{
    static TLogList list;
    return list;
}

void LibraryCallback(void *ptr, int level, const char *fmt, va_list vl)
{
    if (level > av_log_get_level())
        return;
    QString prefix;
    if (ptr) {
        AVClass *cls = *static_cast<AVClass **>(ptr);
        if (cls && cls->item_name)
            prefix = QString::asprintf("[%s @ %p] ", cls->item_name(ptr), ptr);
    }
    char buf[2048];
    va_list copy;
    va_copy(copy, vl);
    vsnprintf(buf, sizeof buf, fmt, copy);
    va_end(copy);
    TMediaLogger::LibraryMessage(level, prefix, QString::fromUtf8(buf));
}

} // namespace

int LogLevelToLibrary(TLogLevel level) { return (int(level) - 1) * 8; }

TLogLevel LibraryToLogLevel(int L)
{
    if (L < -8)
        return llQuiet;
    if (L >= 48)
        return llDebug;
    // Division rounding towards minus infinity.
    const int q = (L >= 0) ? L / 8 : -((-L + 7) / 8);
    return TLogLevel(q + 1);
}

uint64_t CurrentThreadId() { return uint64_t(syscall(SYS_gettid)); }

TMediaLogger::TMediaLogger()
{
    TMediaLogger *expected = nullptr;
    if (!g_logger.compare_exchange_strong(expected, this))
        throw std::logic_error("Allow creating only one instance of TMediaLogger.");
}

TMediaLogger::~TMediaLogger()
{
    TMediaLogger *self = this;
    g_logger.compare_exchange_strong(self, nullptr);
}

TMediaLogger *TMediaLogger::Current() { return g_logger.load(); }

TMediaLogger &TheLogger()
{
    std::lock_guard g(g_createLock);
    if (TMediaLogger *l = g_logger.load())
        return *l;
    return *new TMediaLogger();
}

void TMediaLogger::SetLogLevel(TLogLevel level)
{
    logLevel_ = level;
    if (TMediaLoader::Instance().LibraryLoaded(libAVUtil))
        av_log_set_level(LogLevelToLibrary(level));
}

bool TMediaLogger::SetLogLevelByName(const QString &name)
{
    static const struct { const char *Name; int Level; } names[] = {
        {"quiet", -8}, {"panic", 0}, {"fatal", 8}, {"error", 16},
        {"warning", 24}, {"info", 32}, {"verbose", 40}, {"debug", 48}};
    const QString n = name.trimmed();
    for (const auto &e : names)
        if (n.compare(QLatin1String(e.Name), Qt::CaseInsensitive) == 0) {
            SetLogLevel(LibraryToLogLevel(e.Level));
            return true;
        }
    bool ok = false;
    const int v = n.toInt(&ok);
    if (!ok)
        return false;
    SetLogLevel(LibraryToLogLevel(v));
    return true;
}

void TMediaLogger::Log(void *sender, TLogLevel level, const QString &msg)
{
    if (!OnLog)
        return;
    // Verbose lines pass at every level but quiet: they carry the engine's
    // explanations of failures the user asked about.
    if (logLevel_ < level && !(level == llVerbose && logLevel_ != llQuiet))
        return;
    Deliver(sender, CurrentThreadId(), level, msg);
}

void TMediaLogger::LogFmt(void *sender, TLogLevel level, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    const QString msg = QString::vasprintf(format, ap);
    va_end(ap);
    Log(sender, level, msg);
}

void TMediaLogger::Deliver(void *sender, uint64_t threadId, TLogLevel level, const QString &msg)
{
    TLogEvent handler = OnLog;
    if (!handler)
        return;
    if (TriggerEventInMainThread) {
        // The main thread runs handlers one after another by nature; holding
        // a lock while waiting for it would deadlock against its own logging.
        // A thread inside the library lock (opening a codec, reading stream
        // information) posts the line instead: the main thread may be
        // waiting for that lock.
        if (TMediaLibraryMutex::HeldByThisThread() && !IsMainThread()) {
            PostToMainThread([handler, sender, threadId, level, msg] { handler(sender, threadId, level, msg); });
            return;
        }
        CallInMainThread([&] { handler(sender, threadId, level, msg); });
        return;
    }
    // Handlers in the calling threads: one at a time, so lines never mix.
    std::lock_guard g(deliverLock_);
    handler(sender, threadId, level, msg);
}

void TMediaLogger::InstallLibraryCallback()
{
    av_log_set_callback(&LibraryCallback);
    if (TMediaLogger *l = Current())
        av_log_set_level(LogLevelToLibrary(l->LogLevel()));
}

void TMediaLogger::LibraryMessage(int libraryLevel, const QString &prefix, const QString &text)
{
    const uint64_t tid = CurrentThreadId();
    QStringList lines;
    {
        TLogList &list = LogList();
        std::lock_guard g(list.Lock);
        QString &pending = list.Pending[tid];
        if (pending.isEmpty())
            pending = prefix;
        pending += text;
        int nl;
        while ((nl = pending.indexOf(QLatin1Char('\n'))) >= 0) {
            lines << pending.left(nl);
            pending.remove(0, nl + 1);
        }
        if (pending.isEmpty())
            list.Pending.erase(tid);
    }
    TMediaLogger *logger = Current();
    if (!logger)
        return;
    for (const QString &line : lines)
        logger->Deliver(nullptr, tid, LibraryToLogLevel(libraryLevel), line);
}

} // namespace ffw
