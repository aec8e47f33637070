/*
 * Shows the profile catalog as a two-level popup. The top menu holds one submenu per group of
 * Catalog().Menu, each filled with actions whose data is the item id ("C12", "H3"). One
 * TProfileMenuStyle, shared by all of them, measures and paints every item from that id; it learns
 * which action it is handling because initStyleOption stores it just before QMenu asks for a size
 * or a painting. Triggering an item emits profileChosen, and a right click in group "R4" emits
 * removeRequested, which submenus forward to the top menu. Catalog().Menu must be built before
 * Rebuild runs.
 */
#include "profiles/profile_menu.h"

#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionMenuItem>
#include <QTimer>

#include "profiles/profile_catalog.h"
#include "profiles/profile_choice.h"
#include "profiles/profile_encoders.h"
#include "profiles/profile_pictures.h"

namespace ffw {

namespace {
const QColor kText(40, 61, 81);
const QColor kBack(248, 248, 248);
const QColor kSelected(199, 211, 216);
const QColor kMarked(40, 118, 212);
const QColor kGreyed(150, 150, 150);

QString WithoutAmpersands(QString s) { return s.remove(u'&'); }
// Menu texts keep a literal "&" instead of taking it for a mnemonic.
QString MenuText(const QString &caption) { return QString(caption).replace(u'&', QStringLiteral("&&")); }

// A group item is an action that opens a submenu; profile items have none.
bool IsGroupItem(const QAction *a) { return a && a->menu(); }

// The line under a profile's name: what it is for, and why it is greyed
// when these libraries cannot make it.
QString ItemDescription(int position)
{
    if (!IsCatalogPosition(position))
        return {};
    const QString description = WithoutAmpersands(Catalog().Formats[position].Description);
    const QString reason = UnavailableProfileReason(Catalog().Formats[position]);
    // Example: a profile with a missing encoder shows "Not available: ..." then a space, then its
    // own description.
    return reason.isEmpty() ? description : reason + u' ' + description;
}
} // namespace

// Measures and draws the items (MYMeasureItem, MYDrawItem).
class TProfileMenuStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    int pixelMetric(PixelMetric m, const QStyleOption *opt, const QWidget *w) const override
    {
        // One-pixel margins and no overlap keep each submenu flush with the item that opened it.
        if (m == PM_MenuHMargin || m == PM_MenuVMargin)
            return 1;
        if (m == PM_SubMenuOverlap)
            return 0;
        return QProxyStyle::pixelMetric(m, opt, w);
    }

    // A group taller than the screen scrolls (wheel, arrows, keys) rather
    // than opening in columns, which run off a small screen's edge.
    int styleHint(StyleHint hint, const QStyleOption *opt, const QWidget *w, QStyleHintReturn *ret) const override
    {
        if (hint == SH_Menu_Scrollable)
            return 1;
        return QProxyStyle::styleHint(hint, opt, w, ret);
    }

    QSize sizeFromContents(ContentsType type, const QStyleOption *opt, const QSize &size, const QWidget *w) const override
    {
        const auto *menu = qobject_cast<const TProfileMenu *>(w);
        // Only menu items of a TProfileMenu whose current action is known are sized here;
        // everything else keeps the base style's size.
        if (type != CT_MenuItem || !menu || !menu->StyledAction())
            return QProxyStyle::sizeFromContents(type, opt, size, w);
        const QAction *a = menu->StyledAction();
        const QFontMetrics fm(menu->font());
        // The classic sizes, grown where this desktop's font needs more room.
        if (IsGroupItem(a))
            return {qMax(kGroupItemWidth, fm.horizontalAdvance(WithoutAmpersands(a->text())) + 25 + 24), kGroupItemHeight};
        const int position = ProfilePositionFromId(a->data().toString());
        const QString description = ItemDescription(position);
        // The description wraps at kProfileItemWidth - 48, the width drawControl gives it. Height
        // is the larger of the character formula and 17 for the title, plus the wrapped text, plus
        // 8. Example: 100 characters give 61, but three 15-pixel lines give 70, so the item is 70
        // high.
        const int wrapped = description.isEmpty()
            ? 0
            : fm.boundingRect(QRect(0, 0, kProfileItemWidth - 48, 10000), Qt::TextWordWrap, description).height();
        return {kProfileItemWidth, qMax(ProfileItemHeight(int(description.size())), 17 + wrapped + 8)};
    }

    void drawControl(ControlElement ce, const QStyleOption *opt, QPainter *p, const QWidget *w) const override
    {
        const auto *menu = qobject_cast<const TProfileMenu *>(w);
        const auto *mi = qstyleoption_cast<const QStyleOptionMenuItem *>(opt);
        if (ce != CE_MenuItem || !menu || !mi || !menu->StyledAction()) {
            QProxyStyle::drawControl(ce, opt, p, w);
            return;
        }
        const QAction *a = menu->StyledAction();
        const QRect r = mi->rect;
        const bool selected = mi->state & State_Selected;
        const qreal dpr = w->devicePixelRatioF();
        p->save();
        QColor back = selected ? kSelected : kBack;
        QColor text = kText;
        if (IsGroupItem(a)) {
            if (selected) {
                back = kMarked;
                text = Qt::white;
            }
            p->fillRect(r, back);
            // The left 22 pixels keep the background colour behind the group icon, even while
            // selected.
            p->fillRect(QRect(r.left(), r.top(), 22, r.height()), kBack);
            p->setPen(text);
            p->drawText(QRect(r.left() + 25, r.top(), r.width() - 40, r.height()), Qt::AlignVCenter,
                        WithoutAmpersands(a->text()));
            // The group number is read from the id, so "R3" gives 3.
            const int group = a->data().toString().mid(1).toInt();
            p->drawPixmap(QPoint(r.left() + 4, r.top() + (r.height() - 16) / 2), ProfileGroupIcon(group, 16, dpr));
            // The arrow that says a list opens to the right.
            const int cx = r.right() - 10, cy = r.center().y();
            const QPointF arrow[3] = {QPointF(cx - 2, cy - 4), QPointF(cx + 2, cy), QPointF(cx - 2, cy + 4)};
            p->setRenderHint(QPainter::Antialiasing);
            p->setBrush(text);
            p->setPen(Qt::NoPen);
            p->drawPolygon(arrow, 3);
            p->restore();
            return;
        }
        const int position = ProfilePositionFromId(a->data().toString());
        // The last choice is found by its index in this submenu together with the submenu's id,
        // compared with [LastClick] Subitem and Root.
        const TLastClick last = ReadLastClickCached();
        const int index = menu->actions().indexOf(const_cast<QAction *>(a));
        const QString rootId = menu->menuAction()->data().toString();
        // It is marked only while not hovered, since a hovered item uses the selection colour.
        if (!selected && index == last.Subitem && rootId == last.Root) {
            back = kMarked;
            text = Qt::white;
        }
        // Greyed text overrides the marking's white.
        if (!a->isEnabled())
            text = kGreyed;
        p->fillRect(r, back);
        // A 40-pixel left column stays in the background colour for the picture; the text starts
        // at 43.
        p->fillRect(QRect(r.left(), r.top(), 40, r.height()), kBack);
        QFont bold = p->font();
        bold.setBold(true);
        bold.setUnderline(true);
        // The title line is bold and underlined; the description, 17 pixels below the top, goes
        // back to the item's own font.
        p->setFont(bold);
        p->setPen(text);
        const QFontMetrics fm(bold);
        p->drawText(QRect(r.left() + 43, r.top() + 1, r.width() - 48, fm.height()), Qt::AlignLeft | Qt::AlignTop,
                    WithoutAmpersands(a->text()));
        p->setFont(mi->font);
        if (IsCatalogPosition(position)) {
            const QString iconPath = ProfileIconPath(Catalog().Formats[position].IconName);
            if (!iconPath.isEmpty()) {
                // The picture is at most 32 pixels square, and smaller when the item is shorter
                // than 34.
                const int side = qMin(32, r.height() - 2);
                p->setRenderHint(QPainter::SmoothPixmapTransform);
                // A disabled item draws its picture in QIcon's disabled mode at this screen's
                // pixel ratio.
                p->drawPixmap(QRect(r.left() + 4, r.top() + 1, side, side), a->isEnabled()
                                  ? QPixmap(iconPath)
                                  : QIcon(iconPath).pixmap(QSize(side, side), dpr, QIcon::Disabled));
            }
            QFont small = mi->font;
            p->setFont(small);
            p->drawText(QRect(r.left() + 43, r.top() + 17, r.width() - 48, r.height() - 17),
                        Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
                        ItemDescription(position));
        }
        p->restore();
    }

    // [LastClick] is read once per showing of the menu, not per item drawn.
    void ForgetLastClick() { lastRead_ = false; }

private:
    TLastClick ReadLastClickCached() const
    {
        // The cache lives in the shared style, so every submenu sees the same reading until
        // ForgetLastClick.
        if (!lastRead_) {
            last_ = ReadLastClick();
            lastRead_ = true;
        }
        return last_;
    }
    mutable TLastClick last_;
    mutable bool lastRead_ = false;
};

// The top menu creates the style and owns it; the groups that Rebuild makes reuse it through the
// other constructor.
TProfileMenu::TProfileMenu(QWidget *parent) : TProfileMenu(new TProfileMenuStyle, parent)
{
    ownsStyle_ = true;
    setObjectName(QStringLiteral("PROMenu"));
    // Only the top menu connects this, so the cache is cleared once per showing of the whole menu,
    // not once per submenu.
    connect(this, &QMenu::aboutToShow, this, [this] { style_->ForgetLastClick(); });
    Rebuild();
}

TProfileMenu::TProfileMenu(TProfileMenuStyle *style, QWidget *parent) : QMenu(parent), style_(style)
{
    setStyle(style_);
}

TProfileMenu::~TProfileMenu()
{
    // The groups share the style: they go first.
    qDeleteAll(groups_);
    // The groups are created without a parent widget, so nothing else deletes them.
    groups_.clear();
    if (ownsStyle_) {
        // The style is detached first, so this widget holds no pointer to a deleted style.
        setStyle(nullptr);
        delete style_;
    }
}

void TProfileMenu::initStyleOption(QStyleOptionMenuItem *option, const QAction *action) const
{
    QMenu::initStyleOption(option, action);
    // Records which action the style's following sizing or painting call is for.
    styled_ = action;
}

void TProfileMenu::mouseReleaseEvent(QMouseEvent *e)
{
    // The user's own profiles can be removed; a right click does not choose.
    if (e->button() == Qt::RightButton && menuAction()->data().toString() == QLatin1String("R4")) {
        // A release elsewhere, or with another button, is handled as usual. The position is -1
        // when the action's id names none.
        if (QAction *a = actionAt(e->position().toPoint())) {
            const int position = ProfilePositionFromId(a->data().toString());
            hide();
            emit removeRequested(position);
            return;
        }
    }
    QMenu::mouseReleaseEvent(e);
}

// A group number out of range gives nullptr.
QMenu *TProfileMenu::GroupMenu(int group) const { return groups_.value(group); }

void TProfileMenu::Rebuild()
{
    clear();
    // clear only removes the group actions; the submenus themselves have no parent and are deleted
    // here.
    qDeleteAll(groups_);
    groups_.clear();
    for (int g = 0; g < Catalog().Menu.size(); ++g) {
        auto *sub = new TProfileMenu(style_, nullptr);
        sub->setObjectName(Catalog().Menu[g].Id);
        sub->setTitle(Catalog().Menu[g].Caption);
        sub->menuAction()->setData(Catalog().Menu[g].Id);
        sub->menuAction()->setObjectName(Catalog().Menu[g].Id);
        addMenu(sub);
        groups_ << sub;
        // Removal requests from any group come out of the top menu.
        connect(sub, &TProfileMenu::removeRequested, this, &TProfileMenu::removeRequested);
        FillGroup(g);
    }
}

void TProfileMenu::RebuildGroup(int group)
{
    // FillGroup also indexes Catalog().Menu[group], so the catalog menu must still have that
    // group.
    if (group >= 0 && group < groups_.size())
        FillGroup(group);
}

void TProfileMenu::FillGroup(int group)
{
    TProfileMenu *sub = groups_[group];
    // Clearing first keeps a refilled group from also holding its old items.
    sub->clear();
    const TProfileMenuGroup &data = Catalog().Menu[group];
    for (int i = 0; i < data.Items.size(); ++i) {
        const TProfileMenuItem &item = data.Items[i];
        // MenuText doubles "&", so a name such as "A&B" shows literally.
        QAction *a = sub->addAction(MenuText(item.Caption));
        a->setObjectName(item.Id);
        // The id stored in data is what sizing, drawing and the signals parse back into a catalog
        // position.
        a->setData(item.Id);
        a->setToolTip(item.Id);
        // A profile these libraries cannot make stays in its place, greyed,
        // saying why; it cannot be chosen.
        if (IsCatalogPosition(item.Position)) {
            const QString reason = UnavailableProfileReason(Catalog().Formats[item.Position]);
            if (!reason.isEmpty()) {
                a->setEnabled(false);
                a->setStatusTip(reason);
            }
        }
        const QString rootId = data.Id;
        const QString caption = item.Caption;
        // The position is parsed from the action's id when it is triggered. i is the item's index
        // in its group, the same index drawControl finds with actions().indexOf.
        connect(a, &QAction::triggered, this, [this, a, rootId, i, caption] {
            emit profileChosen(ProfilePositionFromId(a->data().toString()), rootId, i, caption);
        });
    }
}

void TProfileMenu::PopupFromBar(const QPoint &screenPos)
{
    // The deferred step runs only while AutoOpenGroup is still true, and it clears the flag, so it
    // opens a group at most once per popup.
    AutoOpenGroup = true;
    const QString root = ReadLastClick().Root;
    popup(screenPos);
    // The group of the last choice opens as soon as the menu shows.
    QTimer::singleShot(0, this, [this, root] {
        if (!AutoOpenGroup)
            return;
        AutoOpenGroup = false;
        for (TProfileMenu *sub : std::as_const(groups_)) {
            // Nothing opens if the menu has already closed or no group carries the stored root id.
            if (sub->menuAction()->data().toString() == root && isVisible()) {
                setActiveAction(sub->menuAction());
                break;
            }
        }
    });
}

} // namespace ffw
