#include "engine/output_files.h"
#include "platform/native_names.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace ffw {

namespace {

constexpr const char *kTemporarySuffix = ".ffw-part";
constexpr const char *kOutputMark = "user.flvframewell.output";

// A claimed placeholder, held open: while this process holds it, its inode
// cannot be freed and given to another file, so the same device and inode
// under the name prove it is still the very file.
struct TClaim {
    int Fd = -1;
    dev_t Dev = 0;
    ino_t Ino = 0;
};

// Names held by the tasks of this process and the placeholders it claimed.
struct TNameRegistry {
    std::mutex Lock;
    QHash<QString, int> Reserved;
    QHash<QString, TClaim> Claimed;
    QHash<QString, TClaim> Replaceable; // no descriptor held
};

TNameRegistry &Registry()
{
    static TNameRegistry registry;
    return registry;
}

QString Key(const QString &fileName) { return QFileInfo(fileName).absoluteFilePath(); }

QString SystemReason(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

bool ExistsOrLink(const QString &fileName)
{
    struct stat st {};
    return ::lstat(NativeName(fileName).constData(), &st) == 0;
}

// Whether `fileName` is still the empty file this process claimed it with.
// The identity noted for `fileName` in one of the registry's tables.
bool NotedIdentity(QHash<QString, TClaim> TNameRegistry::*table, const QString &fileName, TClaim *id)
{
    TNameRegistry &r = Registry();
    std::lock_guard g(r.Lock);
    const auto it = (r.*table).constFind(Key(fileName));
    if (it == (r.*table).cend())
        return false;
    *id = *it;
    return true;
}

bool IsClaimedPlaceholder(const QString &fileName)
{
    TClaim id;
    if (!NotedIdentity(&TNameRegistry::Claimed, fileName, &id))
        return false;
    struct stat st {};
    return ::lstat(NativeName(fileName).constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 &&
           st.st_dev == id.Dev && st.st_ino == id.Ino;
}

// Whether `fileName` is still the output of ours that may be replaced.
bool IsReplaceableOutput(const QString &fileName)
{
    TClaim id;
    if (!NotedIdentity(&TNameRegistry::Replaceable, fileName, &id))
        return false;
    struct stat st {};
    return ::lstat(NativeName(fileName).constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == id.Dev &&
           st.st_ino == id.Ino && OutputMarked(fileName);
}

void ForgetClaimLocked(TNameRegistry &r, const QString &key)
{
    const auto it = r.Claimed.find(key);
    if (it == r.Claimed.end())
        return;
    ::close(it->Fd);
    r.Claimed.erase(it);
}

void ForgetClaim(const QString &fileName)
{
    TNameRegistry &r = Registry();
    std::lock_guard g(r.Lock);
    ForgetClaimLocked(r, Key(fileName));
}

// The next free name after `fileName` in the program's numbering:
// NAME_(new).EXT -> NAME_(new_1).EXT ...; any other name NAME.EXT counts
// on from NAME_(new).EXT.
QString NextFreeName(const QString &fileName)
{
    const QFileInfo info(fileName);
    const QString folder = info.path() + QLatin1Char('/');
    static const QRegularExpression numbered(QStringLiteral("^(.*)_\\(new(?:_\\d+)?\\)(.*)$"),
                                             QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = numbered.match(info.fileName());
    if (m.hasMatch())
        return NumberedOutputName(folder, m.captured(1), m.captured(2));
    const QString suffix = info.suffix();
    return NumberedOutputName(folder, info.completeBaseName(), suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
}

// Renames without replacing: renameat2's RENAME_NOREPLACE, else a hard link
// and the unlink of the old name.  0, or the errno (EEXIST: the target is
// there).
int RenameNoReplace(const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    const int e = errno;
    if (e != EINVAL && e != ENOSYS && e != ENOTSUP)
        return e;
    // File systems without the flag: link() fails on an existing target.
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return 0;
    }
    const int le = errno;
    if (le != EPERM && le != ENOTSUP && le != EOPNOTSUPP)
        return le;
    // Neither (a file system without hard links): the check and the rename
    // are two steps, the best such a file system allows.
    struct stat st {};
    if (::lstat(to.constData(), &st) == 0)
        return EEXIST;
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

} // namespace

int FileNameLimit(const QString &folder)
{
    const long limit = ::pathconf(NativeName(folder.isEmpty() ? QStringLiteral(".") : folder).constData(),
                                  _PC_NAME_MAX);
    return limit > 0 && limit < 4096 ? int(limit) : 255;
}

QString CutToUtf8Bytes(const QString &text, int bytes)
{
    int used = 0;
    qsizetype end = 0;
    while (end < text.size()) {
        const char32_t c = text.at(end).isHighSurrogate() && end + 1 < text.size()
                               ? QChar::surrogateToUcs4(text.at(end), text.at(end + 1))
                               : char32_t(text.at(end).unicode());
        const int size = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (used + size > bytes)
            break;
        used += size;
        end += c >= 0x10000 ? 2 : 1;
    }
    return text.left(end);
}

QString FittedFileName(const QString &folder, const QString &base, const QString &tail)
{
    const int room = FileNameLimit(folder) - int(NativeName(tail).size());
    return folder + CutToUtf8Bytes(base, std::max(1, room)) + tail;
}

bool OutputNameTaken(const QString &fileName) { return ExistsOrLink(fileName) || OutputNameReserved(fileName); }

bool OutputNameReserved(const QString &fileName)
{
    TNameRegistry &r = Registry();
    std::lock_guard g(r.Lock);
    return r.Reserved.contains(Key(fileName));
}

QString NumberedOutputName(const QString &folder, const QString &base, const QString &ext)
{
    const QString dir = folder.isEmpty() || folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    QString name = FittedFileName(dir, base, QStringLiteral("_(new)") + ext);
    for (int n = 1; OutputNameTaken(name); ++n)
        name = FittedFileName(dir, base, QStringLiteral("_(new_%1)").arg(n) + ext);
    return name;
}

void NoteClaimedOutputFile(const QString &fileName)
{
    const int fd = ::open(NativeName(fileName).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    TNameRegistry &r = Registry();
    std::lock_guard g(r.Lock);
    const QString key = Key(fileName);
    ForgetClaimLocked(r, key);
    r.Claimed.insert(key, {fd, st.st_dev, st.st_ino});
}

bool OutputMarked(const QString &fileName)
{
    return ::lgetxattr(NativeName(fileName).constData(), kOutputMark, nullptr, 0) >= 0;
}

bool NoteReplaceableOutputFile(const QString &fileName)
{
    struct stat st {};
    if (::lstat(NativeName(fileName).constData(), &st) != 0 || !S_ISREG(st.st_mode) || !OutputMarked(fileName))
        return false;
    TNameRegistry &r = Registry();
    std::lock_guard g(r.Lock);
    r.Replaceable.insert(Key(fileName), {-1, st.st_dev, st.st_ino});
    return true;
}

TOutputNameReservation::TOutputNameReservation(const QString &fileName) : key_(Key(fileName))
{
    TNameRegistry &r = Registry();
    std::lock_guard g(r.Lock);
    ++r.Reserved[key_];
}

TOutputNameReservation::~TOutputNameReservation()
{
    if (key_.isEmpty())
        return;
    TNameRegistry &r = Registry();
    std::lock_guard g(r.Lock);
    const auto it = r.Reserved.find(key_);
    if (it != r.Reserved.end() && --*it <= 0)
        r.Reserved.erase(it);
}

TOutputTemporary::~TOutputTemporary() { Remove(); }

namespace {
QString NumberedTemporaryName(const QString &finalName, int n)
{
    const QFileInfo info(finalName);
    const QString tail = (n == 0 ? QString() : QStringLiteral(".%1").arg(n)) + QLatin1String(kTemporarySuffix);
    return FittedFileName(info.path() + QLatin1Char('/'), QLatin1Char('.') + info.fileName(), tail);
}
} // namespace

QString OutputTemporaryName(const QString &finalName) { return NumberedTemporaryName(finalName, 0); }

bool TOutputTemporary::Create(const QString &finalName, QString *error)
{
    Remove();
    for (int n = 0; n < 1000; ++n) {
        const QString fitted = NumberedTemporaryName(finalName, n);
        const int fd = ::open(NativeName(fitted).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            name_ = fitted;
            return true;
        }
        if (errno != EEXIST) {
            if (error)
                *error = SystemReason(errno);
            return false;
        }
    }
    if (error)
        *error = SystemReason(EEXIST);
    return false;
}

QString TOutputTemporary::Commit(const QString &finalName, QString *error)
{
    if (name_.isEmpty())
        return QString();
    const QByteArray from = NativeName(name_);
    // A file system without extended attributes only loses the proof.
    ::setxattr(from.constData(), kOutputMark, "1", 1, 0);
    QString target = finalName;
    for (int tries = 0; tries < 1000; ++tries) {
        const QByteArray to = NativeName(target);
        if (IsReplaceableOutput(target)) {
            // Our own earlier output, which the user asked to have replaced.
            if (::rename(from.constData(), to.constData()) == 0) {
                name_.clear();
                return target;
            }
        } else if (IsClaimedPlaceholder(target)) {
            // The empty file this process made to hold the name.
            if (::rename(from.constData(), to.constData()) == 0) {
                ForgetClaim(target);
                name_.clear();
                return target;
            }
        } else {
            const int e = RenameNoReplace(from, to);
            if (e == 0) {
                name_.clear();
                return target;
            }
            if (e != EEXIST) {
                if (error)
                    *error = SystemReason(e);
                return QString();
            }
        }
        target = NextFreeName(target);
    }
    if (error)
        *error = SystemReason(EEXIST);
    return QString();
}

void TOutputTemporary::Remove()
{
    if (name_.isEmpty())
        return;
    ::unlink(NativeName(name_).constData());
    name_.clear();
}

bool IsOutputTemporaryName(const QString &fileName)
{
    const QString name = QFileInfo(fileName).fileName();
    return name.startsWith(QLatin1Char('.')) && name.endsWith(QLatin1String(kTemporarySuffix));
}

} // namespace ffw
