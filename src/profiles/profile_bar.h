// The profile bar under the file list: a strip that shows the current
// profile's name and its category's icon in one of three looks, and opens
// the profile menu when pressed.
#pragma once

#include <QImage>
#include <QWidget>

namespace ffw {

class TProfileBar : public QWidget {
    Q_OBJECT
public:
    enum Look { Normal = 0, Hovered = 1, Pressed = 2 };
    static constexpr int kWidth = 488;
    static constexpr int kHeight = 24;

    explicit TProfileBar(QWidget *parent = nullptr);

    // The name and category shown.
    QString CurrentProfileName;
    int CurrentCategory = 0;

    // Paints the bar in one of its looks with the current name and icon.
    void DrawProfileBar(int look);
    int CurrentLook() const { return look_; }
    // The hidden picture of the three looks (profile_bak).
    const QImage &profile_bak() const { return looks_; }

    QSize sizeHint() const override { return {kWidth, kHeight}; }

signals:
    // The left button went down on the bar (the menu opens from there).
    void pressed();

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;  // profile_barMouseEnter
    void leaveEvent(QEvent *) override;       // profile_barMouseLeave
    void mousePressEvent(QMouseEvent *) override;   // profile_barMouseDown
    void mouseReleaseEvent(QMouseEvent *) override; // profile_barMouseUp
    void keyPressEvent(QKeyEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    void MakeLooks();
    QImage looks_;
    int look_ = Normal;
};

} // namespace ffw
