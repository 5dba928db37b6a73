// Message boxes with an OK button. Tests replace the box with a hook that
// records its text, since a modal box would wait for a person.
#pragma once

#include <QString>
#include <functional>

class QWidget;

void ShowMessageBox(QWidget* parent, const QString& text);
void SetMessageBoxHook(std::function<void(const QString&)> hook);
