/*
 * Converts file names between the system's raw bytes and QString without losing any byte.
 * NameFromNative finds runs of valid UTF-8 with ValidSequence and hands each run to Qt's decoder.
 * It turns each stray byte into a lone low surrogate, and NativeName writes each of those back as
 * its byte. The other functions use this pair wherever names cross to the system: arguments,
 * dropped URLs, folder listings and stat, so a name read from the system leads back to the same
 * file.
 */
#include "platform/native_names.h"

#include <QUrl>

#include <dirent.h>
#include <sys/stat.h>

namespace ffw {

namespace {

// A stray byte b becomes kForeignBase + b, so 0x80 gives U+DC80 and 0xFF gives U+DCFF; a byte
// below 0x80 is always valid and never needs it.
constexpr char16_t kForeignBase = 0xDC00; // + the byte (0x80..0xFF)

// The length of the valid UTF-8 sequence at `p` (at most `left` bytes), 0
// when none starts there.  Overlong forms, encoded surrogates and code
// points past U+10FFFF are not valid.
int ValidSequence(const unsigned char *p, qsizetype left)
{
    const unsigned char b = p[0];
    if (b < 0x80)
        return 1;
    int n;
    char32_t cp;
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        cp = b & 0x07;
    } else {
        return 0;
    }
    if (left < n)
        return 0;
    for (int i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // The lead byte alone cannot catch every bad form. E0 80 80 decodes to 0, an overlong
    // three-byte form, and ED A0 80 decodes to U+D800, a surrogate; both are refused here.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

} // namespace

QString NameFromNative(const QByteArray &bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype size = bytes.size();
    QString name;
    name.reserve(size);
    qsizetype i = 0;
    while (i < size) {
        // Runs of valid text go through Qt's decoder in one piece.
        qsizetype j = i;
        int n;
        while (j < size && (n = ValidSequence(p + j, size - j)) > 0)
            j += n;
        if (j > i)
            name += QString::fromUtf8(bytes.constData() + i, j - i);
        // Example: the bytes 'a' 0xE9 'b' give "a", then U+DCE9 for the stray byte, then "b" on
        // the next pass.
        if (j < size) {
            name += QChar(char16_t(kForeignBase + p[j]));
            ++j;
        }
        i = j;
    }
    return name;
}

int ForeignByte(char16_t unit) { return unit >= 0xDC80 && unit <= 0xDCFF ? int(unit - kForeignBase) : -1; }

bool HasForeignBytes(const QString &name)
{
    for (const QChar c : name)
        if (ForeignByte(c.unicode()) >= 0)
            return true;
    return false;
}

QByteArray NativeName(const QString &name)
{
    if (!HasForeignBytes(name))
        return name.toUtf8();
    QByteArray bytes;
    bytes.reserve(name.size() * 2);
    const qsizetype size = name.size();
    qsizetype i = 0;
    while (i < size) {
        qsizetype j = i;
        // A foreign byte is a low surrogate not preceded by a high one.
        auto foreignAt = [&](qsizetype k) {
            // A character beyond U+FFFF decodes to a surrogate pair whose low half may fall in
            // U+DC80..U+DCFF; the high half before it marks it as text, so it goes out as UTF-8
            // again.
            return ForeignByte(name[k].unicode()) >= 0 && !(k > 0 && name[k - 1].isHighSurrogate());
        };
        while (j < size && !foreignAt(j))
            ++j;
        if (j > i)
            bytes += QStringView(name).mid(i, j - i).toUtf8();
        if (j < size) {
            bytes += char(ForeignByte(name[j].unicode()));
            ++j;
        }
        i = j;
    }
    return bytes;
}

QStringList NativeArguments(int argc, char **argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << NameFromNative(QByteArray(argv[i]));
    return args;
}

QString NativeLocalFile(const QUrl &url)
{
    if (!url.isLocalFile())
        return QString();
    // A byte that is not UTF-8 stays percent-encoded in the URL's path.
    const QString path = NameFromNative(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
    return HasForeignBytes(path) ? path : url.toLocalFile();
}

QStringList ForeignNamesInFolder(const QString &folder)
{
    QStringList names;
    DIR *dir = ::opendir(NativeName(folder).constData());
    if (!dir)
        return names;
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    // Names keep their stray bytes as surrogates, so each returned path can go back through
    // NativeName to reach the file.
    while (const dirent *e = ::readdir(dir)) {
        const QString name = NameFromNative(QByteArray(e->d_name));
        if (HasForeignBytes(name))
            names << prefix + name;
    }
    ::closedir(dir);
    return names;
}

TNativeFile NativeFileInfo(const QString &name)
{
    TNativeFile f;
    struct stat st {};
    // stat follows links; when it fails, lstat tells a dangling link from an absent name, and
    // IsFile, IsDir and Size keep their defaults.
    if (name.isEmpty() || ::stat(NativeName(name).constData(), &st) != 0) {
        struct stat link {};
        // A broken link is still there.
        f.Exists = !name.isEmpty() && ::lstat(NativeName(name).constData(), &link) == 0;
        return f;
    }
    f.Exists = true;
    f.IsFile = S_ISREG(st.st_mode);
    f.IsDir = S_ISDIR(st.st_mode);
    f.Size = f.IsFile ? int64_t(st.st_size) : -1;
    return f;
}

} // namespace ffw
