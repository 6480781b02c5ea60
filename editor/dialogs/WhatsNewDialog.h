#pragma once

// The changelog and update notice of the maker's news document, and the
// viewer of its time-limited message. Results of exec(): 0 closed, 4 the
// user chose the editor download, 5 the firmware update.

#include "online/NewsDocument.h"
#include "online/TelemetryStats.h"

#include <QDialog>

#include <string>

class EditorTelemetry;
class LCDescriptionBrowser;
class QCheckBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The form, built in code.
class Ui_WhatsNewDialog
{
public:
    QVBoxLayout* verticalLayout;
    LCDescriptionBrowser* browser;
    QLabel* infoLabel;
    QHBoxLayout* hboxLayout;
    QLabel* lblShow;
    QCheckBox* cbEditor;
    QCheckBox* cbFirmware;
    QPushButton* btnAction;
    QPushButton* btnOk;

    void setupUi(QDialog* dialog);
};

class WhatsNewDialog : public QDialog
{
    Q_OBJECT
public:
    // Section markers of the changelog's html: an editor, firmware or shared
    // section opens, P_END closes the innermost one.
    enum Section : int { P_END = 0, P_EDITOR = 1, P_FIRMWARE = 2, P_BOTH = 3, P_COUNT = 4 };
    static const char* const MARKERS[P_COUNT];
    static const char* const REPLACEMENTS[P_COUNT];

    enum Result : int { RESULT_CLOSED = 0, RESULT_EDITOR = 4, RESULT_FIRMWARE = 5 };

    WhatsNewDialog(QWidget* parent, EditorTelemetry& telemetry);

    bool populate(const NewsDocument& news, const latest_version_info_t& latest, bool builtInNewer,
                  const QString& currentFirmwareVersion, WhatsNewScenario scenario,
                  bool firmwareRequired);
    bool populateLatestMessage(const QString& contents, const QString& title);
    // Renders html through the two check boxes into the browser.
    void setHtmlContents(const std::string& html);

    // The changelog's Markdown for `news`, read against the running editor's
    // version and the hub's firmware (empty: no hub); sets the two flags when
    // an entry is newer than what runs.
    static std::string changelogMarkdown(const NewsDocument& news, const QString& editorVersion,
                                         const QString& currentFirmwareVersion, bool builtInNewer,
                                         bool& editorNewer, bool& firmwareNewer);
    // html with the sections of hidden kinds left out and the other markers
    // replaced by their tags.
    static std::string filterSections(const std::string& html, bool showEditor, bool showFirmware);

    const Ui_WhatsNewDialog& ui() const { return m_ui; }
    // The page last given to the browser.
    const QString& page() const { return m_page; }
    bool editorNewer() const { return m_editorNewer; }
    bool firmwareNewer() const { return m_firmwareNewer; }

public slots:
    void onFiltersChanged(int state);
    void done(int result) override;

private:
    void showNotice(const latest_version_info_t& latest, const QString& currentFirmwareVersion,
                    bool firmwareRequired);
    void offer(const QString& title, const QString& text, const QString& action, int result);

    Ui_WhatsNewDialog m_ui;
    EditorTelemetry& m_telemetry;
    std::string m_html;
    QString m_page;
    bool m_editorNewer = false;
    bool m_firmwareNewer = false;
};
