#include "convert/codec_rules.h"

#include <algorithm>
#include <cmath>

namespace ffw {

namespace {

void AddOption(TOutputOptions &o, const QString &name, const QString &value)
{
    if (!o.ExtOptions.isEmpty() && !o.ExtOptions.endsWith(QLatin1Char('\n')))
        o.ExtOptions += QStringLiteral("\r\n");
    o.ExtOptions += name + QLatin1Char('=') + value + QStringLiteral("\r\n");
}

bool IsMovFamily(const QString &ext) { return ext == QLatin1String(".mp4") || ext == QLatin1String(".mov"); }

// Encoders only today's profiles use: the older container rules know none
// of them, so their choice of encoder gives way to the profile's.
bool IsModernVideoEncoder(const QString &e)
{
    static const QStringList names{QStringLiteral("libx265"), QStringLiteral("libvpx-vp9"), QStringLiteral("libsvtav1"),
                                   QStringLiteral("ffv1"),    QStringLiteral("prores_ks"),  QStringLiteral("dnxhd"),
                                   QStringLiteral("gif")};
    return names.contains(e);
}

// A constant quality in place of the bit rate, for the encoders that have
// one: the encoder's own rate control then spends what each picture needs.
void ApplyQuality(const TTree &t, TOutputOptions &o)
{
    if (t.Quality <= 0 || o.DisableVideo || QualityRange(o.VideoCodec) == 0)
        return;
    o.VideoBitrate = -1;
    AddOption(o, QStringLiteral("crf"), QString::number(std::min(t.Quality, QualityRange(o.VideoCodec))));
    // libvpx reaches constant quality only with no target rate at all.
    if (o.VideoCodec == QLatin1String("libvpx-vp9"))
        AddOption(o, QStringLiteral("b"), QStringLiteral("0"));
}

} // namespace

int QualityRange(const QString &encoder)
{
    if (encoder == QLatin1String("libx264") || encoder == QLatin1String("libx265"))
        return 51;
    if (encoder == QLatin1String("libvpx-vp9") || encoder == QLatin1String("libsvtav1"))
        return 63;
    return 0;
}

namespace {

void ApplyContainerAndCodecRules(const TTree &t, TOutputOptions &o)
{
    const QString ext = t.Ext.toLower();
    const QString venc = t.VideoEncoder.toLower();
    const bool copyVideo = o.VideoCodec == QLatin1String("copy");
    // MP4 and MOV files play while they download when their index comes
    // first; the muxer moves it there when the file is complete.
    if (IsMovFamily(ext) || ext == QLatin1String(".m4a"))
        AddOption(o, QStringLiteral("movflags"), QStringLiteral("+faststart"));

    if (copyVideo || o.DisableVideo || !IsModernVideoEncoder(venc)) {
        if (copyVideo || o.DisableVideo || o.VideoCodec != QLatin1String("libx264"))
            return;
        const bool upload = t.TypeCode == QLatin1String(kTypeUpload);
        // Players, servers and sites take High profile in 8-bit 4:2:0 only,
        // whatever depth the source has.
        if (upload || t.TypeCode == QLatin1String(kType8Bit))
            AddOption(o, QStringLiteral("pix_fmt"), QStringLiteral("yuv420p"));
        if (upload) {
            // Sites cut and re-encode at key pictures: a closed GOP of half a second.
            const double fps = t.Frame_Rate > 0 ? t.Frame_Rate : 25.0;
            o.GOPSize = std::max(1, int(std::lround(fps / 2)));
            AddOption(o, QStringLiteral("flags"), QStringLiteral("+cgop"));
        }
        return;
    }
    o.VideoCodec = venc;
    o.VideoPreset.clear();

    if (venc == QLatin1String("libx265")) {
        AddOption(o, QStringLiteral("pix_fmt"), QStringLiteral("yuv420p"));
        // Apple players open HEVC in MP4/MOV only under this tag.
        if (IsMovFamily(ext))
            o.VideoTag = QStringLiteral("hvc1");
    } else if (venc == QLatin1String("libvpx-vp9")) {
        AddOption(o, QStringLiteral("pix_fmt"), QStringLiteral("yuv420p"));
        AddOption(o, QStringLiteral("row-mt"), QStringLiteral("1"));
        AddOption(o, QStringLiteral("cpu-used"), QStringLiteral("4"));
    } else if (venc == QLatin1String("libsvtav1")) {
        AddOption(o, QStringLiteral("pix_fmt"), QStringLiteral("yuv420p"));
        AddOption(o, QStringLiteral("preset"), QStringLiteral("8"));
    } else if (venc == QLatin1String("ffv1")) {
        // Intra-only, checksummed slices: each picture decodes on its own and
        // damage is found.
        AddOption(o, QStringLiteral("level"), QStringLiteral("3"));
        AddOption(o, QStringLiteral("slicecrc"), QStringLiteral("1"));
        o.GOPSize = 1;
    } else if (venc == QLatin1String("prores_ks")) {
        AddOption(o, QStringLiteral("profile"), QStringLiteral("3")); // 422 HQ
        AddOption(o, QStringLiteral("pix_fmt"), QStringLiteral("yuv422p10le"));
        o.VideoBitrate = -1;
    } else if (venc == QLatin1String("dnxhd")) {
        // DNxHR takes any picture size; its rate follows from the profile.
        AddOption(o, QStringLiteral("profile"), QStringLiteral("dnxhr_hq"));
        AddOption(o, QStringLiteral("pix_fmt"), QStringLiteral("yuv422p"));
        o.VideoBitrate = -1;
    } else if (venc == QLatin1String("gif")) {
        // One palette made from the whole clip, then every picture mapped to
        // it.  The picture is scaled before the palette is made, and a GIF
        // has no bars: it takes the source's proportions.
        const QStringList size = o.FrameSize.split(QLatin1Char('x'));
        if (size.size() == 2)
            o.VideoFilters = QStringLiteral("scale=%1:%2:flags=lanczos,").arg(size[0], size[1]);
        o.VideoFilters += QStringLiteral("split[a][b];[a]palettegen=stats_mode=diff[p];[b][p]paletteuse=dither=bayer");
        o.PadTop = o.PadBottom = o.PadLeft = o.PadRight = 0;
        AddOption(o, QStringLiteral("pix_fmt"), QStringLiteral("pal8"));
        o.VideoBitrate = -1;
        o.DisableAudio = true;
    }

    if (t.TypeCode == QLatin1String(kTypeKeepSource)) {
        // Lossless: the pictures and sound exactly as the source has them.
        o.FrameSize.clear();
        o.FrameRate.clear();
        o.AspectRatio.clear();
        o.PadTop = o.PadBottom = o.PadLeft = o.PadRight = -1;
        o.VideoBitrate = -1;
        o.AudioSampleRate = -1;
        o.AudioChannels = -1;
        o.AudioBitrate = -1;
    }
}

} // namespace

void ApplyCodecRules(const TTree &t, TOutputOptions &o)
{
    ApplyContainerAndCodecRules(t, o);
    ApplyQuality(t, o);
}

} // namespace ffw
