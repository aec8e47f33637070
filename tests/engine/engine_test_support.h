// Helpers of the engine tests: the libraries, a log recorder and small
// accessors of what an opened task holds.
#pragma once

#include <QString>
#include <QStringList>
#include <gtest/gtest.h>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include "engine/convert_engine.h"
#include "base/media_logger.h"
#include "support/test_support.h"

namespace ffw::test {

// Loads the engine's libraries (from the program folder's LibAV when the
// build made one, else from the system) once per process.
inline void LoadEngineLibraries()
{
    TConvertEngine probe;
    if (!probe.LibrariesLoaded()) {
        const QString folder = BuiltProgramFolder() + "LibAV";
        if (!probe.LoadLibraries(folder)) {
            ASSERT_TRUE(probe.LoadLibraries(QString())) << probe.LastErrMsg.toStdString();
        }
    }
}

// Records every line the process logger delivers while it lives.
class LogRecorder {
public:
    LogRecorder()
    {
        TMediaLogger &l = TheLogger();
        oldLevel_ = l.LogLevel();
        oldTrigger_ = l.TriggerEventInMainThread;
        l.TriggerEventInMainThread = false;
        l.SetLogLevel(llDebug);
        l.OnLog = [this](void *, uint64_t, TLogLevel level, const QString &msg) {
            std::lock_guard g(lock_);
            lines_ << msg;
            levels_ << int(level);
        };
    }
    ~LogRecorder()
    {
        TMediaLogger &l = TheLogger();
        l.OnLog = nullptr;
        l.TriggerEventInMainThread = oldTrigger_;
        l.SetLogLevel(oldLevel_);
    }
    QStringList Lines() const
    {
        std::lock_guard g(lock_);
        return lines_;
    }
    bool Contains(const QString &text, int level = -1) const
    {
        std::lock_guard g(lock_);
        for (int i = 0; i < lines_.size(); ++i)
            if (lines_[i] == text && (level < 0 || levels_[i] == level))
                return true;
        return false;
    }
    void Clear()
    {
        std::lock_guard g(lock_);
        lines_.clear();
        levels_.clear();
    }

private:
    mutable std::mutex lock_;
    QStringList lines_;
    QList<int> levels_;
    TLogLevel oldLevel_;
    bool oldTrigger_;
};

inline const TOutputStreamSetup *FindStream(const TCustomConvertTask &task, int output, AVMediaType kind)
{
    for (const TOutputStreamSetup &s : task.Output(output).Container->Streams)
        if (s.Kind == kind)
            return &s;
    return nullptr;
}

inline int64_t PrivInt(const AVCodecContext *ctx, const char *name)
{
    int64_t v = INT64_MIN;
    av_opt_get_int(ctx->priv_data, name, 0, &v);
    return v;
}

inline QString PrivString(const AVCodecContext *ctx, const char *name)
{
    uint8_t *v = nullptr;
    if (av_opt_get(ctx->priv_data, name, 0, &v) < 0)
        return QString();
    const QString s = QString::fromUtf8(reinterpret_cast<const char *>(v));
    av_free(v);
    return s;
}

// Runs `fn` and returns the message of the ConvertException it raises
// (empty when it raises none).
template <class F> QString RaisedText(F fn)
{
    try {
        fn();
    } catch (const ConvertException &e) {
        return e.Message();
    }
    return QString();
}

} // namespace ffw::test
