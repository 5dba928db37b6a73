/*
 * Makes a dialog's widgets from a template whose positions and sizes are in dialog units, which
 * scale with the dialog's font. Build goes through the controls in template order, which matters:
 * it decides which control a label's mnemonic leads to. It leaves the dialog at a fixed size; a
 * CDialogAnchors created afterwards lifts that limit and moves or stretches the widgets added to
 * it on each resize. The widgets are children of the dialog, which deletes them.
 */
#include "ui/DialogBuilder.h"

#include <algorithm>

#include <QCheckBox>
#include <QEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QProgressBar>
#include <QRegularExpression>
#include <QPushButton>

// Qt hides the list before it takes the entry clicked or chosen with Enter
// as current; the close-up is told once that has happened, so that its
// handler sees the entry the user chose.
void CCloseupComboBox::hidePopup()
{
    QComboBox::hidePopup();
    QMetaObject::invokeMethod(this, &CCloseupComboBox::closedUp, Qt::QueuedConnection);
}

namespace {

// Rounds like the classic MulDiv: a * b / c to the nearest integer.
int MulDiv(int a, int b, int c) { return (a * b + (c / 2)) / c; }

QLabel* MakeLabel(QWidget* parent, const res::Control& c)
{
    auto* label = new QLabel(QString::fromUtf8(c.text), parent);
    // Texts shown here come from servers and files: never markup.
    label->setTextFormat(Qt::PlainText);
    Qt::Alignment h = c.kind == res::Kind::RightText    ? Qt::AlignRight
                      : c.kind == res::Kind::CenterText ? Qt::AlignHCenter
                                                        : Qt::AlignLeft;
    // Plain labels start at the top of their rectangle; sunken ones, below, are centred vertically
    // instead.
    label->setAlignment(h | Qt::AlignTop);
    if (c.style & res::kSunken) {
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        label->setAlignment(h | Qt::AlignVCenter);
    }
    return label;
}

// The platform's font can be wider than the one the templates were laid out
// for: a label that would be cut off grows away from the side it is
// aligned to, so its text stays whole.
void FitLabel(QLabel* label, const res::Control& c, QRect& r)
{
    QString shown = QString::fromUtf8(c.text);
    // Drops the mnemonic marks, which take no room on screen, and leaves one of a doubled "&&", as
    // the label shows it: "&Name" measures as "Name", "A&&B" as "A&B".
    shown.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    int needed = label->fontMetrics().horizontalAdvance(shown) + 2 * label->frameWidth() + 2;
    int extra = needed - r.width();
    if (extra <= 0) return;
    if (c.kind == res::Kind::RightText) {
        // setLeft keeps the right edge in place, so the text still lines up there.
        r.setLeft(r.left() - extra);
    } else if (c.kind == res::Kind::CenterText) {
        // Splits the growth between both sides, an odd pixel going left: an extra of 5 moves the
        // left edge by 3 and the right by 2.
        r.adjust(-(extra + 1) / 2, 0, extra / 2, 0);
    } else {
        r.setWidth(needed);
    }
}

}  // namespace

// The pictures live in the GUI library, a static one: its resources are
// registered by hand before the first dialog needs them.
static void EnsureResources()
{
    // The initialiser of a local static runs once, however many dialogs are built. Q_INIT_RESOURCE
    // can't be used inside a namespace, so this function must stay outside the unnamed one.
    static const bool loaded = [] {
        Q_INIT_RESOURCE(quillmoor);
        return true;
    }();
    (void)loaded;
}

CDialogUnits CDialogUnits::FromFont(const QFont& font)
{
    QFontMetrics fm(font);
    int width = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    CDialogUnits u;
    // The average width of the 52 letters, rounded: width / 26 is twice the average, and adding 1
    // before halving rounds up. A width of 390 gives 15, then 16 / 2 = 8.
    u.baseX = (width / 26 + 1) / 2;
    u.baseY = fm.height();
    return u;
}

QRect CDialogUnits::ToPixels(int x, int y, int cx, int cy) const
{
    // A horizontal unit is a quarter of baseX, a vertical one an eighth of baseY. With a base of 8
    // by 16, a control of 50 by 14 units becomes 100 by 28 pixels.
    return QRect(MulDiv(x, baseX, 4), MulDiv(y, baseY, 8), MulDiv(cx, baseX, 4), MulDiv(cy, baseY, 8));
}

void CDialogControls::Build(QDialog* dialog, const res::Template& t)
{
    EnsureResources();
    // The units are taken from the font the dialog has now; a font set later would not change the
    // layout.
    m_units = CDialogUnits::FromFont(dialog->font());
    dialog->setWindowTitle(QString::fromUtf8(t.caption));
    QRect size = m_units.ToPixels(0, 0, t.cx, t.cy);
    dialog->setFixedSize(size.width(), size.height());

    std::vector<QLabel*> pendingBuddies;
    std::vector<QWidget*> groupBoxes;
    for (const res::Control& c : t.controls) {
        QWidget* w = nullptr;
        QRect r = m_units.ToPixels(c.x, c.y, c.cx, c.cy);
        switch (c.kind) {
        case res::Kind::PushButton:
        case res::Kind::DefPushButton: {
            auto* b = new QPushButton(QString::fromUtf8(c.text), dialog);
            // Otherwise a push button that gets the focus would become the default, and Enter
            // would no longer press the one the template chose.
            b->setAutoDefault(false);
            b->setDefault(c.kind == res::Kind::DefPushButton);
            w = b;
            break;
        }
        case res::Kind::AutoCheckBox: w = new QCheckBox(QString::fromUtf8(c.text), dialog); break;
        case res::Kind::LeftText:
        case res::Kind::RightText:
        case res::Kind::CenterText: {
            QLabel* label = MakeLabel(dialog, c);
            if (QString::fromUtf8(c.text).contains('&')) pendingBuddies.push_back(label);
            // Comes after MakeLabel because the frame set there counts towards the width needed; r
            // is changed here, before setGeometry uses it.
            FitLabel(label, c, r);
            w = label;
            break;
        }
        case res::Kind::GroupBox: {
            auto* g = new QGroupBox(QString::fromUtf8(c.text), dialog);
            groupBoxes.push_back(g);
            w = g;
            break;
        }
        case res::Kind::Edit: {
            auto* edit = new QLineEdit(dialog);
            if (c.style & res::kPassword) edit->setEchoMode(QLineEdit::Password);
            w = edit;
            break;
        }
        case res::Kind::DropDownList: {
            auto* combo = new QComboBox(dialog);
            r.setHeight(combo->sizeHint().height());
            w = combo;
            break;
        }
        case res::Kind::DropDownCombo: {
            auto* combo = new CCloseupComboBox(dialog);
            combo->setEditable(true);
            combo->setInsertPolicy(QComboBox::NoInsert);
            // The template's height includes the drop-down list.
            r.setHeight(combo->sizeHint().height());
            w = combo;
            break;
        }
        case res::Kind::ListBox: {
            auto* list = new QListWidget(dialog);
            list->setSelectionMode(QAbstractItemView::SingleSelection);
            list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
            list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
            list->setUniformItemSizes(true);
            w = list;
            break;
        }
        case res::Kind::ProgressBar: {
            auto* bar = new QProgressBar(dialog);
            bar->setRange(0, 100);
            bar->setValue(0);
            bar->setTextVisible(false);
            w = bar;
            break;
        }
        case res::Kind::Bitmap: {
            auto* label = new QLabel(dialog);
            label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            QPixmap picture(QStringLiteral(":/quillmoor/title.png"));
            label->setPixmap(picture);
            // A picture control takes the size of its picture.
            r.setSize(picture.size() + QSize(2 * label->frameWidth(), 2 * label->frameWidth()));
            w = label;
            break;
        }
        }
        w->setGeometry(r);
        if (c.style & res::kDisabled) w->setEnabled(false);
        // Controls with a negative id are built but can't be found through Item.
        if (c.id >= 0) m_items[c.id] = w;
        // A label's mnemonic moves the focus to the control after it.
        if (c.kind != res::Kind::LeftText && c.kind != res::Kind::RightText &&
            c.kind != res::Kind::CenterText && c.kind != res::Kind::GroupBox) {
            // Labels wait here until a control that is neither label nor group box comes. With a
            // label, a group box and an edit in that order, the edit becomes the buddy.
            for (QLabel* l : pendingBuddies) l->setBuddy(w);
            pendingBuddies.clear();
        }
    }
    // A later sibling is stacked above earlier ones, so a group box listed after its contents
    // would cover them and take their clicks.
    for (QWidget* g : groupBoxes) g->lower();
}

// Takes the dialog's present size as the smallest, so it must be created after Build has set that
// size. Raising the maximum undoes Build's fixed size.
CDialogAnchors::CDialogAnchors(QDialog* dialog) : QObject(dialog), m_pDialog(dialog), m_smallest(dialog->size())
{
    dialog->setMinimumSize(m_smallest);
    dialog->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    dialog->installEventFilter(this);
}

// The rectangle kept is the widget's place at the smallest size, so widgets have to be added
// before the dialog is made larger.
void CDialogAnchors::Add(QWidget* w, unsigned edges) { m_anchors.push_back({w, edges, w->geometry()}); }

bool CDialogAnchors::eventFilter(QObject* watched, QEvent* event)
{
    // Only reacts to the resize; the event still goes on to the dialog.
    if (watched == m_pDialog && event->type() == QEvent::Resize) Apply();
    return QObject::eventFilter(watched, event);
}

void CDialogAnchors::Apply()
{
    const int dx = std::max(0, m_pDialog->width() - m_smallest.width());
    const int dy = std::max(0, m_pDialog->height() - m_smallest.height());
    // Starts from the stored rectangles, not the current ones, so repeated resizes don't add up.
    // If the dialog grows from 400 to 460 wide, dx is 60: a MoveX widget at 300 goes to 360, and a
    // GrowX one 200 wide becomes 260.
    for (const Anchor& a : m_anchors) {
        QRect r = a.rect;
        if (a.edges & MoveX) r.translate(dx, 0);
        if (a.edges & MoveY) r.translate(0, dy);
        if (a.edges & GrowX) r.setWidth(r.width() + dx);
        if (a.edges & GrowY) r.setHeight(r.height() + dy);
        a.widget->setGeometry(r);
    }
}

QWidget* CDialogControls::Item(int id) const
{
    // An id the template did not have gives null, and the lookup adds nothing to the map.
    auto it = m_items.find(id);
    return it == m_items.end() ? nullptr : it->second;
}
