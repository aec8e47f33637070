// Setup.ini and User.ini: plain INI files that every reader and writer opens
// by name for the one value it needs, so the file on disk is always current.
// A read costs a stat of the file; the file is parsed again only when it
// changed.
#pragma once

#include <QList>
#include <QString>

#include "base/errors.h"

namespace ffw {

// Raised when the system refuses a write; the text names the file.
class EIniFileException : public TError {
public:
    using TError::TError;
};

struct TIniValue {
    QString Section;
    QString Key;
    QString Value;
};

class TIniFile {
public:
    explicit TIniFile(const QString &fileName) : fileName_(fileName) {}
    const QString &FileName() const { return fileName_; }

    // Values longer than 2047 characters are cut when read.
    QString ReadString(const QString &section, const QString &key, const QString &def) const;
    // Decimal, or hexadecimal after "0x"/"0X"; anything else gives `def`.
    int ReadInteger(const QString &section, const QString &key, int def) const;
    // A decimal 64-bit integer (bit rates beyond 2 Gbit/s), or `def`.
    qint64 ReadInt64(const QString &section, const QString &key, qint64 def) const;
    // Read as an integer; any value but 0 is true.
    bool ReadBool(const QString &section, const QString &key, bool def) const;

    // Each write rewrites the file through a temporary file in the same
    // folder, so a crash never leaves a half-written file.  Throws
    // EIniFileException("Unable to write to <path>") when refused.
    void WriteString(const QString &section, const QString &key, const QString &value);
    // Several values in one rewrite of the file: all or none are written.
    void WriteValues(const QList<TIniValue> &values);
    void WriteInteger(const QString &section, const QString &key, int value);
    void WriteBool(const QString &section, const QString &key, bool value);

    // True when a value (possibly empty) exists for the key.
    bool ValueExists(const QString &section, const QString &key) const;

    static constexpr int MaxValueLength = 2047;

private:
    bool Lookup(const QString &section, const QString &key, QString *value) const;
    QString fileName_;
};

// Reads go through a parsed copy of each file, kept while the file's
// device, inode, size and times stay the same.  Off, every read parses the
// file again (benchmarks compare the two).
void SetIniCacheEnabled(bool on);

// Setup.ini in the program folder.
TIniFile SetupIni();

} // namespace ffw
