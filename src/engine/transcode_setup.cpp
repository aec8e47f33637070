// The transcode's set-up: the input and output stream tables, the choice of
// each output's source, codec parameters, bitstream filters, two-pass logs,
// opening the codecs and writing the headers; and freeing the codecs again.
#include <QFile>

#include "engine/transcode_state.h"

namespace ffw {

TTranscodeState::~TTranscodeState()
{
    CloseCodecs();
    for (TOst &o : Osts) {
        sws_freeContext(o.Sws);
        av_frame_free(&o.Picture);
        avfilter_graph_free(&o.Graph);
        av_frame_free(&o.LastGraphOut);
        swr_free(&o.Swr);
        av_channel_layout_uninit(&o.SwrInLayout);
        if (o.Fifo)
            av_audio_fifo_free(o.Fifo);
        for (AVBSFContext *b : o.Bsfs)
            av_bsf_free(&b);
        if (o.PassLog)
            fclose(o.PassLog);
    }
    for (TIst &i : Ists)
        avfilter_graph_free(&i.Deint);
    sws_freeContext(HookToRgb);
    sws_freeContext(HookFromRgb);
    sws_freeContext(PreviewToRgb);
    av_frame_free(&Frame);
    av_frame_free(&DeintFrame);
    av_packet_free(&Pkt);
    if (Vstats)
        fclose(Vstats);
}

void TTranscodeState::CloseCodecs()
{
    std::lock_guard lock(MediaLibraryLock());
    for (TOst &o : Osts)
        if (o.Enc) {
            av_freep(&o.Enc->stats_in);
            avcodec_free_context(&o.Enc);
            o.Setup->EncoderCtx = nullptr;
        }
    for (size_t f = 0; f < T.inputs_.size(); ++f)
        for (TInputStreamSetup &s : T.inputs_[f]->Streams)
            avcodec_free_context(&s.DecoderCtx);
    for (TIst &i : Ists)
        i.Dec = nullptr;
}

int TTranscodeState::ChooseSource(int kind, int group, int groupInput)
{
    int best = -1;
    int64_t bestFrames = -1;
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
    if (best < 0 && groupInput < 0 && O.ProgramId == 0)
        for (size_t i = 0; i < Ists.size(); ++i)
            if (Ists[i].St->codecpar->codec_type == kind && Ists[i].St->discard != AVDISCARD_ALL)
                best = int(i);
    (void)group;
    return best;
}

void TTranscodeState::Setup()
{
    Frame = av_frame_alloc();
    DeintFrame = av_frame_alloc();
    Pkt = av_packet_alloc();
    if (!Frame || !DeintFrame || !Pkt)
        throw ConvertException(QStringLiteral("Could not allocate frame"));
    StartTime = O.StartTime;
    RecordingTime = T.outputs_.empty() ? INT64_MAX : T.outputs_.front().Container->RecordingTime;

    // 1. Input streams.
    for (size_t f = 0; f < T.inputs_.size(); ++f) {
        FileFirstIst.push_back(int(Ists.size()));
        for (TInputStreamSetup &s : T.inputs_[f]->Streams) {
            TIst ist;
            ist.File = int(f);
            ist.St = s.Stream;
            ist.Dec = s.DecoderCtx;
            if (O.RateEmulation)
                ist.WallStart = NowUs();
            Ists.push_back(ist);
        }
    }
    FileEof.assign(T.inputs_.size(), false);
    NoPacket.assign(T.inputs_.size(), false);

    // 2. Output streams, one per stream of each distinct container.
    Groups = T.joining_ ? int(T.inputs_.size()) : 1;
    for (const TOutputFile &of : T.outputs_) {
        TOutputContainer *c = of.Container.get();
        if (std::find(Outs.begin(), Outs.end(), c) != Outs.end())
            continue;
        if (c->Streams.empty())
            throw ConvertException(QString::asprintf("Output file #%d does not contain any stream", int(Outs.size())));
        Outs.push_back(c);
        for (size_t k = 0; k < c->Streams.size(); ++k) {
            TOst o;
            o.Out = c;
            o.OutIndex = int(Outs.size()) - 1;
            o.Index = int(k);
            o.Setup = &c->Streams[k];
            o.St = o.Setup->Stream;
            o.Enc = o.Setup->Copy ? nullptr : o.Setup->EncoderCtx;
            Osts.push_back(o);
        }
    }
    HeaderWritten.assign(Outs.size(), false);
    PacketsWritten.assign(Outs.size(), 0);
    if (!O.StreamMaps.empty() && O.StreamMaps.size() != Osts.size())
        throw ConvertException(QStringLiteral("Number of stream maps must match number of output streams"));

    // 3. Sources.
    for (int g = 0; g < Groups; ++g) {
        for (TIst &i : Ists)
            i.Taken = false;
        for (size_t k = 0; k < Osts.size(); ++k) {
            TOst &o = Osts[k];
            int src = -1, sync = -1;
            if (!O.StreamMaps.empty()) {
                const TStreamMap &m = O.StreamMaps[k];
                auto find = [&](int file, int stream) {
                    if (file < 0 || file >= int(T.inputs_.size()) || stream < 0 ||
                        stream >= int(T.inputs_[size_t(file)]->Streams.size()))
                        return -1;
                    return FileFirstIst[size_t(file)] + stream;
                };
                src = find(m.FileIndex, m.StreamIndex);
                if (src < 0)
                    throw ConvertException(QString::asprintf("Could not find input stream #%d.%d", m.FileIndex, m.StreamIndex));
                sync = find(m.SyncFileIndex, m.SyncStreamIndex);
                if (sync < 0)
                    throw ConvertException(QString::asprintf("Could not find sync stream #%d.%d", m.SyncFileIndex, m.SyncStreamIndex));
                const int kind = Ists[size_t(src)].St->codecpar->codec_type;
                if (kind != o.Setup->Kind)
                    throw ConvertException(QString::asprintf("Codec type mismatch for mapping #%d.%d (%s) -> #%d.%d (%s)",
                                                             m.FileIndex, m.StreamIndex, KindName(kind), o.OutIndex,
                                                             o.Index, KindName(o.Setup->Kind)));
            } else {
                src = ChooseSource(o.Setup->Kind, g, T.joining_ ? g : -1);
                if (src < 0)
                    throw ConvertException(QString::asprintf("Could not find input stream matching output stream #%d.%d (%s)",
                                                             o.OutIndex, o.Index, KindName(o.Setup->Kind)));
                sync = src;
            }
            Ists[size_t(src)].Taken = true;
            o.Source.push_back(src);
            o.Sync.push_back(sync);
        }
    }

    // 4. Codec parameters.
    for (TOst &o : Osts)
        SetupStream(o);

    // 5. Codecs.
    OpenCodecs();

    // 6. Input stream positions.
    for (TIst &i : Ists) {
        i.Pts = 0;
        i.NextPts = 0;
        i.Started = false;
    }

    // 7. Metadata.
    if (!O.MetaDataMaps.empty()) {
        for (const TMetaDataMap &m : O.MetaDataMaps) {
            if (m.OutFile < 0 || m.OutFile >= int(Outs.size()))
                throw ConvertException(QString::asprintf("Invalid output file index %d map_meta_data(%d,%d)", m.OutFile,
                                                         m.OutFile, m.InFile));
            if (m.InFile < 0 || m.InFile >= int(T.inputs_.size()))
                throw ConvertException(QString::asprintf("Invalid input file index %d map_meta_data(%d,%d)", m.InFile,
                                                         m.OutFile, m.InFile));
            av_dict_copy(&Outs[size_t(m.OutFile)]->Ctx->metadata, T.inputs_[size_t(m.InFile)]->Ctx->metadata,
                         AV_DICT_DONT_OVERWRITE);
        }
    } else if (!T.inputs_.empty()) {
        for (TOutputContainer *c : Outs)
            av_dict_copy(&c->Ctx->metadata, T.inputs_[0]->Ctx->metadata, AV_DICT_DONT_OVERWRITE);
    }

    // 8. Headers.
    WriteHeaders();

    // 9. Stream mapping.
    if (O.Verbosity >= 0) {
        T.Log(llInfo, QStringLiteral("Stream mapping:"));
        for (const TOst &o : Osts) {
            const TIst &src = Ists[size_t(o.Source[0])];
            const TIst &sync = Ists[size_t(o.Sync[0])];
            QString line = QString::asprintf("  Stream #%d.%d -> #%d.%d (%s)", src.File, src.St->index, o.OutIndex,
                                             o.Index, o.Enc ? o.Enc->codec->name : "copy");
            if (o.Sync[0] != o.Source[0])
                line += QString::asprintf(" [sync #%d.%d (%s)]", sync.File, sync.St->index, KindName(sync.St->codecpar->codec_type));
            T.Log(llInfo, line);
        }
    }
    if (!O.VstatsFileName.isEmpty() && !Vstats) {
        Vstats = fopen(O.VstatsFileName.toUtf8().constData(), "w");
        if (!Vstats)
            throw ConvertException(QStringLiteral("fopen fail:") + O.VstatsFileName);
    }
    // 10.
    StartWall = NowUs();
    LastProgress = StartWall;
}

void TTranscodeState::SetupStream(TOst &o)
{
    const TIst &ist = Ists[size_t(o.Source[0])];
    AVCodecParameters *par = o.St->codecpar;
    const AVCodecParameters *ipar = ist.St->codecpar;
    if (o.Setup->Copy) {
        if (o.Setup->Kind == AVMEDIA_TYPE_VIDEO) {
            if (T.HookBound())
                throw ConvertException(QStringLiteral("-vcodec copy and CustomHook are incompatible (frames are not decoded)"));
            if (!T.frameHooks_.empty())
                throw ConvertException(QStringLiteral("-vcodec copy and -vhook are incompatible (frames are not decoded)"));
            if (T.PreviewFlags() != 0)
                throw ConvertException(QStringLiteral("-vcodec copy and PostHooks are incompatible (frames are not decoded)"));
        }
        if (o.Setup->Kind == AVMEDIA_TYPE_AUDIO && O.AudioVolume != 256)
            throw ConvertException(QStringLiteral("-acodec copy and -vol are incompatible (frames are not decoded)"));
        const AVRational sar = par->sample_aspect_ratio;
        avcodec_parameters_copy(par, ipar);
        if (sar.num)
            par->sample_aspect_ratio = sar;
        unsigned tag = 0;
        if (o.Out->Ctx->oformat->codec_tag &&
            !(av_codec_get_tag2(o.Out->Ctx->oformat->codec_tag, ipar->codec_id, &tag) && tag == ipar->codec_tag))
            par->codec_tag = 0;
        if (o.Setup->Tag)
            par->codec_tag = o.Setup->Tag;
        o.St->time_base = ist.St->time_base;
        if (o.Setup->Kind == AVMEDIA_TYPE_AUDIO && par->block_align == 1 &&
            (par->codec_id == AV_CODEC_ID_MP3 || par->codec_id == AV_CODEC_ID_AC3))
            par->block_align = 0;
        SetupBsfs(o);
        return;
    }
    if (!o.Enc)
        throw ConvertException(QString::asprintf("Encoder (codec id %d) not found for output stream #%d.%d (%s)",
                                                 int(par->codec_id), o.OutIndex, o.Index, KindName(o.Setup->Kind)));
    Ists[size_t(o.Source[0])].Decoding = true;
    for (int s : o.Source)
        Ists[size_t(s)].Decoding = true;
    AVCodecContext *enc = o.Enc;
    if (o.Setup->Kind == AVMEDIA_TYPE_VIDEO) {
        if (enc->pix_fmt == AV_PIX_FMT_NONE)
            throw ConvertException(QStringLiteral("Video pixel format is unknown, stream cannot be encoded"));
        const TOutputStreamSetup &s = *o.Setup;
        o.CropTop = s.CropTop;
        o.CropBottom = s.CropBottom;
        o.CropLeft = s.CropLeft;
        o.CropRight = s.CropRight;
        o.Crop = s.CropTop || s.CropBottom || s.CropLeft || s.CropRight;
        o.Pad = s.PadTop || s.PadBottom || s.PadLeft || s.PadRight;
        o.InWidth = ist.Dec ? ist.Dec->width : ipar->width;
        o.InHeight = ist.Dec ? ist.Dec->height : ipar->height;
        o.InFormat = ist.Dec ? ist.Dec->pix_fmt : ipar->format;
        o.Scale = (o.InWidth - s.CropLeft - s.CropRight + s.PadLeft + s.PadRight) != enc->width ||
                  (o.InHeight - s.CropTop - s.CropBottom + s.PadTop + s.PadBottom) != enc->height ||
                  o.InFormat != enc->pix_fmt;
        o.Picture = av_frame_alloc();
        if (!o.Picture)
            throw ConvertException(QStringLiteral("Cannot allocate temp picture, check pix fmt"));
        o.Picture->format = enc->pix_fmt;
        o.Picture->width = enc->width;
        o.Picture->height = enc->height;
        if (av_frame_get_buffer(o.Picture, 0) < 0)
            throw ConvertException(QStringLiteral("Cannot allocate temp picture, check pix fmt"));
        if (!s.VideoFilters.isEmpty())
            BuildFilterGraph(o);
    } else if (o.Setup->Kind == AVMEDIA_TYPE_AUDIO) {
        o.Fifo = av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, 1024);
        if (!o.Fifo)
            throw ConvertException(QStringLiteral("av_fifo_alloc fail"));
        // The encoder takes the decoder's layout when the counts agree.
        if (ist.Dec && ist.Dec->ch_layout.nb_channels == enc->ch_layout.nb_channels &&
            ist.Dec->ch_layout.order == AV_CHANNEL_ORDER_NATIVE)
            av_channel_layout_copy(&enc->ch_layout, &ist.Dec->ch_layout);
    } else if (o.Setup->Kind == AVMEDIA_TYPE_SUBTITLE) {
        if (ist.Dec && ist.Dec->subtitle_header && !enc->subtitle_header) {
            enc->subtitle_header = static_cast<uint8_t *>(av_mallocz(size_t(ist.Dec->subtitle_header_size) + 1));
            if (enc->subtitle_header) {
                memcpy(enc->subtitle_header, ist.Dec->subtitle_header, size_t(ist.Dec->subtitle_header_size));
                enc->subtitle_header_size = ist.Dec->subtitle_header_size;
            }
        }
    }
    // Two-pass log files.
    if (enc->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2)) {
        QString name = (O.PassLogFile.isEmpty() ? QStringLiteral("ffmpeg2pass") : O.PassLogFile) +
                       QStringLiteral("-%1.log").arg(int(&o - Osts.data()));
        name.truncate(1023);
        const QByteArray fn = name.toUtf8();
        if (enc->flags & AV_CODEC_FLAG_PASS1) {
            o.PassLog = fopen(fn.constData(), "wb");
            if (!o.PassLog)
                throw ConvertException(QStringLiteral("Cannot write log file %1 for pass-1 encoding").arg(name));
        } else {
            QFile f(name);
            if (!f.open(QIODevice::ReadOnly))
                throw ConvertException(QStringLiteral("Cannot read log file %1 for pass-2 encoding").arg(name));
            const QByteArray text = f.readAll();
            enc->stats_in = static_cast<char *>(av_malloc(size_t(text.size()) + 1));
            if (!enc->stats_in)
                throw ConvertException(QStringLiteral("Could not allocate log buffer"));
            memcpy(enc->stats_in, text.constData(), size_t(text.size()));
            enc->stats_in[text.size()] = 0;
        }
    }
}

void TTranscodeState::SetupBsfs(TOst &o)
{
    for (const TBitstreamFilterEntry &bsf : o.Setup->Bsfs) {
        const AVBitStreamFilter *f = av_bsf_get_by_name(bsf.Name.toUtf8().constData());
        AVBSFContext *b = nullptr;
        if (!f || av_bsf_alloc(f, &b) < 0)
            throw ConvertException(QStringLiteral("Unknown bitstream filter %1").arg(bsf.Name));
        o.Bsfs.push_back(b);
        avcodec_parameters_copy(b->par_in, o.Bsfs.size() == 1 ? o.St->codecpar : o.Bsfs[o.Bsfs.size() - 2]->par_out);
        b->time_base_in = o.St->time_base;
        if (!bsf.Args.isEmpty() && b->priv_data)
            av_set_options_string(b->priv_data, bsf.Args.toUtf8().constData(), "=", ":");
        const int err = av_bsf_init(b);
        if (err < 0)
            throw ConvertException(OpenErrorText(QString::asprintf("%s failed for stream %d, codec %s",
                                                                   qUtf8Printable(bsf.Name), o.St->index,
                                                                   o.Enc ? o.Enc->codec->name : "copy"), err));
    }
    if (!o.Bsfs.empty())
        avcodec_parameters_copy(o.St->codecpar, o.Bsfs.back()->par_out);
}

void TTranscodeState::OpenCodecs()
{
    std::lock_guard lock(MediaLibraryLock());
    for (TOst &o : Osts) {
        if (!o.Enc)
            continue;
        if (avcodec_open2(o.Enc, o.Enc->codec, nullptr) < 0)
            throw ConvertException(QString::asprintf(
                "Error while opening encoder for output stream #%d.%d (%s) - maybe incorrect parameters such as "
                "bit_rate, rate, width or height", o.OutIndex, o.Index, KindName(o.Setup->Kind)));
        o.Opened = true;
        avcodec_parameters_from_context(o.St->codecpar, o.Enc);
        if (o.Setup->Tag)
            o.St->codecpar->codec_tag = o.Setup->Tag;
        o.St->time_base = o.Enc->time_base;
        HeaderBytes += o.Enc->extradata_size;
        SetupBsfs(o);
    }
    for (size_t i = 0; i < Ists.size(); ++i) {
        TIst &ist = Ists[i];
        if (!ist.Decoding)
            continue;
        if (!ist.Dec)
            throw ConvertException(QString::asprintf("Decoder (codec id %d) not found for input stream #%d.%d (%s)",
                                                     int(ist.St->codecpar->codec_id), ist.File, ist.St->index,
                                                     KindName(ist.St->codecpar->codec_type)));
        if (avcodec_open2(ist.Dec, ist.Dec->codec, nullptr) < 0)
            throw ConvertException(QString::asprintf("Error while opening decoder for input stream #%d.%d (%s)",
                                                     ist.File, ist.St->index, KindName(ist.St->codecpar->codec_type)));
        ist.Opened = true;
    }
}

void TTranscodeState::WriteHeaders()
{
    for (size_t k = 0; k < Outs.size(); ++k) {
        if (avformat_write_header(Outs[k]->Ctx, nullptr) < 0)
            throw ConvertException(QString::asprintf(
                "Could not write header for output file #%d (incorrect codec parameters ?)", int(k)));
        HeaderWritten[k] = true;
        if (!strcmp(Outs[k]->Ctx->oformat->name, "rtp")) {
            char sdp[16384] = {};
            AVFormatContext *ctx = Outs[k]->Ctx;
            av_sdp_create(&ctx, 1, sdp, sizeof sdp);
            T.Log(llInfo, QStringLiteral("SDP:\r\n") + QString::fromUtf8(sdp));
        }
    }
}

} // namespace ffw
