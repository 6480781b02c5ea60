/*
 * Keeps secret items in a map and answers as a real store would, including failures chosen through
 * setFaults(). Each operation opens a Call, takes the mutex, counts itself, checks the name and
 * the faults, and only then touches the map.
 */
#include "account/MemorySecrets.h"

namespace tvaccount {

bool MemorySecrets::get(const QString& keyName, QByteArray& value, QString& error, bool* notFound)
{
    // Built before the lock, so it is destroyed after the mutex is released; it has already preset
    // the error and cleared notFound.
    Call call(error, notFound);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Counted before the checks, so refused and failing calls show up in calls() too.
    ++m_calls;
    if (!isSecretName(keyName) || m_faults.unavailable || m_faults.getFails)
        return call.done(false);
    const auto it = m_items.constFind(keyName);
    if (it == m_items.constEnd()) {
        if (notFound)
            *notFound = true;
        return call.done(false);
    }
    value = it.value();
    return call.done(true);
}

bool MemorySecrets::put(const QString& keyName, const QByteArray& value, QString& error)
{
    Call call(error);
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_calls;
    if (!isSecretName(keyName) || m_faults.unavailable || m_faults.putFails)
        return call.done(false);
    m_items.insert(keyName, value);
    return call.done(true);
}

bool MemorySecrets::remove(const QString& keyName, QString& error)
{
    Call call(error);
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_calls;
    if (!isSecretName(keyName) || m_faults.unavailable || m_faults.removeFails)
        return call.done(false);
    // Removing an absent name changes nothing and still succeeds.
    m_items.remove(keyName);
    return call.done(true);
}

void MemorySecrets::setFaults(const Faults& faults)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults = faults;
}

QMap<QString, QByteArray> MemorySecrets::items() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_items;
}

int MemorySecrets::calls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

} // namespace tvaccount
