// Shared parts of the records windows: the caption band every window of the client carries.
#pragma once

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QString>

namespace kav::ui {

// Adds the caption band ("caption" with "titlewnd" and "closebtn") to the top of ROOT.
QWidget* AddCaption(QBoxLayout* root, QWidget* window);
// A button named NAME with TEXT, of the usual height.
QPushButton* MakeButton(const char* name, const QString& text, QWidget* parent, int minWidth = 80);

}  // namespace kav::ui
