// The page "应用": the maker's other products as a grid of entries (icon, name, one line, an open
// button), read from the list shipped in the program's resources. Only http and https links open.
#pragma once

#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "common/ToolEntries.h"
#include "ui/main/PageBase.h"

class QGridLayout;
class QLabel;

namespace kav::ui {

class CToolsPage : public CPageBase {
    Q_OBJECT
public:
    // Opens a web address; true when it was handed to the browser.
    using UrlOpener = std::function<bool(const std::string&)>;

    explicit CToolsPage(QWidget* parent = nullptr);

    // Shows the entries of JSON (the resource list by default) with relative links under the web
    // site setting.
    void LoadEntries(const std::string& json);
    const std::vector<kav::ToolEntry>& Entries() const { return m_entries; }
    // Tests and embedders replace the browser call.
    void SetUrlOpener(UrlOpener opener) { m_opener = std::move(opener); }
    // The open button of entry ID; false when the entry has no web link or nothing opened it.
    bool OpenEntry(const QString& id);

    // The list shipped with the program.
    static std::string ResourceList();

private:
    std::vector<kav::ToolEntry> m_entries;
    UrlOpener m_opener;
    QGridLayout* m_grid = nullptr;
    QLabel* m_empty = nullptr;
};

}  // namespace kav::ui
