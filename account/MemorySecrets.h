#pragma once
#include "account/SecretStore.h"

#include <QMap>

#include <mutex>

namespace tvaccount {

// Items in memory, for tests, with knobs that make calls fail as an
// unavailable store does. Safe to share between threads.
class MemorySecrets : public SecretStore
{
public:
    bool get(const QString& keyName, QByteArray& value, QString& error,
             bool* notFound = nullptr) override;
    bool put(const QString& keyName, const QByteArray& value, QString& error) override;
    bool remove(const QString& keyName, QString& error) override;

    struct Faults
    {
        bool unavailable = false; // every call fails
        bool getFails = false;    // reads fail with "not found" false, as a denied read does
        bool putFails = false;
        bool removeFails = false;
    };
    void setFaults(const Faults& faults);
    QMap<QString, QByteArray> items() const;
    int calls() const;

private:
    mutable std::mutex m_mutex;
    QMap<QString, QByteArray> m_items;
    Faults m_faults;
    int m_calls = 0;
};

} // namespace tvaccount
