#include "online/EditorTelemetry.h"

namespace {
std::function<void(const EditorEvent&)>& observer()
{
    static std::function<void(const EditorEvent&)> instance;
    return instance;
}
} // namespace

EditorTelemetry::EditorTelemetry(QObject* parent) : QObject(parent) {}

EditorTelemetry::~EditorTelemetry() = default;

void EditorTelemetry::init(bool enabled, const std::string&, const QUuid&, const QUuid&)
{
    m_initialized = true;
    m_enabled = enabled;
}

void EditorTelemetry::setEnabled(bool enabled) { m_enabled = enabled; }

void EditorTelemetry::track(const EditorEvent& event)
{
    if (observer())
        observer()(event);
}

void EditorTelemetry::setObserver(std::function<void(const EditorEvent&)> fn)
{
    observer() = std::move(fn);
}
