#include "ui/program_style.h"

#include <QApplication>
#include <QFile>
#include <QPalette>
#include <QProxyStyle>

static void InitUiResources() { Q_INIT_RESOURCE(ui); }

namespace ffw {

QColor AccentColour() { return QColor(0x1f, 0x6f, 0xd1); }

namespace {
// Fusion without the pictures it puts on "OK" and "Cancel" of dialogs and
// message boxes, which clash with the program's own look.
class TProgramStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_DialogButtonBox_ButtonsHaveIcons)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};
} // namespace

void ApplyProgramStyle(QApplication &app)
{
    // Fusion draws the same everywhere and takes the style sheet fully; the
    // desktop's palette (light or dark) still gives the neutral colours.
    app.setStyle(new TProgramStyle(QStringLiteral("Fusion")));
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
