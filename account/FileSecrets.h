#pragma once
#include "account/SecretStore.h"

#include <sys/types.h>

namespace tvaccount {

// The secret store on Linux: one file of mode 0600 per item, in a folder of
// mode 0700 named after the service, written through a temporary file, fsync
// and rename. Symbolic links (folders or items) are refused and only the
// three kinds of item name are accepted. Only a missing file is "not found";
// every other error is unavailable, so a permission fault never looks like a
// lost key. The bytes lie on disk as they are, readable by the owner only.
class FileSecrets : public SecretStore
{
public:
    // `folder`: the folder that holds the service folder; created on first put.
    explicit FileSecrets(QString folder);

    bool get(const QString& keyName, QByteArray& value, QString& error,
             bool* notFound = nullptr) override;
    bool put(const QString& keyName, const QByteArray& value, QString& error) override;
    bool remove(const QString& keyName, QString& error) override;

    QString serviceFolder() const;
    // The folder platform() uses: "Zubrik/Tolvane Editor/keychain" under the
    // generic data location.
    static QString defaultFolder();

    // Replaces openat() for item files, so tests can inject faults that a
    // chmod cannot show when the tests run as root.
    using OpenAt = int (*)(int dirFd, const char* name, int flags, mode_t mode);
    void setOpenForTesting(OpenAt open) { m_openAt = open; }

private:
    enum class Result { Ok, NotFound, Failed };
    Result read(const QByteArray& name, QByteArray& value) const;
    Result write(const QByteArray& name, const QByteArray& value) const;
    Result unlink(const QByteArray& name) const;
    int openServiceFolder(bool create) const;

    QString m_folder;
    OpenAt m_openAt;
};

// The store that SecretStore::platform() makes: the file store in its
// default folder under the user's data location.
class PlatformSecrets : public FileSecrets
{
public:
    PlatformSecrets() : FileSecrets(defaultFolder()) {}
};

} // namespace tvaccount
