#pragma once
// The whole firmware upgrade as one blocking call: connect, back the hub's
// memory up to a file, restart it into update mode, erase and flash, restart
// it into the new firmware and write the backup back.

#include "device/ITolvaneMemoryHandler.h"
#include "device/protocol/tolvane_finder.h"
#include "device/transport/comm_api.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class TolvaneSync;

class TolvaneFlasher : public QObject
{
    Q_OBJECT

public:
    // Last error codes; a connect result or an import mask rides in the bits
    // above the low byte, so compare the whole code with SUCCESS.
    enum Error : int {
        ERROR_FILE_OR_PORT = -1,
        SUCCESS = 0,
        ERROR_BACKUP_FILE = 1,
        ERROR_BACKUP_WRITE = 2,
        ERROR_ENTER_BOOTLOADER = 3,
        ERROR_FIND_BOOTLOADER = 4,
        ERROR_CONNECT_BOOTLOADER = 5,
        ERROR_NOT_BOOTLOADER = 6,
        ERROR_ERASE = 7,
        ERROR_FLASH = 8,
        ERROR_FIND_APPLICATION = 9,
        ERROR_CONNECT_APPLICATION = 10,
        ERROR_NOT_APPLICATION = 11,
        ERROR_IMPORT = 12,
        ERROR_FORMAT_BUFFER = 13,
        ERROR_FORMAT_RECORD = 14,
    };
    enum Phase : int {
        CONNECTING = 1,
        BACKING_UP = 2,
        RESTARTING = 3,
        ERASING = 4,
        FLASHING = 5,
        RESTORING = 6
    };
    static constexpr int CONNECT_ATTEMPTS = 3;
    static constexpr unsigned SEARCH_MS = 60000;
    static constexpr unsigned SEARCH_ROUND_MS = 500;

    TolvaneFlasher(TolvaneSync& sync, ICommAPI& api, ITolvaneMemoryHandler& handler);

    void setFwData(const QByteArray& data) { m_firmware = data; }
    // The hub to upgrade; it must stay alive during flash().
    void setDevice(const TolvaneFinder::Tolvane* device) { m_device = device; }
    void flash();

    int getLastError() const { return m_lastError; }
    QString getLastErrorText() const { return m_lastErrorText; }
    // Erase and flash progress together, per mille.
    int calcProgress() const;
    // Where the backup of the last run was written.
    QString backupPath() const { return m_backupPath; }

signals:
    void progressChanged(int progress);
    void maximumChanged(int maximum);
    void statusTextChanged(const QString& text);
    void finished();

private slots:
    void syncProgressChanged(int progress);
    void syncMaximumChanged(int maximum);

private:
    bool run();
    bool fail(int code, const QString& text);
    // Error 8 with the firmware stage and the device's error code.
    bool failFlash(int stage, int deviceError);
    // Opens the hub's ports and connects, up to three times; false with the error set.
    bool connectTo(const TolvaneFinder::Tolvane& hub, int purpose, int code, const QString& text);
    bool backUp(TolvaneDump& record);
    // Finds the hub again in `mode` and connects to it; false with the error set.
    bool findAndConnect(uint32_t mode, int purpose, int findCode, const QString& findText,
                        int connectCode, const QString& connectText);
    // Scans until the hub with the session's serial shows up in `mode`;
    // false after 60 s. Counts the seconds in update mode.
    bool search(TolvaneFinder::Tolvane& found, uint32_t mode);

    TolvaneSync& m_sync;
    ICommAPI& m_api;
    ITolvaneMemoryHandler& m_handler;
    QByteArray m_firmware;
    int m_phase = 0;
    int m_eraseProgress = 0;
    int m_eraseMaximum = 0;
    int m_flashProgress = 0;
    int m_flashMaximum = 0;
    int m_lastError = -1;
    QString m_lastErrorText;
    const TolvaneFinder::Tolvane* m_device = nullptr;
    midilib::SerialNum m_serial;
    QString m_backupPath;
};
