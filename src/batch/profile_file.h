// A profile given as a file of its own, so that a machine converting one
// file of a larger job needs no User.ini: "Key = Value" lines naming a
// built-in profile to start from and the settings that differ from it.
//
//   # comment (also ";")
//   [Profile]                  optional
//   Base = MP4 - H.264 Video   built-in profile, by name or catalog position
//   Name = Phone 360p          default: the base's name
//   Width = 640   Height = 360 (one key a line)
//   Video_Bitrate = 800000     bit/s   Audio_Bitrate = 128000
//   Frame_Rate = 25            Sample_Rate = 44100   Channels = 2
//   VideoEncoder = x264        AudioEncoder = aac    (or "Default")
#pragma once

#include <QString>

#include "profiles/format_reader.h"

namespace ffw {

// The catalog position a profile argument names (a position, else a name,
// exact before any case), -1 when none.
int FindCatalogProfile(const QString &value);

// Reads the file into `profile` (the catalog must be loaded, for the base).
// False with "FILE:LINE: what is wrong" (or "FILE: ..." for the whole file)
// in `error`.
bool ReadProfileFile(const QString &fileName, TFormat *profile, QString *error);

} // namespace ffw
