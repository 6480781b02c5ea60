#pragma once

#include <QDialog>
#include <QMap>
#include <QString>
#include <QVariant>

class QAbstractItemModel;
class QCheckBox;

// The AI-tools dialog. For now: the switch and a close button; the tools'
// states stay as they were given.
class McpConfigDialog : public QDialog
{
    Q_OBJECT
public:
    McpConfigDialog(bool aiToolsEnabled, QAbstractItemModel* accountStateModel, QWidget* parent);

    bool aiToolsEnabled() const;
    QMap<QString, QVariant> toolStates() const { return m_toolStates; }
    int invalidToolEntryCount() const { return m_invalidCount; }
    void setToolStates(const QMap<QString, QVariant>& states, int invalidCount);

signals:
    void accountActionRequested();
    void telemetryActionRequested(const QString& action, const QString& target);

private:
    QCheckBox* m_switch = nullptr;
    QMap<QString, QVariant> m_toolStates;
    int m_invalidCount = 0;
};
