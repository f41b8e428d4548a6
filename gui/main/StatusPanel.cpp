/*
 * Builds the status column: a logo button, counter boxes for server and group, a box about the
 * current article, and a row of buttons. The value labels start at zero or blank and carry object
 * names made from numeric ids, by which they can be looked up later, as setRunControlsHidden does.
 * Widths are measured from sample texts in the panel's font, so changing figures do not shift the
 * layout. The logo is drawn by builtInLogo until loadLogo finds a bitmap that suits the button's
 * width.
 */
#include "gui/main/StatusPanel.h"

#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace ql {
namespace {

// The id becomes an object name: 3001 gives "ctl3001", the key that findChild needs.
QString ctl(int id) {
    return QStringLiteral("ctl%1").arg(id);
}

// A plain-text label: a subject or a server's words are never markup.
QLabel* label(const QString& text, int id = 0, Qt::Alignment align = Qt::AlignLeft) {
    // Created without a parent; the layout it is added to gives it one. With id 0 it stays unnamed
    // and so cannot be looked up by id.
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(align | Qt::AlignVCenter);
    if (id != 0) l->setObjectName(ctl(id));
    return l;
}

// Width of a sample text in the panel's font, for fields that must hold it unclipped.
int textWidth(const QWidget* w, const QString& sample) {
    return w->fontMetrics().horizontalAdvance(sample) + 4;
}

// One line of a counter box. The ids are offsets so that both boxes can share the table.
struct CounterRow {
    const char* label;
    int count;      // offset of the count's id from the box id
    int megabytes;  // offset of the megabytes' id
};
// With base 2000, "Culled:" has its count at 2002 and its megabytes at 2012. "Parts:" breaks the
// pattern of ten apart: 2015 and 2016.
constexpr CounterRow kRows[] = {
    {"Extracted:", 1, 11}, {"Culled:", 2, 12}, {"Filtered:", 3, 13},
    {"Reposts:", 4, 14},   {"Parts:", 15, 16},
};

constexpr int kLogoHeight = 56;

// The logo button paints its image at its own size: the user's bitmap scaled
// into it, or the built-in drawing, sharp at any scaling.
class LogoButton : public QPushButton {
  public:
    // A null pixmap brings the built-in drawing back at the next paint.
    void setBitmap(const QPixmap& bitmap) {
        bitmap_ = bitmap;
        update();
    }
    bool hasBitmap() const { return !bitmap_.isNull(); }
    QSize sizeHint() const override { return QSize(200, kLogoHeight); }
    QSize minimumSizeHint() const override { return QSize(100, kLogoHeight); }

  protected:
    // The base class is not called, so no button frame, caption or pressed look appears; clicks
    // still work as for any push button.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QRect area = rect().adjusted(4, 4, -4, -4);
        if (bitmap_.isNull()) {
            // Drawn afresh at each paint for the current size and pixel ratio, so nothing has to
            // be renewed when either changes.
            p.drawPixmap(area.topLeft(),
                         StatusPanel::builtInLogo(area.size(), devicePixelRatioF()));
            return;
        }
        // Fits the bitmap inside the area without distortion, then centres it. A 200 x 56 button
        // has an area of 192 x 48; a 640 x 80 bitmap becomes 192 x 24 there, with 12 pixels free
        // above and below.
        QSize shown = bitmap_.size().scaled(area.size(), Qt::KeepAspectRatio);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawPixmap(
            QRect(area.x() + (area.width() - shown.width()) / 2,
                  area.y() + (area.height() - shown.height()) / 2, shown.width(), shown.height()),
            bitmap_);
    }

  private:
    QPixmap bitmap_;
};

}  // namespace

StatusPanel::StatusPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("statusPanel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    logo_ = new LogoButton;
    logo_->setObjectName(ctl(5004));
    logo_->setFlat(true);
    logo_->setFocusPolicy(Qt::NoFocus);  // decoration
    logo_->setAccessibleName(QStringLiteral("Quarlen"));
    logo_->setFixedHeight(kLogoHeight);
    column->addWidget(logo_);

    column->addWidget(counterBox(1000, "Server", 1000));
    column->addWidget(counterBox(2000, "Group", 2000));

    article_ = new QGroupBox(QStringLiteral("Article"));
    article_->setObjectName(ctl(3000));
    auto* grid = new QGridLayout(article_);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(2);
    grid->addWidget(label(QStringLiteral("Lines:")), 0, 0);
    QLabel* lines = label(QStringLiteral("0"), 3001);
    lines->setMinimumWidth(textWidth(this, QStringLiteral("0000000")));
    grid->addWidget(lines, 0, 1);
    grid->addWidget(label(QStringLiteral("Subject:")), 1, 0);
    // An abbreviated subject is 40 characters: room for them.
    QLabel* subject = label(QStringLiteral(" "), 3002);
    // Fixed rather than minimum: a long subject must not widen the panel, nor a short one narrow
    // it.
    subject->setFixedWidth(textWidth(this, QString(42, QLatin1Char('n'))));
    grid->addWidget(subject, 1, 1);
    grid->addWidget(label(QStringLiteral("Extraction:")), 2, 0);
    auto* progress = new QHBoxLayout;
    progress->setSpacing(4);
    QLabel* percent = label(QStringLiteral("0"), 3003, Qt::AlignRight);
    percent->setMinimumWidth(textWidth(this, QStringLiteral("100")));
    progress->addWidget(percent);
    progress->addWidget(label(QStringLiteral("%")));
    progress->addSpacing(16);
    QLabel* rate = label(QStringLiteral("0.0"), 3004, Qt::AlignRight);
    // The sample includes the asterisk, so a rate shown with one still fits.
    rate->setMinimumWidth(textWidth(this, QStringLiteral("99999.9*")));
    progress->addWidget(rate);
    progress->addWidget(label(QStringLiteral("k/sec")));
    progress->addStretch(1);
    grid->addLayout(progress, 2, 1);
    grid->setColumnStretch(1, 1);
    column->addWidget(article_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    go_ = new QPushButton(QStringLiteral("Go !"));
    go_->setObjectName(ctl(5001));
    go_->setDefault(true);
    help_ = new QPushButton(QStringLiteral("Help"));
    help_->setObjectName(ctl(5003));
    config_ = new QPushButton(QStringLiteral("Config"));
    config_->setObjectName(ctl(5002));
    // The shared minimum gives short and long captions buttons of equal width.
    for (QPushButton* b : {go_, help_, config_}) {
        b->setMinimumWidth(textWidth(this, QStringLiteral("Config")) + 24);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    column->addLayout(buttons);
    column->addStretch(1);

    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
}

// id names the box itself, while base is added to the offsets in kRows to name its labels.
QGroupBox* StatusPanel::counterBox(int id, const char* title, int base) {
    auto* box = new QGroupBox(QString::fromLatin1(title));
    box->setObjectName(ctl(id));
    auto* grid = new QGridLayout(box);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(1);
    const int countWidth = textWidth(this, QStringLiteral("000000"));
    const int mbWidth = textWidth(this, QStringLiteral("00000.0"));
    int row = 0;
    for (const CounterRow& r : kRows) {
        grid->addWidget(label(QString::fromLatin1(r.label)), row, 0);
        QLabel* count = label(QStringLiteral("0"), base + r.count, Qt::AlignRight);
        count->setMinimumWidth(countWidth);
        grid->addWidget(count, row, 1);
        grid->addWidget(label(QStringLiteral(",")), row, 2);
        QLabel* mb = label(QStringLiteral("0.0"), base + r.megabytes, Qt::AlignRight);
        mb->setMinimumWidth(mbWidth);
        grid->addWidget(mb, row, 3);
        grid->addWidget(label(QStringLiteral("Mbytes")), row, 4);
        grid->setColumnMinimumWidth(0, textWidth(this, QStringLiteral("Extracted:")) + 8);
        ++row;
    }
    // The empty column 5 takes up spare width, which keeps the figures close to their captions.
    grid->setColumnStretch(5, 1);
    return box;
}

// The limits belong to the larger file: width 251 gives 640.bmp, 252 gives 800.bmp and 336 gives
// 1024.bmp.
QString StatusPanel::logoFileName(int buttonWidth) {
    if (buttonWidth < 252) return QStringLiteral("640.bmp");
    if (buttonWidth < 336) return QStringLiteral("800.bmp");
    return QStringLiteral("1024.bmp");
}

// The choice of file depends on the button's present width, so call this after the layout has
// sized it. On false the logo shown before stays.
bool StatusPanel::loadLogo(const QString& programDir) {
    const QString path = programDir + QLatin1Char('/') + logoFileName(logo_->width());
    QPixmap bitmap;
    if (!QFile::exists(path) || !bitmap.load(path, "BMP")) return false;
    // The cast holds because the constructor puts a LogoButton into logo_; anything else there
    // would make it undefined.
    static_cast<LogoButton*>(logo_)->setBitmap(bitmap);
    return true;
}

bool StatusPanel::hasLogoFile() const {
    return static_cast<LogoButton*>(logo_)->hasBitmap();
}

void StatusPanel::setRunControlsHidden(bool hidden) {
    for (QWidget* w : {static_cast<QWidget*>(article_), static_cast<QWidget*>(go_),
                       static_cast<QWidget*>(help_), static_cast<QWidget*>(config_)}) {
        w->setVisible(!hidden);
    }
    // These labels also get their own visibility flag, besides vanishing with the article box
    // around them. A name that is not found is passed over.
    for (int id : {3001, 3002, 3003}) {
        if (auto* w = findChild<QWidget*>(ctl(id))) w->setVisible(!hidden);
    }
}

/* The built-in logo: a dark teal band with a sheaf of three ears of grain
 * (the harvest) on the left and the program's name beside it (no name in a
 * square, the window icon). Drawn, not
 * loaded, so it is sharp at any scaling. */
QPixmap StatusPanel::builtInLogo(QSize size, qreal devicePixelRatio) {
    // The pixmap holds device pixels while drawing goes on in logical units: size 200 x 56 at
    // ratio 2 makes 400 x 112 pixels. The ratio must be set before the painter opens.
    QPixmap pixmap(size * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap has undefined contents; clearing it also leaves the corners outside the rounded
    // band see-through.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the one-unit outline on whole pixels and keeps it inside the
    // pixmap.
    const QRectF band(0.5, 0.5, size.width() - 1.0, size.height() - 1.0);
    QLinearGradient fill(band.topLeft(), band.bottomRight());
    fill.setColorAt(0, QColor(0x12, 0x4e, 0x5c));
    fill.setColorAt(1, QColor(0x1d, 0x7a, 0x6e));
    p.setPen(QPen(QColor(0x0c, 0x38, 0x42), 1));
    p.setBrush(fill);
    p.drawRoundedRect(band, 6, 6);

    // Three ears of grain on curved stalks.
    const qreal h = size.height();
    const QColor gold(0xf2, 0xc1, 0x4e);
    p.setPen(QPen(gold, h / 22.0, Qt::SolidLine, Qt::RoundCap));
    const qreal baseX = h * 0.75, baseY = h * 0.88;
    // Left, middle and right ear. At height 100 the stalks share the foot (75, 88) and the tips
    // lie at (47, 22), (75, 16) and (103, 22).
    for (int i = -1; i <= 1; ++i) {
        const QPointF tip(baseX + i * h * 0.28, h * 0.22 + (i == 0 ? -h * 0.06 : 0));
        QPainterPath stalk(QPointF(baseX, baseY));
        stalk.quadTo(QPointF(baseX + i * h * 0.05, h * 0.5), tip);
        // Without this the curve would be filled as a closed shape, with the brush left from the
        // band or from the previous ear.
        p.setBrush(Qt::NoBrush);
        p.drawPath(stalk);
        p.setBrush(gold);
        for (int k = 0; k < 3; ++k) {
            // Each grain sits lower and nearer the middle than the last: at height 100 the right
            // ear's grains are at (103, 22), (100, 32) and (97, 42).
            const QPointF grain = tip + QPointF(-i * h * 0.03 * k, h * 0.1 * k);
            p.drawEllipse(grain, h * 0.05, h * 0.085);
        }
    }

    // An area of 192 x 48 gets the name, as 192 is not below 96; a 64 x 64 icon stops here.
    if (size.width() < 2 * size.height()) return pixmap;  // the window icon: the sheaf alone
    QFont title = QFont();
    title.setBold(true);
    // Pixel size, not point size, ties the lettering to the logo's height.
    title.setPixelSize(qRound(h * 0.42));
    p.setFont(title);
    p.setPen(Qt::white);
    // Starts right of the sheaf and ends a tenth of the height before the edge. The name stands on
    // the line at 0.66 of the height and the subtitle hangs from it, so the two cannot overlap.
    const QRectF text(h * 1.5, 0, size.width() - h * 1.6, h * 0.66);
    p.drawText(text, Qt::AlignLeft | Qt::AlignBottom, QStringLiteral("Quarlen"));
    QFont sub = QFont();
    sub.setPixelSize(qRound(h * 0.2));
    p.setFont(sub);
    p.setPen(QColor(0xd8, 0xee, 0xe8));
    p.drawText(QRectF(h * 1.5, h * 0.66, size.width() - h * 1.6, h * 0.3),
               Qt::AlignLeft | Qt::AlignTop, QStringLiteral("Usenet binary harvester  v1.7"));
    return pixmap;
}

}  // namespace ql
