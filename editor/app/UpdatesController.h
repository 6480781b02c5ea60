#pragma once

#include "device/protocol/tolvane_finder.h"
#include "device/session/Synchronization.h"
#include "online/CheckForUpdatesTask.h"
#include "online/NewsDocument.h"
#include "online/latest_message_t.h"

#include <QByteArray>
#include <QString>

#include <array>

class EditorTelemetry;
class IUpdatesHost;

// The update check and the news it keeps: the newest release of each kind,
// the maker's message, what the settings remember of them (group
// `version3`), the automatic check's switch, and the offers they lead to.
// What an offer leads to is the window's: it shows the news dialog through
// IUpdatesHost.
class UpdatesController
{
public:
    enum version_type_e : int { VT_EDITOR = 0, VT_FIRMWARE = 1, VT_BOOTLOADER = 2 };
    // The newest release of one kind as the news names it.
    struct online_version_t
    {
        QString version;
        bool important = false;
        QString url;
        QString sha256; // lower-case hex
    };
    static const char* vt2str(version_type_e type);
    // The product page as a link, for the boxes that send the user there.
    static QString productLink();

    // The session and the hub record are the window's; the offers read them.
    UpdatesController(IUpdatesHost& host, const TolvaneSync& session,
                      const TolvaneFinder::Tolvane& target, EditorTelemetry& telemetry);

    // The update service; tests point it at a fake. Default: the build's address.
    void setService(const UpdateServiceConfig& service) { m_service = service; }
    // The compiled-in news in place of the build's; loadNewsSettings() reads it again.
    void setBuiltInNews(const QByteArray& document) { m_builtInNews = document; }

    const online_version_t& latestVersion(version_type_e type) const { return m_latest.at(type); }
    const latest_message_t& latestMessage() const { return m_latestMessage; }
    int lastMessageVersion() const { return m_lastMessageVersion; }
    bool isStoredNewsValid() const { return m_storedNewsValid; }

    // True when an offer or an "up to date" note was shown, or the check was
    // cancelled; false when it failed or, when silent, found nothing newer.
    bool internalCheckForUpdates(bool silent);
    void updateVersionInfo(const latest_version_info_t& info);
    bool shouldShowUpdateInfo(const QString& current, version_type_e type) const;
    bool showUpdateInfo(const QString& current, version_type_e type, bool silent, bool required);
    void checkFirmwareForUpdates(const version_info_t& ver, TolvaneSync::Status status);
    bool shouldShowLatestMessage() const;
    void showLatestMessage();
    // The news document the news dialog shows, chosen as at start-up: the
    // newer of the stored and the built-in one that are valid (`builtInNewer`
    // when both are and the built-in one is newer); a null document when
    // neither is valid.
    NewsDocument chooseNews(bool& builtInNewer) const;
    // Reads the message of `news` and shows it when the user has not seen it.
    void takeLatestMessage(const NewsDocument& news);

    // The automatic check at start-up: its switch (setting
    // `version/automaticUpdateCheck`, on unless stored off).
    bool isAutomaticCheckOn() const { return m_automaticCheck; }
    // The user's switch: recorded and written when it changes.
    void setAutomaticCheck(bool on);
    void writeVersionSettings() const;
    // The news settings and the switch, at start-up.
    void loadVersionSettings();

    // Settings, touching no other state.
    void writeLatestVersions(const QString& firmwareVersion);
    void readLatestVersions(QString& firmwareVersion, QString& editorVersion) const;
    QByteArray readWhatsNewPayload() const;
    void writeWhatsNewPayload(const QByteArray& payload);
    void loadLatestMessageSettings();
    void writeLatestMessageSettings();
    // The stored and built-in news at start-up: validity, latest versions, message.
    void loadNewsSettings();

private:
    NewsDocument parseBuiltInNews() const;

    IUpdatesHost& m_host;
    const TolvaneSync& m_session;
    const TolvaneFinder::Tolvane& m_target;
    EditorTelemetry& m_telemetry;
    UpdateServiceConfig m_service = UpdateServiceConfig::fromBuild();
    QByteArray m_builtInNews = QByteArray::fromRawData(EMBEDDED_NEWS, int(EMBEDDED_NEWS_LEN));
    std::array<online_version_t, 3> m_latest;
    latest_message_t m_latestMessage;
    int m_lastMessageVersion = -1;
    bool m_storedNewsValid = false;
    bool m_builtInNewsValid = false;
    bool m_automaticCheck = true;
};
