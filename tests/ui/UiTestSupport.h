// Shared set-up of the GUI tests: a data folder of its own, the start-up, the skins, and finding the
// modal box that a step opens.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "app/AppConfig.h"
#include "app/Startup.h"
#include "test_support/TempDir.h"
#include "ui/toolkit/BusyBox.h"
#include "ui/toolkit/MessageBox.h"
#include "ui/toolkit/Skin.h"

namespace kav::test {

// Starts the program's storage in a fresh data folder and loads skin 0.
inline bool StartUi(const TempDir& dir) {
    kav::ui::InitResources();
    StartupOptions o;
    o.dataDir = dir.path();
    if (!Startup(o).ok) return false;
    kav::ui::SkinManager::Instance().Switch(AppConfig::Instance().skin());
    return true;
}

// The modal message box open now, or null.
inline kav::ui::CMessageBoxEx* OpenBox() {
    return qobject_cast<kav::ui::CMessageBoxEx*>(QApplication::activeModalWidget());
}

// Runs ACT once a message box is open (within TIMEOUT_MS); for steps that block in exec().
inline void WhenBoxOpens(std::function<void(kav::ui::CMessageBoxEx*)> act, int timeoutMs = 10000) {
    auto* timer = new QTimer;
    auto left = std::make_shared<int>(timeoutMs / 20);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, act, left] {
        if (auto* box = OpenBox()) {
            timer->stop();
            timer->deleteLater();
            act(box);
        } else if (--*left <= 0) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}

// Runs ACT once a modal window of class W is open (within TIMEOUT_MS); for steps that block in exec().
template <class W>
void WhenWindowOpens(std::function<void(W*)> act, int timeoutMs = 10000) {
    auto* timer = new QTimer;
    auto left = std::make_shared<int>(timeoutMs / 20);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, act, left] {
        if (auto* w = qobject_cast<W*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            act(w);
        } else if (--*left <= 0) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}

inline void Click(QWidget* root, const char* name) {
    auto* b = root->findChild<QAbstractButton*>(name);
    QVERIFY2(b, name);
    QTest::mouseClick(b, Qt::LeftButton);
}

}  // namespace kav::test
