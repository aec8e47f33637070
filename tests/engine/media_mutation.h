// Damaged media for the tests: bytes of a real file (made by the ffmpeg
// command at test time) flipped, zeroed or duplicated, either where a test
// aims (a timestamp, a tag) or where a seed says.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>
#include <cstdint>
#include <optional>

namespace ffw::test {

struct TMutation {
    enum Kind { Flip, Zero, Duplicate } What = Flip;
    qint64 Offset = 0;
    int Length = 1;    // bytes flipped, zeroed or duplicated
    quint8 Mask = 0xFF; // what a flip XORs each byte with
};

inline QByteArray Mutated(const QByteArray &bytes, const TMutation &m)
{
    QByteArray out = bytes;
    const qint64 end = std::min<qint64>(m.Offset + m.Length, out.size());
    switch (m.What) {
    case TMutation::Flip:
        for (qint64 i = m.Offset; i < end; ++i)
            out[i] = char(quint8(out[i]) ^ m.Mask);
        break;
    case TMutation::Zero:
        for (qint64 i = m.Offset; i < end; ++i)
            out[i] = 0;
        break;
    case TMutation::Duplicate:
        out.insert(m.Offset, bytes.mid(m.Offset, end - m.Offset));
        break;
    }
    return out;
}

// A mutation chosen by a seed (a 32-bit linear congruential generator): the
// same seed and size give the same mutation.
inline TMutation SeededMutation(quint32 seed, qint64 size)
{
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    TMutation m;
    m.What = TMutation::Kind(next() % 3);
    m.Offset = qint64(next()) % std::max<qint64>(size, 1);
    m.Length = m.What == TMutation::Duplicate ? 16 + int(next() % 497) : 1 + int(next() % (m.What == TMutation::Zero ? 16 : 4));
    m.Mask = quint8(1 + next() % 255);
    return m;
}

inline QByteArray ReadBytes(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool WriteBytes(const QString &file, const QByteArray &bytes)
{
    QFile f(file);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The offset of the first box of `type` inside a QuickTime/MP4 file's
// sample tables, the `track`-th one (0: the first track); nothing when the
// file has none.
inline std::optional<qint64> FindMovBox(const QByteArray &d, const char *type, int track)
{
    std::optional<qint64> found;
    int seen = 0;
    auto walk = [&](auto &self, qint64 off, qint64 end) -> void {
        while (!found && off + 8 <= end) {
            const qint64 size = qFromBigEndian<quint32>(d.constData() + off);
            const QByteArray t = d.mid(off + 4, 4);
            if (size < 8 || off + size > end)
                return;
            if (t == type && seen++ == track) {
                found = off;
                return;
            }
            if (t == "moov" || t == "trak" || t == "mdia" || t == "minf" || t == "stbl")
                self(self, off + 8, off + size);
            off += size;
        }
    };
    walk(walk, 0, d.size());
    return found;
}

// The FLV tags: offset, type (8 sound, 9 picture, 18 script) and size of
// each, in file order.
struct TFlvTag {
    qint64 Offset = 0;
    int Type = 0;
    qint64 Size = 0; // the whole tag with its header and trailing size
};

inline QList<TFlvTag> FlvTags(const QByteArray &d)
{
    QList<TFlvTag> tags;
    if (d.size() < 13 || !d.startsWith("FLV"))
        return tags;
    qint64 off = qFromBigEndian<quint32>(d.constData() + 5) + 4;
    while (off + 11 <= d.size()) {
        const qint64 data = (quint8(d[off + 1]) << 16) | (quint8(d[off + 2]) << 8) | quint8(d[off + 3]);
        const qint64 size = 11 + data + 4;
        if (off + size > d.size())
            break;
        tags.append({off, quint8(d[off]) & 0x1F, size});
        off += size;
    }
    return tags;
}

} // namespace ffw::test
