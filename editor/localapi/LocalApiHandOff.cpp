#include "localapi/LocalApiHandOff.h"

#include <QMetaObject>
#include <QObject>

#include <algorithm>

// Shared by the waiting worker and the posted functor. The functor touches
// only this record, so it stays safe when it is delivered after the
// hand-off itself is gone.
namespace {
thread_local int t_operationDepth = 0;

struct OperationDepth
{
    OperationDepth() { ++t_operationDepth; }
    ~OperationDepth() { --t_operationDepth; }
};
} // namespace

bool LocalApiHandOff::inOperation() { return t_operationDepth > 0; }

struct LocalApiHandOff::Call
{
    enum class State { Posted, Running, Done, Released };

    std::mutex mutex;
    std::condition_variable changed;
    State state = State::Posted;
    Operation operation;
    Result result;

    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (state == State::Posted || state == State::Running) {
            state = State::Released;
            changed.notify_all();
        }
    }
};

bool LocalApiHandOff::run(QObject* context, Operation operation, Result& result)
{
    auto call = std::make_shared<Call>();
    call->operation = std::move(operation);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closed || !context)
            return false;
        m_waiting.push_back(call);
    }
    const bool posted = QMetaObject::invokeMethod(
        context,
        [call] {
            {
                std::lock_guard<std::mutex> lock(call->mutex);
                if (call->state != Call::State::Posted)
                    return;
                call->state = Call::State::Running;
            }
            // The operation writes into the record, never into the worker's
            // stack: a call released while its operation runs (a nested
            // event loop that stops the server) still writes live memory.
            Result local;
            {
                OperationDepth depth;
                call->operation(local);
            }
            std::lock_guard<std::mutex> lock(call->mutex);
            if (call->state == Call::State::Running) {
                call->result = std::move(local);
                call->state = Call::State::Done;
                call->changed.notify_all();
            }
        },
        Qt::QueuedConnection);
    if (!posted)
        call->release();

    bool done = false;
    {
        std::unique_lock<std::mutex> lock(call->mutex);
        call->changed.wait(lock, [&] {
            return call->state == Call::State::Done || call->state == Call::State::Released;
        });
        done = call->state == Call::State::Done;
        if (done)
            result = std::move(call->result);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_waiting.erase(std::remove(m_waiting.begin(), m_waiting.end(), call), m_waiting.end());
    return done;
}

void LocalApiHandOff::close()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
    for (const auto& call : m_waiting)
        call->release();
}

void LocalApiHandOff::open()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = false;
}

int LocalApiHandOff::waitingCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_waiting.size());
}
