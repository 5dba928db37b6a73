// The About box: the program's title picture (its tooltip the version) and OK.
#pragma once

#include <QDialog>

#include "ui/DialogBuilder.h"

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);

private:
    CDialogControls m_controls;
};
