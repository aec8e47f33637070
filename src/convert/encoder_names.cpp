/*
 * Looks the name up among libavcodec's encoders and accepts it only when that encoder handles the
 * wanted media type.
 */
#include "convert/encoder_names.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace ffw {

bool EncoderAvailable(const QString &codecName, bool video)
{
    if (codecName.isEmpty())
        return false;
    const AVCodec *codec = avcodec_find_encoder_by_name(codecName.toUtf8().constData());
    return codec && codec->type == (video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO);
}

} // namespace ffw
