/*
 * Loads a component's library set only when it is not already bound, and keeps the loader's error
 * text on failure.
 */
#include "base/media_component.h"

namespace ffw {

bool TLibraryUser::LoadLibraries(const QString &folder)
{
    TMediaLoader &loader = TMediaLoader::Instance();
    if (loader.LibrarySetLoaded(set_))
        return true;
    loader.SetLibraryFolder(folder);
    if (loader.LoadLibrarySet(set_))
        return true;
    LastErrMsg = loader.GetLoadError();
    return false;
}

} // namespace ffw
