// libFuzzer target: the catalog reader and the comma-list splitter on any
// bytes.  Besides not crashing or hanging, the reader must keep its
// promises: the error text is one of its two texts, and sorting leaves the
// categories numbered 1, 2, 3 ... in order.
#include <QString>
#include <cstdint>
#include <cstdlib>

#include "profiles/comma_list.h"
#include "profiles/format_reader.h"

namespace {
void Check(bool ok)
{
    if (!ok)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    ffw::TFormatReadResult r = ffw::ReadFormatEntries(ffw::CatalogTextLines(bytes));
    Check(r.Error.isEmpty() || r.Error == QStringLiteral("List index out of bounds (1)") ||
          (r.Error.startsWith(u'\'') && r.Error.endsWith(QStringLiteral("' is not a valid integer value"))));
    ffw::SortAndRenumberCategories(r.Entries);
    int previous = 0;
    for (const ffw::TFormat &f : r.Entries) {
        Check(f.categoryid >= 1 && (f.categoryid == previous || f.categoryid == previous + 1));
        previous = f.categoryid;
        for (const QString *list : {&f.SizeList, &f.FrameRateList, &f.VideoBitrateList, &f.AudioBitrateList,
                                    &f.SampleRateList, &f.ChannelList, &f.AudioEnclist, &f.VideoEnclist}) {
            const QStringList items = ffw::SplitCommaList(*list);
            Check(items.size() <= list->count(u',') + 1);
        }
    }
    const QStringList items = ffw::SplitCommaList(QString::fromLatin1(bytes));
    Check(items.size() <= bytes.count(',') + 1);
    return 0;
}
