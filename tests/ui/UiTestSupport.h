// Shared set-up of the GUI tests: a data folder of its own, the start-up, the skins, and finding the
// modal box that a step opens.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <initializer_list>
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
inline kav::ui::CMessageBox* OpenBox() {
    return qobject_cast<kav::ui::CMessageBox*>(QApplication::activeModalWidget());
}

// The texts of the message boxes answered by the queued answers since the last AnswerNextBoxes, as
// the user reads them (plain text).
inline QStringList& AnsweredBoxTexts() {
    static QStringList texts;
    for (const QString& t : kav::ui::CMessageBox::TakeAnsweredTexts()) {
        QTextDocument doc;
        doc.setHtml(t);
        texts << doc.toPlainText().trimmed();
    }
    return texts;
}

// Queues ANSWERS for the next message boxes, which then return at once without being shown.
inline void AnswerNextBoxes(std::initializer_list<int> answers) {
    AnsweredBoxTexts().clear();
    for (int a : answers) kav::ui::CMessageBox::SetNextAnswer(a);
}

// Runs ACT once a message box is open (within TIMEOUT_MS); for steps that block in exec().
inline void WhenBoxOpens(std::function<void(kav::ui::CMessageBox*)> act, int timeoutMs = 10000) {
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

// The count of requests whose path ends in PATH_END in a sandbox's /counters reply; 0 when none came.
inline long long RequestCount(const std::string& counters, const std::string& pathEnd) {
    const std::string key = pathEnd + "\":{\"count\":";
    const size_t at = counters.find(key);
    return at == std::string::npos ? 0 : std::atoll(counters.c_str() + at + key.size());
}

// Whether COUNT stops moving for QUIET_MS within TIMEOUT_MS: work already under way may end first,
// a source that keeps going never settles.
inline bool Settles(const std::function<long long()>& count, int quietMs, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    long long last = count();
    while (t.elapsed() < timeoutMs) {
        QTest::qWait(quietMs);
        const long long now = count();
        if (now == last) return true;
        last = now;
    }
    return false;
}

inline void Click(QWidget* root, const char* name) {
    auto* b = root->findChild<QAbstractButton*>(name);
    QVERIFY2(b, name);
    QTest::mouseClick(b, Qt::LeftButton);
}

}  // namespace kav::test
