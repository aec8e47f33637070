/*
 * Builds the choice lists the settings controls show for a catalog profile and a task. Each list
 * is the profile's comma list split into items, and its index is where the task's current value,
 * written in the list's text form, appears, or -1. Empty encoder fields are written back as
 * "Default" into both the catalog entry and the task.
 */
#include "profiles/profile_controls.h"

#include "profiles/comma_list.h"
#include "profiles/profile_catalog.h"
#include "profiles/settings_change.h"
#include "tasks/task_record.h"

namespace ffw {

namespace {
TChoiceList Choose(const QString &list, const QString &choice)
{
    TChoiceList c;
    c.Items = SplitCommaList(list);
    c.Index = int(c.Items.indexOf(choice));
    return c;
}
} // namespace

QString ShortDecimal(double value) { return QString::number(value, 'g', 15); }

QString ChannelItemText(int channels)
{
    switch (channels) {
    case 1: return QStringLiteral("1 Channel Mono");
    case 2: return QStringLiteral("2 Channels Stereo");
    case 6: return QStringLiteral("6 Channels");
    default: return QString::number(channels);
    }
}

TProfileControls FillProfileControls(int position, TTree &t)
{
    TProfileControls c;
    // An unknown position gives empty lists and HasVideo false.
    if (!IsCatalogPosition(position))
        return c;
    TFormat &f = Catalog().Formats[position];
    if (f.Width != 0) {
        c.HasVideo = true;
        // Example: a task of 720 by 480 is looked up as "720*480".
        c.Video_size = Choose(f.SizeList, QStringLiteral("%1*%2").arg(t.Width).arg(t.Height));
        // A size the list lacks shows the list's last size; the task keeps its own.
        if (c.Video_size.Index < 0 && !c.Video_size.Items.isEmpty())
            c.Video_size.Index = int(c.Video_size.Items.size()) - 1;
        // A positive quality is matched by its quality text, otherwise by the bitrate in kbps:
        // 1500000 gives "1500 kbps".
        c.video_quality = Choose(f.VideoBitrateList, t.Quality > 0 ? QualityItemText(t.Quality)
                                                                   : QStringLiteral("%1 kbps").arg(t.Video_Bitrate / 1000));
        c.Video_FrameRate = Choose(f.FrameRateList, ShortDecimal(t.Frame_Rate) + QStringLiteral(" fps"));
        // f refers into the catalog, so the filled-in "Default" list stays for later calls.
        if (f.VideoEnclist.isEmpty())
            f.VideoEnclist = QStringLiteral("Default");
        if (t.VideoEncoder.isEmpty())
            t.VideoEncoder = QStringLiteral("Default");
        c.Video_Encoder = Choose(f.VideoEnclist, t.VideoEncoder);
    }
    // Non-round rates keep their fraction: 96500 gives "96.5 kbps".
    c.audio_quality = Choose(f.AudioBitrateList, ShortDecimal(double(t.Audio_Bitrate) / 1000) + QStringLiteral(" kbps"));
    c.Audio_SampleRate = Choose(f.SampleRateList, QStringLiteral("%1 Hz").arg(t.Sample_Rate));
    c.Channels = Choose(f.ChannelList, ChannelItemText(t.Channels));
    if (f.AudioEnclist.isEmpty())
        f.AudioEnclist = QStringLiteral("Default");
    if (t.AudioEncoder.isEmpty())
        t.AudioEncoder = QStringLiteral("Default");
    c.Audio_Encoder = Choose(f.AudioEnclist, t.AudioEncoder);
    c.Loudness = t.Loudness;
    c.TruePeak = t.TruePeak;
    return c;
}

} // namespace ffw
