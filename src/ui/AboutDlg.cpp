#include "ui/AboutDlg.h"

#include <QPushButton>

#include "display/ResourceIds.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    m_controls.Build(this, res::AboutTemplate());
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    connect(m_controls.Get<QPushButton>(res::IDOK), &QPushButton::clicked, this, &CAboutDlg::accept);
}
