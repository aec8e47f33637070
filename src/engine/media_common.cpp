/*
 * Formats times, sizes and open errors as text, adapts file names to and from the media libraries,
 * converts between Unix seconds and the local day-count TDateTime, and runs work on the
 * application's main thread. The date conversions both go through LocalOffsetDays, so the system
 * time zone's offset at that instant is applied on the way in and removed on the way out.
 */
#include "engine/media_common.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QThread>
#include <QTimeZone>
#include <cmath>

extern "C" {
#include <libavutil/error.h>
}

namespace ffw {

QString MediaTimeText(int64_t t)
{
    if (t == NoMediaTime)
        return QStringLiteral("N/A");
    // Whole seconds, split into hours, minutes, seconds and milliseconds: t = 3723456789 gives s =
    // 3723, printed as 01:02:03.456.
    const int64_t s = t / 1000000;
    return QString::asprintf("%.2lld:%.2lld:%.2lld.%.3lld", (long long)(s / 3600), (long long)((s / 60) % 60),
                             (long long)(s % 60), (long long)((t % 1000000) / 1000));
}

QString SizeText(int64_t bytes)
{
    // Each bound is inclusive: exactly 1024 bytes prints "1024 Byte", and 1025 prints "1.00 KB".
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
    else
        tmpl = "%s: Error while opening file";
    // Every template has exactly one %s for the subject; the doubled %% in the image-sequence help
    // come out as single percent signs.
    return QString::asprintf(tmpl, qUtf8Printable(subject));
}

QByteArray MediaFileName(const QString &fileName)
{
    // Truncated to what the libraries' name buffers hold.
    QByteArray out = fileName.toUtf8();
    if (out.size() > 2047)
        out.truncate(2047);
    return out;
}

QString DisplayFileName(const QByteArray &name)
{
    static const QByteArray prefix("unicode:utf8:");
    if (name.startsWith(prefix)) {
        const QString s = QString::fromUtf8(name);
        // The prefix holds both colons, so second always lands on the prefix's last colon and the
        // rest is the name itself.
        const int first = s.indexOf(QLatin1Char(':'));
        const int second = s.indexOf(QLatin1Char(':'), first + 1);
        return s.mid(second + 1);
    }
    return QString::fromUtf8(name);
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
    // The local offset depends on the instant, so a first guess that ignores it picks the instant
    // whose offset is then removed.
    const int64_t guess = int64_t(std::llround((value - 25569.0) * 86400.0));
    return int64_t(std::llround((value - 25569.0 - LocalOffsetDays(guess)) * 86400.0));
}

bool IsMainThread()
{
    QCoreApplication *app = QCoreApplication::instance();
    // With no application object, every thread counts as the main one.
    return !app || QThread::currentThread() == app->thread();
}

void CallInMainThread(const std::function<void()> &fn)
{
    if (IsMainThread()) {
        fn();
        return;
    }
    // The blocking connection waits until fn has run in the main thread, which is why capturing fn
    // by reference is enough.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&fn] { fn(); }, Qt::BlockingQueuedConnection);
}

void ProcessWaitingMessages()
{
    if (QCoreApplication::instance())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace ffw
