/*
 * Edits the software settings in a modal window with three sub-pages. What closing the main window
 * does is stored in AppConfig; the PC and mobile ad addresses are stored as facts in the running
 * account's database. Load fills the controls at construction, and OK and Apply both go through
 * Save. Clearing the cache closes the window and then emits cacheCleared.
 */
#include "ui/setting/SettingWnd.h"

#include <QButtonGroup>
#include <QPushButton>

#include "app/AccountList.h"
#include "app/AppConfig.h"
#include "app/AppPaths.h"
#include "app/MainEngine.h"
#include "common/Settings.h"
#include "common/Utils.h"
#include "ui/toolkit/MessageBox.h"
#include "ui_setting_wnd.h"
#include "update/VersionCheck.h"

namespace kav::ui {

CSettingWnd::CSettingWnd(QWidget* owner)
    : CWindowBase("CSettingWnd", owner), m_ui(std::make_unique<Ui::CSettingWnd>()) {
    m_ui->setupUi(this);
    setModal(true);
    InitBase(true);
    SetCaption("软件设置");
    m_ui->opt_set_setting->setChecked(true);
    auto* sub = new QButtonGroup(this);
    sub->addButton(m_ui->opt_set_changguisheding, 0);
    sub->addButton(m_ui->opt_set_guanggaowangzhi, 1);
    sub->addButton(m_ui->opt_set_huancunshezhi, 2);
    connect(sub, &QButtonGroup::idClicked, this, &CSettingWnd::ShowSubPage);
    // An exclusive group, so only one close behaviour can be checked at a time.
    auto* close = new QButtonGroup(this);
    close->addButton(m_ui->opt_set_zuixiaohuatongzhiquyu);
    close->addButton(m_ui->opt_set_tuichu);
    m_ui->opt_set_changguisheding->setChecked(true);
    // Called directly because setChecked does not emit idClicked, so the first page and its tip
    // would not be set otherwise.
    ShowSubPage(0);
    connect(m_ui->btn_ok, &QPushButton::clicked, this, [this] {
        if (Save()) done(1);
    });
    connect(m_ui->btn_apply, &QPushButton::clicked, this, [this] {
        if (Save()) CMessageBox::Show(this, kSetSaved);
    });
    connect(m_ui->btn_open_datapath, &QPushButton::clicked, this, [] {
        const std::string dir = kav::AppPaths().usersDir;
        if (!::ShowInFolder(dir)) ::ShowInExplorer(dir);
    });
    connect(m_ui->btn_clear_cache, &QPushButton::clicked, this, &CSettingWnd::ClearCache);
    Load();
}

CSettingWnd::~CSettingWnd() = default;

void CSettingWnd::ShowSubPage(int index) {
    m_ui->tab_set_jibenshezhi->setCurrentIndex(index);
    // The address page (index 1) needs a started account; without one the tip says so, and Save
    // skips those fields.
    const bool noAccount = index == 1 && !CMainEngine::Instance().IsAccountStarted();
    m_ui->label_set_tip->setText(noAccount ? kSetTipNoAccount : "");
}

void CSettingWnd::Load() {
    // Any nonzero type means exit; 0 means minimize to the tray area.
    const bool exits = kav::AppConfig::Instance().close_mainwnd_type() != 0;
    m_ui->opt_set_tuichu->setChecked(exits);
    m_ui->opt_set_zuixiaohuatongzhiquyu->setChecked(!exits);
    CMainEngine& engine = CMainEngine::Instance();
    // Without a started account the address fields stay empty.
    if (engine.IsAccountStarted()) {
        std::string pc, m;
        kav::ReadAccountFact(engine.AccountDbPath(), "show_pcurl", &pc);
        kav::ReadAccountFact(engine.AccountDbPath(), "show_murl", &m);
        m_ui->edit_set_pcurl->setText(QString::fromStdString(pc));
        m_ui->edit_set_murl->setText(QString::fromStdString(m));
    }
}

bool CSettingWnd::Save() {
    std::string err;
    // An unchecked minimize option stores 1, which matches Load's nonzero test.
    const int closeType = m_ui->opt_set_zuixiaohuatongzhiquyu->isChecked() ? 0 : 1;
    bool ok = kav::AppConfig::Instance().Set("close_mainwnd_type", closeType, &err);
    CMainEngine& engine = CMainEngine::Instance();
    if (ok && engine.IsAccountStarted()) {
        const std::string db = engine.AccountDbPath();
        // Addresses are trimmed before they are stored; the mobile write runs only if the PC write
        // succeeded, so a failure can leave the PC address saved on its own.
        ok = kav::WriteAccountFact(db, "show_pcurl", kav::TrimBlanks(m_ui->edit_set_pcurl->text().toStdString()),
                                   &err) &&
             kav::WriteAccountFact(db, "show_murl", kav::TrimBlanks(m_ui->edit_set_murl->text().toStdString()), &err);
    }
    // Any failure shows the same message and keeps the window open; the text in err is not shown.
    if (!ok) {
        CMessageBox::Show(this, kSetFailed);
        return false;
    }
    return true;
}

void CSettingWnd::ClearCache() {
    // Any answer but OK leaves the cache untouched.
    if (CMessageBox::Show(this, kClearCacheQuestion, kClearCacheCaption, 0, CMessageBox::OkCancel) != BoxOk) return;
    std::string err;
    if (!kav::ClearAccountCache(kav::AppPaths().usersDir, &err)) {
        CMessageBox::Show(this, kSetFailed);
        return;
    }
    // The window closes with result 1, as after a save, before the signal is emitted.
    done(1);
    emit cacheCleared();
}

}  // namespace kav::ui
