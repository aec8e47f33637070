// The profile menu: five groups, each opening its profiles drawn with an
// icon, the name in bold underlined type and the word-wrapped description.
// Built from the catalog's menu data (Catalog().Menu); the main window connects
// profileChosen.
#pragma once

#include <QMenu>

namespace ffw {

class TProfileMenuStyle;

class TProfileMenu : public QMenu {
    Q_OBJECT
public:
    explicit TProfileMenu(QWidget *parent = nullptr);
    ~TProfileMenu() override;

    // Builds the groups and items from Catalog().Menu.
    void Rebuild();
    // Rebuilds one group's items (the "Recent" group after a choice).
    void RebuildGroup(int group);
    QMenu *GroupMenu(int group) const;

    // Set when the menu is opened from the profile bar: the group of the last
    // choice then opens by itself.
    bool AutoOpenGroup = false;
    void PopupFromBar(const QPoint &screenPos);

    // The action being measured or drawn (the style asks for it).
    const QAction *StyledAction() const { return styled_; }

signals:
    // A profile item was chosen (PROMENUClick): its catalog position, its
    // group's identifier, its position in the group and its caption.
    void profileChosen(int position, const QString &rootId, int subitem, const QString &caption);
    // A right click on an item of the "User Defined" group: the user wants
    // to remove that profile.
    void removeRequested(int position);

protected:
    void initStyleOption(QStyleOptionMenuItem *option, const QAction *action) const override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    TProfileMenu(TProfileMenuStyle *style, QWidget *parent);
    void FillGroup(int group);
    mutable const QAction *styled_ = nullptr;
    TProfileMenuStyle *style_ = nullptr;
    bool ownsStyle_ = false;
    QList<TProfileMenu *> groups_;
};

} // namespace ffw
