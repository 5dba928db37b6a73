#include "ui/AboutDlg.h"

#include <QPushButton>

#include "display/ResourceIds.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    m_controls.Build(this, res::AboutTemplate());
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    // The template has room for the picture and OK only; the version the
    // build was made as shows over the picture.
    m_controls.Item(res::IDB_TITLE)->setToolTip(QStringLiteral("Quillmoor " QUILLMOOR_VERSION));
    connect(m_controls.Get<QPushButton>(res::IDOK), &QPushButton::clicked, this, &CAboutDlg::accept);
}
