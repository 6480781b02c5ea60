#pragma once

#include <QString>
#include <QtGlobal>

// The running editor's local API as published in current-editor.json.
struct TolvaneMcpCurrentEditor
{
    QString ownerId;
    QString authToken;
    QString baseUrl;
    qint64 updatedAtMs = 0;
    qint32 pid = 0;

    bool isValid() const;
};

bool operator==(const TolvaneMcpCurrentEditor& a, const TolvaneMcpCurrentEditor& b);
inline bool operator!=(const TolvaneMcpCurrentEditor& a, const TolvaneMcpCurrentEditor& b)
{
    return !(a == b);
}

// The MCP state folder: TOLVANE_MCP_STATE_DIR when set and not empty, else
// the generic data location + "Zubrik/Tolvane Editor/mcp". Created if
// missing; the path is returned even when creation fails.
QString tolvaneMcpStateDirPath();
QString tolvaneMcpCurrentEditorFilePath();

// Writes the discovery file, readable by its owner only before any byte of
// the token reaches it. False when a text field is empty (nothing written)
// or the file cannot be opened or written.
bool writeTolvaneMcpCurrentEditor(const TolvaneMcpCurrentEditor& record);

// Fills the record from the discovery file. True when the file holds a JSON
// object whose record is valid and whose baseUrl is http://127.0.0.1:<port>;
// on false the record is left as it was.
bool readTolvaneMcpCurrentEditor(TolvaneMcpCurrentEditor& record);

// Parses the bytes of a discovery file (what readTolvaneMcpCurrentEditor
// does after reading it).
bool parseTolvaneMcpCurrentEditor(const QByteArray& bytes, TolvaneMcpCurrentEditor& record);

// True for a base URL of the form http://127.0.0.1:<port>, port 1-65535.
bool isTolvaneMcpLoopbackBaseUrl(const QString& baseUrl);

// Removes the discovery file when it names this owner. False only when an
// owned file could not be removed.
bool clearTolvaneMcpCurrentEditorIfOwned(const QString& ownerId);
