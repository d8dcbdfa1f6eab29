#pragma once
// The small controls of the cloud drive window: the flat picture button of the tool bar, the
// search box, the framed user picture and the quota bar.
#include <cstdint>

#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QWidget>

namespace tolva::ui {

// A flat button drawn from two pictures: the "in" picture while hovered or pressed, the "out"
// picture at rest. Pixels of a picture's transparent colour are left out.
class CloudButtonCtrl final : public QAbstractButton {
    Q_OBJECT
public:
    explicit CloudButtonCtrl(QWidget* parent = nullptr);

    // 0: done; 1: a picture cannot be read; 2: its mask cannot be made. On 1 or 2 the button has
    // no pictures and draws its face and edge only. `outId` 0: no out picture.
    int SetBitmaps(int inId, QRgb inTransparent, int outId, QRgb outTransparent);
    int SetBitmaps(const QImage& in, QRgb inTransparent, const QImage& out, QRgb outTransparent);

    [[nodiscard]] bool IsHovering() const { return hovering_; }
    [[nodiscard]] int Repaints() const { return repaints_; }
    [[nodiscard]] QSize sizeHint() const override { return {30, 30}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void SetHovering(bool hovering);

    QPixmap in_;
    QPixmap out_;
    bool hovering_ = false;
    bool drawBorder_ = true;
    bool showDisabledImage_ = true;
    int repaints_ = 0;
};

// The search box: Enter with some text that is not blank asks for a search (the window takes the
// request queued, after the key was handled).
class CloudEditCtrl final : public QLineEdit {
    Q_OBJECT
public:
    explicit CloudEditCtrl(QWidget* parent = nullptr);

signals:
    void SearchRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// The user's picture, 60 × 60 in a one-pixel frame; the default person without one.
class CloudHeaderCtrl final : public QWidget {
    Q_OBJECT
public:
    explicit CloudHeaderCtrl(QWidget* parent = nullptr);
    void SetFrameColour(const QColor& colour);
    // True when a picture is shown (the default one counts).
    bool SetPicture(const QString& path);
    [[nodiscard]] const QPixmap& Picture() const { return picture_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor frame_;
    QPixmap picture_;
};

// The storage bar: up to 96 pixels of used space and "used / total".
class CloudQuotaCtrl final : public QWidget {
    Q_OBJECT
public:
    explicit CloudQuotaCtrl(QWidget* parent = nullptr);
    void SetQuota(std::int64_t used, std::int64_t total);
    [[nodiscard]] double BarLength() const { return length_; }
    [[nodiscard]] QString Text() const { return text_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double length_ = 0;
    QString text_;
};

}  // namespace tolva::ui
