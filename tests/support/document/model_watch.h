/*
 * Compares a model's change signals with its real size for as long as the object lives. A signal
 * announcing a change pushes the expected counts on a stack; the signal ending it pops them and
 * compares, and a mismatch becomes a line in the fault list. A process-wide message handler adds
 * Qt's warnings to the same list. Watches must end in the reverse order of their making, because
 * each puts back the handler and static pointer it found.
 */
#pragma once
// Watches a flat item model the way a view relies on it. Qt's model tester
// stops the test at its first complaint; every row, column and layout
// announcement must leave the model with the counts it announced; and Qt's
// own warnings (a persistent index moved outside the model) are collected.

#include <QAbstractItemModel>
#include <QAbstractItemModelTester>
#include <QStringList>

#include <memory>
#include <vector>

class ModelWatch
{
public:
    explicit ModelWatch(QAbstractItemModel* model)
        : m_model(model), m_outer(s_watch), m_previous(qInstallMessageHandler(&ModelWatch::handle))
    {
        s_watch = this;
        // Made once the handler and s_watch are in place, so warnings from the tester's first pass
        // over the model are collected too.
        m_tester = std::make_unique<QAbstractItemModelTester>(
            model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        using M = QAbstractItemModel;
        // Builds a slot from the change one row or column makes to each count. The slot copies
        // what it captures, because it runs long after the constructor has returned.
        const auto expect = [this](const char* what, int rows, int columns) {
            return [=](const QModelIndex&, int first, int last) {
                // Both ends are included: inserting rows 2 to 4 gives 3, so a 5 x 4 model must end
                // as 8 x 4, and removing them must leave 2 x 4.
                const int n = last - first + 1;
                open(what, rows * n, columns * n);
            };
        };
        const auto done = [this](const QModelIndex&, int, int) { close(); };
        connect(&M::rowsAboutToBeInserted, expect("rows inserted", 1, 0));
        connect(&M::rowsInserted, done);
        connect(&M::rowsAboutToBeRemoved, expect("rows removed", -1, 0));
        connect(&M::rowsRemoved, done);
        connect(&M::columnsAboutToBeInserted, expect("columns inserted", 0, 1));
        connect(&M::columnsInserted, done);
        connect(&M::columnsAboutToBeRemoved, expect("columns removed", 0, -1));
        connect(&M::columnsRemoved, done);
        // Moves and layout changes must leave both counts as they were, hence the zeros.
        m_connections << QObject::connect(model, &M::rowsAboutToBeMoved,
                                          [this] { open("rows moved", 0, 0); });
        m_connections << QObject::connect(model, &M::rowsMoved, [this] { close(); });
        m_connections << QObject::connect(model, &M::layoutAboutToBeChanged,
                                          [this] { open("layout changed", 0, 0); });
        m_connections << QObject::connect(model, &M::layoutChanged, [this] { close(); });
    }
    ~ModelWatch()
    {
        // The slots hold a pointer to this watch, and the model may outlive it.
        for (const QMetaObject::Connection& c : m_connections)
            QObject::disconnect(c);
        qInstallMessageHandler(m_previous);
        s_watch = m_outer;
    }
    // The connections and s_watch refer to this object by address, so a copy would not be
    // watching.
    ModelWatch(const ModelWatch&) = delete;
    ModelWatch& operator=(const ModelWatch&) = delete;

    // Every mismatch and Qt warning since construction (or the last clear).
    const QStringList& faults() const { return m_faults; }
    void clear() { m_faults.clear(); }

private:
    struct Pending
    {
        // Not owned; the callers pass string literals.
        const char* what;
        int rows;
        int columns;
    };

    template <typename Signal, typename Slot> void connect(Signal signal, Slot slot)
    {
        m_connections << QObject::connect(m_model, signal, slot);
    }
    void open(const char* what, int rows, int columns)
    {
        // Totals are worked out now, while the model still has its old counts.
        m_pending.push_back({what, m_model->rowCount() + rows, m_model->columnCount() + columns});
    }
    void close()
    {
        if (m_pending.empty()) {
            m_faults << QStringLiteral("an announcement ended that never began");
            return;
        }
        // The latest announcement ends first, so nested changes pair up correctly.
        const Pending p = m_pending.back();
        m_pending.pop_back();
        if (m_model->rowCount() != p.rows || m_model->columnCount() != p.columns)
            m_faults << QStringLiteral("%1: the model has %2 x %3, announced %4 x %5")
                            .arg(QLatin1String(p.what))
                            .arg(m_model->rowCount())
                            .arg(m_model->columnCount())
                            .arg(p.rows)
                            .arg(p.columns);
    }
    // Watches nest: each one hears the message, the handler from before the
    // outermost prints it.
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        ModelWatch* outermost = s_watch;
        for (ModelWatch* w = s_watch; w; w = w->m_outer) {
            if (type == QtWarningMsg || type == QtCriticalMsg)
                w->m_faults << message;
            outermost = w;
        }
        // An inner watch's saved handler is this same function, and calling it would recurse
        // without end. The outermost watch holds the one from outside. Other message types are
        // passed on without becoming faults.
        if (outermost && outermost->m_previous)
            outermost->m_previous(type, context, message);
    }

    // Static because Qt takes a plain function as handler, with no object to go with it.
    static inline ModelWatch* s_watch = nullptr;
    QAbstractItemModel* m_model;
    ModelWatch* m_outer;
    QtMessageHandler m_previous;
    std::unique_ptr<QAbstractItemModelTester> m_tester;
    std::vector<Pending> m_pending;
    QList<QMetaObject::Connection> m_connections;
    QStringList m_faults;
};
