// The media libraries are linked normally on Linux, yet the program still
// checks the set it was built against in the `LibAV` folder beside it before
// it starts: a broken installation then ends with a clear message instead of a
// crash deep inside a conversion.
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <mutex>

namespace ffw {

enum TLibraryIndex : int {
    libAVCodec = 0,
    libAVDevice = 1,
    libAVFilter = 2,
    libAVFormat = 3,
    libAVUtil = 4,
    libSWScale = 5,
    // The C run-time of the original table has no counterpart here; the
    // resampling library that took over audio resampling from avcodec sits in
    // its place, needed by every component.
    libSWResample = 6,
    libSDL = 7,
    LibraryCount = 8
};

using LibrarySet = uint32_t;

constexpr LibrarySet LibBit(TLibraryIndex i) { return LibrarySet(1) << i; }
constexpr LibrarySet EngineLibrarySet = LibBit(libAVCodec) | LibBit(libAVFilter) | LibBit(libAVFormat) |
                                        LibBit(libAVUtil) | LibBit(libSWScale) | LibBit(libSWResample);
constexpr LibrarySet ProbeLibrarySet = LibBit(libAVCodec) | LibBit(libAVFormat) | LibBit(libAVUtil) |
                                       LibBit(libSWScale) | LibBit(libSWResample);
constexpr LibrarySet PlayerLibrarySet = EngineLibrarySet | LibBit(libSDL);

struct TLibraryEntry {
    const char *BaseName;       // "avcodec"
    const char *FileName;       // "libavcodec.so.59": the soname the program is linked with
    QStringList EntryPoints;    // functions the project calls; every one is required
};

class TMediaLoader {
public:
    static TMediaLoader &Instance();

    void SetLibraryFolder(const QString &folder);
    QString LibraryFolder() const;
    bool LoadLibrarySet(LibrarySet set);
    bool LibrarySetLoaded(LibrarySet set) const;
    bool LibraryLoaded(int index) const;
    void UnloadLibrarySet(LibrarySet set);
    QString GetLoadError() const;

    // An explicit file (absolute, or relative to the folder) for one library;
    // empty restores the table's name.
    void SetFileNameOverride(int index, const QString &fileName);

    static const TLibraryEntry &Entry(int index);

private:
    TMediaLoader() = default;
    bool LoadLibrary(int index);
    void UnloadLibrary(int index);

    struct State {
        QString FileNameOverride;
        void *Handle = nullptr;
        bool Bound = false;
    };
    mutable std::recursive_mutex lock_;
    QString folder_;
    QString lastError_;
    std::array<State, LibraryCount> libs_{};
};

} // namespace ffw
