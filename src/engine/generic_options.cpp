/*
 * Checks generic option names and values against template objects of the media libraries, then
 * replays the accepted ones onto real contexts. Set tries a name on each template kind in turn
 * through SetOn. SetOn asks the generic template first and then, for codec and container kinds,
 * the private classes of the named codec or format, or of all of them. Each kind that accepts gets
 * a record in records_. Reset must allocate the templates before Set can succeed, and Free
 * releases the templates and the records. The Apply methods and InputFormatOptions read records_,
 * while ScalerFlags, TemplateBitRate and DebugRequested read the templates.
 */
#include "engine/generic_options.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace ffw {

namespace {

// Index k is template kind k for the five codec kinds, from tkVideo to tkAttachment. Reset stamps
// each codec template's codec_type from this array, and ApplyToCodec maps a context's codec_type
// back to the index.
const AVMediaType kCodecKinds[5] = {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_DATA, AVMEDIA_TYPE_SUBTITLE,
                                    AVMEDIA_TYPE_ATTACHMENT};
// Options a template of that kind answers to; the data and attachment
// templates answer to every codec option.
const int kKindFlags[5] = {AV_OPT_FLAG_VIDEO_PARAM, AV_OPT_FLAG_AUDIO_PARAM, 0, AV_OPT_FLAG_SUBTITLE_PARAM, 0};

// Searches the class alone through a fake-object lookup, so no instance is needed. Returns false
// when the codec or format has no private class.
bool ClassHas(const AVClass *const *cls, const char *name)
{
    return cls && *cls && av_opt_find(const_cast<const AVClass **>(cls), name, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
}

// Whether a private option value is accepted by one codec: set on a fresh,
// unopened context of that codec.
bool CodecAccepts(const AVCodec *codec, const char *name, const char *value)
{
    // A failed allocation returns false, which callers treat the same as a refused value.
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    if (!ctx)
        return false;
    // The context is never opened here, so only the option's own type and range checks run. A
    // codec without private data refuses.
    const bool ok = ctx->priv_data && av_opt_set(ctx->priv_data, name, value, 0) >= 0;
    avcodec_free_context(&ctx);
    return ok;
}

// The same for a container's private class, on a private block of that
// class filled with its defaults.
bool PrivateBlockAccepts(const AVClass *cls, int size, const char *name, const char *value)
{
    // The block's first member must hold the AVClass pointer for the options API to work, so a
    // block smaller than one pointer cannot be used.
    if (!cls || size < int(sizeof(void *)))
        return false;
    void *priv = av_mallocz(size_t(size));
    if (!priv)
        return false;
    *static_cast<const AVClass **>(priv) = cls;
    // Filling the defaults first means av_opt_free below releases whatever the defaults or the
    // setter allocated in the block.
    av_opt_set_defaults(priv);
    const bool ok = av_opt_set(priv, name, value, 0) >= 0;
    av_opt_free(priv);
    av_free(priv);
    return ok;
}

// Result of trying a private option on every candidate that has it.
enum TPrivateResult { prNone, prRefused, prAccepted };

// If the named codec has the option, it alone decides. Otherwise every codec of this kind that has
// the option is tried, and the first acceptance wins. Example: with "libx264" named and name
// "preset", only libx264 is asked. With no codec named, any video codec that accepts the value
// gives prAccepted.
TPrivateResult TryPrivateCodec(AVMediaType kind, const QString &codecName, const char *name, const char *value)
{
    // "copy" names no codec, so it falls through to the full scan.
    if (!codecName.isEmpty() && codecName != QLatin1String("copy")) {
        const QByteArray n = TGenericOptions::EncoderName(codecName).toUtf8();
        const AVCodec *named = avcodec_find_encoder_by_name(n.constData());
        if (!named)
            named = avcodec_find_decoder_by_name(n.constData());
        // A named codec of another media type, or one without the option, falls through to the
        // scan over all codecs.
        if (named && named->type == kind && ClassHas(&named->priv_class, name))
            return CodecAccepts(named, name, value) ? prAccepted : prRefused;
    }
    TPrivateResult result = prNone;
    void *it = nullptr;
    while (const AVCodec *c = av_codec_iterate(&it)) {
        if (c->type != kind || !ClassHas(&c->priv_class, name))
            continue;
        if (CodecAccepts(c, name, value))
            return prAccepted;
        // Stays refused only until some later codec accepts. prNone means that no codec of this
        // kind has the option.
        result = prRefused;
    }
    return result;
}

// Follows the same rule for containers. The named format is tried as a muxer, then as a demuxer,
// and either is final only if it has the option. Otherwise every muxer is scanned, then every
// demuxer.
TPrivateResult TryPrivateFormat(const QString &formatName, const char *name, const char *value)
{
    if (!formatName.isEmpty()) {
        const QByteArray n = formatName.toUtf8();
        if (const AVOutputFormat *o = av_guess_format(n.constData(), nullptr, nullptr))
            if (ClassHas(&o->priv_class, name))
                return PrivateBlockAccepts(o->priv_class, o->priv_data_size, name, value) ? prAccepted : prRefused;
        if (const AVInputFormat *i = av_find_input_format(n.constData()))
            if (ClassHas(&i->priv_class, name))
                return PrivateBlockAccepts(i->priv_class, i->priv_data_size, name, value) ? prAccepted : prRefused;
    }
    TPrivateResult result = prNone;
    void *it = nullptr;
    while (const AVOutputFormat *o = av_muxer_iterate(&it)) {
        if (!ClassHas(&o->priv_class, name))
            continue;
        if (PrivateBlockAccepts(o->priv_class, o->priv_data_size, name, value))
            return prAccepted;
        result = prRefused;
    }
    // Muxers and demuxers are iterated separately, so the iterator state starts over.
    it = nullptr;
    while (const AVInputFormat *i = av_demuxer_iterate(&it)) {
        if (!ClassHas(&i->priv_class, name))
            continue;
        if (PrivateBlockAccepts(i->priv_class, i->priv_data_size, name, value))
            return prAccepted;
        result = prRefused;
    }
    return result;
}

} // namespace

// Any other name, the empty one included, is returned unchanged.
QString TGenericOptions::EncoderName(const QString &name)
{
    if (name == QLatin1String("libfaac"))
        return QStringLiteral("aac");
    return name;
}

TGenericOptions::TGenericOptions() { Reset(); }

TGenericOptions::~TGenericOptions() { Free(); }

// Leaves every pointer null, so the destructor and Reset can both call it in any order.
void TGenericOptions::Free()
{
    for (AVCodecContext *&c : codecTemplates_)
        avcodec_free_context(&c);
    if (formatTemplate_) {
        avformat_free_context(formatTemplate_);
        formatTemplate_ = nullptr;
    }
    if (scalerTemplate_) {
        sws_freeContext(scalerTemplate_);
        scalerTemplate_ = nullptr;
    }
    records_.clear();
}

// A codec context allocated without a codec holds only the generic codec options. Its codec_type
// is set from kCodecKinds for the later reads. A failed allocation leaves a null template, and
// SetOn then reports srUnknown for that kind.
void TGenericOptions::Reset()
{
    Free();
    for (int k = 0; k < 5; ++k) {
        codecTemplates_[size_t(k)] = avcodec_alloc_context3(nullptr);
        if (codecTemplates_[size_t(k)])
            codecTemplates_[size_t(k)]->codec_type = kCodecKinds[k];
    }
    formatTemplate_ = avformat_alloc_context();
    scalerTemplate_ = sws_alloc_context();
}

// Tries one option on one template kind. byOwnOption becomes true only when the generic option
// refused the value and a private option took it.
TGenericOptions::TSetResult TGenericOptions::SetOn(int kind, const QByteArray &name, const QByteArray &value,
                                                   const std::array<QString, 3> &codecNames, const QString &formatName,
                                                   bool *byOwnOption)
{
    const char *n = name.constData();
    const char *v = value.constData();
    void *obj = nullptr;
    int flags = 0;
    if (kind < 5) {
        obj = codecTemplates_[size_t(kind)];
        flags = kKindFlags[kind];
    } else if (kind == tkFormat) {
        obj = formatTemplate_;
    } else {
        obj = scalerTemplate_;
    }
    if (!obj)
        return srUnknown;
    // A codec's own option may share a generic name and take values the
    // generic one refuses (dnxhd's "profile" takes "dnxhr_hq"): the codec's
    // own is asked then, as the libraries set private options first.
    bool genericRefused = false;
    // The flags are 0 for the data, attachment, format and scaler kinds, so any option of those
    // templates counts.
    if (av_opt_find(obj, n, nullptr, flags, 0)) {
        if (av_opt_set(obj, n, v, 0) >= 0)
            return srSet;
        // A generic refusal is final here for every kind except the three codec kinds that have
        // named encoders.
        if (kind != tkVideo && kind != tkAudio && kind != tkSubtitle)
            return srRefused;
        genericRefused = true;
    }

    TPrivateResult pr = prNone;
    if (kind == tkVideo)
        pr = TryPrivateCodec(AVMEDIA_TYPE_VIDEO, codecNames[0], n, v);
    else if (kind == tkAudio)
        pr = TryPrivateCodec(AVMEDIA_TYPE_AUDIO, codecNames[1], n, v);
    else if (kind == tkSubtitle)
        pr = TryPrivateCodec(AVMEDIA_TYPE_SUBTITLE, codecNames[2], n, v);
    else if (kind == tkFormat)
        pr = TryPrivateFormat(formatName, n, v);
    // After a generic refusal, prNone also counts as refused, because no private option took the
    // value.
    if (genericRefused) {
        if (pr == prAccepted && byOwnOption)
            *byOwnOption = true;
        return pr == prAccepted ? srSet : srRefused;
    }
    // Without a generic option, prNone means this kind does not know the name.
    return pr == prAccepted ? srSet : pr == prRefused ? srRefused : srUnknown;
}

// Both strings are trimmed first. An empty name or value returns srUnknown rather than srRefused.
TGenericOptions::TSetResult TGenericOptions::Set(const QString &name, const QString &value,
                                                 const std::array<QString, 3> &codecNames, const QString &formatName)
{
    const QByteArray n = name.trimmed().toUtf8();
    const QByteArray v = value.trimmed().toUtf8();
    if (n.isEmpty() || v.isEmpty())
        return srUnknown;

    bool found = false;
    bool refused = false;
    bool byOwnOption = false;
    std::vector<TRecord> added;
    // Every kind is tried, so one name can be recorded several times, once per template that
    // accepts it.
    for (int kind = 0; kind < tkScaler + 1; ++kind) {
        const TSetResult r = SetOn(kind, n, v, codecNames, formatName, &byOwnOption);
        // A value one codec's own option takes stands even when the generic
        // option of another kind refuses it ("profile=dnxhr_hq" is a video
        // encoder's, and no sound encoder's).
        refused = refused || r == srRefused;
        if (r == srSet) {
            found = true;
            added.push_back({kind, false, n, v});
        }
    }
    // byOwnOption is shared across all kinds, so one private acceptance lets a refusal by another
    // kind pass. Otherwise any refusal rejects the whole option and nothing is recorded.
    if (refused && !byOwnOption)
        return srRefused;
    // The shortened form is tried only when no kind knew the full name. Example: "ab=128k" becomes
    // "b", which is tried on the audio template alone, and a refusal there is final.
    if (!found && n.size() > 1) {
        // "ab", "vb" and the like: the option of one kind without its letter.
        int kind = -1;
        if (n[0] == 'a')
            kind = tkAudio;
        else if (n[0] == 'v')
            kind = tkVideo;
        else if (n[0] == 's')
            kind = tkSubtitle;
        if (kind >= 0) {
            const QByteArray shortName = n.mid(1);
            const TSetResult r = SetOn(kind, shortName, v, codecNames, formatName);
            if (r == srRefused)
                return srRefused;
            if (r == srSet) {
                found = true;
                added.push_back({kind, false, shortName, v});
            }
        }
    }
    // Records are appended only on success, so an unknown or refused option leaves records_
    // unchanged.
    if (!found)
        return srUnknown;
    records_.insert(records_.end(), added.begin(), added.end());
    return srSet;
}

// The context's codec_type selects the records. A type outside the five kinds gives kind -1, and
// nothing is applied.
void TGenericOptions::ApplyToCodec(AVCodecContext *ctx, bool encoder) const
{
    if (!ctx)
        return;
    int kind = -1;
    for (int k = 0; k < 5; ++k)
        if (kCodecKinds[k] == ctx->codec_type)
            kind = k;
    // Only options that carry this direction flag are set, so an encoding-only record is skipped
    // for a decoder.
    const int dir = encoder ? AV_OPT_FLAG_ENCODING_PARAM : AV_OPT_FLAG_DECODING_PARAM;
    for (const TRecord &r : records_) {
        if (r.Kind != kind)
            continue;
        // A value an object does not take is left at its default: the
        // template accepted it, so only a codec-specific range can refuse.
        if (av_opt_find(ctx, r.Name.constData(), nullptr, dir, 0))
            av_opt_set(ctx, r.Name.constData(), r.Value.constData(), 0);
        // Private data without a class (many subtitle decoders) has no options.
        if (ctx->priv_data && ctx->codec && ctx->codec->priv_class &&
            av_opt_find(ctx->priv_data, r.Name.constData(), nullptr, dir, 0))
            av_opt_set(ctx->priv_data, r.Name.constData(), r.Value.constData(), 0);
    }
}

void TGenericOptions::ApplyToOutputFormat(AVFormatContext *oc) const
{
    if (!oc)
        return;
    // Each format record is offered to both the context and its private data, so a name present in
    // both is set twice.
    for (const TRecord &r : records_) {
        if (r.Kind != tkFormat)
            continue;
        if (av_opt_find(oc, r.Name.constData(), nullptr, AV_OPT_FLAG_ENCODING_PARAM, 0))
            av_opt_set(oc, r.Name.constData(), r.Value.constData(), 0);
        if (oc->priv_data && av_opt_find(oc->priv_data, r.Name.constData(), nullptr, AV_OPT_FLAG_ENCODING_PARAM, 0))
            av_opt_set(oc->priv_data, r.Name.constData(), r.Value.constData(), 0);
    }
}

AVDictionary *TGenericOptions::InputFormatOptions() const
{
    AVDictionary *dict = nullptr;
    for (const TRecord &r : records_) {
        if (r.Kind != tkFormat)
            continue;
        // Search flags of 0 find the option whatever its flags, so the decoding check below is
        // what drops encoding-only names.
        const AVOption *o = av_opt_find(formatTemplate_, r.Name.constData(), nullptr, 0, 0);
        // Generic options must be decoding options; private ones reach the
        // demuxer only when it has them.
        if (o && !(o->flags & AV_OPT_FLAG_DECODING_PARAM))
            continue;
        // av_dict_set copies both strings, so the dictionary does not depend on records_. With no
        // format records it stays null.
        av_dict_set(&dict, r.Name.constData(), r.Value.constData(), 0);
    }
    return dict;
}

int TGenericOptions::ScalerFlags() const
{
    // Bicubic remains the result when no scaler template was allocated.
    int64_t v = SWS_BICUBIC;
    if (scalerTemplate_)
        av_opt_get_int(scalerTemplate_, "sws_flags", 0, &v);
    return int(v);
}

void TGenericOptions::ApplyToScaler(SwsContext *sws) const
{
    if (!sws)
        return;
    // Scaler records are applied in the order they were set, so a later value for the same name
    // wins.
    for (const TRecord &r : records_)
        if (r.Kind == tkScaler)
            av_opt_set(sws, r.Name.constData(), r.Value.constData(), 0);
}

int64_t TGenericOptions::TemplateBitRate(bool video) const
{
    int64_t v = 0;
    // Returns 0 when the video or audio template is missing.
    if (AVCodecContext *t = codecTemplates_[video ? tkVideo : tkAudio])
        av_opt_get_int(t, "b", 0, &v);
    return v;
}

bool TGenericOptions::DebugRequested() const
{
    int64_t v = 0, f = 0;
    if (codecTemplates_[tkVideo])
        av_opt_get_int(codecTemplates_[tkVideo], "debug", 0, &v);
    if (formatTemplate_)
        av_opt_get_int(formatTemplate_, "fdebug", 0, &f);
    // A non-zero value in either the codec "debug" flags or the container "fdebug" flags counts.
    // Missing templates count as off.
    return v != 0 || f != 0;
}

QStringList TGenericOptions::Names() const
{
    QStringList out;
    // Names are deduplicated because one name may be recorded for several kinds. Its first record
    // fixes its position.
    for (const TRecord &r : records_)
        if (!out.contains(QString::fromUtf8(r.Name)))
            out << QString::fromUtf8(r.Name);
    return out;
}

} // namespace ffw
