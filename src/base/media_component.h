// Common base of the engine, the media probe, the player and the logger.
// It carries nothing of its own beyond the library-set bookkeeping shared by
// every component that uses the media libraries.
#pragma once

#include <QString>

#include "base/media_loader.h"

namespace ffw {

class TMediaComponent {
public:
    virtual ~TMediaComponent() = default;
    // A number the owner keeps with the component (the main window marks
    // with it whether a batch runs on the engine).
    int Tag = 0;
};

// A component that needs one set of the media libraries.
class TLibraryUser : public TMediaComponent {
public:
    explicit TLibraryUser(LibrarySet set) : set_(set) {}

    // True when every library of the component's set is loaded and bound.
    bool LibrariesLoaded() const { return TMediaLoader::Instance().LibrarySetLoaded(set_); }
    // Loads the component's set from `folder`; on failure LastErrMsg holds the
    // loader's text.  Always True once the set is loaded.
    bool LoadLibraries(const QString &folder);

    QString LastErrMsg;

protected:
    LibrarySet set_;
};

} // namespace ffw
