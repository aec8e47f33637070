// One line of machine-readable progress per event of a file, for the
// programs that run the command line as one job of many (a cluster's
// scheduler, GNU parallel, a service): a JSON object and a line break.
#pragma once

#include <QByteArray>
#include <QString>

namespace ffw {

struct TFileProgress {
    QString File;
    QString State;       // "converting", "done", "failed", "skipped", "stopped"
    double Percent = -1; // 0..100; below 0: not known (null)
    double Speed = -1;   // media seconds per second; below 0: not known
    double Left = -1;    // seconds; below 0: not known
    QString Output;      // the output file, when there is one
    QString Error;       // why it failed or was skipped
};

// {"file":...,"state":...,"percent":...,"speed":...,"left":...[,"output":...][,"error":...]}\n
QByteArray ProgressJsonLine(const TFileProgress &progress);

} // namespace ffw
