// Small routines the engine, the probe and the player share: texts for
// times, sizes and open errors, file names for the libraries, dates, and
// running code in the main thread.
#pragma once

#include <QString>
#include <QByteArray>
#include <cstdint>
#include <functional>

namespace ffw {

// The "no value" time of the media libraries.
constexpr int64_t NoMediaTime = int64_t(0x8000000000000000ULL);

// Days since 1899-12-30, the date type that the settings and update files use.
using TDateTime = double;

QString MediaTimeText(int64_t microseconds);
QString SizeText(int64_t bytes);
// Subject is usually the file name; code is a negative AVERROR.
QString OpenErrorText(const QString &subject, int code);
// A failure of the storage itself (full disk, quota, file too large,
// read-only file system), said with the system's reason.
bool IsStorageError(int code);
// The bytes handed to the libraries for a file name: UTF-8 on this platform.
QByteArray MediaFileName(const QString &fileName);
// Why a local file cannot be opened as media before the libraries try: a
// path longer than their name buffers hold, or something that is not a
// regular file (a FIFO would block the open for ever).  Empty when none.
QString MediaInputProblem(const QString &fileName);
// The name to show for a name that went to the libraries.
QString DisplayFileName(const QByteArray &libraryFileName);
TDateTime UnixToDateTime(int64_t seconds);
int64_t DateTimeToUnix(TDateTime value);

// Runs `fn` in the main (GUI) thread and waits for it; called from the main
// thread, or with no application object, it runs at once.
void CallInMainThread(const std::function<void()> &fn);
// Hands `fn` to the main thread without waiting for it (at once in the main
// thread or without an application object).  Calls posted by one thread run
// in the order they were posted, also among its CallInMainThread calls.
void PostToMainThread(std::function<void()> fn);
bool IsMainThread();
// Dispatches everything waiting for the calling thread's event loop.
void ProcessWaitingMessages();

} // namespace ffw
