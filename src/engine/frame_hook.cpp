// Frame-hook modules: loaded once per path for the whole process, configured
// once per task that names them, released at the task's clean-up.
#include <QString>
#include <map>
#include <memory>
#include <dlfcn.h>
#include <mutex>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include "engine/convert_task.h"
#include "engine/frame_hook_api.h"
#include "base/media_logger.h"

namespace ffw {

struct TFrameHookModule {
    void *Handle = nullptr;
    FFWFrameHookConfigure Configure = nullptr;
    FFWFrameHookProcess Process = nullptr;
    FFWFrameHookRelease Release = nullptr;
};

namespace {

std::mutex &ModulesLock()
{
    static std::mutex lock;
    return lock;
}

// Loaded modules by path; they stay loaded until the process ends, as a
// task may still run their code.
std::map<QString, std::unique_ptr<TFrameHookModule>> &Modules()
{
    static std::map<QString, std::unique_ptr<TFrameHookModule>> modules;
    return modules;
}

// The option value cut into arguments: at "|" when it holds one, otherwise
// at spaces; at most 254.
QStringList HookArguments(const QString &value)
{
    QStringList args = value.contains(QLatin1Char('|')) ? value.split(QLatin1Char('|'), Qt::SkipEmptyParts)
                                                        : value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (args.size() > 254)
        args = args.mid(0, 254);
    return args;
}

// 0 on success, -1 load failure, -2 missing entry point, -22 refused
// configuration.
int AddHook(const QString &value, TFrameHookModule *&module, void *&ctx)
{
    const QStringList args = HookArguments(value);
    if (args.isEmpty())
        return -1;
    const QString path = args.first();
    std::lock_guard g(ModulesLock());
    auto found = Modules().find(path);
    TFrameHookModule *m = found != Modules().end() ? found->second.get() : nullptr;
    if (!m) {
        void *h = dlopen(path.toUtf8().constData(), RTLD_NOW | RTLD_LOCAL);
        if (!h) {
            const char *err = dlerror();
            av_log(nullptr, AV_LOG_ERROR, "%s\n", err ? err : "cannot load module");
            return -1;
        }
        m = Modules().emplace(path, std::make_unique<TFrameHookModule>()).first->second.get();
        m->Handle = h;
        m->Configure = reinterpret_cast<FFWFrameHookConfigure>(dlsym(h, "Configure"));
        m->Process = reinterpret_cast<FFWFrameHookProcess>(dlsym(h, "Process"));
        m->Release = reinterpret_cast<FFWFrameHookRelease>(dlsym(h, "Release"));
    }
    const QByteArray p = path.toUtf8();
    if (!m->Process) {
        av_log(nullptr, AV_LOG_ERROR, "Failed to find Process entrypoint in %s\n", p.constData());
        return -2;
    }
    if (!m->Configure && args.size() > 1) {
        av_log(nullptr, AV_LOG_ERROR, "Failed to find Configure entrypoint in %s\n", p.constData());
        return -2;
    }
    ctx = nullptr;
    if (m->Configure) {
        std::vector<QByteArray> bytes;
        for (const QString &a : args)
            bytes.push_back(a.toUtf8());
        std::vector<char *> argv;
        for (QByteArray &b : bytes)
            argv.push_back(b.data());
        argv.push_back(nullptr);
        if (m->Configure(&ctx, int(args.size()), argv.data()) != 0) {
            av_log(nullptr, AV_LOG_ERROR, "Failed to Configure %s\n", p.constData());
            return -22;
        }
    }
    module = m;
    return 0;
}

} // namespace

void TCustomConvertTask::AddFrameHook(const QString &value)
{
    TFrameHookModule *m = nullptr;
    void *ctx = nullptr;
    if (AddHook(value, m, ctx) != 0)
        throw ConvertException(QStringLiteral("Failed to add video hook function: ") + value);
    frameHooks_.emplace_back(m, ctx);
}

void TCustomConvertTask::ReleaseFrameHooks()
{
    for (auto &[m, ctx] : frameHooks_)
        if (m->Release)
            m->Release(ctx);
    frameHooks_.clear();
}

// Runs every module of the chain over one picture.
void RunFrameHooks(const std::vector<std::pair<TFrameHookModule *, void *>> &hooks, AVFrame *frame, int64_t pts)
{
    for (const auto &[m, ctx] : hooks)
        m->Process(ctx, reinterpret_cast<FFWFrameHookPicture *>(frame), frame->format, frame->width, frame->height,
                   pts);
}

} // namespace ffw
