// Makes Qt widgets from a dialog template: positions from dialog units
// computed from the dialog font's metrics (so every template keeps its
// proportions with the platform's font), '&' mnemonics on labels working
// through buddies, and each control reachable by its ID.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QRect>
#include <map>
#include <vector>

#include "resources/Templates.h"

// An editable combo box that tells when its drop-down list has closed, after
// the entry chosen in it has become the current one.
class CCloseupComboBox : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    void hidePopup() override;
signals:
    void closedUp();
};

struct CDialogUnits {
    int baseX = 7;   // pixels per 4 horizontal units
    int baseY = 14;  // pixels per 8 vertical units
    static CDialogUnits FromFont(const QFont& font);
    QRect ToPixels(int x, int y, int cx, int cy) const;
};

// Lets a dialog built from a template be made larger than the template:
// each control added here keeps its distance to the right or bottom edge
// (moves) or its margins to them (grows); every other control stays where
// the template put it. The dialog's size when attached is its smallest.
class CDialogAnchors : public QObject {
public:
    enum Edge : unsigned { MoveX = 1u << 0, MoveY = 1u << 1, GrowX = 1u << 2, GrowY = 1u << 3 };
    explicit CDialogAnchors(QDialog* dialog);
    void Add(QWidget* w, unsigned edges);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Apply();

    struct Anchor {
        QWidget* widget;
        unsigned edges;
        QRect rect;  // where it stands at the smallest size
    };
    QDialog* m_pDialog;
    QSize m_smallest;
    std::vector<Anchor> m_anchors;
};

class CDialogControls {
public:
    // Builds every control of t on dialog and sizes the dialog.
    void Build(QDialog* dialog, const res::Template& t);
    QWidget* Item(int id) const;
    template <class W>
    W* Get(int id) const { return qobject_cast<W*>(Item(id)); }
    const std::map<int, QWidget*>& Items() const { return m_items; }
    const CDialogUnits& Units() const { return m_units; }

private:
    std::map<int, QWidget*> m_items;
    CDialogUnits m_units;
};
