#pragma once

// Runs Qt's model tester over a model and collects what it reports, so a test
// can expect silence instead of aborting on the first complaint.

#include <QAbstractItemModelTester>
#include <QStringList>

#include <memory>

class ModelTesterLog
{
public:
    ModelTesterLog() : m_previous(qInstallMessageHandler(&ModelTesterLog::handle)) { s_log = this; }
    ~ModelTesterLog()
    {
        qInstallMessageHandler(m_previous);
        s_log = nullptr;
    }

    std::unique_ptr<QAbstractItemModelTester> watch(QAbstractItemModel* model)
    {
        return std::make_unique<QAbstractItemModelTester>(
            model, QAbstractItemModelTester::FailureReportingMode::Warning);
    }

    const QStringList& messages() const { return m_messages; }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (s_log && (type == QtWarningMsg || type == QtCriticalMsg))
            s_log->m_messages << QString::fromLatin1(context.category ? context.category : "")
                                     + ": " + message;
    }

    static inline ModelTesterLog* s_log = nullptr;
    QtMessageHandler m_previous;
    QStringList m_messages;
};
