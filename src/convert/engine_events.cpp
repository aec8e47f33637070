/*
 * Binds the engine's three handler slots to lambdas that re-emit each report as a signal of this
 * object.
 */
#include "convert/engine_events.h"

#include "engine/convert_engine.h"

namespace ffw {

TEngineEvents::TEngineEvents(TConvertEngine &engine, QObject *parent) : QObject(parent)
{
    engine.OnProgress = [this](void *, PProgressInfo info) {
        if (info)
            emit progress(*info);
    };
    engine.OnPreviewBitmap = [this](void *, const TPreviewInfo &info) { emit previewPicture(info); };
    engine.OnTerminate = [this](void *, const TTerminateInfo &info) {
        // TaskIndex -1 marks the report that closes the whole run.
        if (info.TaskIndex == -1)
            emit batchEnded(info);
        else
            emit taskEnded(info);
    };
}

} // namespace ffw
