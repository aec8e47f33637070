/*
 * Plays a wave file through SDL without blocking: the audio subsystem is started on the first
 * call, the file is loaded whole, and its samples are queued on a device kept in g_device, which
 * stays open after the sound ends and is replaced by the next call.
 */
#include "services/completion_sound.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <SDL.h>

namespace ffw {

Q_LOGGING_CATEGORY(lcSound, "ffw.sound")

namespace {
SDL_AudioDeviceID g_device = 0;
}

bool PlaySoundAsync(const QString &fileName)
{
    const QFileInfo info(fileName);
    // A sound file is small; anything else (a device, a FIFO) is refused.
    if (!info.isFile() || info.size() > 64 * 1024 * 1024)
        return false;
    // Keep SIGINT and SIGTERM ours (see StartSdlAudio).
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (!SDL_WasInit(SDL_INIT_AUDIO) && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        qCInfo(lcSound, "no sound: %s", SDL_GetError());
        return false;
    }
    SDL_AudioSpec spec;
    Uint8 *buffer = nullptr;
    Uint32 length = 0;
    if (!SDL_LoadWAV(QFile::encodeName(fileName).constData(), &spec, &buffer, &length)) {
        qCInfo(lcSound, "%s: %s", qPrintable(fileName), SDL_GetError());
        return false;
    }
    // Closing the previous device stops whatever it is still playing.
    if (g_device)
        SDL_CloseAudioDevice(g_device);
    g_device = SDL_OpenAudioDevice(nullptr, 0, &spec, nullptr, 0);
    bool ok = g_device != 0 && SDL_QueueAudio(g_device, buffer, length) == 0;
    if (ok)
        SDL_PauseAudioDevice(g_device, 0);
    else
        qCInfo(lcSound, "sound device: %s", SDL_GetError());
    // The queue holds its own copy of the samples, so the loaded buffer is freed whether or not
    // playing started.
    SDL_FreeWAV(buffer);
    return ok;
}

} // namespace ffw
