/*
 * Checks, before any conversion, that each media library opens from the configured folder and
 * exports every function the program calls. A static table gives each TLibraryIndex a soname built
 * from the header's major version, plus its required entry points. LoadLibrarySet walks the set's
 * bits, opens each library with dlopen and checks each name with dlsym. The first failure records
 * lastError_ and unloads the whole set. One recursive mutex guards the folder, the error text and
 * every library's state.
 */
#include "base/media_loader.h"

#include <QDir>
#include <QFileInfo>
#include <dlfcn.h>
#include <mutex>

extern "C" {
#include <libavcodec/version.h>
#include <libavdevice/avdevice.h>
#include <libavdevice/version.h>
#include <libavfilter/version.h>
#include <libavformat/version.h>
#include <libavutil/version.h>
#include <libswresample/version.h>
#include <libswscale/version.h>
}

#include "base/media_logger.h"

namespace ffw {

namespace {

// Two steps make the version macro expand before # turns it into text: with a major of 59 the
// literals join to "libavcodec.so.59", where one step would give the macro's name.
#define FFW_STR2(x) #x
#define FFW_STR(x) FFW_STR2(x)

// The entry points each library must offer: the functions the engine, the
// probe and the player call.  A library that lacks one of them would fail
// at the first conversion, so it fails here instead.
const std::array<TLibraryEntry, LibraryCount> &Table()
{
    // Built once on first call; rows must follow the order of TLibraryIndex, since Entry indexes
    // this array by the enum's value.
    static const std::array<TLibraryEntry, LibraryCount> table = {{
        {"avcodec", "libavcodec.so." FFW_STR(LIBAVCODEC_VERSION_MAJOR),
         {"avcodec_find_decoder", "avcodec_find_encoder", "avcodec_find_encoder_by_name",
          "avcodec_find_decoder_by_name", "avcodec_alloc_context3", "avcodec_free_context",
          "avcodec_parameters_to_context", "avcodec_parameters_from_context", "avcodec_open2",
          "avcodec_send_packet", "avcodec_receive_frame", "avcodec_send_frame",
          "avcodec_receive_packet", "avcodec_flush_buffers", "avcodec_get_name",
          "avcodec_descriptor_get", "avcodec_get_class", "avcodec_string", "av_codec_iterate",
          "av_packet_alloc", "av_packet_free", "av_packet_unref", "av_packet_ref",
          "av_packet_rescale_ts", "av_bsf_get_by_name", "av_bsf_alloc", "av_bsf_init",
          "av_bsf_send_packet", "av_bsf_receive_packet", "av_bsf_free", "av_bsf_list_parse_str",
          "avcodec_get_hw_config", "av_codec_is_encoder", "av_codec_is_decoder"}},
        {"avdevice", "libavdevice.so." FFW_STR(LIBAVDEVICE_VERSION_MAJOR), {"avdevice_register_all"}},
        {"avfilter", "libavfilter.so." FFW_STR(LIBAVFILTER_VERSION_MAJOR),
         {"avfilter_graph_alloc", "avfilter_graph_free", "avfilter_graph_config",
          "avfilter_graph_parse_ptr", "avfilter_graph_create_filter", "avfilter_get_by_name",
          "avfilter_inout_alloc", "avfilter_inout_free", "avfilter_link", "av_buffersrc_add_frame_flags",
          "av_buffersink_get_frame", "av_buffersrc_parameters_alloc", "av_buffersrc_parameters_set"}},
        {"avformat", "libavformat.so." FFW_STR(LIBAVFORMAT_VERSION_MAJOR),
         {"avformat_open_input", "avformat_close_input", "avformat_find_stream_info",
          "avformat_alloc_output_context2", "avformat_free_context", "avformat_new_stream",
          "avformat_write_header", "av_write_trailer", "av_interleaved_write_frame", "av_write_frame",
          "av_read_frame", "av_seek_frame", "avformat_seek_file", "av_find_input_format",
          "av_guess_format", "av_dump_format", "avio_open2", "avio_closep", "avio_size",
          "avio_seek", "av_find_best_stream", "avformat_query_codec", "av_demuxer_iterate",
          "av_muxer_iterate", "av_guess_frame_rate", "av_guess_sample_aspect_ratio",
          "avformat_get_class", "avformat_network_init", "avformat_alloc_context", "avio_feof"}},
        {"avutil", "libavutil.so." FFW_STR(LIBAVUTIL_VERSION_MAJOR),
         {"av_log_set_callback", "av_log_set_level", "av_log_get_level", "av_log_format_line2",
          "av_malloc", "av_mallocz", "av_free", "av_freep", "av_strdup", "av_dict_set", "av_dict_get",
          "av_dict_free", "av_dict_copy", "av_opt_set", "av_opt_find", "av_opt_set_int",
          "av_rescale_q", "av_rescale_rnd", "av_reduce", "av_gettime", "av_gettime_relative",
          "av_frame_alloc", "av_frame_free", "av_frame_unref", "av_frame_get_buffer",
          "av_audio_fifo_alloc", "av_audio_fifo_write", "av_audio_fifo_read", "av_audio_fifo_free",
          "av_get_pix_fmt", "av_get_pix_fmt_name", "av_get_sample_fmt", "av_get_sample_fmt_name",
          "av_strerror", "av_image_get_buffer_size", "av_image_fill_arrays", "av_parse_video_size",
          "av_parse_video_rate", "av_parse_color", "av_get_bytes_per_sample",
          "av_channel_layout_default", "av_channel_layout_uninit", "av_pix_fmt_desc_get", "av_dict_count",
          "av_frame_move_ref", "av_log"}},
        {"swscale", "libswscale.so." FFW_STR(LIBSWSCALE_VERSION_MAJOR),
         {"sws_getContext", "sws_getCachedContext", "sws_scale", "sws_freeContext"}},
        {"swresample", "libswresample.so." FFW_STR(LIBSWRESAMPLE_VERSION_MAJOR),
         {"swr_alloc", "swr_alloc_set_opts2", "swr_init", "swr_convert", "swr_free",
          "swr_get_delay", "swr_set_compensation"}},
        {"SDL", "libSDL2-2.0.so.0",
         {"SDL_Init", "SDL_Quit", "SDL_InitSubSystem", "SDL_QuitSubSystem", "SDL_OpenAudioDevice",
          "SDL_CloseAudioDevice", "SDL_PauseAudioDevice", "SDL_LockAudioDevice",
          "SDL_UnlockAudioDevice", "SDL_LoadWAV_RW", "SDL_FreeWAV", "SDL_RWFromFile",
          "SDL_QueueAudio", "SDL_GetQueuedAudioSize", "SDL_ClearQueuedAudio", "SDL_GetError",
          "SDL_CreateThread", "SDL_WaitThread", "SDL_CreateMutex", "SDL_DestroyMutex",
          "SDL_LockMutex", "SDL_UnlockMutex", "SDL_CreateCond", "SDL_DestroyCond", "SDL_CondSignal",
          "SDL_CondWait", "SDL_CondWaitTimeout", "SDL_AddTimer", "SDL_RemoveTimer", "SDL_Delay",
          "SDL_GetTicks", "SDL_MixAudioFormat", "SDL_SetHint"}},
    }};
    return table;
}

QString DlError()
{
    // dlerror returns and clears the last error, and gives null when nothing failed since the
    // previous call; the loader clears it before each dlopen and dlsym, so this text belongs to
    // that call.
    const char *e = dlerror();
    return e ? QString::fromLocal8Bit(e) : QStringLiteral("unknown error");
}

} // namespace

TMediaLoader &TMediaLoader::Instance()
{
    // Built on first use; the constructor is private, so all components share one folder, error
    // text and library state.
    static TMediaLoader loader;
    return loader;
}

// at() throws std::out_of_range for an index outside 0 to LibraryCount - 1.
const TLibraryEntry &TMediaLoader::Entry(int index) { return Table().at(size_t(index)); }

void TMediaLoader::SetLibraryFolder(const QString &folder)
{
    std::lock_guard g(lock_);
    folder_ = folder;
}

QString TMediaLoader::LibraryFolder() const
{
    std::lock_guard g(lock_);
    return folder_;
}

QString TMediaLoader::GetLoadError() const
{
    std::lock_guard g(lock_);
    return lastError_;
}

void TMediaLoader::SetFileNameOverride(int index, const QString &fileName)
{
    std::lock_guard g(lock_);
    libs_.at(size_t(index)).FileNameOverride = fileName;
}

bool TMediaLoader::LibraryLoaded(int index) const
{
    std::lock_guard g(lock_);
    const State &s = libs_.at(size_t(index));
    // A library counts only when it is open and fully bound; a failed binding closes the handle at
    // once.
    return s.Handle != nullptr && s.Bound;
}

bool TMediaLoader::LibrarySetLoaded(LibrarySet set) const
{
    // Without assertions an empty set gives true, as no member is checked; each member takes the
    // lock on its own.
    Q_ASSERT(set != 0);
    for (int i = 0; i < LibraryCount; ++i)
        if ((set & LibBit(TLibraryIndex(i))) && !LibraryLoaded(i))
            return false;
    return true;
}

bool TMediaLoader::LoadLibrarySet(LibrarySet set)
{
    Q_ASSERT(set != 0);
    // Held across the whole set so that concurrent callers load one at a time; it is recursive
    // because the failure path calls UnloadLibrarySet, which locks again.
    std::lock_guard g(lock_);
    for (int i = 0; i < LibraryCount; ++i) {
        if (!(set & LibBit(TLibraryIndex(i))))
            continue;
        if (!LoadLibrary(i)) {
            // Every library of the set is unloaded, including those opened before the failing one;
            // lastError_ keeps the failing library's text.
            UnloadLibrarySet(set);
            return false;
        }
    }
    return true;
}

void TMediaLoader::UnloadLibrarySet(LibrarySet set)
{
    std::lock_guard g(lock_);
    for (int i = 0; i < LibraryCount; ++i)
        if (set & LibBit(TLibraryIndex(i)))
            UnloadLibrary(i);
}

bool TMediaLoader::LoadLibrary(int index)
{
    // Needs lock_ held by the caller. Each stage is skipped when it was done before, so an open,
    // bound library only repeats the avutil and avformat steps.
    State &s = libs_[size_t(index)];
    const TLibraryEntry &e = Entry(index);
    if (!s.Handle) {
        const QString name = s.FileNameOverride.isEmpty() ? QString::fromLatin1(e.FileName) : s.FileNameOverride;
        // An override wins over the soname, and a name holding a slash reaches dlopen unchanged.
        // Folder "/opt/app/LibAV" and "libavcodec.so.59" give "/opt/app/LibAV/libavcodec.so.59".
        QString path = name;
        // The libraries belong in the program's own folder.  The system's
        // search runs only when no folder was given: on Linux it would always
        // find the libraries of the system and hide a broken installation.
        if (!name.contains(QLatin1Char('/')) && !folder_.isEmpty())
            path = QDir(folder_).filePath(name);
        dlerror();
        // RTLD_NOW resolves every undefined symbol now, so a missing dependency fails here rather
        // than at a later call; RTLD_LOCAL keeps the symbols out of the global namespace.
        s.Handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!s.Handle) {
            lastError_ = QString::asprintf("Load library %s error: %s", qUtf8Printable(path),
                                           qUtf8Printable(DlError()));
            return false;
        }
    }
    if (!s.Bound) {
        const QString fileName = s.FileNameOverride.isEmpty() ? QString::fromLatin1(e.FileName) : s.FileNameOverride;
        bool ok = true;
        for (const QString &fn : e.EntryPoints) {
            dlerror();
            // The address is not kept: binding only proves each name exists. The loop stops at the
            // first missing name, which alone appears in lastError_.
            void *sym = dlsym(s.Handle, fn.toLatin1().constData());
            if (!sym) {
                lastError_ = QString::asprintf("Load function %s@%s error: %s", qUtf8Printable(fn),
                                               qUtf8Printable(QFileInfo(fileName).fileName()),
                                               qUtf8Printable(DlError()));
                ok = false;
                break;
            }
        }
        s.Bound = ok;
    }
    if (!s.Bound) {
        // Closing lets the next attempt open the file again, perhaps from another folder or
        // override.
        dlclose(s.Handle);
        s.Handle = nullptr;
        return false;
    }
    // Runs on every successful call, so the callback is set again whenever a set with avutil
    // loads, along with the current logger's level when a logger exists.
    if (index == libAVUtil)
        TMediaLogger::InstallLibraryCallback();
    if (index == libAVFormat) {
        // The devices' input formats, "lavfi" among them: a merge member
        // without sound reads its silence from there.
        static std::once_flag registered;
        // call_once keeps registration to one run per process, though avformat may be loaded again
        // or by several sets.
        std::call_once(registered, [] { avdevice_register_all(); });
    }
    return true;
}

void TMediaLoader::UnloadLibrary(int index)
{
    State &s = libs_[size_t(index)];
    // Cleared before closing so that LibraryLoaded reports false; the null handle makes the next
    // LoadLibrary reopen the file. Runs under the caller's lock.
    s.Bound = false;
    if (s.Handle) {
        dlclose(s.Handle);
        s.Handle = nullptr;
    }
}

} // namespace ffw
