// Makes Qt widgets from a dialog template: positions from dialog units
// computed from the dialog font's metrics (so every template keeps its
// proportions with the platform's font), '&' mnemonics on labels working
// through buddies, and each control reachable by its ID.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QRect>
#include <map>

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
