#include "base/settings.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSaveFile>
#include <QStringList>
#include <atomic>
#include <memory>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/program_folder.h"
#include "platform/text_lines.h"

namespace ffw {

namespace {

struct Lines {
    QStringList List;
    QString Eol = QStringLiteral("\r\n");
};

// A settings file is a few kilobytes; anything that is not a regular file of
// a sane size (a FIFO, a link to a device) is not read at all.
constexpr qint64 MaxSettingsFileSize = 4 * 1024 * 1024;

bool ReadLines(const QString &fileName, Lines *out)
{
    QByteArray bytes;
    if (!ReadOwnDataFile(fileName, MaxSettingsFileSize, &bytes))
        return false;
    const QString text = DecodeLegacyText(bytes);
    // Keep the line ending the file already uses; new files get CR LF so that
    // the Windows program reads them as its own.
    if (text.contains(QLatin1Char('\n')) && !text.contains(QStringLiteral("\r\n")))
        out->Eol = QStringLiteral("\n");
    out->List = SplitTextLines(text);
    return true;
}

bool IsSectionHeader(const QString &line, QString *name)
{
    const QString t = line.trimmed();
    if (!t.startsWith(QLatin1Char('[')))
        return false;
    const int close = t.indexOf(QLatin1Char(']'));
    if (close < 0)
        return false;
    *name = t.mid(1, close - 1).trimmed();
    return true;
}

// Splits "key=value"; false for lines without "=" and comments.
bool SplitEntry(const QString &line, QString *key, QString *value)
{
    const QString t = line.trimmed();
    if (t.isEmpty() || t.startsWith(QLatin1Char(';')))
        return false;
    const int eq = t.indexOf(QLatin1Char('='));
    if (eq < 0)
        return false;
    *key = t.left(eq).trimmed();
    *value = t.mid(eq + 1).trimmed();
    return true;
}

bool SameName(const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

} // namespace

namespace {

// Names compare without regard to case, as the Windows profile functions do.
QString NameKey(const QString &name) { return name.toCaseFolded(); }

// What the file was when it was parsed: any write, ours through a new file
// or another program's in place, changes one of these.
struct TFileStamp {
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = 0;
    timespec Modified{};
    timespec Changed{};

    bool operator==(const TFileStamp &o) const
    {
        return Device == o.Device && Inode == o.Inode && Size == o.Size && Modified.tv_sec == o.Modified.tv_sec &&
               Modified.tv_nsec == o.Modified.tv_nsec && Changed.tv_sec == o.Changed.tv_sec &&
               Changed.tv_nsec == o.Changed.tv_nsec;
    }
};

bool StampOf(const QString &fileName, TFileStamp *stamp)
{
    struct stat st {};
    if (::stat(QFile::encodeName(fileName).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    *stamp = TFileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    return true;
}

// One file's values by section and key (both case-folded); the first of a
// key in file order wins, as a reader going down the lines finds it.
using TIniValues = QHash<QString, QHash<QString, QString>>;

TIniValues ParseValues(const QStringList &lines)
{
    TIniValues values;
    QHash<QString, QString> *current = nullptr;
    for (const QString &line : lines) {
        QString name, k, v;
        if (IsSectionHeader(line, &name)) {
            current = &values[NameKey(name)];
            continue;
        }
        if (!current || !SplitEntry(line, &k, &v))
            continue;
        // Like the Windows profile functions: one pair of matching quotes
        // around a value is not part of it.
        if (v.size() >= 2 && (v.front() == QLatin1Char('"') || v.front() == QLatin1Char('\'')) && v.back() == v.front())
            v = v.mid(1, v.size() - 2);
        const QString folded = NameKey(k);
        if (!current->contains(folded))
            current->insert(folded, v);
    }
    return values;
}

// Every read opens the file by name, yet a profile list reads hundreds of
// keys: each file is parsed once and read again only when its stamp changes.
struct TParsedFile {
    TFileStamp Stamp;
    std::shared_ptr<const TIniValues> Values;
};

class TIniCache {
public:
    std::shared_ptr<const TIniValues> Values(const QString &fileName)
    {
        TFileStamp before;
        if (!StampOf(fileName, &before))
            return nullptr;
        if (enabled_.load()) {
            QMutexLocker lock(&mutex_);
            const auto it = files_.constFind(fileName);
            if (it != files_.constEnd() && it->Stamp == before)
                return it->Values;
        }
        timespec readAt{};
        ::clock_gettime(CLOCK_REALTIME, &readAt);
        Lines lines;
        if (!ReadLines(fileName, &lines))
            return nullptr;
        auto values = std::make_shared<const TIniValues>(ParseValues(lines.List));
        // Kept only when nothing changed the file while it was read, and
        // when its times lie well before the read: a change in the same
        // tick of a coarse file clock (or a file system keeping whole
        // seconds) could otherwise leave the stamp as it was.
        TFileStamp after;
        if (enabled_.load() && StampOf(fileName, &after) && after == before &&
            Settled(before.Modified, readAt) && Settled(before.Changed, readAt)) {
            QMutexLocker lock(&mutex_);
            if (files_.size() >= kMaxFiles)
                files_.clear();
            files_.insert(fileName, TParsedFile{before, values});
        }
        return values;
    }

    void Forget(const QString &fileName)
    {
        QMutexLocker lock(&mutex_);
        files_.remove(fileName);
    }

    void SetEnabled(bool on)
    {
        enabled_ = on;
        QMutexLocker lock(&mutex_);
        files_.clear();
    }

private:
    static constexpr int kMaxFiles = 16;
    // Longer than the coarsest file clock in use (two seconds on FAT).
    static constexpr qint64 kSettleNs = 2'100'000'000;

    static bool Settled(const timespec &fileTime, const timespec &readAt)
    {
        const auto ns = [](const timespec &t) { return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
        return ns(readAt) - ns(fileTime) > kSettleNs;
    }
    QMutex mutex_;
    QHash<QString, TParsedFile> files_;
    std::atomic<bool> enabled_{true};
};

TIniCache &Cache()
{
    static TIniCache cache;
    return cache;
}

} // namespace

void SetIniCacheEnabled(bool on) { Cache().SetEnabled(on); }

bool TIniFile::Lookup(const QString &section, const QString &key, QString *value) const
{
    const std::shared_ptr<const TIniValues> values = Cache().Values(fileName_);
    if (!values)
        return false;
    const auto s = values->constFind(NameKey(section));
    if (s == values->constEnd())
        return false;
    const auto v = s->constFind(NameKey(key));
    if (v == s->constEnd())
        return false;
    *value = *v;
    return true;
}

bool TIniFile::ValueExists(const QString &section, const QString &key) const
{
    QString v;
    return Lookup(section, key, &v);
}

QString TIniFile::ReadString(const QString &section, const QString &key, const QString &def) const
{
    QString v;
    if (!Lookup(section, key, &v))
        v = def;
    return v.left(MaxValueLength);
}

int TIniFile::ReadInteger(const QString &section, const QString &key, int def) const
{
    const QString s = ReadString(section, key, QString());
    if (s.isEmpty())
        return def;
    bool ok = false;
    int v;
    if (s.size() > 2 && (s.startsWith(QStringLiteral("0x")) || s.startsWith(QStringLiteral("0X")))) {
        // Hexadecimal values cover the full 32 bits, as "0xFFFFFFFF" is -1.
        const uint u = s.mid(2).toUInt(&ok, 16);
        v = int(u);
    } else {
        v = s.toInt(&ok, 10);
    }
    return ok ? v : def;
}

qint64 TIniFile::ReadInt64(const QString &section, const QString &key, qint64 def) const
{
    bool ok = false;
    const qint64 v = ReadString(section, key, QString()).trimmed().toLongLong(&ok);
    return ok ? v : def;
}

bool TIniFile::ReadBool(const QString &section, const QString &key, bool def) const
{
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

namespace {
// Puts "key=value" into its section: over the key's line, after the
// section's last line, or in a new section at the end.
void SetLine(QStringList &lines, const QString &section, const QString &key, const QString &value)
{
    const QString entry = key + QLatin1Char('=') + value;
    int sectionLine = -1, lastInSection = -1, keyLine = -1;
    for (int i = 0; i < lines.size(); ++i) {
        QString name, k, v;
        if (IsSectionHeader(lines[i], &name)) {
            if (sectionLine >= 0 && keyLine < 0)
                break;
            if (SameName(name, section) && sectionLine < 0) {
                sectionLine = i;
                lastInSection = i;
            }
            continue;
        }
        if (sectionLine >= 0 && keyLine < 0) {
            if (!lines[i].trimmed().isEmpty())
                lastInSection = i;
            if (SplitEntry(lines[i], &k, &v) && SameName(k, key)) {
                keyLine = i;
                break;
            }
        }
    }
    if (keyLine >= 0)
        lines[keyLine] = entry;
    else if (sectionLine >= 0)
        lines.insert(lastInSection + 1, entry);
    else {
        if (!lines.isEmpty() && !lines.last().trimmed().isEmpty())
            lines << QString();
        lines << QLatin1Char('[') + section + QLatin1Char(']') << entry;
    }
}
} // namespace

void TIniFile::WriteString(const QString &section, const QString &key, const QString &value)
{
    WriteValues({TIniValue{section, key, value}});
}

void TIniFile::WriteValues(const QList<TIniValue> &values)
{
    const QString failure = QStringLiteral("Unable to write to %1").arg(fileName_);
    Lines lines;
    const bool exists = QFileInfo::exists(fileName_);
    if (exists) {
        // A read-only file refuses writes, also for an administrator, as a
        // read-only file does on Windows.
        struct stat st {};
        const QByteArray path = QFile::encodeName(fileName_);
        if (::stat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IWUSR) ||
            ::access(path.constData(), W_OK) != 0)
            throw EIniFileException(failure);
        if (!ReadLines(fileName_, &lines))
            throw EIniFileException(failure);
    }
    for (const TIniValue &value : values)
        SetLine(lines.List, value.Section, value.Key, value.Value);

    QSaveFile out(fileName_);
    out.setDirectWriteFallback(false);
    if (!out.open(QIODevice::WriteOnly))
        throw EIniFileException(failure);
    QString text = lines.List.join(lines.Eol);
    text += lines.Eol;
    const QByteArray bytes = text.toUtf8();
    // Forgotten whatever the outcome: a failed commit may still have
    // changed what is on disk.
    const bool written = out.write(bytes) == bytes.size() && out.commit();
    Cache().Forget(fileName_);
    if (!written)
        throw EIniFileException(failure);
}

void TIniFile::WriteInteger(const QString &section, const QString &key, int value)
{
    WriteString(section, key, QString::number(value));
}

void TIniFile::WriteBool(const QString &section, const QString &key, bool value)
{
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

TIniFile SetupIni() { return TIniFile(SettingsFolder() + QStringLiteral("Setup.ini")); }

} // namespace ffw
