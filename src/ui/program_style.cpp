#include "ui/program_style.h"

#include <QApplication>
#include <QFile>
#include <QPalette>
#include <QStyleFactory>

static void InitUiResources() { Q_INIT_RESOURCE(ui); }

namespace ffw {

QColor AccentColour() { return QColor(0x1f, 0x6f, 0xd1); }

void ApplyProgramStyle(QApplication &app)
{
    // Fusion draws the same everywhere and takes the style sheet fully; the
    // desktop's palette (light or dark) still gives the neutral colours.
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        app.setStyle(fusion);
    QPalette pal = app.palette();
    pal.setColor(QPalette::Highlight, AccentColour());
    pal.setColor(QPalette::HighlightedText, Qt::white);
    app.setPalette(pal);
    InitUiResources();
    QFile sheet(QStringLiteral(":/ui/program.qss"));
    if (sheet.open(QIODevice::ReadOnly))
        app.setStyleSheet(QString::fromUtf8(sheet.readAll()));
}

} // namespace ffw
