// The transcode's set-up: the input and output stream tables, the choice of
// each output's source, codec parameters, bitstream filters, two-pass logs,
// opening the codecs and writing the headers; and freeing the codecs again.
#include <QFile>
#include <sys/stat.h>

#include "engine/transcode_state.h"
#include "platform/native_names.h"

#include <cstring>

namespace ffw {

// The stages free their own state; the codecs go first, under the library lock.
TTranscodeState::~TTranscodeState()
{
    // Workers use the encoders, so they are joined before any codec is freed. `false` keeps a
    // worker's pending failure from being raised out of the destructor.
    StopPipes(false);
    CloseCodecs();
}

void TTranscodeState::CloseCodecs()
{
    // The run took each context from the task's files; what it never took
    // (a failure during set-up) is freed here as before, so every run ends
    // with the task's codecs closed.
    std::lock_guard lock(MediaLibraryLock());
    // The lock is the same one OpenCodecs holds while opening. Output encoders go first, then the
    // decoders the run took, then any decoder context still in the task's input streams because
    // TakeInputStreams never moved it.
    for (TOst &o : Osts)
        o.Enc.reset();
    for (TIst &i : Ists)
        i.Dec.reset();
    for (size_t f = 0; f < Work.Inputs.size(); ++f)
        for (TInputStreamSetup &s : Work.Inputs[f]->Streams)
            s.DecoderCtx.reset();
}

// Requires TakeInputStreams to have filled Ists. Only streams of `kind` that are not discarded,
// not yet Taken in this group and, when joining, from input `groupInput` are considered.
int TTranscodeState::ChooseSource(int kind, int groupInput)
{
    int best = -1;
    int64_t bestFrames = -1;
    // Candidates are ranked by the container's frame count. Since bestFrames starts at -1, a
    // stream reporting 0 (unknown) frames is still chosen when it is the only one. On equal counts
    // the earlier stream wins, because only a strictly greater count replaces it.
    for (size_t i = 0; i < Ists.size(); ++i) {
        TIst &ist = Ists[i];
        if (ist.St->codecpar->codec_type != kind || ist.St->discard == AVDISCARD_ALL || ist.Taken)
            continue;
        if (groupInput >= 0 && ist.File != groupInput)
            continue;
        const int64_t frames = ist.St->nb_frames;
        if (frames > bestFrames) {
            bestFrames = frames;
            best = int(i);
        }
    }
    // This fallback applies only when not joining and no program is selected. It ignores Taken, so
    // the last stream of the kind is taken even if another output already uses it.
    if (best < 0 && groupInput < 0 && O.ProgramId == 0)
        for (size_t i = 0; i < Ists.size(); ++i)
            if (Ists[i].St->codecpar->codec_type == kind && Ists[i].St->discard != AVDISCARD_ALL)
                best = int(i);
    return best;
}

// Callers pass a SourceFile of at least 0. The index checks below turn an out-of-range file or
// stream into -1 instead of a bad access.
int TTranscodeState::ChosenSource(const TOutputStreamSetup &s, int group) const
{
    const int kind = s.Kind;
    auto streams = [this](int file) -> const std::vector<TInputStreamSetup> & {
        return Work.Inputs[size_t(file)]->Streams;
    };
    if (s.SourceFile >= int(Work.Inputs.size()) || s.SourceStream >= int(streams(s.SourceFile).size()))
        return -1;
    // Without joining, or for the group that is the track's own file, the answer is the flat
    // index: the file's first TIst plus the stream's position in that file.
    if (!Work.Joining || group == s.SourceFile)
        return FileFirstIst[size_t(s.SourceFile)] + s.SourceStream;
    // Joined inputs: the stream of the same rank among the streams of its
    // kind in the input of this group.
    int rank = 0;
    // The rank is the number of same-kind streams before the chosen one. Example: file 0 holds
    // video, audio, audio, audio and SourceStream is 3 (audio); rank is 2, so the third audio
    // stream of the group's input is returned.
    for (int i = 0; i < s.SourceStream; ++i)
        rank += streams(s.SourceFile)[size_t(i)].Stream->codecpar->codec_type == kind;
    const std::vector<TInputStreamSetup> &other = streams(group);
    // `rank-- == 0` compares before decrementing, so each same-kind stream passed lowers the rank
    // by one, and the match is the stream where it reaches zero. If the group's input has too few
    // such streams, the loop falls through to -1.
    for (size_t i = 0; i < other.size(); ++i)
        if (other[i].Stream->codecpar->codec_type == kind && rank-- == 0)
            return FileFirstIst[size_t(group)] + int(i);
    return -1;
}

void TTranscodeState::TakeInputStreams()
{
    for (size_t f = 0; f < Work.Inputs.size(); ++f) {
        // FileFirstIst[f] is the flat Ists index of file f's first stream. Every "file.stream"
        // pair elsewhere becomes an Ists index as FileFirstIst[file] + stream.
        FileFirstIst.push_back(int(Ists.size()));
        for (TInputStreamSetup &s : Work.Inputs[f]->Streams) {
            TIst &ist = Ists.emplace_back();
            ist.File = int(f);
            ist.St = s.Stream;
            // The decoder context moves into the run, leaving the task's slot empty. CloseCodecs
            // then frees each context exactly once, whichever side holds it.
            ist.Dec = std::move(s.DecoderCtx);
            ist.Rotation = s.Rotation;
            // With rate emulation, each stream's wall-clock start is recorded now, before any
            // packet is read.
            if (O.RateEmulation)
                ist.WallStart = NowUs();
        }
    }
    // There is one end-of-file flag and one no-packet flag per input file, both starting false.
    FileEof.assign(Work.Inputs.size(), false);
    NoPacket.assign(Work.Inputs.size(), false);
}

void TTranscodeState::TakeOutputStreams()
{
    // One per stream of each distinct container.
    Groups = Work.Joining ? int(Work.Inputs.size()) : 1;
    for (const TOutputFile &of : Work.Outputs) {
        TOutputContainer *c = of.Container.get();
        // Several output files may share a container. Comparing pointers lets each container, and
        // its streams, enter Outs and Osts only once.
        if (std::find(Outs.begin(), Outs.end(), c) != Outs.end())
            continue;
        if (c->Streams.empty())
            throw ConvertException(QString::asprintf("Output file #%d does not contain any stream", int(Outs.size())));
        Outs.push_back(c);
        for (size_t k = 0; k < c->Streams.size(); ++k) {
            TOst &o = Osts.emplace_back();
            o.Out = c;
            // OutIndex is the container's position in Outs, which is the number used in messages
            // and in per-container vectors such as HeaderWritten.
            o.OutIndex = int(Outs.size()) - 1;
            o.Index = int(k);
            o.Setup = &c->Streams[k];
            o.St = o.Setup->Stream;
            // Copied streams leave Enc null. The rest of the run tests `o.Enc` to tell an encoded
            // stream from a copied one.
            if (!o.Setup->Copy)
                o.Enc = std::move(o.Setup->EncoderCtx);
        }
    }
    // These per-container vectors are sized here so they line up with Outs.
    HeaderWritten.assign(Outs.size(), false);
    PacketsWritten.assign(Outs.size(), 0);
    MuxedEnd.assign(Outs.size(), 0);
    // Explicit maps are applied by position (map k feeds Osts[k]), so their count must equal the
    // number of output streams.
    if (!O.StreamMaps.empty() && O.StreamMaps.size() != Osts.size())
        throw ConvertException(QStringLiteral("Number of stream maps must match number of output streams"));
}

void TTranscodeState::MappedSource(const TOst &o, const TStreamMap &m, int &src, int &sync) const
{
    // Converts a file/stream pair into the flat Ists index, or returns -1 when either index is
    // negative or out of range.
    auto find = [&](int file, int stream) {
        if (file < 0 || file >= int(Work.Inputs.size()) || stream < 0 ||
            stream >= int(Work.Inputs[size_t(file)]->Streams.size()))
            return -1;
        return FileFirstIst[size_t(file)] + stream;
    };
    src = find(m.FileIndex, m.StreamIndex);
    if (src < 0)
        throw ConvertException(QString::asprintf("Could not find input stream #%d.%d", m.FileIndex, m.StreamIndex));
    sync = find(m.SyncFileIndex, m.SyncStreamIndex);
    if (sync < 0)
        throw ConvertException(QString::asprintf("Could not find sync stream #%d.%d", m.SyncFileIndex, m.SyncStreamIndex));
    // The kind is taken from the source stream only; the sync stream may be of any kind.
    const int kind = Ists[size_t(src)].St->codecpar->codec_type;
    if (kind != o.Setup->Kind)
        throw ConvertException(QStringLiteral("Codec type mismatch for mapping ") +
                               transcode::StreamRef(m.FileIndex, m.StreamIndex, kind) + QStringLiteral(" -> ") +
                               StreamRef(o));
}

void TTranscodeState::ChooseSources()
{
    // Each group starts with every input stream untaken. A stream can then feed one output per
    // group, and the same input stream may serve several groups' sources.
    for (int g = 0; g < Groups; ++g) {
        for (TIst &i : Ists)
            i.Taken = false;
        for (size_t k = 0; k < Osts.size(); ++k) {
            TOst &o = Osts[k];
            int src = -1, sync = -1;
            if (!O.StreamMaps.empty()) {
                // The same map entry is used for every group, so mapped outputs read the same
                // input stream in each group.
                MappedSource(o, O.StreamMaps[k], src, sync);
            } else {
                src = o.Setup->SourceFile >= 0 ? ChosenSource(*o.Setup, g)
                                               : ChooseSource(o.Setup->Kind, Work.Joining ? g : -1);
                if (src < 0)
                    throw ConvertException(QStringLiteral("Could not find input stream matching output stream ") +
                                           StreamRef(o));
                sync = src;
            }
            // Marking the source taken makes a later output of the same kind pick a different
            // stream within this group.
            Ists[size_t(src)].Taken = true;
            // Source and Sync grow by one entry per group, so Source[g] is the input of group g.
            o.Source.push_back(src);
            o.Sync.push_back(sync);
        }
    }
}

void TTranscodeState::CopyMetadata()
{
    if (!O.MetaDataMaps.empty()) {
        // AV_DICT_DONT_OVERWRITE keeps keys already present. When several maps target one output,
        // the first map that supplies a key wins.
        for (const TMetaDataMap &m : O.MetaDataMaps) {
            if (m.OutFile < 0 || m.OutFile >= int(Outs.size()))
                throw ConvertException(QString::asprintf("Invalid output file index %d map_meta_data(%d,%d)", m.OutFile,
                                                         m.OutFile, m.InFile));
            if (m.InFile < 0 || m.InFile >= int(Work.Inputs.size()))
                throw ConvertException(QString::asprintf("Invalid input file index %d map_meta_data(%d,%d)", m.InFile,
                                                         m.OutFile, m.InFile));
            av_dict_copy(&Outs[size_t(m.OutFile)]->Ctx->metadata, Work.Inputs[size_t(m.InFile)]->Ctx->metadata,
                         AV_DICT_DONT_OVERWRITE);
        }
    } else if (!Work.Inputs.empty()) {
        // Without maps, every output takes the first input's metadata, again without replacing
        // keys it already has.
        for (TOutputContainer *c : Outs)
            av_dict_copy(&c->Ctx->metadata, Work.Inputs[0]->Ctx->metadata, AV_DICT_DONT_OVERWRITE);
    }
    // Chapters of the first input, into the outputs that have none, on the
    // outputs' clock and within their recorded part.  Containers without
    // chapters ignore them.
    if (!Work.Inputs.empty())
        for (TOutputContainer *c : Outs)
            CopyChapters(*Work.Inputs[0], *c);
}

void TTranscodeState::LogStreamMapping() const
{
    Reports.Log(llInfo, QStringLiteral("Stream mapping:"));
    for (const TOst &o : Osts) {
        // Only group 0's sources are listed. With joined inputs, later groups use their own
        // input's streams, which this log does not show.
        const TIst &src = Ists[size_t(o.Source[0])];
        const TIst &sync = Ists[size_t(o.Sync[0])];
        QString line = QString::asprintf("  Stream #%d.%d -> #%d.%d (%s)", src.File, src.St->index, o.OutIndex, o.Index,
                                         o.Enc ? o.Enc->codec->name : "copy");
        if (o.Sync[0] != o.Source[0])
            line += QStringLiteral(" [sync ") + StreamRef(sync) + QLatin1Char(']');
        Reports.Log(llInfo, line);
    }
}

void TTranscodeState::Setup()
{
    // These are the three scratch buffers the loop reuses for every packet and frame. A failed
    // allocation stops the set-up before any stream is touched.
    Frame.reset(av_frame_alloc());
    DeintFrame.reset(av_frame_alloc());
    Pkt.reset(av_packet_alloc());
    if (!Frame || !DeintFrame || !Pkt)
        throw ConvertException(QStringLiteral("Could not allocate frame"));
    StartTime = O.StartTime;
    // The recording limit comes from the first output's container. With no outputs there is no
    // limit.
    RecordingTime = Work.Outputs.empty() ? INT64_MAX : Work.Outputs.front().Container->RecordingTime;

    // The order is required. Sources can only be chosen once both stream tables exist, and the
    // burn and loudness steps need the chosen sources.
    TakeInputStreams();
    TakeOutputStreams();
    ChooseSources();
    // The subtitle burned in: checked before anything is written.
    SetupBurn();
    // The sound is measured before anything is written: a stop meanwhile
    // leaves no file.
    if (!AnalyseLoudness()) {
        // At this point no output file exists yet (WriteHeaders makes them), so returning leaves
        // nothing on disk.
        StoppedBeforeWriting = true;
        return;
    }
    // SetupStream marks which inputs are decoded and fills each encoder context, including the
    // pass-2 statistics. OpenCodecs therefore has to follow it.
    for (TOst &o : Osts)
        SetupStream(o);
    OpenCodecs();
    for (TIst &i : Ists) {
        // Every input stream's clock restarts at zero after the loudness analysis, just before the
        // loop begins.
        i.Pts = 0;
        i.NextPts = 0;
        i.Started = false;
    }
    // The metadata and chapters must be in the contexts before avformat_write_header writes them.
    CopyMetadata();
    WriteHeaders();
    if (O.Verbosity >= 0)
        LogStreamMapping();
    // The vstats file is opened only if it is not already open, so a run that finds it open keeps
    // that file.
    if (!O.VstatsFileName.isEmpty() && !Vstats) {
        if (!Vstats.Open(O.VstatsFileName, "w"))
            throw ConvertException(QStringLiteral("fopen fail:") + O.VstatsFileName);
    }
    // The clock of the progress reports.
    StartWall = NowUs();
    // Progress reports measure elapsed time from this moment, after the headers, so set-up time is
    // not counted.
    LastProgress = StartWall;
}

// Copied pictures are still stored turned: the matrix that says how to show
// them goes with them.  Converted pictures have been turned and carry none.
// Full range: the "j" formats (JPEG's range by name) or a range the options set.
static bool IsFullRange(const AVCodecContext *enc)
{
    // Example: YUVJ420P counts as full range whatever color_range says, while YUV420P counts only
    // when color_range is AVCOL_RANGE_JPEG.
    switch (enc->pix_fmt) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
        return true;
    default:
        return enc->color_range == AVCOL_RANGE_JPEG;
    }
}

static void CopyDisplayMatrix(const AVStream *from, AVStream *to)
{
    size_t size = 0;
    const uint8_t *matrix = av_stream_get_side_data(from, AV_PKT_DATA_DISPLAYMATRIX, &size);
    // A source with no display matrix leaves the output without one. If the output's side data
    // cannot be allocated, the matrix is silently left out.
    if (!matrix || size == 0)
        return;
    if (uint8_t *copy = av_stream_new_side_data(to, AV_PKT_DATA_DISPLAYMATRIX, size))
        std::memcpy(copy, matrix, size);
}

// What a track says of itself goes with it: its language and title (unless
// the output options named a language), and the marks that tell a player
// which track to take (default, forced, commentary, ...).  Attached files
// carry their name and type the same way.
static void CarryTrackMarks(const AVStream *from, AVStream *to, int kind)
{
    if (kind == AVMEDIA_TYPE_ATTACHMENT) {
        // For attachments, all metadata (such as file name and MIME type) is copied, keeping any
        // key the output already has.
        av_dict_copy(&to->metadata, from->metadata, AV_DICT_DONT_OVERWRITE);
        return;
    }
    // Language and title are carried only when the input gives a non-empty value other than "und".
    // DONT_OVERWRITE keeps a value the output options already set.
    for (const char *key : {"language", "title"})
        if (const AVDictionaryEntry *e = av_dict_get(from->metadata, key, nullptr, 0))
            if (e->value[0] && strcmp(e->value, "und") != 0)
                av_dict_set(&to->metadata, key, e->value, AV_DICT_DONT_OVERWRITE);
    constexpr int marks = AV_DISPOSITION_DEFAULT | AV_DISPOSITION_FORCED | AV_DISPOSITION_DUB |
                          AV_DISPOSITION_ORIGINAL | AV_DISPOSITION_COMMENT | AV_DISPOSITION_LYRICS |
                          AV_DISPOSITION_KARAOKE | AV_DISPOSITION_HEARING_IMPAIRED |
                          AV_DISPOSITION_VISUAL_IMPAIRED | AV_DISPOSITION_CAPTIONS |
                          AV_DISPOSITION_DESCRIPTIONS;
    // Only the listed player-choice marks are added. The output keeps whatever disposition bits it
    // already had.
    to->disposition |= from->disposition & marks;
}

void TTranscodeState::SetupCopy(TOst &o)
{
    const TIst &ist = Ists[size_t(o.Source[0])];
    AVCodecParameters *par = o.St->codecpar;
    const AVCodecParameters *ipar = ist.St->codecpar;
    if (o.Setup->Kind == AVMEDIA_TYPE_VIDEO) {
        // A copied video is never decoded, so a hook, a vhook or a preview that needs pictures
        // cannot run on it.
        if (Reports.HookBound())
            throw ConvertException(QStringLiteral("-vcodec copy and CustomHook are incompatible (frames are not decoded)"));
        if (!Work.FrameHooks.empty())
            throw ConvertException(QStringLiteral("-vcodec copy and -vhook are incompatible (frames are not decoded)"));
        if (Reports.PreviewFlags() != 0)
            throw ConvertException(QStringLiteral("-vcodec copy and PostHooks are incompatible (frames are not decoded)"));
    }
    // 256 is the unchanged volume. Any other value needs decoded samples, which a copy does not
    // have.
    if (o.Setup->Kind == AVMEDIA_TYPE_AUDIO && O.AudioVolume != 256)
        throw ConvertException(QStringLiteral("-acodec copy and -vol are incompatible (frames are not decoded)"));
    // The aspect ratio is saved first because avcodec_parameters_copy overwrites all of par,
    // including a ratio the options set.
    const AVRational sar = par->sample_aspect_ratio;
    avcodec_parameters_copy(par, ipar);
    if (o.Setup->Kind == AVMEDIA_TYPE_VIDEO && TurnsSideways(ist.Rotation)) {
        // The pixel shape worked out for the upright picture is the
        // stored one turned; the copied pictures keep their own.
        o.St->sample_aspect_ratio = ist.St->sample_aspect_ratio;
    } else if (sar.num) {
        par->sample_aspect_ratio = sar;
    }
    if (o.Setup->Kind == AVMEDIA_TYPE_VIDEO)
        CopyDisplayMatrix(ist.St, o.St);
    unsigned tag = 0;
    // The input's tag is kept only when the output format's tag table maps this codec to exactly
    // that tag. Otherwise 0 lets the muxer choose its own tag.
    if (o.Out->Ctx->oformat->codec_tag &&
        !(av_codec_get_tag2(o.Out->Ctx->oformat->codec_tag, ipar->codec_id, &tag) && tag == ipar->codec_tag))
        par->codec_tag = 0;
    if (o.Setup->Tag)
        par->codec_tag = o.Setup->Tag;
    // Copied packets keep their input times, so the stream time base must match the input's.
    o.St->time_base = ist.St->time_base;
    // For MP3 and AC3, a block_align of 1 is cleared to 0.
    if (o.Setup->Kind == AVMEDIA_TYPE_AUDIO && par->block_align == 1 &&
        (par->codec_id == AV_CODEC_ID_MP3 || par->codec_id == AV_CODEC_ID_AC3))
        par->block_align = 0;
    // The bitstream filters start from these final copied parameters and may change them again.
    SetupBsfs(o);
}

void TTranscodeState::SetupVideoPath(TOst &o)
{
    const TIst &ist = Ists[size_t(o.Source[0])];
    const AVCodecParameters *ipar = ist.St->codecpar;
    const AVCodecContext *enc = o.Enc.get();
    if (enc->pix_fmt == AV_PIX_FMT_NONE)
        throw ConvertException(QStringLiteral("Video pixel format is unknown, stream cannot be encoded"));
    const TOutputStreamSetup &s = *o.Setup;
    TVideoOut &v = o.Video;
    v.CropTop = s.CropTop;
    v.CropBottom = s.CropBottom;
    v.CropLeft = s.CropLeft;
    v.CropRight = s.CropRight;
    // Crop and Pad are true when any one edge is nonzero, so the picture path can skip the work
    // when every edge is 0.
    v.Crop = s.CropTop || s.CropBottom || s.CropLeft || s.CropRight;
    v.Pad = s.PadTop || s.PadBottom || s.PadLeft || s.PadRight;
    v.PadColor = PadColorInRange(s.PadColor, IsFullRange(enc));
    // An opened decoder's size and format are preferred over the container's parameters.
    v.InWidth = ist.Dec ? ist.Dec->width : ipar->width;
    v.InHeight = ist.Dec ? ist.Dec->height : ipar->height;
    // The pictures arrive turned upright.
    if (TurnsSideways(ist.Rotation))
        std::swap(v.InWidth, v.InHeight);
    v.InFormat = ist.Dec ? ist.Dec->pix_fmt : ipar->format;
    // Example: an input of 1920x1080 with no crop or pad and an encoder at 1280x720 gives
    // (1920-0-0+0+0) != 1280, so Scale is true. Same size and same pixel format gives false.
    v.Scale = (v.InWidth - s.CropLeft - s.CropRight + s.PadLeft + s.PadRight) != enc->width ||
              (v.InHeight - s.CropTop - s.CropBottom + s.PadTop + s.PadBottom) != enc->height ||
              v.InFormat != enc->pix_fmt;
    v.Picture.reset(av_frame_alloc());
    if (!v.Picture)
        throw ConvertException(QStringLiteral("Cannot allocate temp picture, check pix fmt"));
    // The buffer has the encoder's own format and size, so every encoded picture is written into
    // this one frame.
    v.Picture->format = enc->pix_fmt;
    v.Picture->width = enc->width;
    v.Picture->height = enc->height;
    if (av_frame_get_buffer(v.Picture.get(), 0) < 0)
        throw ConvertException(QStringLiteral("Cannot allocate temp picture, check pix fmt"));
    if (!s.VideoFilters.isEmpty())
        BuildFilterGraph(o);
}

void TTranscodeState::SetupAudioPath(TOst &o)
{
    const TIst &ist = Ists[size_t(o.Source[0])];
    AVCodecContext *enc = o.Enc.get();
    // The FIFO holds samples in the encoder's format and channel count; 1024 samples is only its
    // starting room.
    o.Audio.Fifo.reset(av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, 1024));
    if (!o.Audio.Fifo)
        throw ConvertException(QStringLiteral("av_fifo_alloc fail"));
    // The encoder takes the decoder's layout when the counts agree.
    if (ist.Dec && ist.Dec->ch_layout.nb_channels == enc->ch_layout.nb_channels &&
        ist.Dec->ch_layout.order == AV_CHANNEL_ORDER_NATIVE)
        av_channel_layout_copy(&enc->ch_layout, &ist.Dec->ch_layout);
}

void TTranscodeState::SetupPassLog(TOst &o)
{
    AVCodecContext *enc = o.Enc.get();
    // Encoders that are not in a two-pass mode need no log.
    if (!(enc->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2)))
        return;
    // The name is the prefix plus the stream's position in Osts. Example: with no PassLogFile,
    // Osts[0] uses "ffmpeg2pass-0.log", so pass 1 and pass 2 must agree on the stream order.
    QString name = (O.PassLogFile.isEmpty() ? QStringLiteral("ffmpeg2pass") : O.PassLogFile) +
                   QStringLiteral("-%1.log").arg(int(&o - Osts.data()));
    name.truncate(1023);
    // If both pass flags are set, the pass-1 branch wins and no statistics are read.
    if (enc->flags & AV_CODEC_FLAG_PASS1) {
        if (!o.Chain.PassLog.Open(name, "wb"))
            throw ConvertException(QStringLiteral("Cannot write log file %1 for pass-1 encoding").arg(name));
        return;
    }
    QByteArray text;
    if (!TLogFile::ReadAll(name, text))
        throw ConvertException(QStringLiteral("Cannot read log file %1 for pass-2 encoding").arg(name));
    // Freed with the encoder's context (TCodecContextFree).
    enc->stats_in = static_cast<char *>(av_malloc(size_t(text.size()) + 1));
    if (!enc->stats_in)
        throw ConvertException(QStringLiteral("Could not allocate log buffer"));
    memcpy(enc->stats_in, text.constData(), size_t(text.size()));
    enc->stats_in[text.size()] = 0;
}

void TTranscodeState::SetupStream(TOst &o)
{
    const TIst &ist = Ists[size_t(o.Source[0])];
    // Language, title and disposition are carried for copied and encoded streams alike.
    CarryTrackMarks(ist.St, o.St, o.Setup->Kind);
    if (o.Setup->Copy) {
        SetupCopy(o);
        return;
    }
    if (!o.Enc)
        throw ConvertException(
            QString::asprintf("Encoder (codec id %d) not found for output stream ", int(o.St->codecpar->codec_id)) +
            StreamRef(o));
    // Every group's source is marked, so OpenCodecs opens a decoder for each input any group
    // reads.
    for (int s : o.Source)
        Ists[size_t(s)].Decoding = true;
    // Subtitle outputs need neither a picture nor a sample path; they only get the pass-log step
    // below.
    if (o.Setup->Kind == AVMEDIA_TYPE_VIDEO)
        SetupVideoPath(o);
    else if (o.Setup->Kind == AVMEDIA_TYPE_AUDIO)
        SetupAudioPath(o);
    SetupPassLog(o);
}

void TTranscodeState::SetupBsfs(TOst &o)
{
    for (const TBitstreamFilterEntry &bsf : o.Setup->Bsfs) {
        const AVBitStreamFilter *f = av_bsf_get_by_name(bsf.Name.toUtf8().constData());
        AVBSFContext *b = nullptr;
        if (!f || av_bsf_alloc(f, &b) < 0)
            throw ConvertException(QStringLiteral("Unknown bitstream filter %1").arg(bsf.Name));
        // The context goes into the chain as soon as it exists, so a later throw still frees it.
        std::vector<TBsfPtr> &chain = o.Chain.Bsfs;
        chain.emplace_back(b);
        // The first filter reads the stream's parameters and each later one reads its
        // predecessor's output. Every filter is given the stream's time base as its input time
        // base.
        avcodec_parameters_copy(b->par_in, chain.size() == 1 ? o.St->codecpar : chain[chain.size() - 2]->par_out);
        b->time_base_in = o.St->time_base;
        if (!bsf.Args.isEmpty() && b->priv_data)
            av_set_options_string(b->priv_data, bsf.Args.toUtf8().constData(), "=", ":");
        const int err = av_bsf_init(b);
        if (err < 0)
            throw ConvertException(OpenErrorText(QString::asprintf("%s failed for stream %d, codec %s",
                                                                   qUtf8Printable(bsf.Name), o.St->index,
                                                                   o.Enc ? o.Enc->codec->name : "copy"), err));
    }
    // The muxer must see the parameters the last filter produces, not the ones before the chain.
    if (!o.Chain.Bsfs.empty())
        avcodec_parameters_copy(o.St->codecpar, o.Chain.Bsfs.back()->par_out);
}

void TTranscodeState::OpenCodecs()
{
    // Opening contexts is done under the shared media-library lock that CloseCodecs also takes.
    std::lock_guard lock(MediaLibraryLock());
    // The decoders first: a text decoder makes the style header its
    // subtitles' encoder opens with.
    for (size_t i = 0; i < Ists.size(); ++i) {
        TIst &ist = Ists[i];
        if (!ist.Decoding)
            continue;
        if (!ist.Dec)
            throw ConvertException(QString::asprintf("Decoder (codec id %d) not found for input stream ",
                                                     int(ist.St->codecpar->codec_id)) + StreamRef(ist));
        // Only inputs marked Decoding are opened. Opened records which contexts reached a working
        // state.
        if (avcodec_open2(ist.Dec.get(), ist.Dec->codec, nullptr) < 0)
            throw ConvertException(QStringLiteral("Error while opening decoder for input stream ") + StreamRef(ist));
        ist.Opened = true;
    }
    for (TOst &o : Osts) {
        if (!o.Enc)
            continue;
        const TIst &ist = Ists[size_t(o.Source[0])];
        if (o.Setup->Kind == AVMEDIA_TYPE_SUBTITLE && ist.Dec && ist.Dec->subtitle_header && !o.Enc->subtitle_header) {
            // av_mallocz with one extra byte leaves the copied style header NUL-terminated. If the
            // allocation fails, the encoder opens without a header.
            o.Enc->subtitle_header = static_cast<uint8_t *>(av_mallocz(size_t(ist.Dec->subtitle_header_size) + 1));
            if (o.Enc->subtitle_header) {
                memcpy(o.Enc->subtitle_header, ist.Dec->subtitle_header, size_t(ist.Dec->subtitle_header_size));
                o.Enc->subtitle_header_size = ist.Dec->subtitle_header_size;
            }
        }
        if (avcodec_open2(o.Enc.get(), o.Enc->codec, nullptr) < 0)
            throw ConvertException(QStringLiteral("Error while opening encoder for output stream ") + StreamRef(o) +
                                   QStringLiteral(" - maybe incorrect parameters such as bit_rate, rate, width or height"));
        o.Opened = true;
        // After opening, the stream parameters are refreshed from the encoder's actual settings,
        // and the options' tag is put back over the encoder's.
        avcodec_parameters_from_context(o.St->codecpar, o.Enc.get());
        if (o.Setup->Tag)
            o.St->codecpar->codec_tag = o.Setup->Tag;
        o.St->time_base = o.Enc->time_base;
        // HeaderBytes adds up every encoder's extradata size.
        HeaderBytes += o.Enc->extradata_size;
        // Encoded streams set up their bitstream filters only now, because the final codec
        // parameters exist only after opening.
        SetupBsfs(o);
    }
}

void TTranscodeState::CopyChapters(const TInputFile &in, TOutputContainer &out)
{
    // An output that already has chapters keeps only its own.
    if (out.Ctx->nb_chapters > 0)
        return;
    for (unsigned i = 0; i < in.Ctx->nb_chapters; ++i) {
        const AVChapter *from = in.Ctx->chapters[i];
        // Example: StartTime 10 s, TsOffset 0, chapter time base 1/1000 gives an offset of 10000.
        // A chapter from 5000 to 15000 becomes 0 to 5000.
        const int64_t offset = av_rescale_q(StartTime - in.TsOffset, AV_TIME_BASE_Q, from->time_base);
        const int64_t length = RecordingTime == INT64_MAX
                                   ? INT64_MAX
                                   : av_rescale_q(RecordingTime, AV_TIME_BASE_Q, from->time_base);
        // A chapter ending at or before the output's start is skipped entirely.
        if (from->end <= offset)
            continue; // over before the output starts
        // With a 30 s recording time (length 30000) and that offset, the first chapter starting
        // after 40000 ends the loop, so no later chapter is examined.
        if (length != INT64_MAX && from->start > length + offset)
            break;
        auto *to = static_cast<AVChapter *>(av_mallocz(sizeof(AVChapter)));
        // If an allocation fails, copying stops, and the chapters already added stay in place.
        if (!to)
            return;
        to->id = from->id;
        to->time_base = from->time_base;
        to->start = std::max<int64_t>(0, from->start - offset);
        to->end = std::min(length, from->end - offset);
        av_dict_copy(&to->metadata, from->metadata, 0);
        int count = int(out.Ctx->nb_chapters);
        // av_dynarray_add_nofree updates the local count. It is written back only on success; on
        // failure the new chapter and its metadata are freed here.
        if (av_dynarray_add_nofree(&out.Ctx->chapters, &count, to) < 0) {
            av_dict_free(&to->metadata);
            av_free(to);
            return;
        }
        out.Ctx->nb_chapters = unsigned(count);
    }
}

void TTranscodeState::WriteHeaders()
{
    // A copied stream the container cannot hold would only fail as
    // "incorrect codec parameters"; say which one before the header.
    for (const TOst &o : Osts) {
        // Only copied streams are checked, and attachments are left out. Encoded streams and slots
        // without a stream are skipped.
        if (o.Enc || !o.St || o.Setup->Kind == AVMEDIA_TYPE_ATTACHMENT)
            continue;
        const AVOutputFormat *format = o.Out->Ctx->oformat;
        // Only a definite 0 ("cannot hold") stops the run. A negative answer, meaning the format
        // does not know, lets the header attempt go ahead.
        if (avformat_query_codec(format, o.St->codecpar->codec_id, FF_COMPLIANCE_NORMAL) == 0)
            throw ConvertException(QString::asprintf(
                "The %s container cannot hold the source's %s stream without converting it (output file #%d)",
                format->name, avcodec_get_name(o.St->codecpar->codec_id), o.OutIndex));
    }
    // The files are made now, as hidden temporaries beside their final names.
    // A device or a pipe named as the output (a link to one too) is written
    // as it is: it holds no file to protect, and cannot be renamed onto.
    for (TOutputContainer *c : Outs) {
        // Containers that need no file, or whose I/O context is already open, are skipped.
        if (!c->NeedsFile || c->Ctx->pb)
            continue;
        struct stat st {};
        // Writing in place happens only when the name exists and is neither a regular file nor a
        // directory. A missing name or a regular file goes through a temporary.
        c->WritesInPlace = ::stat(NativeName(c->FileName).constData(), &st) == 0 && !S_ISREG(st.st_mode) &&
                           !S_ISDIR(st.st_mode);
        QString reason;
        if (!c->WritesInPlace && !c->Temporary.Create(c->FileName, &reason))
            throw ConvertException(QStringLiteral("Could not open '%1': %2").arg(c->FileName, reason));
        const QString target = c->WritesInPlace ? c->FileName : c->Temporary.Name();
        const QByteArray name = MediaFileName(target);
        const int err = avio_open2(&c->Ctx->pb, name.constData(), AVIO_FLAG_WRITE, nullptr, nullptr);
        if (err < 0)
            throw ConvertException(OpenErrorText(c->FileName, err));
        // The muxer names the file it writes: the MP4 muxer reopens it by
        // that name to move its index to the front.
        av_free(c->Ctx->url);
        // The URL is replaced with the name actually opened, which may be the temporary.
        c->Ctx->url = av_strdup(name.constData());
    }
    for (size_t k = 0; k < Outs.size(); ++k) {
        const int err = avformat_write_header(Outs[k]->Ctx, nullptr);
        // Storage errors keep the library's error text. Any other failure gets the generic
        // codec-parameter message.
        if (err < 0 && IsStorageError(err))
            throw ConvertException(OpenErrorText(QString::asprintf("Could not write header for output file #%d", int(k)), err));
        if (err < 0)
            throw ConvertException(QString::asprintf(
                "Could not write header for output file #%d (incorrect codec parameters ?)", int(k)));
        // This records which containers got a header, so later steps can tell them apart.
        HeaderWritten[k] = true;
        if (!strcmp(Outs[k]->Ctx->oformat->name, "rtp")) {
            char sdp[16384] = {};
            AVFormatContext *ctx = Outs[k]->Ctx;
            // For an RTP output, the session description of that single context is generated into
            // a fixed buffer and logged.
            av_sdp_create(&ctx, 1, sdp, sizeof sdp);
            Reports.Log(llInfo, QStringLiteral("SDP:\r\n") + QString::fromUtf8(sdp));
        }
    }
}

} // namespace ffw
