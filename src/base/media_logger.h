// Gathers the messages of the media libraries and of the engine and hands
// them, one complete line at a time, to whoever listens.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "base/media_component.h"

namespace ffw {

enum TLogLevel { llQuiet = 0, llPanic, llFatal, llError, llWarning, llInfo, llVerbose, llDebug };

// Library level = (ordinal - 1) * 8; back: below -8 quiet, 48 and up debug,
// otherwise floor(L / 8) + 1.
int LogLevelToLibrary(TLogLevel level);
TLogLevel LibraryToLogLevel(int libraryLevel);

using TLogEvent = std::function<void(void *sender, uint64_t threadId, TLogLevel level, const QString &msg)>;

class TMediaLogger : public TMediaComponent {
public:
    // The first logger created becomes the process logger; a second one is a
    // programming error.
    TMediaLogger();
    ~TMediaLogger() override;

    TLogLevel LogLevel() const { return logLevel_; }
    void SetLogLevel(TLogLevel level);
    // The "loglevel" option: a level name or a library level number.
    // Returns false (and changes nothing) for text that is neither.
    bool SetLogLevelByName(const QString &name);

    bool TriggerEventInMainThread = true;
    TLogEvent OnLog;

    void Log(void *sender, TLogLevel level, const QString &msg);
    void LogFmt(void *sender, TLogLevel level, const char *format, ...) __attribute__((format(printf, 4, 5)));

    // Routes the library's log callback to the process logger.
    static void InstallLibraryCallback();
    // Called by the library callback (and by tests) with one formatted piece
    // of text from the calling thread.
    static void LibraryMessage(int libraryLevel, const QString &prefix, const QString &text);

    static TMediaLogger *Current();

private:
    void Deliver(void *sender, uint64_t threadId, TLogLevel level, const QString &msg);

    TLogLevel logLevel_ = llInfo;
    std::recursive_mutex deliverLock_;
};

// The process logger, created without owner on first use.
TMediaLogger &TheLogger();

// The id the logger reports for the calling thread.
uint64_t CurrentThreadId();

} // namespace ffw
