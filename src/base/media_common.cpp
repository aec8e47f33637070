#include "base/media_common.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/stat.h>

#include "platform/text_lines.h"
#include "platform/native_names.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QThread>
#include <QTimeZone>
#include <cmath>

extern "C" {
#include <libavutil/error.h>
}

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace ffw {

namespace {

// Qt hands a blocking call over to the main thread and back through a
// semaphore of its own; ThreadSanitizer does not see inside Qt, so these
// marks tell it what that semaphore guarantees. Nothing in other builds.
inline void HandOver([[maybe_unused]] const void *token)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<void *>(token));
#endif
}

inline void TakeOver([[maybe_unused]] const void *token)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<void *>(token));
#endif
}

// The call Qt carries to the main thread. The copy Qt keeps is made before
// the call is posted: what the worker did up to then happens before the call
// runs. The call's end happens before the waiting thread goes on, and before
// Qt frees the copy, in whichever thread that is.
class TMainThreadCall {
public:
    TMainThreadCall(const std::function<void()> &fn, const char &returned) : fn_(&fn), returned_(&returned) {}
    TMainThreadCall(TMainThreadCall &&other) noexcept : fn_(other.fn_), returned_(other.returned_) { HandOver(this); }
    TMainThreadCall(const TMainThreadCall &) = delete;
    TMainThreadCall &operator=(const TMainThreadCall &) = delete;
    ~TMainThreadCall() { TakeOver(this); }

    void operator()() const
    {
        TakeOver(this);
        (*fn_)();
        HandOver(returned_);
        HandOver(this);
    }

private:
    const std::function<void()> *fn_;
    const char *returned_;
};

// A call posted without waiting; it owns its function.
class TPostedCall {
public:
    explicit TPostedCall(std::function<void()> fn) : fn_(std::make_shared<std::function<void()>>(std::move(fn)))
    {
        HandOver(fn_.get());
    }
    void operator()() const
    {
        TakeOver(fn_.get());
        (*fn_)();
    }

private:
    std::shared_ptr<std::function<void()>> fn_;
};

} // namespace

QString MediaTimeText(int64_t t)
{
    if (t == NoMediaTime)
        return QStringLiteral("N/A");
    const int64_t s = t / 1000000;
    return QString::asprintf("%.2lld:%.2lld:%.2lld.%.3lld", (long long)(s / 3600), (long long)((s / 60) % 60),
                             (long long)(s % 60), (long long)((t % 1000000) / 1000));
}

QString SizeText(int64_t bytes)
{
    if (bytes <= 1024)
        return QString::asprintf("%lld Byte", (long long)bytes);
    if (bytes <= 1048576)
        return QString::asprintf("%.2f KB", double(bytes) / 1024.0);
    if (bytes <= 1073741824)
        return QString::asprintf("%.2f MB", double(bytes) / 1048576.0);
    return QString::asprintf("%.2f GB", double(bytes) / 1073741824.0);
}

QString OpenErrorText(const QString &subject, int code)
{
    const char *tmpl;
    if (code == AVERROR_INVALIDDATA)
        tmpl = "%s: Error while parsing header";
    else if (code == AVERROR(ENOMEM))
        tmpl = "%s: memory allocation error occurred";
    else if (code == AVERROR(EIO))
        tmpl = "%s: I/O error occurred\r\nUsually that means that input file is truncated and/or corrupted.";
    else if (code == AVERROR(ENOENT))
        tmpl = "%s: no such file or directory";
    else if (code == AVERROR_DEMUXER_NOT_FOUND || code == AVERROR_PROTOCOL_NOT_FOUND ||
             code == AVERROR(EILSEQ) || code == AVERROR_PATCHWELCOME)
        tmpl = "%s: Unknown format";
    else if (code == AVERROR(EINVAL) && subject.contains(QLatin1Char('%')))
        // A malformed image-sequence pattern.
        tmpl = "%s: Incorrect image filename syntax.\r\nUse '%%d' to specify the image number:\r\n"
               "  for img1.jpg, img2.jpg, ..., use 'img%%d.jpg';\r\n"
               "  for img001.jpg, img002.jpg, ..., use 'img%%03d.jpg'.";
    else if (IsStorageError(code))
        // The system's own reason: a full disk must say so.
        return subject + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(AVUNERROR(code)));
    else
        tmpl = "%s: Error while opening file";
    return QString::asprintf(tmpl, qUtf8Printable(subject));
}

bool IsStorageError(int code)
{
    return code == AVERROR(ENOSPC) || code == AVERROR(EDQUOT) || code == AVERROR(EFBIG) || code == AVERROR(EROFS);
}

QByteArray MediaFileName(const QString &fileName)
{
    // Truncated to what the libraries' name buffers hold.
    QByteArray out = NativeName(fileName);
    if (out.size() > 2047)
        out.truncate(2047);
    return out;
}

QString MediaInputProblem(const QString &fileName)
{
    const QByteArray bytes = NativeName(fileName);
    if (bytes.size() > 2047)
        return QStringLiteral("%1: the path is too long (%2 bytes, at most 2047)")
            .arg(ShortExcerpt(fileName))
            .arg(bytes.size());
    struct stat st {};
    if (::stat(bytes.constData(), &st) != 0)
        return QString(); // not a local file: the libraries say why
    // A folder fails at once in the libraries, with their own text.
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode) && !S_ISDIR(st.st_mode))
        return QStringLiteral("%1: not a regular file (a FIFO, socket or character device is not read)").arg(fileName);
    return QString();
}

QString DisplayFileName(const QByteArray &name)
{
    static const QByteArray prefix("unicode:utf8:");
    if (name.startsWith(prefix)) {
        const QString s = QString::fromUtf8(name);
        const int first = s.indexOf(QLatin1Char(':'));
        const int second = s.indexOf(QLatin1Char(':'), first + 1);
        return s.mid(second + 1);
    }
    return NameFromNative(name);
}

namespace {
double LocalOffsetDays(int64_t utcSeconds)
{
    const QDateTime dt = QDateTime::fromSecsSinceEpoch(utcSeconds, QTimeZone::systemTimeZone());
    return dt.offsetFromUtc() / 86400.0;
}
} // namespace

TDateTime UnixToDateTime(int64_t seconds) { return double(seconds) / 86400.0 + 25569.0 + LocalOffsetDays(seconds); }

int64_t DateTimeToUnix(TDateTime value)
{
    const int64_t guess = int64_t(std::llround((value - 25569.0) * 86400.0));
    return int64_t(std::llround((value - 25569.0 - LocalOffsetDays(guess)) * 86400.0));
}

bool IsMainThread()
{
    QCoreApplication *app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

void CallInMainThread(const std::function<void()> &fn)
{
    if (IsMainThread()) {
        fn();
        return;
    }
    const char returned = 0;
    QMetaObject::invokeMethod(QCoreApplication::instance(), TMainThreadCall(fn, returned),
                              Qt::BlockingQueuedConnection);
    TakeOver(&returned);
}

void PostToMainThread(std::function<void()> fn)
{
    if (IsMainThread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(QCoreApplication::instance(), TPostedCall(std::move(fn)), Qt::QueuedConnection);
}

void ProcessWaitingMessages()
{
    if (QCoreApplication::instance())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace ffw
