// The engine's reports as Qt signals.  The engine calls its handlers in the
// main thread (it hands them over with CallInMainThread), so every signal is
// emitted there and a receiver in the main thread is called at once: a
// preview picture is only valid during that call.
#pragma once

#include <QObject>

#include "engine/convert_engine.h"

namespace ffw {

class TEngineEvents : public QObject {
    Q_OBJECT
public:
    // Installs the engine's progress, preview and end handlers, once.  The
    // owner clears them before the engine outlives this object in a run
    // (the main window does so when it closes).
    TEngineEvents(TConvertEngine &engine, QObject *parent = nullptr);

signals:
    void progress(const ffw::TProgressInfo &info);
    void previewPicture(const ffw::TPreviewInfo &info);
    // One engine task ended (finished, failed or stopped).
    void taskEnded(const ffw::TTerminateInfo &info);
    // The run ended: the final report (TaskIndex -1).
    void batchEnded(const ffw::TTerminateInfo &info);
};

} // namespace ffw
