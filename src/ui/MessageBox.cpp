/*
 * Shows text in a modal box, unless a hook is set: then the hook gets the text and the call
 * returns with no box opened.
 */
#include "ui/MessageBox.h"

#include <QApplication>
#include <QMessageBox>

namespace {
std::function<void(const QString&)> g_hook;
}

void ShowMessageBox(QWidget* parent, const QString& text)
{
    if (g_hook) {
        g_hook(text);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Quillmoor"), text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void SetMessageBoxHook(std::function<void(const QString&)> hook) { g_hook = std::move(hook); }
